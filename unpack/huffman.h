// HuffmanTable: a canonical prefix code of the packed stream, built from its
// code lengths, and the decoding of one symbol.
//
// Codes are canonical: shorter codes first, and within one length in symbol
// order, so the lengths alone define the code. Decoding takes one peek of 16
// bits. Codes of up to kQuickBits bits (nearly all symbols of real data) are
// found with a single lookup in `quick`, whose entries hold the symbol and
// the code length together, so one load gives both. Longer codes fall back
// to the left-justified limits: the first length whose limit lies above the
// peeked bits is the code's length, and the distance from the previous
// limit indexes `symbols`. The quick table spans the whole kQuickBits-bit
// space with no second level, so its size is fixed by kQuickBits alone.
//
// build refuses a set of lengths that cannot be a prefix code: more codes of
// some length than the code space allows (over-subscribed), or codes that
// leave part of the space unused (incomplete). Two incomplete sets are
// accepted because a sound encoder writes them: no code at all (a table
// whose symbols the block never uses) and a single code (a one-symbol
// alphabet). Bits that fall into their unused space decode to kInvalidSymbol,
// which the caller refuses; so a table never yields a symbol no code names.
#pragma once

#include "platform/types.h"
#include "unpack/bit_reader.h"

class HuffmanTable {
 public:
  static constexpr uint32_t kMaxSymbols = 299;  // the main table's alphabet
  static constexpr uint32_t kMaxCodeLength = 15;
  static constexpr uint32_t kQuickBits = 10;
  static constexpr uint32_t kQuickSize = 1u << kQuickBits;
  static constexpr uint32_t kInvalidSymbol = 0xFFFF;
  // A quick entry is symbol << 4 | length; 0 means "not a short code".
  static_assert(kMaxCodeLength < 16 && kMaxSymbols < (1u << 12), "quick entry layout");
  static_assert(kQuickBits <= kMaxCodeLength && kQuickBits <= 16, "quick bits");

  // Builds the code of `count` symbols (count <= kMaxSymbols) whose code
  // lengths are lengths[0..count-1], each 0 (no code) to kMaxCodeLength.
  // False, with the table unusable, for a set that is not a prefix code.
  bool build(const uint8_t* lengths, uint32_t count);

  // The next symbol, its code consumed; kInvalidSymbol (nothing consumed)
  // when the bits name no code.
  uint32_t decode(BitReader& bits) const {
    uint32_t peeked = bits.peek16();
    uint32_t entry = quick[peeked >> (16 - kQuickBits)];
    if (entry != 0) {
      bits.skipBits(entry & 15);
      return entry >> 4;
    }
    return decodeLong(bits, peeked);
  }

 private:
  uint32_t decodeLong(BitReader& bits, uint32_t peeked) const;

  uint32_t symbolCount = 0;
  // limit[len]: left-justified 17-bit bound above every code of length
  // 1..len (65536 when the code space is full); limit[0] = 0.
  uint32_t limit[kMaxCodeLength + 1] = {};
  // firstIndex[len]: position in `symbols` of the first code of length len.
  uint32_t firstIndex[kMaxCodeLength + 1] = {};
  uint16_t symbols[kMaxSymbols] = {};
  uint16_t quick[kQuickSize] = {};
};
