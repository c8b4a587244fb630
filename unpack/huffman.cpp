// HuffmanTable: building a canonical code's limits and quick table, and the
// limit procedure for every peek (see huffman.h).
#include "unpack/huffman.h"

#include <string.h>

void HuffmanTable::build(const uint8_t* lengths, uint32_t count) {
  if (count > kMaxSymbols) count = kMaxSymbols;  // callers pass fixed alphabets
  uint32_t lengthCount[kMaxCodeLength + 1] = {};
  for (uint32_t i = 0; i < count; ++i) lengthCount[lengths[i] & 15] += 1;
  lengthCount[0] = 0;

  // Left-justified limits: `acc` is the first code of the next length,
  // right-justified, so limit[len] = acc placed at bit 16 - len. An
  // over-subscribed set would push the limits past 16 bits: the clamp keeps
  // them there. acc stays far below 2^32: it at most doubles per length from
  // at most kMaxSymbols codes.
  uint32_t nextIndex[kMaxCodeLength + 1] = {};
  uint32_t acc = 0;
  limit[0] = 0;
  firstIndex[0] = 0;
  for (uint32_t len = 1; len <= kMaxCodeLength; ++len) {
    acc = 2 * (acc + lengthCount[len]);
    uint32_t m = acc << (kMaxCodeLength - len);
    limit[len] = m > kLimitClamp ? kLimitClamp : m;
    firstIndex[len] = firstIndex[len - 1] + lengthCount[len - 1];
    nextIndex[len] = firstIndex[len];
  }
  memset(symbols, 0, sizeof symbols);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = lengths[i] & 15;
    if (len != 0) symbols[nextIndex[len]++] = static_cast<uint16_t>(i);
  }
  symbolCount = count;

  // Quick entries from the procedure itself, applied to the lowest peek of
  // each kQuickBits-bit prefix. The length chosen grows with the peek (the
  // limits never decrease), so one running length serves the ascending
  // prefixes. A length L <= kQuickBits chosen for the lowest peek holds for
  // the whole prefix: limit[L] is either clamped (above every peek) or a
  // multiple of 2^(16 - L), which no prefix straddles. The index then depends
  // only on the top L bits, so one symbol serves the prefix. From the first
  // prefix that needs a longer code on, decodeLong answers.
  constexpr uint32_t kTailBits = 16 - kQuickBits;
  uint32_t len = 1;
  uint32_t prefix = 0;
  for (; prefix < kQuickSize; ++prefix) {
    uint32_t bits = prefix << kTailBits;
    while (len < kMaxCodeLength && bits >= limit[len]) ++len;
    if (len > kQuickBits) break;
    uint32_t index = firstIndex[len] + ((bits - limit[len - 1]) >> (16 - len));
    if (index >= symbolCount) index = 0;
    quick[prefix] = static_cast<uint16_t>(symbols[index] << 4 | len);
  }
  for (; prefix < kQuickSize; ++prefix) quick[prefix] = 0;
}

uint32_t HuffmanTable::procedure(uint32_t peeked, uint32_t fromLength) const {
  uint32_t bits = peeked & 0xFFFE;
  uint32_t len = fromLength;
  while (len < kMaxCodeLength && bits >= limit[len]) ++len;
  uint32_t index = firstIndex[len] + ((bits - limit[len - 1]) >> (16 - len));
  if (index >= symbolCount) index = 0;
  return static_cast<uint32_t>(symbols[index]) << 4 | len;
}
