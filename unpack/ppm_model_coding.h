// PpmModel::codeSymbol: one symbol through the model, for either direction
// (see ppm_model.h). Included by the model's decoder and by the packer's
// encoder; a Coder provides
//   begin(scale)             divide the range by the total (decoder: false
//                            when the count lies outside it)
//   beginBinary()            the same for the 14-bit binary scale
//   take(high, symbol)       is the state whose cumulative frequency ends
//                            at `high` the one coded?
//   takeBinary(p, symbol)    is the binary context's symbol the one coded?
//   consume(low, high)       code the chosen sub-range
//   normalize()
#pragma once

#include "unpack/ppm_model.h"

template <class Coder>
int PpmModel::codeSymbol(Coder& coder) {
  uint32_t ctx = curContext;
  if (!inUnits(ctx)) return -1;
  // The suffix serves the binary context's column, the escapes and the
  // update; its unit is asked for now, beside this context's states.
  prefetch(suffix(ctx));
  if (symbolCount(ctx) != 1) {
    if (!inUnits(states(ctx))) return -1;
    if (!codeFirst(coder, ctx)) return -1;
  } else if (!codeBinary(coder, ctx)) {
    return -1;
  }
  coder.consume(lowCount, highCount);

  while (foundState == 0) {
    coder.normalize();
    do {
      ++orderDrop;
      ctx = suffix(ctx);
      if (!inUnits(ctx)) return -1;
    } while (symbolCount(ctx) == static_cast<uint32_t>(maskedCount));
    curContext = ctx;
    if (!codeMasked(coder, ctx)) return -1;
    coder.consume(lowCount, highCount);
  }

  int sym = symbol(foundState);
  if (orderDrop == 0 && successor(foundState) > arena.textPos) {
    curContext = topContext = successor(foundState);
  } else {
    updateModel();
    if (maskGeneration == 0) afterSymbol();
  }
  prefetch(curContext);
  coder.normalize();
  return sym;
}

// A context with one symbol: an adaptive probability of that symbol, chosen
// by its frequency, the history of hits and the neighbourhood.
template <class Coder>
bool PpmModel::codeBinary(Coder& coder, uint32_t ctx) {
  uint32_t s = singleState(ctx);
  // The frequency picks the row; a well-formed history keeps it in 1..128.
  if (freq(s) == 0 || freq(s) > 128) return false;
  prevHighFlag = highSymbolFlag[symbol(foundState)];
  uint32_t column = prevHit + binSuffixColumn[(symbolCount(suffix(ctx)) - 1) & 255] + prevHighFlag +
                    2u * highSymbolFlag[symbol(s)] +
                    ((static_cast<uint32_t>(runCount >> 26)) & 0x20);
  uint16_t& p = binaryProb[freq(s) - 1][column];
  if (!coder.beginBinary()) return false;
  if (coder.takeBinary(p, symbol(s))) {
    foundState = s;
    if (freq(s) < 128) ++freq(s);
    lowCount = 0;
    highCount = p;
    p = static_cast<uint16_t>(p + 128 - ((p + 32) >> 7));
    prevHit = 1;
    ++runCount;
  } else {
    lowCount = p;
    p = static_cast<uint16_t>(p - ((p + 32) >> 7));
    highCount = kBinScale;
    static constexpr uint8_t kEscapeInit[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
    newEscFreq = kEscapeInit[p >> 10];
    maskedCount = 1;
    symbolMask[symbol(s)] = maskGeneration;
    prevHit = 0;
    foundState = 0;
  }
  return true;
}

// The top context with several symbols: frequencies as stored, the most
// frequent first.
template <class Coder>
bool PpmModel::codeFirst(Coder& coder, uint32_t ctx) {
  uint32_t scale = freqSum(ctx);
  if (!coder.begin(scale)) return false;
  uint32_t s = states(ctx);
  uint32_t hi = freq(s);
  if (coder.take(hi, symbol(s))) {
    highCount = hi;
    prevHit = 2 * hi > scale ? 1 : 0;
    runCount += prevHit;
    freq(s) = static_cast<uint8_t>(hi + 4);
    store16(ctx + 2, freqSum(ctx) + 4);
    foundState = s;
    if (hi + 4 > kMaxFreq) rescale(ctx);
    lowCount = 0;
    return true;
  }
  if (foundState == 0) return false;
  prevHit = 0;
  uint32_t n = symbolCount(ctx);
  for (uint32_t i = 1; i < n; ++i) {
    s += 6;
    hi += freq(s);
    if (coder.take(hi, symbol(s))) {
      highCount = hi;
      lowCount = hi - freq(s);
      freq(s) = static_cast<uint8_t>(freq(s) + 4);
      store16(ctx + 2, freqSum(ctx) + 4);
      foundState = s;
      if (freq(s) > freq(s - 6)) {
        swapStates(s, s - 6);
        foundState = s - 6;
        if (freq(foundState) > kMaxFreq) rescale(ctx);
      }
      return true;
    }
  }
  // An escape: every symbol of this context is ruled out below it.
  prevHighFlag = highSymbolFlag[symbol(foundState)];
  lowCount = hi;
  s = states(ctx);
  for (uint32_t i = 0; i < n; ++i, s += 6) symbolMask[symbol(s)] = maskGeneration;
  maskedCount = static_cast<int>(n);
  foundState = 0;
  highCount = scale;
  return true;
}

// A shorter context after escapes: only the symbols not yet ruled out, with
// the escape estimated from the secondary statistics.
template <class Coder>
bool PpmModel::codeMasked(Coder& coder, uint32_t ctx) {
  uint32_t n = symbolCount(ctx);
  // A longer context may hold symbols a rescale removed from this one; more
  // masked than present cannot be coded.
  if (n < static_cast<uint32_t>(maskedCount)) return false;
  uint32_t d = n - static_cast<uint32_t>(maskedCount);
  Estimator* e;
  uint32_t scale;
  if (n != 256) {
    int fewer =
        static_cast<int>(d) < static_cast<int>(symbolCount(suffix(ctx))) - static_cast<int>(n);
    uint32_t column = (fewer ? 1u : 0u) + (freqSum(ctx) < 11 * n ? 2u : 0u) +
                      (static_cast<uint32_t>(maskedCount) > d ? 4u : 0u) + prevHighFlag;
    e = &see[escapeRow[d - 1]][column];
    scale = getMean(*e);
  } else {
    e = &dummySee;
    scale = 1;
  }
  if (!inUnits(states(ctx))) return false;

  uint32_t collected[256];
  uint32_t hi = 0, k = 0;
  uint32_t s = states(ctx);
  for (uint32_t i = 0; i < n && k < d; ++i, s += 6) {
    if (symbolMask[symbol(s)] == maskGeneration) continue;
    collected[k++] = s;
    hi += freq(s);
  }
  if (k < d) return false;
  scale += hi;
  if (!coder.begin(scale)) return false;

  uint32_t sum = 0;
  for (uint32_t i = 0; i < d; ++i) {
    s = collected[i];
    sum += freq(s);
    if (coder.take(sum, symbol(s))) {
      highCount = sum;
      lowCount = sum - freq(s);
      updateEstimator(*e);
      foundState = s;
      freq(s) = static_cast<uint8_t>(freq(s) + 4);
      store16(ctx + 2, freqSum(ctx) + 4);
      if (freq(s) > kMaxFreq) rescale(ctx);
      ++maskGeneration;
      runCount = runStart;
      return true;
    }
  }
  lowCount = hi;
  highCount = scale;
  for (uint32_t i = 0; i < d; ++i) symbolMask[symbol(collected[i])] = maskGeneration;
  e->sum = static_cast<uint16_t>(e->sum + scale);
  maskedCount = static_cast<int>(n);
  return true;
}
