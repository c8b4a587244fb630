// HuffmanTable: a canonical prefix code of the packed stream, built from its
// code lengths, and the decoding of one symbol.
//
// Codes are canonical: shorter codes first, and within one length in symbol
// order, so the lengths alone define the code. The table is the limit form:
// limit[len] is the left-justified bound above every code of length 1..len,
// and the distance of the peeked bits from the limit before it indexes
// `symbols`. Every set of lengths gets a table, including sets that are not
// prefix codes, because archives written by real encoders contain some
// (incomplete codes, in particular): limits are clamped to 0xFFFF, the lowest
// peeked bit is ignored (so a full code space still ends below the clamp),
// bits past the last limit take the longest length, and an index beyond the
// alphabet gives index 0. symbols[] entries that no length fills are 0, so
// an all-zero set decodes everything to symbol 0 with 15 bits. decodeLong is
// that procedure, written out; it is the definition every other path must
// match.
//
// Speed: nearly all symbols of real data have codes of at most kQuickBits
// bits. `quick` answers those with one lookup whose entry holds the symbol
// and the bits it takes, so one load gives both. Each entry is derived from
// the limit procedure itself (see build): a prefix gets an entry only when
// every peek that starts with it decodes to the same symbol with the same
// length of at most kQuickBits, so the quick path and decodeLong can never
// disagree, whatever the lengths. The quick table spans the whole
// kQuickBits-bit space with no second level, so its size is fixed by
// kQuickBits alone.
//
// decode is a template over the bit source: the Unpacker's careful loop
// reads through PackedInput, its fast loop through a 64-bit bit buffer; both
// offer peek16 and skipBits with the same meaning.
#pragma once

#include "platform/types.h"

class HuffmanTable {
 public:
  static constexpr uint32_t kMaxSymbols = 299;  // the main table's alphabet
  static constexpr uint32_t kMaxCodeLength = 15;
  static constexpr uint32_t kQuickBits = 10;
  static constexpr uint32_t kQuickSize = 1u << kQuickBits;
  // Limits never exceed this (a 16-bit peek with its lowest bit cleared is
  // always below it).
  static constexpr uint32_t kLimitClamp = 0xFFFF;
  // An entry (quick or from lookup) is symbol << 4 | length; 0 in `quick`
  // means "ask decodeLong".
  static_assert(kMaxCodeLength < 16 && kMaxSymbols < (1u << 12), "entry layout");
  static_assert(kQuickBits <= kMaxCodeLength && kQuickBits <= 16, "quick bits");

  // Builds the code of `count` symbols (count <= kMaxSymbols) whose code
  // lengths are lengths[0..count-1] taken modulo 16. Any set is accepted.
  void build(const uint8_t* lengths, uint32_t count);

  // The symbol and code length for a 16-bit peek, as symbol << 4 | length;
  // nothing is consumed.
  uint32_t lookup(uint32_t peeked) const {
    uint32_t entry = quick[peeked >> (16 - kQuickBits)];
    if (__builtin_expect(entry != 0, 1)) return entry;
    // Every peek of a prefix without a quick entry needs more than
    // kQuickBits bits (see build), so the search for its length starts there.
    return procedure(peeked, kQuickBits + 1);
  }

  // The next symbol, its code consumed.
  template <class Bits>
  uint32_t decode(Bits& bits) const {
    uint32_t entry = lookup(bits.peek16());
    bits.skipBits(entry & 15);
    return entry >> 4;
  }

  // The defining procedure for any peek (symbol << 4 | length).
  uint32_t decodeLong(uint32_t peeked) const { return procedure(peeked, 1); }

 private:
  // The procedure, with the length search starting at `fromLength` (any
  // length below it must be known not to fit).
  uint32_t procedure(uint32_t peeked, uint32_t fromLength) const;

  uint32_t symbolCount = 0;
  // limit[len]: left-justified bound above every code of length 1..len,
  // clamped to kLimitClamp; limit[0] = 0. Never decreasing.
  uint32_t limit[kMaxCodeLength + 1] = {};
  // firstIndex[len]: position in `symbols` of the first code of length len.
  uint32_t firstIndex[kMaxCodeLength + 1] = {};
  uint16_t symbols[kMaxSymbols] = {};
  uint16_t quick[kQuickSize] = {};
};
