// LzTables: reading a table set and the end-of-block bits (see lz_tables.h).
#include "unpack/lz_tables.h"

#include <string.h>

#include "unpack/packed_input.h"

namespace {

// readTables reads the flags and the 20 bit lengths without a refill: at
// most one byte of alignment and flags and 20 × 8 bits, plus the peek.
constexpr int32_t kTableHeaderBytes = 25;
static_assert(kBitLenSymbols + 1 + kBitReaderPeekBytes <= kTableHeaderBytes, "header fits");
// Before each length symbol: one code (15 bits) and its run count (7 bits).
constexpr int32_t kLengthSymbolBytes = 5;

}  // namespace

UnpackResult readTables(PackedInput& in, PackedDataIO& io, LzTables& tables, BlockKind& kind) {
  tables.tablesValid = false;
  if (in.inPos > in.inputEnd - kTableHeaderBytes) SAFETY_CHECK(in.refill(io));
  in.alignToByte();
  uint32_t flags = in.peek16();
  if (flags & 0x8000) {
    kind = BlockKind::Ppm;
    return UnpackResult::Ok;
  }
  kind = BlockKind::Lz;
  // Without the delta flag the set is coded from scratch.
  if ((flags & 0x4000) == 0) memset(tables.previousLengths, 0, sizeof tables.previousLengths);
  in.skipBits(2);

  // The bit-length code's own lengths: 4 bits each, where 15 starts a run of
  // zeros unless the next 4 bits are 0 (then it is the length 15 itself).
  uint8_t bitLengths[kBitLenSymbols];
  for (uint32_t i = 0; i < kBitLenSymbols; ++i) {
    uint32_t length = in.readBits(4);
    if (length == 15) {
      uint32_t zeros = in.readBits(4);
      if (zeros != 0) {
        for (uint32_t k = 0; k < zeros + 2 && i < kBitLenSymbols; ++k, ++i) bitLengths[i] = 0;
        --i;  // left on the last entry written
        continue;
      }
    }
    bitLengths[i] = static_cast<uint8_t>(length);
  }
  tables.bitLenTable.build(bitLengths, kBitLenSymbols);

  uint8_t lengths[kTableSetLengths];
  for (uint32_t i = 0; i < kTableSetLengths;) {
    if (in.inPos > in.inputEnd - kLengthSymbolBytes) SAFETY_CHECK(in.refill(io));
    uint32_t symbol = tables.bitLenTable.decode(in);
    if (symbol < 16) {
      lengths[i] = static_cast<uint8_t>((symbol + tables.previousLengths[i]) & 15);
      ++i;
      continue;
    }
    uint32_t run = symbol == 16 || symbol == 18 ? in.readBits(3) + 3 : in.readBits(7) + 11;
    uint8_t value = 0;
    if (symbol <= 17) {
      // Repeating the previous length needs one: valid sets never start so.
      SAFETY_CHECK(i > 0);
      value = lengths[i - 1];
    }
    for (; run > 0 && i < kTableSetLengths; --run) lengths[i++] = value;
  }
  // The set ran past the packed bytes: its last lengths were stale bytes.
  SAFETY_CHECK(!in.overrun());

  tables.mainTable.build(lengths, kMainSymbols);
  tables.distTable.build(lengths + kMainSymbols, kDistSymbols);
  tables.lowDistTable.build(lengths + kMainSymbols + kDistSymbols, kLowDistSymbols);
  tables.repLenTable.build(lengths + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols);
  memcpy(tables.previousLengths, lengths, sizeof lengths);
  tables.tablesValid = true;
  return UnpackResult::Ok;
}

BlockEnd readEndOfBlock(PackedInput& in, LzTables& tables) {
  uint32_t flags = in.peek16();
  if (flags & 0x8000) {
    in.skipBits(1);
    tables.tablesValid = false;  // until the set that follows is read
    return BlockEnd::NewTables;
  }
  // Bit 14: the next solid entry starts with a table set of its own.
  tables.tablesValid = (flags & 0x4000) == 0;
  in.skipBits(2);
  return BlockEnd::EndOfEntry;
}
