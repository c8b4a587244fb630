// PpmModel: the block header, the model's start and restart, and the update
// rules every coded symbol goes through (see ppm_model.h).
#include "unpack/ppm_model.h"

#include <string.h>

#include "unpack/packed_data_io.h"
#include "unpack/packed_input.h"
#include "unpack/ppm_model_coding.h"

// ---- the range decoder's input ---------------------------------------------------

uint8_t PpmRangeDecoder::nextByteAfterRefill() {
  // Whether the refill succeeds does not matter here: past the packed bytes
  // the decoder reads stale bytes until the Unpacker's own refill says stop.
  in->refill(*io);
  // A refused refill leaves the position where it was; the bytes beyond the
  // buffer are not the stream's, so none is taken.
  if (in->inPos >= PackedInput::kBufferSize) return 0;
  return in->buffer[in->inPos++];
}

void PpmRangeDecoder::start() {
  low = 0;
  code = 0;
  range = 0xFFFFFFFF;
  for (int i = 0; i < 4; ++i) code = (code << 8) | nextByte();
}

// ---- the block header ------------------------------------------------------------

UnpackResult PpmModel::readPpmHeader(int& escape) {
  uint32_t flags = decoder.nextByte();
  uint32_t memory = 0;
  if (flags & 0x20) {
    memory = decoder.nextByte();
  } else {
    // Continuing needs a model to continue.
    SAFETY_CHECK(arena.hasMemory());
  }
  if (flags & 0x40) escape = decoder.nextByte();
  decoder.start();
  if (flags & 0x20) {
    int order = static_cast<int>(flags & 0x1F) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) {
      arena.stopArena();
      curContext = 0;
      return UNPACK_BAD_DATA();
    }
    if (!arena.startArena((memory + 1) << 20)) {
      curContext = 0;
      return UnpackResult::OutOfMemory;
    }
    startModel(order);
  }
  SAFETY_CHECK(curContext != 0);
  return UnpackResult::Ok;
}

int PpmModel::decodeChar() { return codeSymbol(decoder); }

// ---- records -----------------------------------------------------------------------

void PpmModel::swapStates(uint32_t a, uint32_t b) {
  uint8_t t[6];
  memcpy(t, at(a), 6);
  memcpy(at(a), at(b), 6);
  memcpy(at(b), t, 6);
}

// The state of `sym` in context c, or 0 when the context lacks it (which a
// rescale that dropped a rare symbol from a shorter context can cause).
uint32_t PpmModel::findState(uint32_t c, uint8_t sym) const {
  if (symbolCount(c) == 1) return symbol(singleState(c)) == sym ? singleState(c) : 0;
  uint32_t s = states(c);
  for (uint32_t i = symbolCount(c); i > 0; --i, s += 6) {
    if (symbol(s) == sym) return s;
  }
  return 0;
}

// ---- start and restart ---------------------------------------------------------------

void PpmModel::startModel(int order) {
  maskGeneration = 1;
  maxOrder = order;
  restartModel();
  binSuffixColumn[0] = 0;
  binSuffixColumn[1] = 2;
  for (int i = 2; i < 11; ++i) binSuffixColumn[i] = 4;
  for (int i = 11; i < 256; ++i) binSuffixColumn[i] = 6;
  // Rows of the escape estimators by unmasked symbols: 0, 1, 2, then each
  // row for one more count than the row before.
  escapeRow[0] = 0;
  escapeRow[1] = 1;
  escapeRow[2] = 2;
  for (int i = 3, row = 3, left = 1, run = 1; i < 256; ++i) {
    escapeRow[i] = static_cast<uint8_t>(row);
    if (--left == 0) {
      ++row;
      left = ++run;
    }
  }
  for (int i = 0; i < 256; ++i) highSymbolFlag[i] = i < 64 ? 0 : 8;
  dummySee.shift = 7;
}

void PpmModel::restartModel() {
  memset(symbolMask, 0, sizeof symbolMask);
  arena.resetArena();
  runStart = -(maxOrder < 12 ? maxOrder : 12) - 1;

  uint32_t ctx = arena.allocContext();
  curContext = topContext = ctx;
  store32(ctx + 8, 0);
  orderDrop = maxOrder;
  store16(ctx, 256);
  store16(ctx + 2, 257);
  uint32_t s = arena.allocUnits(128);
  store32(ctx + 4, s);
  foundState = s;
  runCount = runStart;
  prevHit = 0;
  for (uint32_t i = 0; i < 256; ++i, s += 6) {
    symbol(s) = static_cast<uint8_t>(i);
    freq(s) = 1;
    setSuccessor(s, 0);
  }

  static constexpr uint16_t kEscInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                           0x64A1, 0x5ABC, 0x6632, 0x6051};
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 8; ++k) {
      for (int m = 0; m < 64; m += 8) {
        binaryProb[i][k + m] = static_cast<uint16_t>(kBinScale - kEscInit[k] / (i + 2));
      }
    }
  }
  for (int i = 0; i < 25; ++i) {
    for (int k = 0; k < 16; ++k) see[i][k] = {static_cast<uint16_t>((5 * i + 10) * 8), 3, 4};
  }
  ++restarts;
}

// ---- estimators ------------------------------------------------------------------------

uint32_t PpmModel::getMean(Estimator& e) {
  uint32_t m = static_cast<uint32_t>(e.sum >> e.shift);
  e.sum = static_cast<uint16_t>(e.sum - m);
  return m != 0 ? m : 1;
}

void PpmModel::updateEstimator(Estimator& e) {
  if (e.shift < 7 && --e.count == 0) {
    e.sum = static_cast<uint16_t>(e.sum * 2);
    e.count = static_cast<uint8_t>(3 << e.shift);
    ++e.shift;
  }
}

// The mask generation wrapped: old marks would look current again.
void PpmModel::afterSymbol() {
  maskGeneration = 1;
  memset(symbolMask, 0, sizeof symbolMask);
}

// ---- rescale ---------------------------------------------------------------------------

// Halves the frequencies of a context whose leading one grew too large,
// keeps the order by frequency and drops symbols that fall to 0.
void PpmModel::rescale(uint32_t ctx) {
  uint32_t oldCount = symbolCount(ctx);
  uint32_t first = states(ctx);
  for (uint32_t s = foundState; s != first; s -= 6) swapStates(s, s - 6);
  freq(first) = static_cast<uint8_t>(freq(first) + 4);
  store16(ctx + 2, freqSum(ctx) + 4);
  int esc = static_cast<int>(freqSum(ctx)) - freq(first);
  int adder = orderDrop != 0 ? 1 : 0;
  freq(first) = static_cast<uint8_t>((freq(first) + adder) >> 1);
  uint32_t sum = freq(first);
  for (uint32_t i = 1; i < oldCount; ++i) {
    uint32_t s = first + 6 * i;
    esc -= freq(s);
    freq(s) = static_cast<uint8_t>((freq(s) + adder) >> 1);
    sum += freq(s);
    if (freq(s) > freq(s - 6)) {
      uint8_t moved[6];
      memcpy(moved, at(s), 6);
      uint32_t j = s;
      do {
        memcpy(at(j), at(j - 6), 6);
        j -= 6;
      } while (j != first && freq(j - 6) < moved[1]);
      memcpy(at(j), moved, 6);
    }
  }
  store16(ctx + 2, sum);

  uint32_t last = first + 6 * (oldCount - 1);
  if (freq(last) == 0) {
    uint32_t zeros = 0;
    for (uint32_t s = last; zeros < oldCount && freq(s) == 0; s -= 6) ++zeros;
    esc += static_cast<int>(zeros);
    uint32_t count = oldCount - zeros;
    store16(ctx, count);
    if (count == 1) {
      uint8_t t[6];
      memcpy(t, at(first), 6);
      do {
        t[1] = static_cast<uint8_t>(t[1] - (t[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      arena.freeUnits(first, (oldCount + 1) >> 1);
      memcpy(at(singleState(ctx)), t, 6);
      foundState = singleState(ctx);
      return;
    }
  }
  esc -= esc >> 1;
  store16(ctx + 2, freqSum(ctx) + static_cast<uint32_t>(esc));
  uint32_t oldUnits = (oldCount + 1) >> 1, newUnits = (symbolCount(ctx) + 1) >> 1;
  if (oldUnits != newUnits) store32(ctx + 4, arena.shrinkUnits(first, oldUnits, newUnits));
  foundState = states(ctx);
}

// ---- update --------------------------------------------------------------------------

// After a symbol was coded with foundState set: the suffix's statistics, the
// contexts that follow the symbol (built on demand from the text), and the
// symbol added to every context from the top down to the one where it was
// found. When the arena runs out anywhere on the way, the model starts over.
void PpmModel::updateModel() {
  const uint8_t fsSymbol = symbol(foundState);
  const uint32_t fsFreq = freq(foundState);
  uint32_t fsSuccessor = successor(foundState);
  uint32_t p = 0;

  // The symbol gains in the next shorter context too (inheritance).
  uint32_t ctx = suffix(curContext);
  if (fsFreq < 31 && ctx != 0) {
    if (symbolCount(ctx) != 1) {
      p = findState(ctx, fsSymbol);
      if (p == 0) goto restart;
      if (p != states(ctx) && freq(p) >= freq(p - 6)) {
        swapStates(p, p - 6);
        p -= 6;
      }
      if (freq(p) < 115) {
        freq(p) = static_cast<uint8_t>(freq(p) + 2);
        store16(ctx + 2, freqSum(ctx) + 2);
      }
    } else {
      p = singleState(ctx);
      if (freq(p) < 32) ++freq(p);
    }
  }

  {
    if (orderDrop == 0) {
      uint32_t n = createSuccessors(true, p);
      setSuccessor(foundState, n);
      curContext = topContext = n;
      if (n == 0) goto restart;
      return;
    }

    // The symbol goes into the text; contexts not yet built point there.
    *at(arena.textPos) = fsSymbol;
    ++arena.textPos;
    uint32_t succ = arena.textPos;
    if (arena.textPos >= arena.textLimit) goto restart;

    if (fsSuccessor != 0) {
      if (fsSuccessor <= arena.textPos) {
        fsSuccessor = createSuccessors(false, p);
        if (fsSuccessor == 0) goto restart;
      }
      if (--orderDrop == 0) {
        succ = fsSuccessor;
        if (topContext != curContext) --arena.textPos;
      }
    } else {
      setSuccessor(foundState, succ);
      fsSuccessor = curContext;
    }

    const int ns = static_cast<int>(symbolCount(curContext));
    const int base = static_cast<int>(freqSum(curContext)) - ns - (static_cast<int>(fsFreq) - 1);
    for (ctx = topContext; ctx != curContext; ctx = suffix(ctx)) {
      // A chain that does not lead to the current context is no model.
      if (!inUnits(ctx)) goto restart;
      const uint32_t k = symbolCount(ctx);
      if (k != 1) {
        if ((k & 1) == 0) {
          uint32_t grown = arena.expandUnits(states(ctx), k >> 1);
          if (grown == 0) goto restart;
          store32(ctx + 4, grown);
        }
        uint32_t add = (2 * k < static_cast<uint32_t>(ns) ? 1 : 0) +
                       2 * (4 * k <= static_cast<uint32_t>(ns) && freqSum(ctx) <= 8 * k ? 1 : 0);
        store16(ctx + 2, freqSum(ctx) + add);
      } else {
        uint32_t q = arena.allocUnits(1);
        if (q == 0) goto restart;
        memcpy(at(q), at(singleState(ctx)), 6);
        store32(ctx + 4, q);
        freq(q) = static_cast<uint8_t>(freq(q) < 30 ? 2 * freq(q) : 120);
        store16(ctx + 2, freq(q) + static_cast<uint32_t>(newEscFreq) + (ns > 3 ? 1 : 0));
      }
      int cf = 2 * static_cast<int>(fsFreq) * (static_cast<int>(freqSum(ctx)) + 6);
      const int sf = base + static_cast<int>(freqSum(ctx));
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
        store16(ctx + 2, freqSum(ctx) + 3);
      } else {
        cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
        store16(ctx + 2, freqSum(ctx) + static_cast<uint32_t>(cf));
      }
      uint32_t s = states(ctx) + 6 * k;
      symbol(s) = fsSymbol;
      freq(s) = static_cast<uint8_t>(cf);
      setSuccessor(s, succ);
      store16(ctx, k + 1);
    }
    curContext = topContext = fsSuccessor;
    return;
  }

restart:
  restartModel();
  maskGeneration = 0;
}

// Builds the chain of one-symbol contexts that follow the coded symbol in
// the orders where that context does not exist yet; their single symbol is
// the one the text says came next. Returns the longest, or 0 when the arena
// runs out.
uint32_t PpmModel::createSuccessors(bool skip, uint32_t p1) {
  uint32_t ctx = curContext;
  const uint32_t up = successor(foundState);
  const uint8_t fsSymbol = symbol(foundState);
  // One entry per order the walk passes, and the found state itself.
  uint32_t list[kMaxOrder + 2];
  uint32_t count = 0;
  uint32_t p = 0;

  if (!skip) {
    list[count++] = foundState;
    if (suffix(ctx) == 0) goto build;
  }
  if (p1 != 0) {
    p = p1;
    ctx = suffix(ctx);
  } else {
    ctx = suffix(ctx);
    if (!inUnits(ctx)) return 0;
    p = findState(ctx, fsSymbol);
    if (p == 0) return 0;
  }
  for (;;) {
    if (successor(p) != up) {
      ctx = successor(p);
      break;
    }
    if (count == kMaxOrder + 2) return 0;
    list[count++] = p;
    if (suffix(ctx) == 0) break;
    ctx = suffix(ctx);
    if (!inUnits(ctx)) return 0;
    p = findState(ctx, fsSymbol);
    if (p == 0) return 0;
  }

build:
  if (count == 0) return ctx;
  {
    // Positions the model wrote itself; the bounds only keep a broken
    // history inside the block.
    if (ctx > arena.arenaEnd || up > arena.arenaEnd) return 0;
    uint8_t newSymbol = *at(up);
    uint32_t newSuccessor = up + 1;
    uint32_t newFreq;
    if (symbolCount(ctx) != 1) {
      if (ctx <= arena.textPos) return 0;
      uint32_t s = findState(ctx, newSymbol);
      if (s == 0) return 0;
      int cf = static_cast<int>(freq(s)) - 1;
      int base = static_cast<int>(freqSum(ctx)) - static_cast<int>(symbolCount(ctx)) - cf;
      // A base of 0 cannot come from a well-formed history; it is taken as 1.
      if (base == 0) base = 1;
      newFreq = static_cast<uint32_t>(
          1 + (2 * cf <= base ? (5 * cf > base ? 1 : 0) : (2 * cf + 3 * base - 1) / (2 * base)));
    } else {
      newFreq = freq(singleState(ctx));
    }
    while (count > 0) {
      uint32_t x = arena.allocContext();
      if (x == 0) return 0;
      store16(x, 1);
      uint32_t s = singleState(x);
      symbol(s) = newSymbol;
      freq(s) = static_cast<uint8_t>(newFreq);
      setSuccessor(s, newSuccessor);
      store32(x + 8, ctx);
      setSuccessor(list[--count], x);
      ctx = x;
    }
    return ctx;
  }
}
