// PackedInput: the decoder's input buffer, a BitReader over an entry's packed
// bytes that refills itself through PackedDataIO::readPacked.
//
// The buffer is allocated once by its owner (the Unpacker) and keeps its size
// for every entry: reads are large (up to 32 KB, a multiple of the cipher's
// 16-byte unit), and unread bytes move to the front only when more than half
// the buffer has been consumed, so a refill rarely copies. The decoder checks
// `inPos` against `inputBorder` once per symbol; the border keeps a margin of
// kInputMargin bytes below the valid end, more than the most bits one LZ
// symbol with all its fields can take, so nothing between two checks runs
// past the bytes read. When the packed data is exhausted, refill still
// succeeds and the decoder goes on over stale bytes until it ends the entry
// itself or runs past `inputEnd`; then the next refill says stop. The slack
// behind the buffer (zeroed at allocation) keeps such over-reads, the
// cipher's last unit and the peek's extra bytes inside the block.
#pragma once

#include "platform/types.h"
#include "unpack/bit_reader.h"

class PackedDataIO;

class PackedInput : public BitReader {
 public:
  static constexpr int32_t kBufferSize = 32768;
  // The most bytes one LZ symbol with all its fields takes: main code (15
  // bits), length bits (5), distance code (15), raw distance bits (14) and
  // low-distance code (15).
  static constexpr int32_t kMaxSymbolBytes = (15 + 5 + 15 + 14 + 15 + 7) / 8;
  // Refill below this many valid bytes ahead of inPos.
  static constexpr int32_t kInputMargin = 30;
  static_assert(kInputMargin >= kMaxSymbolBytes + kBitReaderPeekBytes, "margin too small");
  // Past the buffer: readPacked's cipher slack (15 bytes), and what a reader
  // that was let run at inputEnd may still read: a table set's header (under
  // 25 bytes) or one symbol, plus the peek.
  static constexpr int32_t kSlack = 64;
  static_assert(kSlack >= 15 && kSlack >= 25 + kBitReaderPeekBytes, "slack too small");

  PackedInput();
  ~PackedInput();
  PackedInput(const PackedInput&) = delete;
  PackedInput& operator=(const PackedInput&) = delete;

  // The start of every entry: nothing read yet. The buffer is not cleared.
  void reset() {
    inPos = inBit = 0;
    inputEnd = inputBorder = 0;
    readFailed = false;
  }
  // Reads more packed bytes. False when decoding must stop: the reader has
  // already run past the valid bytes, or the read failed (`readFailed` then
  // says so).
  bool refill(PackedDataIO& io);
  // The reader has consumed bits beyond the valid bytes (a bit of the byte
  // at inputEnd counts: that byte is not valid).
  bool overrun() const { return inPos > inputEnd || (inPos == inputEnd && inBit > 0); }

  int32_t inputEnd = 0;     // valid bytes in the buffer
  int32_t inputBorder = 0;  // inputEnd - kInputMargin
  bool readFailed = false;
};
