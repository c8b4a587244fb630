// StreamEncoder: the two block coders over one stream (see stream_encoder.h).
//
// The PPM side's matches come from a hash chain over the stream's history
// (the last 4 MB before the entry, then the entry). Positions are stream
// positions, not buffer indexes, so trimming the history at an entry's start
// leaves the chains valid: a link to a position no longer held is simply
// the end of its chain. Eight bytes are hashed: a PPM match is at least 32
// bytes, so a short hash only lengthens the chains a little, and long
// repeats of text are what it is for.
#include "tools/zev/mixed/stream_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "tools/zev/filters/filter_record.h"
#include "tools/zev/filters/standard_programs.h"
#include "tools/zev/lz/lz_encoder.h"
#include "tools/zev/ppm/ppm_encoder.h"

namespace zev {

namespace {

constexpr uint64_t kWindow = lz::kWindowSize;
constexpr uint32_t kPpmMatchMax = 287;
constexpr uint32_t kPpmRunMax = 259;
constexpr uint32_t kPpmMatchLeast = 32;
constexpr uint32_t kPpmRunLeast = 4;
constexpr uint32_t kPpmDistanceLeast = 2;  // distance 1 is a run
constexpr int kHashBits = 20;
constexpr size_t kHashBytes = 8;
constexpr int kChainDepth = 16;

// ---- the PPM blocks' match finder ------------------------------------------------

class HistoryMatcher {
 public:
  HistoryMatcher() : head_(size_t{1} << kHashBits, 0), prev_(kWindow, 0) {}

  void reset() {
    std::fill(head_.begin(), head_.end(), 0);
    hist_.clear();
    histStart_ = 0;
    indexed_ = 0;
  }
  // Keeps the last 4 MB of history and appends the entry's bytes; returns
  // the entry's first stream position.
  uint64_t beginEntry(const uint8_t* data, size_t size) {
    if (hist_.size() > kWindow) {
      const size_t drop = hist_.size() - kWindow;
      hist_.erase(hist_.begin(), hist_.begin() + static_cast<std::ptrdiff_t>(drop));
      histStart_ += drop;
    }
    const uint64_t start = histStart_ + hist_.size();
    hist_.insert(hist_.end(), data, data + size);
    return start;
  }
  uint8_t at(uint64_t pos) const { return hist_[pos - histStart_]; }

  // The longest match at `pos` of up to `limit` bytes at distance
  // 2..4194304 (the decoder's window); length 0 when none was seen.
  void find(uint64_t pos, uint32_t limit, uint32_t& length, uint32_t& distance) {
    length = 0;
    distance = 0;
    insertUpTo(pos);
    const uint64_t end = histStart_ + hist_.size();
    if (pos + kHashBytes > end) return;
    const uint8_t* cur = hist_.data() + (pos - histStart_);
    uint64_t link = head_[hash(cur)];
    for (int depth = 0; depth < kChainDepth && link != 0; ++depth) {
      const uint64_t cand = link - 1;
      if (cand < histStart_ || pos - cand > kWindow) break;
      const uint64_t d = pos - cand;
      if (d >= kPpmDistanceLeast) {
        const uint8_t* back = cur - d;
        uint32_t n = 0;
        while (n < limit && cur[n] == back[n]) ++n;
        if (n > length) {
          length = n;
          distance = static_cast<uint32_t>(d);
          if (n == limit) break;
        }
      }
      const uint64_t next = prev_[cand & (kWindow - 1)];
      if (next == 0 || next - 1 >= cand) break;  // the ring slot was reused
      link = next;
    }
  }

 private:
  static uint32_t hash(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
  }
  // Indexes the positions before `pos` that have their hashed bytes held;
  // the last few of an entry wait for the next entry's bytes.
  void insertUpTo(uint64_t pos) {
    const uint64_t end = histStart_ + hist_.size();
    const uint64_t limit = std::min(pos, end >= kHashBytes ? end - kHashBytes + 1 : 0);
    uint64_t p = std::max(indexed_, histStart_);
    if (limit > kWindow) p = std::max(p, limit - kWindow);
    for (; p < limit; ++p) {
      uint64_t& slot = head_[hash(hist_.data() + (p - histStart_))];
      prev_[p & (kWindow - 1)] = slot;
      slot = p + 1;
    }
    indexed_ = std::max(indexed_, limit);
  }

  std::vector<uint64_t> head_;  // position + 1 of the newest occurrence, 0 none
  std::vector<uint64_t> prev_;  // the occurrence before, by position mod 4 MB
  std::vector<uint8_t> hist_;
  uint64_t histStart_ = 0;  // stream position of hist_[0]
  uint64_t indexed_ = 0;    // positions below this are in the chains
};

// ---- filtered entries -------------------------------------------------------------

// A record and the coded position of the block it announces, framed for
// both coders (which one writes it is known only when the stretches are).
struct RecordPoint {
  size_t at = 0;
  std::vector<uint8_t> lz;
  std::vector<uint8_t> ppm;
};

// What the coders see of an entry with a filter plan.
struct CodedEntry {
  std::vector<uint8_t> bytes;
  std::vector<Segment> segments;
  std::vector<RecordPoint> points;
};

// The coded position of file offset x: behind every block that ends by x
// the coded bytes replace the file's; an offset inside a block whose coded
// length differs has no counterpart and goes to the block's end.
size_t CodedOffset(std::span<const filters::FilterBlock> plan,
                   const std::vector<size_t>& codedLengths, size_t x) {
  int64_t shift = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    const filters::FilterBlock& b = plan[i];
    if (x >= b.offset + b.length) {
      shift += static_cast<int64_t>(codedLengths[i]) - static_cast<int64_t>(b.length);
    } else {
      if (x > b.offset && codedLengths[i] != b.length) {
        return static_cast<size_t>(static_cast<int64_t>(b.offset) + shift) + codedLengths[i];
      }
      break;
    }
  }
  return static_cast<size_t>(static_cast<int64_t>(x) + shift);
}

}  // namespace

// ---- the stream ------------------------------------------------------------------

struct StreamEncoder::State {
  State(int lzLevel, const PpmSettings& settings) : lz(lzLevel), ppm(ppmOut), settings(settings) {}

  lz::LzEncoder lz;
  std::vector<uint8_t> ppmOut;
  PpmEncoder ppm;
  PpmSettings settings;
  // Only for an encoder with PPM settings: 40 MB of chains and a copy of the
  // history are not worth having for LZ alone (zev's -m1..-m4 with filters).
  std::unique_ptr<HistoryMatcher> matcher =
      settings.order != 0 ? std::make_unique<HistoryMatcher>() : nullptr;
  bool modelReady = false;  // a PPM model this stream's decoder also has
  StreamStats stats;
  filters::FilterRecordState records;                   // the decoder's filter definitions
  std::array<std::vector<uint8_t>, 8> programForTests;  // by FilterKind

  void applyPlan(const uint8_t* data, size_t size, const std::vector<Segment>& segments,
                 std::span<const filters::FilterBlock> plan, CodedEntry& entry);

  bool codePpm(const uint8_t* data, size_t size, uint64_t streamPos);
  void takePpm(std::vector<uint8_t>& out) {
    out.insert(out.end(), ppmOut.begin(), ppmOut.end());
    ppmOut.clear();
  }
};

StreamEncoder::StreamEncoder(int lzLevel, const PpmSettings& ppm)
    : state(std::make_unique<State>(lzLevel, ppm)) {
  if (ppm.matchMin != 0 && (ppm.matchMin < kPpmMatchLeast || ppm.matchMin > kPpmMatchMax)) {
    throw std::invalid_argument("PPM match length outside 32..287");
  }
  if (ppm.runMin != 0 && (ppm.runMin < kPpmRunLeast || ppm.runMin > kPpmRunMax)) {
    throw std::invalid_argument("PPM run length outside 4..259");
  }
}

StreamEncoder::~StreamEncoder() = default;

const StreamStats& StreamEncoder::stats() const { return state->stats; }
const lz::LzWriterStats& StreamEncoder::lzStats() const { return state->lz.stats(); }
const PpmModel& StreamEncoder::ppmModel() const { return state->ppm.ppmModel(); }
void StreamEncoder::setLzBlockLimit(size_t tokens) { state->lz.setBlockLimit(tokens); }

void StreamEncoder::setFilterProgramForTests(filters::FilterKind kind, std::vector<uint8_t> code) {
  state->programForTests.at(static_cast<size_t>(kind)) = std::move(code);
}

// The coded bytes, the stretches moved onto them and the records, made in
// block order, the order in which the decoder will read them.
void StreamEncoder::State::applyPlan(const uint8_t* data, size_t size,
                                     const std::vector<Segment>& segments,
                                     std::span<const filters::FilterBlock> plan,
                                     CodedEntry& entry) {
  const std::span<const uint8_t> file(data, size);
  std::vector<size_t> codedLengths;
  std::vector<uint8_t> block;
  size_t from = 0;
  for (const filters::FilterBlock& b : plan) {
    if (b.offset < from || b.length == 0 || b.offset + b.length > size) {
      throw std::invalid_argument("filter blocks out of order or outside the entry");
    }
    block.clear();
    if (!filters::EncodeBlock(file, b, block) || block.empty()) {
      throw std::invalid_argument("a filter block its filter cannot code");
    }
    entry.bytes.insert(entry.bytes.end(), data + from, data + b.offset);
    RecordPoint point;
    point.at = entry.bytes.size();
    const std::vector<uint8_t>& custom = programForTests.at(static_cast<size_t>(b.kind));
    const filters::StandardProgramCode standard =
        filters::StandardProgramBytecode(static_cast<uint32_t>(b.kind));
    filters::FilterRequest request;
    request.code = custom.empty() ? std::span<const uint8_t>(standard.code, standard.size)
                                  : std::span<const uint8_t>(custom);
    request.length = static_cast<uint32_t>(block.size());
    request.registers = filters::BlockRegisters(b);
    const size_t definitions = records.definitionCount();
    filters::FilterRecord record;
    if (!records.write(request, record)) {
      throw std::invalid_argument("a filter block no record can announce");
    }
    if (records.definitionCount() != definitions) ++stats.filterDefinitions;
    lz::BitWriter bits;
    filters::WriteRecordLz(record, bits);
    bits.takeBytes(point.lz);
    point.ppm = filters::RecordPpmSymbols(record);
    entry.points.push_back(std::move(point));
    entry.bytes.insert(entry.bytes.end(), block.begin(), block.end());
    codedLengths.push_back(block.size());
    stats.filteredBytes += b.length;
    from = b.offset + b.length;
  }
  entry.bytes.insert(entry.bytes.end(), data + from, data + size);

  size_t fileEnd = 0, codedEnd = 0;
  for (const Segment& seg : segments) {
    fileEnd += seg.size;
    const size_t to = CodedOffset(plan, codedLengths, fileEnd);
    entry.segments.push_back({seg.coder, to - codedEnd});
    codedEnd = to;
  }
}

// Bytes of a PPM stretch: a run or a long match where one starts, the byte
// itself otherwise. A repeat the model has seen costs it a fraction of a bit
// per byte, while a match costs six symbols the model finds unlikely and
// leaves its contexts behind the copied bytes; so only long ones are taken
// (the thresholds are measured, see README's -m5 notes).
bool StreamEncoder::State::codePpm(const uint8_t* data, size_t size, uint64_t streamPos) {
  size_t pos = 0;
  while (pos < size) {
    const uint64_t sp = streamPos + pos;
    const size_t left = size - pos;
    if (settings.runMin != 0 && sp > 0 && left >= settings.runMin) {
      const uint8_t last = matcher->at(sp - 1);
      const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(left, kPpmRunMax));
      uint32_t run = 0;
      while (run < limit && data[pos + run] == last) ++run;
      if (run >= settings.runMin) {
        if (!ppm.putRun(run)) return false;
        ++stats.ppmRuns;
        stats.ppmRunBytes += run;
        pos += run;
        continue;
      }
    }
    if (settings.matchMin != 0 && left >= settings.matchMin) {
      uint32_t length, distance;
      matcher->find(sp, static_cast<uint32_t>(std::min<size_t>(left, kPpmMatchMax)), length,
                    distance);
      if (length >= settings.matchMin) {
        if (!ppm.putMatch(length, distance)) return false;
        ++stats.ppmMatches;
        stats.ppmMatchBytes += length;
        pos += length;
        continue;
      }
    }
    if (!ppm.putByte(data[pos])) return false;
    ++stats.ppmBytes;
    ++pos;
  }
  return true;
}

bool StreamEncoder::encodeEntry(const uint8_t* fileData, size_t fileSize,
                                const std::vector<Segment>& fileSegments, bool solid,
                                std::vector<uint8_t>& out,
                                const std::function<void(uint64_t)>& progress,
                                std::span<const filters::FilterBlock> filterPlan) {
  State& s = *state;
  size_t covered = 0;
  for (const Segment& seg : fileSegments) covered += seg.size;
  if (covered != fileSize) throw std::invalid_argument("segments do not cover the entry");

  if (!solid) {
    if (s.matcher) s.matcher->reset();
    s.modelReady = false;
    s.records.reset();
  }
  // From here on the coders see the coded bytes.
  CodedEntry coded;
  if (!filterPlan.empty()) s.applyPlan(fileData, fileSize, fileSegments, filterPlan, coded);
  const bool filtered = !filterPlan.empty();
  const uint8_t* data = filtered ? coded.bytes.data() : fileData;
  const size_t size = filtered ? coded.bytes.size() : fileSize;
  const std::vector<Segment>& segments = filtered ? coded.segments : fileSegments;

  const uint64_t entryStart = s.matcher ? s.matcher->beginEntry(data, size) : 0;
  s.lz.beginEntry(solid);

  // The rarest byte of the PPM stretches as the escape: it costs an extra
  // symbol wherever it occurs as data.
  std::array<uint64_t, 256> counts{};
  size_t at = 0;
  for (const Segment& seg : segments) {
    if (seg.coder == BlockCoder::kPpm) {
      for (size_t i = at; i < at + seg.size; ++i) ++counts[data[i]];
    }
    at += seg.size;
  }
  const int escape =
      static_cast<int>(std::min_element(counts.begin(), counts.end()) - counts.begin());

  // Each stretch is coded in pieces that end at the next block start, where
  // that block's record goes out first.
  size_t nextPoint = 0;
  auto pieceEnd = [&](size_t from, size_t end) {
    while (nextPoint < coded.points.size() && coded.points[nextPoint].at < from) ++nextPoint;
    if (nextPoint < coded.points.size() && coded.points[nextPoint].at > from) {
      return std::min(end, coded.points[nextPoint].at);
    }
    return end;
  };
  auto recordHere = [&](size_t from) -> const RecordPoint* {
    if (nextPoint < coded.points.size() && coded.points[nextPoint].at == from) {
      return &coded.points[nextPoint++];
    }
    return nullptr;
  };

  enum { kNone, kLz, kPpm } last = kNone;
  bool escapeSent = false;
  size_t pos = 0;
  for (const Segment& seg : segments) {
    if (seg.size == 0) continue;
    const size_t end = pos + seg.size;
    if (seg.coder == BlockCoder::kLz) {
      if (last == kPpm) {
        if (!s.ppm.endForNewTables()) return false;
        s.takePpm(out);
      }
      for (size_t p = pos; p < end;) {
        while (const RecordPoint* r = recordHere(p)) {
          s.lz.putRecord(r->lz.data(), r->lz.size());
          ++s.stats.filterRecords;
          ++s.stats.filterRecordsLz;
        }
        const size_t q = pieceEnd(p, end);
        s.lz.encodeLz(data + p, q - p, out, [&](uint64_t done) {
          if (progress) progress(p + done);
        });
        p = q;
      }
      if (last != kLz) ++s.stats.lzStretches;
      last = kLz;
    } else {
      if (last != kPpm) {
        // From LZ, or at the entry's start: the decoder reads the PPM
        // header where a table set would come.
        s.lz.endBlockForSwitch(out);
        const bool fresh = !s.modelReady;
        // The decoder's escape byte is 2 at a non-solid start and what the
        // last header set otherwise; it is set once per entry here.
        const int newEscape = escapeSent ? -1 : escape;
        if (!s.ppm.startBlock(fresh ? s.settings.order : 0, fresh ? s.settings.memoryMb : 0,
                              newEscape)) {
          throw PpmNoMemory();
        }
        escapeSent = true;
        s.modelReady = true;
        ++s.stats.ppmBlocks;
        if (fresh) ++s.stats.ppmModelStarts;
      }
      for (size_t p = pos; p < end;) {
        while (const RecordPoint* r = recordHere(p)) {
          if (!s.ppm.putRecord(r->ppm.data(), r->ppm.size())) return false;
          ++s.stats.filterRecords;
          ++s.stats.filterRecordsPpm;
        }
        const size_t q = pieceEnd(p, end);
        if (!s.codePpm(data + p, q - p, entryStart + p)) return false;
        p = q;
      }
      s.lz.passOver(data + pos, seg.size);
      s.takePpm(out);
      if (progress) progress(end);
      last = kPpm;
    }
    pos = end;
  }
  if (last == kPpm) {
    if (!s.ppm.endEntry()) return false;
    s.takePpm(out);
  } else {
    s.lz.finishEntry(out);
    if (last == kNone) ++s.stats.lzStretches;
  }
  return true;
}

}  // namespace zev
