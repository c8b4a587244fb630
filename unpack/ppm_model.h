// PpmModel: the order-N PPM model of format 29/36 (information inheritance,
// secondary escape estimation, binary contexts) and its carry-less range
// decoder.
//
// The model is one piece of code for both directions. Every coding step is
// written once, in codeSymbol (ppm_model_coding.h), over a Coder that only
// answers "is it this state?" and turns the chosen sub-range into bits or
// back: the decoder here compares the range decoder's count, the packer's
// encoder (tools/zev/ppm) compares the symbol it is coding. The statistics,
// the estimators and the arena therefore change identically on both sides by
// construction, which is the whole correctness condition of a PPM coder. The
// engine instantiates the decoding side only.
//
// Contexts, symbol arrays and the recent text live in the ModelArena as
// 12-byte units addressed by 32-bit positions (see model_arena.h for why the
// layout is fixed). Records are read and written through small accessors by
// position; the arena is private to the model, so they use the host's byte
// order.
//
// Corrupt input cannot reach outside the arena: decodeChar refuses contexts
// and symbol arrays that do not lie in the units area, counts outside the
// current total and a zero range, and the few places where the model's own
// invariants could be broken by a pathological (but well-formed) history are
// checked too; each refusal ends the symbol with -1, which the Unpacker turns
// into the end of the entry.
#pragma once

#include <string.h>

#include "platform/types.h"
#include "unpack/model_arena.h"
#include "unpack/packed_input.h"
#include "unpack/unpack_result.h"

class PackedDataIO;

// The decoding side of the carry-less range coder, fed byte by byte from the
// Unpacker's input buffer.
struct PpmRangeDecoder {
  // The Unpacker's input: bytes are taken at inPos, refilling near the end.
  PackedInput* in = nullptr;
  PackedDataIO* io = nullptr;
  uint32_t low = 0, code = 0, range = 0;
  uint32_t count = 0;

  // Refill position: a byte is taken only where the buffer still holds it.
  static constexpr int32_t kRefillAfter = 32738;
  static_assert(kRefillAfter < PackedInput::kBufferSize, "the byte is in the buffer");

  // Inline: normalize takes about one byte per symbol, and the refill test
  // is all that stands between it and the buffer.
  uint8_t nextByte() {
    if (__builtin_expect(in->inPos > kRefillAfter, 0)) return nextByteAfterRefill();
    return in->buffer[in->inPos++];
  }
  uint8_t nextByteAfterRefill();
  void start();
  // Divides the range by the total; false when the count lies outside it.
  bool begin(uint32_t scale) {
    range /= scale;
    if (range == 0) return false;
    count = (code - low) / range;
    return count < scale;
  }
  bool beginBinary() {
    range >>= 14;
    if (range == 0) return false;
    count = (code - low) / range;
    return true;
  }
  // The state whose cumulative frequency ends at `high` is the one coded.
  bool take(uint32_t high, uint8_t) const { return count < high; }
  bool takeBinary(uint32_t probability, uint8_t) const { return count < probability; }
  void consume(uint32_t lowCount, uint32_t highCount) {
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  void normalize() {
    for (;;) {
      // The top byte is settled, or the range is too small to go on: then
      // it is cut to what is left below the next byte boundary (no carry).
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= (1u << 15)) return;
        range = (0 - low) & 0x7FFF;
      }
      code = (code << 8) | nextByte();
      range <<= 8;
      low <<= 8;
    }
  }
};

class PpmModel {
 public:
  static constexpr uint32_t kMaxFreq = 124;
  static constexpr uint32_t kBinScale = 16384;
  static constexpr int kMaxOrder = 64;

  PpmModel() = default;
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // The input the range decoder reads from (the Unpacker's).
  void attach(PackedInput& input, PackedDataIO& pipe) {
    decoder.in = &input;
    decoder.io = &pipe;
  }
  // Reads a PPM block header at the input position (byte-aligned) and
  // prepares the model; `escape` takes a new escape byte when the header
  // has one. BadData without a model to continue or for order 1;
  // OutOfMemory when the arena of the asked size cannot be had.
  UnpackResult readPpmHeader(int& escape);
  // The next byte, or -1 on corrupt data.
  int decodeChar();

  // ---- shared with the encoder ----
  // Starts a model of the given order (2..64) in an arena that has memory.
  void startModel(int order);
  // One symbol through the model; the Coder chooses (see the file comment).
  // Returns the symbol, or -1 when the stream or the model is refused.
  template <class Coder>
  int codeSymbol(Coder& coder);

  ModelArena arena;
  // Model restarts since construction, for tests.
  uint32_t restarts = 0;

 private:
  struct Estimator {
    uint16_t sum;
    uint8_t shift;
    uint8_t count;
  };

  // Record access by arena position.
  uint8_t* at(uint32_t p) const { return arena.base() + p; }
  uint16_t load16(uint32_t p) const {
    uint16_t v;
    memcpy(&v, at(p), 2);
    return v;
  }
  uint32_t load32(uint32_t p) const {
    uint32_t v;
    memcpy(&v, at(p), 4);
    return v;
  }
  void store16(uint32_t p, uint32_t v) {
    uint16_t w = static_cast<uint16_t>(v);
    memcpy(at(p), &w, 2);
  }
  void store32(uint32_t p, uint32_t v) { memcpy(at(p), &v, 4); }
  // PpmContext
  uint32_t symbolCount(uint32_t c) const { return load16(c); }
  uint32_t freqSum(uint32_t c) const { return load16(c + 2); }
  uint32_t states(uint32_t c) const { return load32(c + 4); }
  uint32_t suffix(uint32_t c) const { return load32(c + 8); }
  static uint32_t singleState(uint32_t c) { return c + 2; }
  // PpmState
  uint8_t& symbol(uint32_t s) const { return *at(s); }
  uint8_t& freq(uint32_t s) const { return *at(s + 1); }
  uint32_t successor(uint32_t s) const { return load32(s + 2); }
  void setSuccessor(uint32_t s, uint32_t v) { store32(s + 2, v); }
  void swapStates(uint32_t a, uint32_t b);
  bool inUnits(uint32_t p) const { return p > arena.textPos && p <= arena.arenaEnd; }
  // Asks for the unit at p ahead of its use. A large model is mostly cache
  // misses along the context chains; starting the next one while this
  // symbol is still being finished hides part of one.
  void prefetch(uint32_t p) const {
    if (p <= arena.arenaEnd) __builtin_prefetch(at(p));
  }
  uint32_t findState(uint32_t c, uint8_t sym) const;

  void restartModel();
  void rescale(uint32_t ctx);
  void updateModel();
  uint32_t createSuccessors(bool skip, uint32_t p1);
  static uint32_t getMean(Estimator& e);
  static void updateEstimator(Estimator& e);
  void afterSymbol();

  template <class Coder>
  bool codeBinary(Coder& coder, uint32_t ctx);
  template <class Coder>
  bool codeFirst(Coder& coder, uint32_t ctx);
  template <class Coder>
  bool codeMasked(Coder& coder, uint32_t ctx);

  PpmRangeDecoder decoder;

  uint32_t curContext = 0, topContext = 0;
  uint32_t foundState = 0;
  int maskedCount = 0;
  int newEscFreq = 0;
  int orderDrop = 0;
  int maxOrder = 0;
  int runCount = 0, runStart = 0;
  uint32_t lowCount = 0, highCount = 0;
  uint8_t symbolMask[256] = {};
  uint8_t maskGeneration = 0;
  uint8_t prevHit = 0;
  uint8_t prevHighFlag = 0;
  uint16_t binaryProb[128][64] = {};
  Estimator see[25][16] = {};
  Estimator dummySee = {};
  uint8_t escapeRow[256] = {};
  uint8_t binSuffixColumn[256] = {};
  uint8_t highSymbolFlag[256] = {};
};
