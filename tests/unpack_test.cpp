// The LZ decoder of format 29/36: bit input, canonical Huffman tables, table
// sets and the Unpacker's loop over its window.
//
// Every stream here is built by hand with the test-side bit writer and code
// assignment (support/bit_writer.h), which share no code with the decoder.
// LzStream (support/lz_stream.h) writes the symbol forms of an LZ block and keeps, beside
// the bits, the bytes a correct decoder must produce, so each Unpacker case
// is judged by its output through PackedDataIO's memory source and sink.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/crc32.h"
#include "platform/error_reporter.h"
#include "support/bit_writer.h"
#include "support/lz_stream.h"
#include "support/recording_frontend.h"
#include "unpack/huffman.h"
#include "unpack/lz_tables.h"
#include "unpack/packed_data_io.h"
#include "unpack/packed_input.h"
#include "unpack/unpacker.h"

using namespace lztest;

namespace {

// What one entry decodes to through the memory source and sink.
struct Decoded {
  UnpackResult result;
  Bytes out;
  uint64_t counted;  // bytes that reached writeUnpacked
};

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder().Reset();
    ResetErrorReporter();
    BuildCrc32Table();
  }
  void TearDown() override { Recorder().Reset(); }

  static Decoded Decode(const Bytes& packed, int64_t destSize) {
    Bytes out(static_cast<size_t>(destSize > 0 ? destSize : 0));
    PackedDataIO io;
    io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()),
                   UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
    Unpacker unpacker(io);
    unpacker.initWindow(nullptr);
    unpacker.setDestSize(destSize);
    UnpackResult result = unpacker.decode(29, false);
    out.resize(
        static_cast<size_t>(io.unpackedSize() < out.size() ? io.unpackedSize() : out.size()));
    return {result, out, io.unpackedSize()};
  }
};

// ---- HuffmanTable -------------------------------------------------------------------

// Decodes `symbols`, written with the test side's canonical codes for
// `lengths`, through a table built from the same lengths.
void ExpectRoundTrip(const std::vector<uint8_t>& lengths, const std::vector<int>& symbols) {
  HuffmanTable table;
  table.build(lengths.data(), static_cast<uint32_t>(lengths.size()));
  const auto codes = CanonicalCodes(lengths);
  BitWriter w;
  for (int s : symbols) w.put(codes[s].bits, codes[s].length);
  Bytes buffer = w.bytes;
  buffer.resize(buffer.size() + 4, 0);
  BitReader bits;
  bits.buffer = buffer.data();
  size_t consumed = 0;
  for (int s : symbols) {
    ASSERT_EQ(table.decode(bits), static_cast<uint32_t>(s));
    consumed += static_cast<size_t>(codes[s].length);
    ASSERT_EQ(static_cast<size_t>(bits.inPos) * 8 + static_cast<size_t>(bits.inBit), consumed);
  }
}

TEST(HuffmanTable, CanonicalCodesAreAssignedByLengthThenSymbol) {
  // Lengths 2,1,3,3 give: symbol 1 = 0, symbol 0 = 10, symbol 2 = 110,
  // symbol 3 = 111 - written here by hand, not by the test-side assigner.
  const std::vector<uint8_t> lengths = {2, 1, 3, 3};
  HuffmanTable table;
  table.build(lengths.data(), 4);
  // 0 | 10 | 110 | 111 | 0  = 0101 1011 1000 0000
  Bytes buffer = {0x5B, 0x80, 0, 0, 0};
  BitReader bits;
  bits.buffer = buffer.data();
  for (uint32_t want : {1u, 0u, 2u, 3u, 1u}) EXPECT_EQ(table.decode(bits), want);
}

TEST(HuffmanTable, RoundTripsShortAndLongCodes) {
  // Every length 1..15: the quick table and the long-code path.
  std::vector<uint8_t> deep;
  for (int l = 1; l <= 15; ++l) deep.push_back(static_cast<uint8_t>(l));
  deep.push_back(15);
  std::vector<int> all;
  for (int s = 15; s >= 0; --s) all.push_back(s);
  ExpectRoundTrip(deep, all);

  // The main table's full alphabet, lengths scattered over the symbols,
  // with unused symbols (length 0) in between.
  std::vector<uint8_t> wide(299, 0);
  const auto complete = CompleteLengths(250);
  for (size_t i = 0, s = 0; i < complete.size(); ++i, s += (i % 5 == 0) ? 2 : 1) {
    wide[(s * 7) % 299] = complete[i];
  }
  std::vector<int> used;
  for (int s = 0; s < 299; ++s) {
    if (wide[s]) used.push_back(s);
  }
  ASSERT_EQ(used.size(), 250u);
  ExpectRoundTrip(wide, used);
}

// The table procedure for any set of lengths, written out plainly: limits
// from the running code count clamped to 0xFFFF, symbols sorted by length,
// and a decode that ignores the lowest peeked bit, takes the longest length
// when no limit lies above the bits, and maps an index past the alphabet to
// index 0.
struct ReferenceTable {
  explicit ReferenceTable(const std::vector<uint8_t>& lengths) {
    const uint32_t n = static_cast<uint32_t>(lengths.size());
    uint32_t count[16] = {};
    for (uint8_t l : lengths) count[l & 15] += 1;
    count[0] = 0;
    uint32_t next[16] = {};
    uint64_t acc = 0;
    for (int len = 1; len <= 15; ++len) {
      acc = 2 * (acc + count[len]);
      uint64_t m = acc << (15 - len);
      limit[len] = m > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(m);
      firstIndex[len] = firstIndex[len - 1] + count[len - 1];
      next[len] = firstIndex[len];
    }
    symbols.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
      if (lengths[i] & 15) symbols[next[lengths[i] & 15]++] = i;
    }
  }
  // Symbol and code length for a 16-bit peek.
  std::pair<uint32_t, uint32_t> decode(uint32_t peek) const {
    uint32_t b = peek & 0xFFFE;
    uint32_t len = 15;
    for (uint32_t l = 1; l <= 14; ++l) {
      if (b < limit[l]) {
        len = l;
        break;
      }
    }
    uint32_t i = firstIndex[len] + ((b - limit[len - 1]) >> (16 - len));
    if (i >= symbols.size()) i = 0;
    return {symbols[i], len};
  }
  uint32_t limit[16] = {};
  uint32_t firstIndex[16] = {};
  std::vector<uint32_t> symbols;
};

TEST(HuffmanTable, EveryLengthSetDecodesAsDefinedForEveryPeek) {
  // Prefix codes or not: complete, incomplete, over-subscribed, empty, a
  // single code, lengths of 15 and of 16 (taken modulo 16), and the five
  // alphabets of a table set with complete and with arbitrary lengths.
  struct Case {
    std::string name;
    std::vector<uint8_t> lengths;
  };
  std::vector<Case> cases = {
      {"complete", {2, 1, 3, 3}},
      {"complete to 15 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}},
      {"over-subscribed at one bit", {1, 1, 1}},
      {"over-subscribed deep", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15}},
      {"incomplete", {1, 2}},
      {"incomplete long", {1, 2, 3, 15}},
      {"a length of 16 is 0", {1, 16}},
      {"no code at all", {0, 0, 0}},
      {"no code in the main alphabet", std::vector<uint8_t>(299, 0)},
      {"a single short code", {0, 3, 0}},
      {"a single long code", {0, 12, 0}},
      {"only 15-bit codes", std::vector<uint8_t>(20, 15)},
      {"15-bit codes over-subscribed", std::vector<uint8_t>(299, 15)},
  };
  for (uint32_t n : {299u, 60u, 17u, 28u, 20u}) {
    cases.push_back({"complete " + std::to_string(n), CompleteLengths(n)});
    uint32_t x = n;
    for (int seed = 0; seed < 3; ++seed) {
      std::vector<uint8_t> lengths(n);
      for (auto& l : lengths) {
        x = x * 1103515245 + 12345;
        // Mostly long codes with some gaps: sets of every kind.
        l = static_cast<uint8_t>(seed == 0            ? (x >> 16) % 16
                                 : (x >> 16) % 4 == 0 ? 0
                                                      : 6 + (x >> 20) % 10);
      }
      cases.push_back({"arbitrary " + std::to_string(n) + "/" + std::to_string(seed), lengths});
    }
  }
  for (const Case& c : cases) {
    HuffmanTable table;
    table.build(c.lengths.data(), static_cast<uint32_t>(c.lengths.size()));
    const ReferenceTable reference(c.lengths);
    uint32_t mismatches = 0;
    for (uint32_t peek = 0; peek < 65536; ++peek) {
      auto [symbol, length] = reference.decode(peek);
      // Through the bit reader, at a bit offset, so the consumed bits are
      // checked as well.
      uint8_t bytes[8] = {static_cast<uint8_t>(0xA0 | peek >> 11),
                          static_cast<uint8_t>(peek >> 3),
                          static_cast<uint8_t>(peek << 5),
                          0,
                          0,
                          0,
                          0,
                          0};
      BitReader bits;
      bits.buffer = bytes;
      bits.skipBits(3);
      uint32_t got = table.decode(bits);
      uint32_t used = static_cast<uint32_t>(bits.inPos * 8 + bits.inBit) - 3;
      if (got != symbol || used != length) {
        if (++mismatches <= 3) {
          ADD_FAILURE() << c.name << ": peek " << peek << " gave " << got << "/" << used
                        << " bits, want " << symbol << "/" << length;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << c.name;
  }
}

TEST(HuffmanTable, BitsOutsideTheCodesDecodeToTheFirstSortedSymbol) {
  // Worked by hand: with no code, every peek takes 15 bits and gives
  // symbols[0], which no length filled: 0. With the one code 000000000000
  // for symbol 1, the limits of lengths 12..15 are all 16; the peek
  // 0xFFFF goes past them to length 15, its index lands beyond the
  // alphabet, and index 0 holds symbol 1.
  struct Case {
    const char* name;
    std::vector<uint8_t> lengths;
    uint8_t fill;
    uint32_t symbol;
    int bits;
  };
  const Case cases[] = {
      {"empty table, zeros", {0, 0, 0}, 0x00, 0, 15},
      {"empty table, ones", {0, 0, 0}, 0xFF, 0, 15},
      {"single 12-bit code, its own bits", {0, 12, 0}, 0x00, 1, 12},
      {"single 12-bit code, other bits", {0, 12, 0}, 0xFF, 1, 15},
  };
  for (const Case& c : cases) {
    HuffmanTable table;
    table.build(c.lengths.data(), static_cast<uint32_t>(c.lengths.size()));
    Bytes buffer(8, c.fill);
    BitReader bits;
    bits.buffer = buffer.data();
    EXPECT_EQ(table.decode(bits), c.symbol) << c.name;
    EXPECT_EQ(bits.inPos * 8 + bits.inBit, c.bits) << c.name;
  }
}

// ---- table sets ---------------------------------------------------------------------

// A table set on its own, read through PackedInput from memory.
struct TableReader {
  explicit TableReader(const Bytes& packed) : bytes(packed) {
    bytes.resize(bytes.size() + 2, 0);
    io.beginMemory(bytes.data(), static_cast<int64_t>(bytes.size()), UnpackedSink::Test());
  }
  UnpackResult read() {
    BlockKind kind = BlockKind::Lz;
    UnpackResult r = readTables(in, io, tables, kind);
    lastKind = kind;
    return r;
  }
  Bytes bytes;
  PackedDataIO io;
  PackedInput in;
  LzTables tables;
  BlockKind lastKind = BlockKind::Lz;
};

// Writes the bit-length code 4,4,...,5 (complete) and returns its codes.
std::vector<PrefixCode> PutBitLengths(BitWriter& w) {
  std::vector<uint8_t> bitLengths(20, 4);
  for (int i = 12; i < 20; ++i) bitLengths[i] = 5;
  for (uint8_t l : bitLengths) w.put(l, 4);
  return CanonicalCodes(bitLengths);
}

std::vector<uint8_t> FullSetLengths() {
  std::vector<uint8_t> all;
  for (size_t n : {299, 60, 17, 28}) {
    auto part = CompleteLengths(n);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

TEST_F(UnpackTest, TableSetRunsAndDifferencesRebuildTheSameCodes) {
  // The same complete set three ways: plainly, with repeat and zero runs,
  // and as differences to the set before it. Each must give codes that
  // decode the symbols the test side writes with them.
  const auto lengths = FullSetLengths();
  // A set with zero runs in the low-distance part: give it a single code.
  auto withRuns = lengths;
  for (int i = 359; i < 376; ++i) withRuns[i] = 0;
  withRuns[359 + 5] = 1;

  BitWriter w;
  w.put(0, 2);
  auto bl = PutBitLengths(w);
  // Main and distance lengths with repeat runs (16: 3..10, 17: 11..138).
  size_t i = 0;
  auto putSym = [&](int s) { w.put(bl[s].bits, bl[s].length); };
  while (i < 376) {
    if (i < 359 && i > 0) {
      size_t run = 0;
      while (i + run < 359 && withRuns[i + run] == withRuns[i - 1] && run < 138) ++run;
      if (run >= 11) {
        putSym(17);
        w.put(static_cast<uint32_t>(run - 11), 7);
        i += run;
        continue;
      }
      if (run >= 3) {
        putSym(16);
        w.put(static_cast<uint32_t>(run - 3), 3);
        i += run;
        continue;
      }
    }
    if (i == 359) {
      putSym(18);  // 5 zeros
      w.put(2, 3);
      i += 5;
      continue;
    }
    if (i == 365) {
      putSym(19);  // 11 zeros, to 375
      w.put(0, 7);
      i += 11;
      continue;
    }
    putSym(withRuns[i]);
    ++i;
  }
  for (; i < 404; ++i) putSym(withRuns[i]);

  // Then the same lengths again as differences: all zero symbols.
  w.alignToByte();
  w.put(1, 2);  // bit 14: differences
  bl = PutBitLengths(w);
  for (int k = 0; k < 404; ++k) putSym(0);
  // And a set of differences of +3 mod 16 against it.
  w.alignToByte();
  w.put(1, 2);
  bl = PutBitLengths(w);
  for (int k = 0; k < 404; ++k) putSym(3);

  // +3 on every length, modulo 16, is no prefix code any more (the main
  // code is over-subscribed): it is read all the same.
  std::vector<uint8_t> plusThree = withRuns;
  for (auto& l : plusThree) l = static_cast<uint8_t>((l + 3) & 15);

  TableReader reader(w.bytes);
  for (int set = 0; set < 3; ++set) {
    ASSERT_EQ(reader.read(), UnpackResult::Ok) << set;
    ASSERT_EQ(reader.lastKind, BlockKind::Lz);
    std::vector<uint8_t> got(reader.tables.previousLengths, reader.tables.previousLengths + 404);
    EXPECT_EQ(got, set < 2 ? withRuns : plusThree) << "set " << set;
    EXPECT_TRUE(reader.tables.tablesValid);
  }
}

TEST_F(UnpackTest, TableSetBitLengthForms) {
  // 15 then 0 is a real length 15; 15 then Z starts a run of Z + 2 zeros
  // that stops at entry 19. Both cases leave symbol 0 the only bit-length
  // code; read any other way the fields give another code, and the 404
  // zero-length symbols that follow no longer decode.
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> fields;  // value, width
    int symbol0Length;                             // the one bit-length code the fields give
  };
  const Case cases[] = {
      {"run of zeros clipped at entry 19", {{1, 4}, {15, 4}, {15, 4}, {15, 4}, {3, 4}}, 1},
      {"15 then 0 is the length 15", {{15, 4}, {0, 4}, {15, 4}, {15, 4}, {15, 4}, {14, 4}}, 15},
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.put(0, 2);
    for (auto [value, width] : c.fields) w.put(value, width);
    // Symbol 0 carries the only bit-length code; 404 of them (0 or 15
    // bits each) keep every length 0: an empty table set.
    for (int k = 0; k < 404; ++k) w.put(0, c.symbol0Length);
    TableReader reader(w.bytes);
    EXPECT_EQ(reader.read(), UnpackResult::Ok) << c.name;
    // All-zero lengths: every table is empty.
    std::vector<uint8_t> got(reader.tables.previousLengths, reader.tables.previousLengths + 404);
    EXPECT_EQ(got, std::vector<uint8_t>(404, 0)) << c.name;
  }
}

TEST_F(UnpackTest, OverSubscribedBitLengthCodeIsUsedAsItStands) {
  // Twenty 1-bit codes: every length after them is one bit, 0 for symbol 0
  // and 1 for symbol 1 (the others are never reached), so the 404 lengths
  // come out as the bits written.
  BitWriter w;
  w.put(0, 2);
  for (int k = 0; k < 20; ++k) w.put(1, 4);
  std::vector<uint8_t> want(404);
  for (int k = 0; k < 404; ++k) {
    want[k] = static_cast<uint8_t>(k % 3 == 0);
    w.put(want[k], 1);
  }
  TableReader reader(w.bytes);
  ASSERT_EQ(reader.read(), UnpackResult::Ok);
  std::vector<uint8_t> got(reader.tables.previousLengths, reader.tables.previousLengths + 404);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(reader.tables.tablesValid);
}

TEST_F(UnpackTest, TableSetRefusals) {
  struct Case {
    const char* name;
    Bytes bytes;
    BlockKind kind;
    UnpackResult result;
  };
  auto build = [](auto&& body) {
    BitWriter w;
    body(w);
    return w.bytes;
  };
  const Case cases[] = {
      {"PPM header is reported, not read", {0x80, 0, 0}, BlockKind::Ppm, UnpackResult::Ok},
      {"repeat at entry 0", build([](BitWriter& w) {
         w.put(0, 2);
         auto bl = PutBitLengths(w);
         w.put(bl[16].bits, bl[16].length);
         w.put(0, 3);
       }),
       BlockKind::Lz, UnpackResult::BadData},
      {"set cut short", build([](BitWriter& w) {
         w.put(0, 2);
         auto bl = PutBitLengths(w);
         for (int k = 0; k < 200; ++k) w.put(bl[9].bits, bl[9].length);
       }),
       BlockKind::Lz, UnpackResult::BadData},
      {"nothing at all", {}, BlockKind::Lz, UnpackResult::BadData},
  };
  for (const Case& c : cases) {
    // No padding here: the stream ends where the bytes end.
    PackedDataIO io;
    io.beginMemory(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), UnpackedSink::Test());
    PackedInput in;
    LzTables tables;
    BlockKind kind = BlockKind::Lz;
    EXPECT_EQ(readTables(in, io, tables, kind), c.result) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_FALSE(tables.tablesValid) << c.name;
  }
}

// ---- the Unpacker -------------------------------------------------------------------

TEST_F(UnpackTest, LiteralsOnly) {
  LzStream s;
  s.literals("Hello, window!");
  s.endOfEntry();
  Decoded d = Decode(s.bytes(), 14);
  EXPECT_EQ(d.result, UnpackResult::Ok);
  EXPECT_EQ(d.out, s.expected);
}

TEST_F(UnpackTest, EveryMatchForm) {
  // Every length slot and every distance slot through symbols 271..298,
  // the short distances, the recent distances, the last-match repeat and
  // a run of reused low distance bits.
  LzStream s;
  Bytes seed(300000);
  uint32_t x = 12345;
  for (auto& b : seed) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 24);
  }
  s.literals("ab");
  s.match(10, 1);  // distance 1 repeats one byte
  s.repeatLast();  // 258
  for (uint32_t i = 0; i < 2000; ++i) s.literal(seed[i]);
  for (uint32_t len : {3u, 9u, 10u, 11u, 17u, 33u, 64u, 100u, 200u, 258u}) s.match(len, 700);
  for (uint32_t d :
       {1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 32u, 33u, 100u, 256u, 257u, 1000u, 1500u, 2000u})
    s.match(5, d);
  for (uint32_t d :
       {1u, 4u, 5u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 192u, 193u, 256u})
    s.shortMatch(d);
  // Recent distances: 256, 193, 192, 129 are the four newest.
  s.recent(0, 2);
  s.recent(3, 40);
  s.recent(2, 257);
  s.recent(1, 7);
  // Far distances need that much history: then every distance slot.
  for (uint32_t i = 2000; i < seed.size(); ++i) s.literal(seed[i]);
  for (uint32_t d = 1; d < 300000; d = d * 2 + 1) s.match(20, d);
  s.match(260, 0x40000);  // the longest match: top length slot, both bonuses
  s.match(8, 0x2000);
  s.match(8, 0x1FFF);
  // A low repeat: the next 15 far distances keep low value 0x5.
  s.match(6, 0x1005);
  s.match(6, 0x2015, true);
  for (int k = 0; k < 15; ++k) s.match(6, 0x3005 + 0x100 * static_cast<uint32_t>(k));
  s.match(6, 0x1007);  // a low symbol again
  s.endOfEntry();
  ASSERT_TRUE(s.modelled);
  Decoded d = Decode(s.bytes(), static_cast<int64_t>(s.expected.size()));
  EXPECT_EQ(d.result, UnpackResult::Ok);
  ASSERT_EQ(d.out.size(), s.expected.size());
  EXPECT_TRUE(d.out == s.expected);
}

TEST_F(UnpackTest, OverlappingCopiesMatchTheByteByByteRule) {
  // Every distance up to 24 with lengths around the word sizes and up to the
  // longest match: the overlapped copies repeat the last `distance` bytes
  // exactly, and nothing after a match's end is touched (the literal that
  // follows each match is checked by the next one's source).
  LzStream s;
  uint32_t x = 7;
  for (int i = 0; i < 64; ++i) {
    x = x * 1103515245 + 12345;
    s.literal(static_cast<uint8_t>(x >> 24));
  }
  for (uint32_t d = 1; d <= 24; ++d) {
    for (uint32_t len : {3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 22u, 23u, 30u, 64u, 258u}) {
      s.match(len, d);
      s.literal(static_cast<uint8_t>(d * 31 + len));
    }
    s.shortMatch(d);
    s.recent(0, 2);
    s.recent(0, 257);
  }
  s.endOfEntry();
  ASSERT_TRUE(s.modelled);
  Decoded d = Decode(s.bytes(), static_cast<int64_t>(s.expected.size()));
  EXPECT_EQ(d.result, UnpackResult::Ok);
  EXPECT_TRUE(d.out == s.expected);
}

TEST_F(UnpackTest, NewTablesWithinAnEntry) {
  LzStream s;
  s.literals("first block ");
  s.newTables();
  s.literals("second ");
  s.match(6, 7);
  s.endOfEntry();
  Decoded d = Decode(s.bytes(), static_cast<int64_t>(s.expected.size()));
  EXPECT_EQ(d.result, UnpackResult::Ok);
  EXPECT_EQ(d.out, s.expected);
}

TEST_F(UnpackTest, WindowWrapsAndIsWrittenOutInOrder) {
  // More than the 4 MB window: matches at the farthest distance copy the
  // bytes of one window ago, across the window's end, while earlier
  // stretches have been written out.
  LzStream s;
  uint32_t x = 99;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1103515245 + 12345;
    s.literal(static_cast<uint8_t>(x >> 24));
  }
  while (s.expected.size() < 4194304 + 10) s.match(255, 5000);
  s.literals("tail");
  while (s.expected.size() < 4194304 + 300000) s.match(250, 4194304);
  // Both ends of every distance slot, now that the window is full.
  for (const DistSlot& slot : DistSlots()) {
    s.match(20, slot.base + 1);
    s.match(20, slot.base + (1u << slot.bits));
  }
  s.endOfEntry();
  ASSERT_TRUE(s.modelled);
  Decoded d = Decode(s.bytes(), static_cast<int64_t>(s.expected.size()));
  EXPECT_EQ(d.result, UnpackResult::Ok);
  ASSERT_EQ(d.out.size(), s.expected.size());
  EXPECT_TRUE(d.out == s.expected);
}

TEST_F(UnpackTest, RefusedMatches) {
  struct Case {
    const char* name;
    void (*write)(LzStream&);
  };
  const Case cases[] = {
      {"distance beyond what was written", [](LzStream& s) { s.match(3, 3); }},
      {"recent distance still 0", [](LzStream& s) { s.recent(0, 4); }},
      {"short distance beyond", [](LzStream& s) { s.shortMatch(200); }},
      {"filter definition (not decoded yet)", [](LzStream& s) { s.symbol(257); }},
  };
  for (const Case& c : cases) {
    LzStream s;
    s.literals("ab");
    c.write(s);
    s.literals("cd");
    s.endOfEntry();
    Decoded d = Decode(s.bytes(), 100);
    EXPECT_EQ(d.result, UnpackResult::BadData) << c.name;
    // What came before the fault is written out; nothing after it.
    EXPECT_EQ(d.out, Bytes({'a', 'b'})) << c.name;
  }
}

TEST_F(UnpackTest, RepeatOfNothingDoesNothing) {
  LzStream s;
  s.repeatLast();
  s.literals("x");
  s.endOfEntry();
  Decoded d = Decode(s.bytes(), 1);
  EXPECT_EQ(d.result, UnpackResult::Ok);
  EXPECT_EQ(d.out, Bytes({'x'}));
}

TEST_F(UnpackTest, OutputStopsAtTheEntrysSize) {
  // A stream that decodes 1+300 bytes, for an entry of 50: exactly 50
  // written, whether or not the stream has its end mark.
  for (bool endMark : {true, false}) {
    LzStream s;
    s.literal('z');
    s.match(150, 1);
    s.match(150, 1);
    if (endMark) s.endOfEntry();
    Decoded d = Decode(s.bytes(), 50);
    EXPECT_EQ(d.result, UnpackResult::Ok) << endMark;
    EXPECT_EQ(d.counted, 50u) << endMark;
    EXPECT_EQ(d.out, Bytes(50, 'z')) << endMark;
  }
  // Far past the size: the flush before the window fills stops the entry.
  LzStream s;
  s.literal('q');
  while (s.expected.size() < 4194304 + 10000) s.match(250, 1);
  Decoded d = Decode(s.bytes(), 1000);
  EXPECT_EQ(d.result, UnpackResult::Ok);
  EXPECT_EQ(d.counted, 1000u);
}

TEST_F(UnpackTest, TruncatedStreamsEndCleanly) {
  // Literals whose codes all have one length: bits cut from one and filled
  // with zeros name another literal, so only the last byte can be wrong.
  LzStream s;
  for (int i = 0; i < 300; ++i) s.literal(static_cast<uint8_t>('a' + i % 26));
  s.endOfEntry();
  const Bytes full = s.bytes();
  for (size_t cut = 0; cut + 6 < full.size(); ++cut) {  // two literals or more lost
    Bytes part(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
    Decoded d = Decode(part, static_cast<int64_t>(s.expected.size()));
    ASSERT_EQ(d.result, UnpackResult::BadData) << cut;
    ASSERT_LT(d.out.size(), s.expected.size()) << cut;
    // The bytes decoded before the cut are right; only the last symbol,
    // read partly from past the end, may not be.
    if (d.out.size() > 1) {
      size_t good = d.out.size() - 1;
      EXPECT_TRUE(std::equal(d.out.begin(), d.out.begin() + static_cast<ptrdiff_t>(good),
                             s.expected.begin()))
          << cut;
    }
  }
  Decoded whole = Decode(full, static_cast<int64_t>(s.expected.size()));
  EXPECT_EQ(whole.result, UnpackResult::Ok);
  EXPECT_EQ(whole.out, s.expected);
}

TEST_F(UnpackTest, SolidEntriesCarryWindowDistancesAndTables) {
  // Entry 1 ends with bits 0 0 (keep the tables); entry 2 is solid, reads no
  // table set, repeats entry 1's last distance and copies from its bytes,
  // and ends with bits 0 1; so entry 3 starts with a table set of its own.
  LzStream s;
  s.literals("solid data ");
  s.match(4, 5);
  s.endOfEntry(false);
  std::vector<Bytes> packed = {s.nextEntry()};
  std::vector<size_t> ends = {s.expected.size()};
  s.recent(0, 6);
  s.literals("!");
  s.match(5, 12);
  s.endOfEntry(true);
  packed.push_back(s.nextEntry());
  ends.push_back(s.expected.size());
  s.tables();
  s.literals("3");
  s.match(3, 20);
  s.endOfEntry();
  packed.push_back(s.nextEntry());
  ends.push_back(s.expected.size());
  ASSERT_TRUE(s.modelled);

  PackedDataIO io;
  Unpacker unpacker(io);
  unpacker.initWindow(nullptr);
  size_t begin = 0;
  for (size_t e = 0; e < packed.size(); ++e) {
    Bytes out(ends[e] - begin);
    io.beginMemory(packed[e].data(), static_cast<int64_t>(packed[e].size()),
                   UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
    unpacker.setDestSize(static_cast<int64_t>(out.size()));
    EXPECT_EQ(unpacker.decode(36, e > 0), UnpackResult::Ok) << e;
    EXPECT_EQ(io.unpackedSize(), out.size()) << e;
    EXPECT_TRUE(
        std::equal(out.begin(), out.end(), s.expected.begin() + static_cast<ptrdiff_t>(begin)))
        << e;
    begin = ends[e];
  }
}

}  // namespace
