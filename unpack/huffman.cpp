// HuffmanTable: building a canonical code and decoding its long codes (see
// huffman.h).
#include "unpack/huffman.h"

#include <string.h>

bool HuffmanTable::build(const uint8_t* lengths, uint32_t count) {
  symbolCount = 0;
  memset(quick, 0, sizeof quick);
  for (uint32_t len = 0; len <= kMaxCodeLength; ++len) limit[len] = firstIndex[len] = 0;
  if (count > kMaxSymbols) return false;

  uint32_t lengthCount[kMaxCodeLength + 1] = {};
  for (uint32_t i = 0; i < count; ++i) {
    if (lengths[i] > kMaxCodeLength) return false;
    lengthCount[lengths[i]] += 1;
  }
  lengthCount[0] = 0;

  // Walk the code space length by length: `left` is the number of codes of
  // the current length still free.
  int32_t left = 1;
  uint32_t used = 0;
  for (uint32_t len = 1; len <= kMaxCodeLength; ++len) {
    left = 2 * left - static_cast<int32_t>(lengthCount[len]);
    if (left < 0) return false;  // over-subscribed
    used += lengthCount[len];
  }
  if (left != 0 && used > 1) return false;  // incomplete (see huffman.h)

  // Left-justified limits and the start of each length in `symbols`.
  uint32_t next = 0;  // first code of the current length, right-justified
  uint32_t nextIndex[kMaxCodeLength + 1] = {};
  for (uint32_t len = 1; len <= kMaxCodeLength; ++len) {
    next += lengthCount[len];
    limit[len] = next << (16 - len);
    next <<= 1;
    firstIndex[len] = firstIndex[len - 1] + lengthCount[len - 1];
    nextIndex[len] = firstIndex[len];
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (lengths[i] != 0) symbols[nextIndex[lengths[i]]++] = static_cast<uint16_t>(i);
  }
  symbolCount = used;

  // Short codes: each fills the quick entries that start with its bits.
  for (uint32_t len = 1; len <= kQuickBits; ++len) {
    uint32_t code = limit[len - 1] >> (16 - len);
    for (uint32_t j = 0; j < lengthCount[len]; ++j, ++code) {
      uint32_t symbol = symbols[firstIndex[len] + j];
      uint32_t span = 1u << (kQuickBits - len);
      uint16_t entry = static_cast<uint16_t>(symbol << 4 | len);
      for (uint32_t k = 0; k < span; ++k) quick[(code << (kQuickBits - len)) + k] = entry;
    }
  }
  return true;
}

uint32_t HuffmanTable::decodeLong(BitReader& bits, uint32_t peeked) const {
  // Only codes longer than kQuickBits, or bits no code names, get here.
  for (uint32_t len = kQuickBits + 1; len <= kMaxCodeLength; ++len) {
    if (peeked < limit[len]) {
      uint32_t index = firstIndex[len] + ((peeked - limit[len - 1]) >> (16 - len));
      // Cannot fail for a table build accepted; kept as the last guard.
      if (index >= symbolCount) return kInvalidSymbol;
      bits.skipBits(len);
      return symbols[index];
    }
  }
  return kInvalidSymbol;
}
