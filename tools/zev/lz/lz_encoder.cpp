// LzEncoder: the window buffer, the parser of the level and the block writer
// put together (see lz_encoder.h).
//
// The buffer holds the stream's last 4 MB (what matches may reach) followed
// by the entry's bytes as they are parsed, in chunks so that prices follow
// the tables as they change. When it is full, its last 4 MB move to the
// front: a 16 MB tail between moves keeps the copies (and the chain rebuilds
// they cause) rare.
#include "tools/zev/lz/lz_encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tools/zev/lz/lz_block_writer.h"
#include "tools/zev/lz/lz_lazy.h"
#include "tools/zev/lz/lz_optimal.h"

namespace zev::lz {

namespace {

constexpr size_t kChunk = size_t{1} << 18;
constexpr size_t kBufferCapacity = kWindowSize + (size_t{16} << 20);

// The one place a level picks its parser: hash chains with greedy or lazy
// matching for the fast levels, the price-driven search for the top two.
std::unique_ptr<LzParser> MakeParser(int level) {
  if (level >= 4) return MakeOptimalParser(level);
  return std::make_unique<LazyParser>(LazySettingsForLevel(level));
}

}  // namespace

struct LzEncoder::State {
  // The buffer's room is taken at once (only touched pages cost memory), so
  // it never moves: a parser keeps its index over the history as long as
  // the bytes stay where they are.
  explicit State(int level) : parser(MakeParser(level)) { buffer.reserve(kBufferCapacity); }
  std::unique_ptr<LzParser> parser;
  LzBlockWriter writer;
  std::vector<uint8_t> buffer;
  size_t used = 0;  // bytes of the stream held in `buffer`
  std::vector<LzItem> items;
  size_t append(const uint8_t* data, size_t n);
};

LzEncoder::LzEncoder(int level) : state(new State(std::clamp(level, kMinLevel, kMaxLevel))) {}

LzEncoder::~LzEncoder() { delete state; }

const LzWriterStats& LzEncoder::stats() const { return state->writer.stats(); }

void LzEncoder::setBlockLimit(size_t tokens) { state->writer.setBlockLimit(tokens); }

void LzEncoder::encodeEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out,
                            const std::function<void(uint64_t)>& progress) {
  beginEntry(solid);
  encodeLz(data, size, out, progress);
  finishEntry(out);
}

void LzEncoder::beginEntry(bool solid) {
  if (!solid) state->used = 0;
  state->writer.beginEntry(solid);
}

// Copies `n` bytes behind the stream held in the buffer, first moving the
// last 4 MB to the front when they would not fit. Returns where they start.
size_t LzEncoder::State::append(const uint8_t* data, size_t n) {
  if (used + n > kBufferCapacity) {
    std::memmove(buffer.data(), buffer.data() + used - kWindowSize, kWindowSize);
    used = kWindowSize;
  }
  if (buffer.size() < used + n) {
    buffer.resize(std::min(kBufferCapacity, std::max(used + n, 2 * buffer.size())));
  }
  std::memcpy(buffer.data() + used, data, n);
  const size_t start = used;
  used += n;
  return start;
}

void LzEncoder::encodeLz(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                         const std::function<void(uint64_t)>& progress) {
  State& s = *state;
  size_t done = 0;
  while (done < size) {
    const size_t n = std::min(kChunk, size - done);
    const size_t start = s.append(data + done, n);
    const size_t end = start + n;
    const size_t historyStart = start > kWindowSize ? start - kWindowSize : 0;
    s.items.clear();
    s.parser->parse(s.buffer.data(), historyStart, start, end, s.writer, s.writer.repState(),
                    s.items);
    s.writer.add(s.buffer.data(), start, s.items.data(), s.items.size());
    s.writer.takeOutput(out);
    done += n;
    if (progress) progress(done);
  }
}

// The parsers index the skipped bytes when they next parse (a gap behind
// what they indexed is filled in, see LzMatchFinder::begin and
// LazyParser::parse), so LZ matches reach into them like any history.
void LzEncoder::passOver(const uint8_t* data, size_t size) {
  State& s = *state;
  size_t done = 0;
  while (done < size) {
    const size_t n = std::min(kChunk, size - done);
    s.append(data + done, n);
    done += n;
  }
  s.writer.passOver(size);
}

void LzEncoder::putRecord(const uint8_t* framed, size_t size) {
  state->writer.addRecord(framed, size);
}

void LzEncoder::endBlockForSwitch(std::vector<uint8_t>& out) {
  state->writer.endBlockForSwitch(out);
}

void LzEncoder::finishEntry(std::vector<uint8_t>& out) { state->writer.finishEntry(out); }

}  // namespace zev::lz
