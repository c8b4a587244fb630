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

}  // namespace

// ---- the stream ------------------------------------------------------------------

struct StreamEncoder::State {
  State(int lzLevel, const PpmSettings& settings) : lz(lzLevel), ppm(ppmOut), settings(settings) {}

  lz::LzEncoder lz;
  std::vector<uint8_t> ppmOut;
  PpmEncoder ppm;
  PpmSettings settings;
  HistoryMatcher matcher;
  bool modelReady = false;  // a PPM model this stream's decoder also has
  StreamStats stats;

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
      const uint8_t last = matcher.at(sp - 1);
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
      matcher.find(sp, static_cast<uint32_t>(std::min<size_t>(left, kPpmMatchMax)), length,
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

bool StreamEncoder::encodeEntry(const uint8_t* data, size_t size,
                                const std::vector<Segment>& segments, bool solid,
                                std::vector<uint8_t>& out,
                                const std::function<void(uint64_t)>& progress) {
  State& s = *state;
  size_t covered = 0;
  for (const Segment& seg : segments) covered += seg.size;
  if (covered != size) throw std::invalid_argument("segments do not cover the entry");

  if (!solid) {
    s.matcher.reset();
    s.modelReady = false;
  }
  const uint64_t entryStart = s.matcher.beginEntry(data, size);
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

  enum { kNone, kLz, kPpm } last = kNone;
  bool escapeSent = false;
  size_t pos = 0;
  for (const Segment& seg : segments) {
    if (seg.size == 0) continue;
    if (seg.coder == BlockCoder::kLz) {
      if (last == kPpm) {
        if (!s.ppm.endForNewTables()) return false;
        s.takePpm(out);
      }
      const size_t base = pos;
      s.lz.encodeLz(data + pos, seg.size, out, [&](uint64_t done) {
        if (progress) progress(base + done);
      });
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
      if (!s.codePpm(data + pos, seg.size, entryStart + pos)) return false;
      s.lz.passOver(data + pos, seg.size);
      s.takePpm(out);
      if (progress) progress(pos + seg.size);
      last = kPpm;
    }
    pos += seg.size;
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
