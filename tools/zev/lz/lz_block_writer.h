// LzBlockWriter: turns parsed items into the bits of format 29 — the coding
// of each item from the decoder's state, Huffman tables built per block from
// the block's own statistics, the table sets between blocks and the end of
// each entry.
//
// It keeps an exact copy of the decoder state that decides how bits are read:
// the recent distances and the last match (LzRepState), the low-distance
// repeat state, the current code lengths and the previous table set (which a
// delta set is coded against), and whether the decoder reads a table set at
// the start of the next entry. In a solid sequence all of it carries from one
// entry to the next, as in the decoder; beginEntry(false) clears it as the
// decoder's non-solid start does.
//
// Items are converted to tokens (symbol plus raw fields) as they arrive and
// gathered into blocks. A full block is priced twice: with the code lengths
// in force and with fresh lengths from its statistics plus the table set they
// would cost; a new set is written only when it pays, so a stretch of similar
// data keeps its tables and a change of statistics (text to binary, say)
// brings new ones, coded as a delta against the last set when that is
// shorter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/zev/lz/bit_writer.h"
#include "tools/zev/lz/lz_parse.h"

namespace zev::lz {

constexpr uint32_t kMainSymbols = 299;
constexpr uint32_t kDistSymbols = 60;
constexpr uint32_t kLowDistSymbols = 17;
constexpr uint32_t kRepLenSymbols = 28;
constexpr uint32_t kBitLenSymbols = 20;
constexpr uint32_t kTableSetLengths =
    kMainSymbols + kDistSymbols + kLowDistSymbols + kRepLenSymbols;

// How often each form of the stream was written: the grammar-coverage tests
// read it, and it shows where the bits of a real file go.
struct LzWriterStats {
  uint64_t tableSets = 0;                       // every table set
  uint64_t deltaSets = 0;                       // ... of them coded against the previous set
  uint64_t tableSwitches = 0;                   // 256 followed by bit 1 inside an entry
  uint64_t bitLenZeroRuns = 0;                  // 15 + Z (Z > 0) in the bit-length lengths
  uint64_t bitLenFifteens = 0;                  // 15 + 0: a real length of 15
  std::array<uint64_t, 20> lengthSymbols = {};  // 0..15 deltas, 16/17 repeats, 18/19 zeros
  uint64_t literals = 0;
  uint64_t repeatLast = 0;                    // 258
  std::array<uint64_t, 4> recent = {};        // 259..262
  std::array<uint64_t, 8> shortSlots = {};    // 263..270
  std::array<uint64_t, 28> lengthSlots = {};  // 271..298
  std::array<uint64_t, 28> repLengthSlots = {};
  std::array<uint64_t, 60> distSlots = {};
  uint64_t lowExplicit = 0;    // low-distance symbols 0..15
  uint64_t lowRunStarts = 0;   // low-distance symbol 16
  uint64_t lowRepeated = 0;    // distances whose low bits came from a run, no symbol
  uint64_t farBonus1 = 0;      // fresh distance >= 0x2000 (one length added)
  uint64_t farBonus2 = 0;      // fresh distance >= 0x40000 (two)
  uint64_t endKeep = 0;        // 256, 0 0
  uint64_t endNew = 0;         // 256, 0 1
  uint64_t blockSwitches = 0;  // LZ blocks ended for another block coder
  uint64_t filterRecords = 0;  // 257 and a filter record
};

class LzBlockWriter : public LzPriceModel {
 public:
  LzBlockWriter();

  // Starts an entry: a non-solid one from the decoder's fresh state, a solid
  // one from the state the previous entry left.
  void beginEntry(bool solid);
  // The coding state the next item is coded from.
  const LzRepState& repState() const { return rep_; }
  // Codes items; items[0] starts at data[pos], and literals take their byte
  // from data. Throws std::logic_error for an item LzEncodable refuses.
  void add(const uint8_t* data, size_t pos, const LzItem* items, size_t count);
  // Main symbol 257 and `framed`, a filter record as the LZ stream frames it
  // (whole bytes), after the items added so far: the decoder reads it before
  // the next byte it writes. It stays in the block so that 257 gets a code in
  // the tables the block is written with.
  void addRecord(const uint8_t* framed, size_t size);
  // Writes the last block and the end of the entry, pads to a byte and
  // appends everything not yet taken to `out`.
  void finishEntry(std::vector<uint8_t>& out);
  // Ends the current LZ block where another block coder (PPM) takes over:
  // 256 with "new tables follow" unless the decoder expects a table set
  // anyway, then the padding to a byte, where the decoder reads the next
  // header. Whatever comes back to LZ starts with a table set; the recent
  // distances and the previous set (what a delta set is coded against) stay,
  // as the decoder keeps them across the other blocks.
  void endBlockForSwitch(std::vector<uint8_t>& out);
  // `size` bytes the other coder wrote: LZ matches may reach into them.
  void passOver(size_t size) { streamBytes_ += size; }
  // Appends the whole bytes written so far (an entry's stream in pieces).
  void takeOutput(std::vector<uint8_t>& out) { bits_.takeBytes(out); }

  // Tokens per block; a smaller limit gives more table decisions.
  void setBlockLimit(size_t tokens) { blockLimit_ = tokens; }
  const LzWriterStats& stats() const { return stats_; }

  // Prices from the code lengths the decoder holds now (defaults before the
  // first table set).
  uint32_t literalPrice(uint8_t byte) const override;
  uint32_t matchPrice(uint32_t length, uint32_t distance, const LzRepState& state) const override;

 private:
  struct Token {
    uint16_t symbol = 0;    // main symbol
    uint8_t extraBits = 0;  // raw field right after it (length or short distance)
    uint8_t sub = kNone;    // distance slot (271..298) or repeat length slot (259..262)
    uint32_t extra = 0;
    uint8_t subBits = 0;       // raw field after the sub symbol
    uint8_t lowValue = kNone;  // low 4 distance bits of a slot above 9
    uint8_t low = kNone;       // what goes out for them: 0..15, 16, or nothing (kLowFromRun)
    uint32_t subExtra = 0;
  };
  static constexpr uint8_t kNone = 0xFF;
  static constexpr uint8_t kLowFromRun = 0xFE;  // low bits from a run, nothing written

  void flushBlock(bool last);
  uint32_t decideLowRuns(uint32_t prevLow);
  void countBlock(uint32_t* counts) const;
  void buildLengths(const uint32_t* counts, uint8_t* lengths) const;
  void switchTables(const uint8_t* lengths, bool useDelta);
  uint64_t tableSetBits(const uint8_t* lengths, bool* useDelta) const;
  void writeTableSet(const uint8_t* lengths, bool useDelta);
  void useLengths(const uint8_t* lengths);
  void writeTokens();
  void putSymbol(uint32_t index);
  uint32_t price(uint32_t index) const;

  BitWriter bits_;
  LzRepState rep_;
  // The decoder's last explicit low-distance value. Its repeat count is 0
  // at every block boundary (runs never leave a block), so it is not kept.
  uint32_t prevLowDist_ = 0;
  std::array<uint8_t, kTableSetLengths> previousLengths_ = {};  // last set written
  std::array<uint8_t, kTableSetLengths> lengths_ = {};          // in force
  std::array<uint16_t, kTableSetLengths> codes_ = {};
  bool haveTables_ = false;        // lengths_ hold a set the decoder has read
  bool tablesAtNextStart_ = true;  // the decoder reads a set before the next symbol
  // Bytes of the stream since the non-solid start: how far back a match may
  // reach (the decoder refuses distances beyond what its window holds).
  uint64_t streamBytes_ = 0;
  std::vector<Token> block_;
  // Framed filter records of the block; a 257 token's `extra` indexes them.
  std::vector<std::vector<uint8_t>> records_;
  std::vector<size_t> farScratch_;
  size_t blockLimit_ = 0x8000;
  LzWriterStats stats_;
};

}  // namespace zev::lz
