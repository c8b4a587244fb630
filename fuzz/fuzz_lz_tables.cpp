// Fuzz target: arbitrary bytes as a run of table sets, read by readTables
// one after the other, so every set after the first may be coded as
// differences to the one before it, and a set may switch the block to PPM.
//
// After each set that is read, a sample of 16-bit peeks (taken from the
// input) goes through every table twice: by the quick path (lookup) and by
// the defining procedure (decodeLong). They must agree, and the symbol must
// lie inside the table's alphabet and the length in 1..15, whatever the
// lengths were. A crash, a sanitizer report, an abort or an exit is a
// finding.

#include <cstdint>
#include <cstdlib>

#include "archive/crc32.h"
#include "fuzz/silent_front_end.h"
#include "platform/services.h"
#include "unpack/lz_tables.h"
#include "unpack/packed_data_io.h"
#include "unpack/packed_input.h"

namespace {

// More sets than any input of a few kilobytes can hold without failing.
constexpr int kMaxSets = 16;
constexpr size_t kPeeksPerSet = 64;

PackedDataIO* gIo = nullptr;
PackedInput* gInput = nullptr;

void CheckTable(const HuffmanTable& table, uint32_t alphabet, const uint8_t* data, size_t size) {
  for (size_t k = 0; k < kPeeksPerSet; ++k) {
    uint32_t peek =
        size >= 2 ? static_cast<uint32_t>(data[(2 * k) % size] << 8 | data[(2 * k + 1) % size])
                  : static_cast<uint32_t>(k * 1021);
    peek ^= static_cast<uint32_t>(k * 0x9E37) & 0xFFFF;
    uint32_t quick = table.lookup(peek);
    uint32_t defined = table.decodeLong(peek);
    if (quick != defined) abort();
    uint32_t length = defined & 15;
    if ((defined >> 4) >= alphabet || length < 1 || length > 15) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::InstallSilentFrontEnd();
  BuildCrc32Table();
  gIo = new PackedDataIO();
  gInput = new PackedInput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gServiceState.runState = 0;
  PackedDataIO& io = *gIo;
  PackedInput& in = *gInput;
  io.beginMemory(data, static_cast<int64_t>(size), UnpackedSink::Test());
  in.reset();
  // A fresh set of tables per input: the first set's differences are to
  // all-zero lengths, as at the start of a non-solid entry.
  LzTables tables;
  if (!in.refill(io)) {
    io.endEntry();
    return 0;
  }
  for (int set = 0; set < kMaxSets; ++set) {
    BlockKind kind = BlockKind::Lz;
    UnpackResult result = readTables(in, io, tables, kind);
    if (result != UnpackResult::Ok) {
      if (result != UnpackResult::BadData || tables.tablesValid) abort();
      break;
    }
    if (kind == BlockKind::Ppm) break;
    if (!tables.tablesValid) abort();
    for (uint8_t length : tables.previousLengths) {
      if (length > 15) abort();
    }
    CheckTable(tables.bitLenTable, kBitLenSymbols, data, size);
    CheckTable(tables.mainTable, kMainSymbols, data, size);
    CheckTable(tables.distTable, kDistSymbols, data, size);
    CheckTable(tables.lowDistTable, kLowDistSymbols, data, size);
    CheckTable(tables.repLenTable, kRepLenSymbols, data, size);
  }
  io.endEntry();
  return 0;
}
