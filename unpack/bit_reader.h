// BitReader: the most-significant-bit-first reader of the packed stream.
//
// Huffman symbols, raw bit fields and byte-aligned blocks follow each other
// in one stream, so the reader is a plain byte position plus a bit offset
// into that byte, and every read goes through one three-byte peek. Working on
// bytes rather than words keeps the input free of alignment and endianness
// concerns; three bytes always hold the 16 bits a symbol or field can need,
// whatever the bit offset.
//
// Invariants: `inPos` is the byte that holds the next bit, `inBit` (0..7) the
// number of its bits already consumed. peek16 reads the three bytes at inPos
// whether or not they hold valid data: the owner of the buffer keeps
// kBitReaderSlack initialised bytes past the last position it lets the
// reader reach, so an over-read sees stale bytes and never leaves the buffer.
// Deciding when the stream has run past its valid bytes is the owner's job
// (PackedInput compares inPos with its inputEnd).
#pragma once

#include "platform/types.h"

// Bytes one peek may read beyond inPos.
constexpr int32_t kBitReaderPeekBytes = 3;

class BitReader {
 public:
  // The next 16 bits, not consumed.
  uint32_t peek16() const {
    const uint8_t* p = buffer + inPos;
    uint32_t bits = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    return (bits >> (8 - inBit)) & 0xFFFF;
  }
  // Consumes n bits, 0 <= n <= 16.
  void skipBits(uint32_t n) {
    uint32_t bit = static_cast<uint32_t>(inBit) + n;
    inPos += static_cast<int32_t>(bit >> 3);
    inBit = static_cast<int32_t>(bit & 7);
  }
  // Reads an n-bit field, 1 <= n <= 16.
  uint32_t readBits(uint32_t n) {
    uint32_t value = peek16() >> (16 - n);
    skipBits(n);
    return value;
  }
  // Moves to the start of the next byte unless already there.
  void alignToByte() { skipBits((8 - static_cast<uint32_t>(inBit)) & 7); }

  uint8_t* buffer = nullptr;
  int32_t inPos = 0;
  int32_t inBit = 0;
};
