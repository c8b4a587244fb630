// LzTables: the table set of an LZ block, and the two readers that decide
// where one block ends and the next begins (readTables, readEndOfBlock).
//
// A table set is 404 code lengths for the four codes of an LZ block, itself
// coded with a small code of 20 symbols ("bit lengths"): 0..15 add to the
// previous set's length at the same place (modulo 16), so a block whose
// statistics barely change costs few bits, and 16..19 are runs (repeat the
// previous length, or zeros). The previous set stays in `previousLengths`
// for the next delta. The first byte of a table set also says whether the
// block is LZ at all: PPM blocks start the same way, and the Unpacker
// switches on what readTables reports.
//
// Everything here reads untrusted bits; each value that could lead outside a
// table or a loop bound goes through SAFETY_CHECK. A set that fails leaves
// `tablesValid` false, so no later solid entry decodes with half-built codes.
#pragma once

#include "platform/types.h"
#include "unpack/huffman.h"
#include "unpack/unpack_result.h"

class PackedDataIO;
class PackedInput;

constexpr uint32_t kMainSymbols = 299;
constexpr uint32_t kDistSymbols = 60;
constexpr uint32_t kLowDistSymbols = 17;
constexpr uint32_t kRepLenSymbols = 28;
constexpr uint32_t kBitLenSymbols = 20;
constexpr uint32_t kTableSetLengths =
    kMainSymbols + kDistSymbols + kLowDistSymbols + kRepLenSymbols;
static_assert(kTableSetLengths == 404, "the table set's layout");
static_assert(kMainSymbols <= HuffmanTable::kMaxSymbols, "main table fits");

struct LzTables {
  HuffmanTable mainTable;
  HuffmanTable distTable;
  HuffmanTable lowDistTable;
  HuffmanTable repLenTable;
  HuffmanTable bitLenTable;
  uint8_t previousLengths[kTableSetLengths] = {};
  // The tables may serve the next solid entry without a new set.
  bool tablesValid = false;
};

enum class BlockKind : uint8_t { Lz, Ppm };

// Reads a table set at the next byte boundary. A PPM block header is not
// consumed: `kind` says Ppm and the PPM set-up reads it. Refills `in` as it
// goes; BadData when the set is malformed or runs past the packed bytes.
UnpackResult readTables(PackedInput& in, PackedDataIO& io, LzTables& tables, BlockKind& kind);

// What follows main symbol 256.
enum class BlockEnd : uint8_t {
  NewTables,   // a table set follows at once, the entry goes on
  EndOfEntry,  // the entry is complete
};
// Reads the end-of-block bits and records in `tablesValid` whether the next
// solid entry may keep the tables.
BlockEnd readEndOfBlock(PackedInput& in, LzTables& tables);
