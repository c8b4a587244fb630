// LzBlockWriter: items to tokens, blocks to bits (see lz_block_writer.h).
#include "tools/zev/lz/lz_block_writer.h"

#include <algorithm>
#include <stdexcept>

#include "tools/zev/lz/huffman_lengths.h"

namespace zev::lz {

// ---- the stream's fixed tables ------------------------------------------------

namespace {

constexpr uint32_t kDistOffset = kMainSymbols;
constexpr uint32_t kLowOffset = kDistOffset + kDistSymbols;
constexpr uint32_t kRepLenOffset = kLowOffset + kLowDistSymbols;

constexpr uint32_t kEndOfBlock = 256;
constexpr uint32_t kFilterRecord = 257;
constexpr uint32_t kRepeatLast = 258;
constexpr uint32_t kFirstRecent = 259;
constexpr uint32_t kFirstShort = 263;
constexpr uint32_t kFirstLengthSlot = 271;
constexpr uint32_t kLowRunSymbol = 16;
constexpr uint32_t kLowRunLength = 16;  // the symbol's distance and the 15 after it

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceSlots {
  uint32_t base[kDistSymbols];
  uint8_t bits[kDistSymbols];
};
constexpr DistanceSlots MakeDistanceSlots() {
  constexpr uint8_t kSlotsPerBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  DistanceSlots slots{};
  uint32_t slot = 0, base = 0;
  for (uint32_t bits = 0; bits < 19; ++bits) {
    for (uint32_t k = 0; k < kSlotsPerBits[bits]; ++k, ++slot) {
      slots.base[slot] = base;
      slots.bits[slot] = static_cast<uint8_t>(bits);
      base += 1u << bits;
    }
  }
  return slots;
}
constexpr DistanceSlots kDist = MakeDistanceSlots();
static_assert(kDist.base[59] + (1u << kDist.bits[59]) == kWindowSize, "the farthest distance");
// Slots above this one send their low 4 bits through the low-distance code.
constexpr uint32_t kLastPlainSlot = 9;

// The length slot of a coded length value 0..255.
struct LengthSlots {
  uint8_t slot[256];
};
constexpr LengthSlots MakeLengthSlots() {
  LengthSlots s{};
  for (uint32_t k = 0; k < 28; ++k) {
    for (uint32_t v = kLengthBase[k]; v < kLengthBase[k] + (1u << kLengthBits[k]); ++v) {
      s.slot[v] = static_cast<uint8_t>(k);
    }
  }
  return s;
}
constexpr LengthSlots kLengthSlot = MakeLengthSlots();

uint32_t DistSlot(uint32_t value) {  // value = distance - 1
  const uint32_t* end = kDist.base + kDistSymbols;
  return static_cast<uint32_t>(std::upper_bound(kDist.base, end, value) - kDist.base) - 1;
}

uint32_t ShortSlot(uint32_t value) {  // value = distance - 1, below 256
  uint32_t k = 7;
  while (kShortBase[k] > value) --k;
  return k;
}

uint32_t FarBonus(uint32_t distance) {
  return (distance >= 0x2000 ? 1u : 0u) + (distance >= 0x40000 ? 1u : 0u);
}

int RecentIndex(const LzRepState& state, uint32_t distance) {
  for (int k = 0; k < 4; ++k) {
    if (state.recent[k] == distance) return k;
  }
  return -1;
}

// Code lengths assumed before the first table set of a stream: rough figures
// for typical data, so the first block's parse is not blind.
std::array<uint8_t, kTableSetLengths> DefaultLengths() {
  std::array<uint8_t, kTableSetLengths> d{};
  for (uint32_t i = 0; i < 256; ++i) d[i] = 9;
  d[kEndOfBlock] = 12;
  d[kRepeatLast] = 6;
  for (uint32_t k = 0; k < 4; ++k) d[kFirstRecent + k] = static_cast<uint8_t>(6 + k);
  for (uint32_t k = 0; k < 8; ++k) d[kFirstShort + k] = 8;
  for (uint32_t k = 0; k < 28; ++k) d[kFirstLengthSlot + k] = static_cast<uint8_t>(6 + k / 5);
  for (uint32_t k = 0; k < kDistSymbols; ++k) d[kDistOffset + k] = static_cast<uint8_t>(4 + k / 12);
  for (uint32_t k = 0; k < kLowDistSymbols; ++k) d[kLowOffset + k] = 4;
  for (uint32_t k = 0; k < kRepLenSymbols; ++k)
    d[kRepLenOffset + k] = static_cast<uint8_t>(2 + k / 4);
  return d;
}
const std::array<uint8_t, kTableSetLengths> kDefaultLengths = DefaultLengths();

// Tables with codes for fewer byte values than this end an entry with 0 1.
constexpr uint32_t kFewByteCodes = 32;

// A symbol the tables in force have no code for: priced as if a new set
// would give it a long code.
constexpr uint32_t kMissingCodePrice = 14 * 16;

// ---- the run-length coding of a table set --------------------------------------

struct LengthSymbol {
  uint8_t symbol;
  uint8_t bits;
  uint8_t value;
};

// The 404 lengths as bit-length symbols: 0..15 the change against `prev`
// (mod 16), 16/17 repeat the entry before, 18/19 zeros.
void RunLengthCode(const uint8_t* lengths, const uint8_t* prev, std::vector<LengthSymbol>& out) {
  out.clear();
  for (uint32_t i = 0; i < kTableSetLengths;) {
    const uint8_t v = lengths[i];
    uint32_t run = 1;
    while (i + run < kTableSetLengths && lengths[i + run] == v) ++run;
    const bool zeros = v == 0 && run >= 3;
    const bool repeat = !zeros && i > 0 && lengths[i - 1] == v && run >= 3;
    if (zeros || repeat) {
      const uint32_t n = std::min(run, 138u);
      if (n >= 11) {
        out.push_back({static_cast<uint8_t>(zeros ? 19 : 17), 7, static_cast<uint8_t>(n - 11)});
      } else {
        out.push_back({static_cast<uint8_t>(zeros ? 18 : 16), 3, static_cast<uint8_t>(n - 3)});
      }
      i += n;
      continue;
    }
    out.push_back({static_cast<uint8_t>((v - prev[i]) & 15), 0, 0});
    ++i;
  }
}

// Bits of the 20 bit-length lengths as written (4 bits each, zero runs of 3
// or more as 15 + count, a real 15 as 15 + 0).
uint32_t BitLengthHeaderBits(const uint8_t* bitLengths) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < kBitLenSymbols;) {
    uint32_t zeros = 0;
    while (i + zeros < kBitLenSymbols && bitLengths[i + zeros] == 0) ++zeros;
    if (zeros >= 3) {
      total += 8;
      i += std::min(zeros, 17u);
    } else {
      total += bitLengths[i] == 15 ? 8 : 4;
      ++i;
    }
  }
  return total;
}

}  // namespace

// ---- entries ---------------------------------------------------------------------

LzBlockWriter::LzBlockWriter() { beginEntry(false); }

void LzBlockWriter::beginEntry(bool solid) {
  if (!solid) {
    // The decoder's non-solid start: no tables, zero distances, a fresh set
    // next. The low-distance state is cleared by that set's read.
    rep_ = LzRepState{};
    previousLengths_.fill(0);
    lengths_.fill(0);
    haveTables_ = false;
    tablesAtNextStart_ = true;
    prevLowDist_ = 0;
    streamBytes_ = 0;
  }
  block_.clear();
  records_.clear();
  // Every entry's stream starts on a byte of its own.
  bits_.alignToByte();
}

void LzBlockWriter::add(const uint8_t* data, size_t pos, const LzItem* items, size_t count) {
  for (size_t n = 0; n < count; ++n) {
    const LzItem& item = items[n];
    Token t;
    if (item.length == 0) {
      t.symbol = data[pos];
      ++streamBytes_;
      block_.push_back(t);
      ++pos;
      if (block_.size() >= blockLimit_) flushBlock(false);
      continue;
    }
    const uint32_t length = item.length;
    const uint32_t distance = item.distance;
    if (!LzEncodable(length, distance, rep_)) {
      throw std::logic_error("parser produced an item the stream cannot code");
    }
    if (distance > streamBytes_) throw std::logic_error("match reaches before the stream");
    streamBytes_ += length;
    const int k = RecentIndex(rep_, distance);
    if (k >= 0) {
      if (k == 0 && rep_.lastLength == length && rep_.lastDistance == distance) {
        t.symbol = kRepeatLast;
      } else {
        t.symbol = static_cast<uint16_t>(kFirstRecent + k);
        const uint32_t v = length - 2;
        const uint32_t slot = kLengthSlot.slot[v];
        t.sub = static_cast<uint8_t>(slot);
        t.subBits = kLengthBits[slot];
        t.subExtra = v - kLengthBase[slot];
      }
    } else if (length == 2) {
      const uint32_t slot = ShortSlot(distance - 1);
      t.symbol = static_cast<uint16_t>(kFirstShort + slot);
      t.extraBits = kShortBits[slot];
      t.extra = distance - 1 - kShortBase[slot];
    } else {
      const uint32_t bonus = FarBonus(distance);
      if (bonus > 0) ++(bonus == 1 ? stats_.farBonus1 : stats_.farBonus2);
      const uint32_t v = length - bonus - 3;
      const uint32_t slot = kLengthSlot.slot[v];
      t.symbol = static_cast<uint16_t>(kFirstLengthSlot + slot);
      t.extraBits = kLengthBits[slot];
      t.extra = v - kLengthBase[slot];
      const uint32_t value = distance - 1;
      const uint32_t dslot = DistSlot(value);
      const uint32_t dbits = kDist.bits[dslot];
      const uint32_t offset = value - kDist.base[dslot];
      t.sub = static_cast<uint8_t>(dslot);
      if (dslot <= kLastPlainSlot) {
        t.subBits = static_cast<uint8_t>(dbits);
        t.subExtra = offset;
      } else {
        t.subBits = static_cast<uint8_t>(dbits - 4);
        t.subExtra = offset >> 4;
        t.lowValue = static_cast<uint8_t>(offset & 15);
      }
    }
    rep_ = LzAfterMatch(rep_, length, distance);
    block_.push_back(t);
    pos += length;
    if (block_.size() >= blockLimit_) flushBlock(false);
  }
}

void LzBlockWriter::addRecord(const uint8_t* framed, size_t size) {
  Token t;
  t.symbol = kFilterRecord;
  t.extra = static_cast<uint32_t>(records_.size());
  records_.emplace_back(framed, framed + size);
  block_.push_back(t);
  if (block_.size() >= blockLimit_) flushBlock(false);
}

void LzBlockWriter::finishEntry(std::vector<uint8_t>& out) {
  flushBlock(true);
  // The next solid entry may keep these tables (0 0) or must read new ones
  // (0 1). Keeping them costs it at most a switch symbol when they do not
  // fit, so they are kept unless they code so few byte values that they were
  // made for runs or repeats and will not serve other data.
  uint32_t byteCodes = 0;
  for (uint32_t i = 0; i < 256; ++i) byteCodes += lengths_[i] != 0 ? 1 : 0;
  const bool keep = byteCodes >= kFewByteCodes;
  putSymbol(kEndOfBlock);
  bits_.put(0, 1);
  bits_.put(keep ? 0 : 1, 1);
  (keep ? stats_.endKeep : stats_.endNew) += 1;
  tablesAtNextStart_ = !keep;
  bits_.alignToByte();
  bits_.takeBytes(out);
}

void LzBlockWriter::endBlockForSwitch(std::vector<uint8_t>& out) {
  flushBlock(false);
  if (!tablesAtNextStart_) {
    putSymbol(kEndOfBlock);
    bits_.put(1, 1);
    ++stats_.blockSwitches;
  }
  tablesAtNextStart_ = true;
  bits_.alignToByte();
  bits_.takeBytes(out);
}

// ---- blocks ----------------------------------------------------------------------

// Marks which far distances take their low bits from a run (symbol 16):
// where a distance repeats the last low value and so do the 15 far distances
// after it in this block, one symbol serves all sixteen. Runs never leave the
// block, so the decoder's repeat count is 0 at every block boundary. Returns
// the last explicit low value, the decoder's prevLowDist after the block.
uint32_t LzBlockWriter::decideLowRuns(uint32_t prevLow) {
  std::vector<size_t>& far = farScratch_;
  far.clear();
  for (size_t i = 0; i < block_.size(); ++i) {
    if (block_[i].lowValue != kNone) far.push_back(i);
  }
  for (size_t j = 0; j < far.size();) {
    bool run = j + kLowRunLength <= far.size();
    for (size_t m = j; run && m < j + kLowRunLength; ++m) run = block_[far[m]].lowValue == prevLow;
    if (run) {
      block_[far[j]].low = kLowRunSymbol;
      for (size_t m = j + 1; m < j + kLowRunLength; ++m) block_[far[m]].low = kLowFromRun;
      j += kLowRunLength;
    } else {
      Token& t = block_[far[j]];
      t.low = t.lowValue;
      prevLow = t.lowValue;
      ++j;
    }
  }
  return prevLow;
}

void LzBlockWriter::countBlock(uint32_t* counts) const {
  std::fill(counts, counts + kTableSetLengths, 0u);
  for (const Token& t : block_) {
    counts[t.symbol] += 1;
    if (t.sub != kNone) {
      counts[(t.symbol >= kFirstLengthSlot ? kDistOffset : kRepLenOffset) + t.sub] += 1;
    }
    if (t.low != kNone && t.low != kLowFromRun) counts[kLowOffset + t.low] += 1;
  }
  // Each block ends with 256: the end of the entry or a switch of tables.
  counts[kEndOfBlock] += 1;
}

void LzBlockWriter::flushBlock(bool last) {
  if (block_.empty() && !last) return;
  uint32_t counts[kTableSetLengths];

  // Keep the tables in force when coding the block with them costs no more
  // than a new set (its own bits and the switch symbol included).
  if (!tablesAtNextStart_ && haveTables_) {
    const uint32_t prevAfterOld = decideLowRuns(prevLowDist_);
    countBlock(counts);
    uint64_t oldBits = 0;
    bool codable = true;
    for (uint32_t i = 0; i < kTableSetLengths && codable; ++i) {
      if (counts[i] == 0) continue;
      codable = lengths_[i] != 0;
      oldBits += uint64_t{counts[i]} * lengths_[i];
    }
    if (codable) {
      uint8_t fresh[kTableSetLengths];
      const uint32_t prevAfterNew = decideLowRuns(0);
      countBlock(counts);
      buildLengths(counts, fresh);
      bool delta = false;
      uint64_t newBits = tableSetBits(fresh, &delta) + lengths_[kEndOfBlock] + 1;
      for (uint32_t i = 0; i < kTableSetLengths; ++i) newBits += uint64_t{counts[i]} * fresh[i];
      if (oldBits <= newBits) {
        decideLowRuns(prevLowDist_);
        writeTokens();
        prevLowDist_ = prevAfterOld;
        block_.clear();
        records_.clear();
        return;
      }
      switchTables(fresh, delta);
      writeTokens();
      prevLowDist_ = prevAfterNew;
      block_.clear();
      records_.clear();
      return;
    }
  }
  const uint32_t prevAfterNew = decideLowRuns(0);
  countBlock(counts);
  uint8_t fresh[kTableSetLengths];
  buildLengths(counts, fresh);
  bool delta = false;
  tableSetBits(fresh, &delta);
  switchTables(fresh, delta);
  writeTokens();
  prevLowDist_ = prevAfterNew;
  block_.clear();
  records_.clear();
}

void LzBlockWriter::buildLengths(const uint32_t* counts, uint8_t* lengths) const {
  BuildCodeLengths(counts, kMainSymbols, kMaxCodeLength, lengths);
  BuildCodeLengths(counts + kDistOffset, kDistSymbols, kMaxCodeLength, lengths + kDistOffset);
  BuildCodeLengths(counts + kLowOffset, kLowDistSymbols, kMaxCodeLength, lengths + kLowOffset);
  BuildCodeLengths(counts + kRepLenOffset, kRepLenSymbols, kMaxCodeLength, lengths + kRepLenOffset);
}

// A new set: inside an entry announced by 256 and bit 1; at the start of an
// entry whose decoder expects one, written at once.
void LzBlockWriter::switchTables(const uint8_t* lengths, bool useDelta) {
  if (!tablesAtNextStart_) {
    putSymbol(kEndOfBlock);
    bits_.put(1, 1);
    ++stats_.tableSwitches;
  }
  writeTableSet(lengths, useDelta);
  std::copy(lengths, lengths + kTableSetLengths, lengths_.begin());
  BuildCanonicalCodes(lengths_.data(), kMainSymbols, codes_.data());
  BuildCanonicalCodes(lengths_.data() + kDistOffset, kDistSymbols, codes_.data() + kDistOffset);
  BuildCanonicalCodes(lengths_.data() + kLowOffset, kLowDistSymbols, codes_.data() + kLowOffset);
  BuildCanonicalCodes(lengths_.data() + kRepLenOffset, kRepLenSymbols,
                      codes_.data() + kRepLenOffset);
  haveTables_ = true;
  tablesAtNextStart_ = false;
  // Reading a set clears the decoder's low-distance state.
  prevLowDist_ = 0;
}

// ---- table sets --------------------------------------------------------------------

namespace {

struct CodedSet {
  std::vector<LengthSymbol> symbols;
  uint8_t bitLengths[kBitLenSymbols] = {};
  uint64_t bits = 0;
};

void CodeSet(const uint8_t* lengths, const uint8_t* prev, CodedSet& set) {
  RunLengthCode(lengths, prev, set.symbols);
  uint32_t counts[kBitLenSymbols] = {};
  for (const LengthSymbol& s : set.symbols) counts[s.symbol] += 1;
  BuildCodeLengths(counts, kBitLenSymbols, kMaxCodeLength, set.bitLengths);
  set.bits = 2 + BitLengthHeaderBits(set.bitLengths);
  for (const LengthSymbol& s : set.symbols) set.bits += set.bitLengths[s.symbol] + s.bits;
}

}  // namespace

uint64_t LzBlockWriter::tableSetBits(const uint8_t* lengths, bool* useDelta) const {
  static const uint8_t kZeros[kTableSetLengths] = {};
  CodedSet fresh, delta;
  CodeSet(lengths, kZeros, fresh);
  CodeSet(lengths, previousLengths_.data(), delta);
  *useDelta = delta.bits < fresh.bits;
  return std::min(fresh.bits, delta.bits);
}

void LzBlockWriter::writeTableSet(const uint8_t* lengths, bool useDelta) {
  static const uint8_t kZeros[kTableSetLengths] = {};
  CodedSet set;
  CodeSet(lengths, useDelta ? previousLengths_.data() : kZeros, set);
  bits_.alignToByte();
  bits_.put(0, 1);  // an LZ block
  bits_.put(useDelta ? 1 : 0, 1);
  ++stats_.tableSets;
  if (useDelta) ++stats_.deltaSets;

  for (uint32_t i = 0; i < kBitLenSymbols;) {
    uint32_t zeros = 0;
    while (i + zeros < kBitLenSymbols && set.bitLengths[i + zeros] == 0) ++zeros;
    if (zeros >= 3) {
      const uint32_t n = std::min(zeros, 17u);
      bits_.put(15, 4);
      bits_.put(n - 2, 4);
      ++stats_.bitLenZeroRuns;
      i += n;
      continue;
    }
    bits_.put(set.bitLengths[i], 4);
    if (set.bitLengths[i] == 15) {
      bits_.put(0, 4);
      ++stats_.bitLenFifteens;
    }
    ++i;
  }
  uint16_t codes[kBitLenSymbols];
  BuildCanonicalCodes(set.bitLengths, kBitLenSymbols, codes);
  for (const LengthSymbol& s : set.symbols) {
    bits_.put(codes[s.symbol], set.bitLengths[s.symbol]);
    bits_.put(s.value, s.bits);
    ++stats_.lengthSymbols[s.symbol];
  }
  std::copy(lengths, lengths + kTableSetLengths, previousLengths_.begin());
}

// ---- tokens ------------------------------------------------------------------------

void LzBlockWriter::putSymbol(uint32_t index) {
  // A symbol without a code would write nothing and shift every later bit.
  if (lengths_[index] == 0) throw std::logic_error("symbol without a code in the tables");
  bits_.put(codes_[index], lengths_[index]);
}

void LzBlockWriter::writeTokens() {
  for (const Token& t : block_) {
    putSymbol(t.symbol);
    if (t.symbol == kFilterRecord) {
      for (const uint8_t b : records_[t.extra]) bits_.put(b, 8);
      ++stats_.filterRecords;
      continue;
    }
    bits_.put(t.extra, t.extraBits);
    if (t.symbol < 256) {
      ++stats_.literals;
    } else if (t.symbol == kRepeatLast) {
      ++stats_.repeatLast;
    } else if (t.symbol < kFirstShort) {
      ++stats_.recent[t.symbol - kFirstRecent];
      ++stats_.repLengthSlots[t.sub];
      putSymbol(kRepLenOffset + t.sub);
    } else if (t.symbol < kFirstLengthSlot) {
      ++stats_.shortSlots[t.symbol - kFirstShort];
    } else {
      ++stats_.lengthSlots[t.symbol - kFirstLengthSlot];
      ++stats_.distSlots[t.sub];
      putSymbol(kDistOffset + t.sub);
    }
    if (t.sub != kNone) bits_.put(t.subExtra, t.subBits);
    if (t.low == kLowFromRun) {
      ++stats_.lowRepeated;
    } else if (t.low != kNone) {
      putSymbol(kLowOffset + t.low);
      ++(t.low == kLowRunSymbol ? stats_.lowRunStarts : stats_.lowExplicit);
    }
  }
}

// ---- prices ------------------------------------------------------------------------

uint32_t LzBlockWriter::price(uint32_t index) const {
  if (!haveTables_) return kDefaultLengths[index] * 16u;
  return lengths_[index] != 0 ? lengths_[index] * 16u : kMissingCodePrice;
}

uint32_t LzBlockWriter::literalPrice(uint8_t byte) const { return price(byte); }

uint32_t LzBlockWriter::matchPrice(uint32_t length, uint32_t distance,
                                   const LzRepState& state) const {
  const int k = RecentIndex(state, distance);
  if (k >= 0) {
    const uint32_t v = length - 2;
    const uint32_t slot = kLengthSlot.slot[v];
    uint32_t p = price(kFirstRecent + k) + price(kRepLenOffset + slot) + kLengthBits[slot] * 16u;
    if (k == 0 && state.lastLength == length && state.lastDistance == distance) {
      p = std::min(p, price(kRepeatLast));
    }
    return p;
  }
  if (length == 2) {
    const uint32_t slot = ShortSlot(distance - 1);
    return price(kFirstShort + slot) + kShortBits[slot] * 16u;
  }
  const uint32_t v = length - FarBonus(distance) - 3;
  const uint32_t slot = kLengthSlot.slot[v];
  const uint32_t dslot = DistSlot(distance - 1);
  uint32_t p =
      price(kFirstLengthSlot + slot) + kLengthBits[slot] * 16u + price(kDistOffset + dslot);
  if (dslot <= kLastPlainSlot) return p + kDist.bits[dslot] * 16u;
  return p + (kDist.bits[dslot] - 4u) * 16u + price(kLowOffset + ((distance - 1) & 15));
}

}  // namespace zev::lz
