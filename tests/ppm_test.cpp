// PPM blocks of format 29/36: the model's memory (ModelArena), the model and
// its range coder through the packer's encoder, and PPM entries through the
// Unpacker with their escape sequences, block switches and solid chains.
//
// Round trips run the packer's encoder (tools/zev/ppm) against the engine's
// decoder. They share the model's update code by design, so a round trip
// alone cannot catch a model rule written wrongly on both sides; the arena's
// cases below pin its allocation rules by position, and the restart counts
// show that the arena really ran out and both sides restarted together.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/crc32.h"
#include "platform/error_reporter.h"
#include "support/lz_stream.h"
#include "support/recording_frontend.h"
#include "tools/zev/ppm/ppm_encoder.h"
#include "unpack/model_arena.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- ModelArena ------------------------------------------------------------------------

struct Arena : ModelArena {
  explicit Arena(uint32_t size = 1u << 20) {
    EXPECT_TRUE(startArena(size));
    resetArena();
  }
  // Uses up the gap between the two growing parts of the units area with
  // contexts of one symbol, as the model would write them.
  void fillGap() {
    while (hiUnit != loUnit) {
      uint32_t c = allocContext();
      base()[c] = 1;
      base()[c + 1] = 0;
    }
  }
};

TEST(ModelArena, BlockSizeGuardAndLayout) {
  struct Case {
    uint32_t size, block, textPart;
  };
  const Case cases[] = {
      {1048576, 1048584, 1048576 - 917448},
      {2097152, 2097156, 2097152 - 12 * 7 * (262144 / 12)},
      {3145728, 3145740, 3145728 - 12 * 7 * (393216 / 12)},
      {26214400, 26214408, 3276856},
  };
  for (const Case& c : cases) {
    Arena a(c.size);
    EXPECT_EQ(a.arenaEnd, c.block - 12) << c.size;
    EXPECT_EQ(a.textLimit, c.textPart) << c.size;
    EXPECT_EQ(a.loUnit, c.textPart) << c.size;
    EXPECT_EQ(a.hiUnit, c.size) << c.size;
    // The guard (block end beyond the size) is zero.
    for (uint32_t p = c.size; p < c.block; ++p) ASSERT_EQ(a.base()[p], 0) << c.size;
  }
}

TEST(ModelArena, SizeClasses) {
  Arena a;
  const uint32_t expected[38] = {1,  2,  3,  4,  6,   8,   10,  12,  15,  18,  21,  24, 28,
                                 32, 36, 40, 44, 48,  52,  56,  60,  64,  68,  72,  76, 80,
                                 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (uint32_t i = 0; i < 38; ++i) EXPECT_EQ(a.classUnits(i), expected[i]) << i;
  for (uint32_t n = 1; n <= 128; ++n) {
    uint32_t i = a.unitsClass(n);
    EXPECT_GE(a.classUnits(i), n);
    if (i > 0) {
      EXPECT_LT(a.classUnits(i - 1), n);
    }
  }
  // 5 units get a block of 6, 7 get 8: the bump pointer moves by the class.
  uint32_t p = a.allocUnits(5);
  EXPECT_EQ(a.loUnit - p, 6u * 12);
  p = a.allocUnits(7);
  EXPECT_EQ(a.loUnit - p, 8u * 12);
}

TEST(ModelArena, ShrinkSplitsInPlaceWhenTheSmallerClassIsEmpty) {
  Arena a;
  uint32_t p = a.allocUnits(6);
  EXPECT_EQ(a.shrinkUnits(p, 6, 4), p);
  EXPECT_EQ(a.freeListHead(1), p + 4 * 12);  // the 2 units split off
  // With a free block of the smaller class, the contents move there.
  uint32_t q = a.allocUnits(6);
  uint32_t small = a.allocUnits(4);
  a.freeUnits(small, 4);
  memset(a.base() + q, 0x5A, 48);
  EXPECT_EQ(a.shrinkUnits(q, 6, 4), small);
  EXPECT_EQ(a.base()[small + 47], 0x5A);
  EXPECT_EQ(a.freeListHead(4), q);
}

TEST(ModelArena, PackingJoinsNeighboursAndSplitsRunsBackIntoClasses) {
  {
    // Two neighbouring 128-unit blocks become one run of 256, handed back
    // as two blocks of 128 with the upper one first; unpacked, the list
    // would give the lower one (freed last).
    Arena a;
    uint32_t lower = a.allocUnits(128), upper = a.allocUnits(128);
    a.freeUnits(upper, 128);
    a.freeUnits(lower, 128);
    a.fillGap();
    EXPECT_EQ(a.allocContext(), upper);
  }
  {
    // 3 + 4 neighbouring units become 7: a block of 6 followed by one of 1,
    // which a one-unit request then gets; unpacked, it would split the
    // 3-unit block.
    Arena a;
    uint32_t three = a.allocUnits(3), four = a.allocUnits(4);
    a.freeUnits(three, 3);
    a.freeUnits(four, 4);
    a.fillGap();
    EXPECT_EQ(a.allocContext(), three + 6 * 12);
    EXPECT_EQ(a.freeListHead(4), three);
  }
}

TEST(ModelArena, ExhaustedUnitsGrowIntoTheTextAreaThenRunOut) {
  Arena a;
  a.fillGap();
  // The first slow allocation packs (nothing to pack here), then takes from
  // the text area's top.
  uint32_t limit = a.textLimit;
  EXPECT_EQ(a.allocContext(), limit - 12);
  EXPECT_EQ(a.textLimit, limit - 12);
  // Text room of exactly one unit is not enough: more than that must remain.
  a.textPos = a.textLimit - 12;
  EXPECT_EQ(a.allocContext(), 0u);
  a.textPos = a.textLimit - 13;
  uint32_t taken = a.allocContext();
  EXPECT_EQ(taken, limit - 24);
  EXPECT_EQ(a.textLimit, taken);
}

// ---- round trips through the Unpacker ------------------------------------------------

struct Decoded {
  UnpackResult result;
  Bytes out;
  uint32_t restarts;
};

Decoded DecodeEntry(const Bytes& packed, size_t size) {
  Bytes out(size);
  PackedDataIO io;
  io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()),
                 UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
  Unpacker unpacker(io);
  unpacker.initWindow(nullptr);
  unpacker.setDestSize(static_cast<int64_t>(size));
  UnpackResult result = unpacker.decode(29, false);
  out.resize(static_cast<size_t>(io.unpackedSize() < size ? io.unpackedSize() : size));
  return {result, out, unpacker.ppmModel().restarts};
}

// Text with a vocabulary, numbers, punctuation and stretches of noise: enough
// novelty that a small arena fills up.
Bytes VariedInput(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",    "model",   "context", "symbol",  "escape", "arena", "unit",   "order",
      "range",  "decoder", "window",  "archive", "entry",  "solid", "block",  "table",
      "memory", "restart", "binary",  "masked",  "suffix", "state", "update", "text"};
  Bytes out;
  uint32_t x = seed;
  auto next = [&]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < size) {
    uint32_t r = next() % 100;
    if (r < 70) {
      const char* w = kWords[next() % 24];
      out.insert(out.end(), w, w + strlen(w));
      out.push_back(next() % 9 == 0 ? ',' : ' ');
    } else if (r < 85) {
      std::string n = std::to_string(next() % 100000);
      out.insert(out.end(), n.begin(), n.end());
      out.push_back('\n');
    } else {
      for (uint32_t k = next() % 40; k > 0; --k) out.push_back(static_cast<uint8_t>(next()));
    }
  }
  out.resize(size);
  return out;
}

TEST(PpmRoundTrip, OrdersAndMemorySizes) {
  struct Case {
    int order, memoryMb;
    size_t size;
    bool runsOut;  // the arena must run out and the model restart
  };
  const Case cases[] = {
      {2, 1, 700000, true},   {4, 1, 300000, true},   {6, 1, 200000, true},
      {8, 1, 200000, true},   {16, 1, 200000, true},  {64, 1, 200000, true},
      {19, 8, 200000, false}, {6, 16, 200000, false}, {64, 256, 100000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << ", " << c.memoryMb << " MB");
    Bytes input = VariedInput(c.size, static_cast<uint32_t>(c.order * 7919 + c.memoryMb));
    Bytes packed;
    zev::PpmEncoder encoder(packed);
    ASSERT_TRUE(encoder.startBlock(c.order, c.memoryMb));
    for (uint8_t b : input) ASSERT_TRUE(encoder.putByte(b));
    ASSERT_TRUE(encoder.endEntry());
    Decoded d = DecodeEntry(packed, input.size());
    EXPECT_EQ(d.result, UnpackResult::Ok);
    EXPECT_TRUE(d.out == input);
    EXPECT_EQ(d.restarts, encoder.ppmModel().restarts);
    if (c.runsOut) {
      EXPECT_GT(d.restarts, 1u);
    } else {
      EXPECT_EQ(d.restarts, 1u);
    }
    EXPECT_LT(packed.size(), input.size());
  }
}

// Binary data with the shapes of a table file: little-endian counters and
// offsets, small fields, runs of zeros and stretches of noise.
Bytes BinaryInput(size_t size, uint32_t seed) {
  Bytes out;
  uint32_t x = seed, counter = 0x1000;
  auto next = [&]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  while (out.size() < size) {
    uint32_t r = next() % 100;
    if (r < 60) {
      counter += 1 + next() % 24;
      put32(counter);
      out.push_back(static_cast<uint8_t>(next() % 6));
      out.push_back(0);
      put32(0x00400000u + (next() % 4096) * 16);
    } else if (r < 75) {
      out.insert(out.end(), next() % 64, 0);
    } else {
      for (uint32_t k = next() % 48; k > 0; --k) out.push_back(static_cast<uint8_t>(next()));
    }
  }
  out.resize(size);
  return out;
}

// The packed streams of fixed inputs, pinned. The round trips above cannot
// see a change to the shared model that moves the encoder and the decoder
// together; these figures can. They were produced by the model as first
// written and must never change: a stream packed once decodes for ever, so a
// different CRC here means the format changed, not that the figure is stale.
TEST(PpmGolden, PackedStreamsNeverChange) {
  struct Case {
    int order, memoryMb;
    bool binary;
    size_t size;
    bool runsOut;  // the 1 MB arena runs out and the model restarts
    uint32_t packedSize, packedCrc;
  };
  const Case cases[] = {
      {2, 1, false, 40000, false, 21278, 0x7E75D828},
      {2, 1, true, 40000, false, 24137, 0xC83C7B1E},
      {6, 1, false, 60000, false, 30295, 0xEB58ACB5},
      {6, 1, true, 60000, false, 34669, 0x05BB91CF},
      {16, 2, false, 60000, false, 30736, 0x12E6B955},
      {16, 2, true, 60000, false, 35182, 0x9C7AF02A},
      {64, 4, false, 60000, false, 30977, 0x769C0418},
      {64, 4, true, 60000, false, 36336, 0x568C3E3C},
      {6, 1, false, 250000, true, 126368, 0x0D3F6E07},
      {16, 1, true, 250000, true, 145430, 0x5572F064},
      {64, 1, false, 250000, true, 126308, 0xE13E6C5B},
  };
  BuildCrc32Table();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << ", " << c.memoryMb << " MB, "
                                    << (c.binary ? "binary" : "text") << ", " << c.size);
    const uint32_t seed = static_cast<uint32_t>(c.order * 31 + c.size);
    Bytes input = c.binary ? BinaryInput(c.size, seed) : VariedInput(c.size, seed);
    Bytes packed;
    zev::PpmEncoder encoder(packed);
    ASSERT_TRUE(encoder.startBlock(c.order, c.memoryMb));
    for (uint8_t b : input) ASSERT_TRUE(encoder.putByte(b));
    ASSERT_TRUE(encoder.endEntry());
    EXPECT_EQ(packed.size(), c.packedSize);
    EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, packed.data(), packed.size()), c.packedCrc);
    EXPECT_EQ(encoder.ppmModel().restarts > 1, c.runsOut) << encoder.ppmModel().restarts;

    Decoded d = DecodeEntry(packed, input.size());
    EXPECT_EQ(d.result, UnpackResult::Ok);
    EXPECT_TRUE(d.out == input);
  }
}

// ---- PPM entries through the Unpacker -----------------------------------------------

// A PPM block written with the encoder, with the bytes it must decode to
// kept beside it (matches and runs copied from those bytes).
struct PpmScript {
  Bytes packed;
  zev::PpmEncoder encoder{packed};
  Bytes expected;

  void text(const std::string& t) {
    for (char c : t) byte(static_cast<uint8_t>(c));
  }
  void byte(uint8_t b) {
    ASSERT_TRUE(encoder.putByte(b));
    expected.push_back(b);
  }
  void match(uint32_t length, uint32_t distance) {
    ASSERT_TRUE(encoder.putMatch(length, distance));
    for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
  }
  void run(uint32_t length) {
    ASSERT_TRUE(encoder.putRun(length));
    for (uint32_t i = 0; i < length; ++i) expected.push_back(expected.back());
  }
};

TEST(PpmEntry, EscapeSequencesAndBlockSwitches) {
  // A PPM block with every data escape, then an LZ block, then a PPM block
  // that continues the model with a new escape byte, then the end.
  PpmScript s;
  ASSERT_TRUE(s.encoder.startBlock(6, 1));
  s.text("escape sequences: ");
  s.byte(2);  // the escape byte itself
  s.text(" a match of the longest kind follows ");
  s.match(287, 30);
  s.text("and a run");
  s.run(259);
  s.run(4);
  s.text("; ");
  s.byte(2);
  ASSERT_TRUE(s.encoder.endForNewTables());

  lztest::LzStream lz;
  lz.literals("an LZ block between ");
  lz.match(5, 8);
  lz.symbol(256);
  lz.bits(1, 1);  // a new block follows
  Bytes lzBytes = lz.bytes();
  lzBytes.resize(lzBytes.size() - 2);  // its padding: the PPM header is next
  s.packed.insert(s.packed.end(), lzBytes.begin(), lzBytes.end());
  s.expected.insert(s.expected.end(), lz.expected.begin(), lz.expected.end());

  ASSERT_TRUE(s.encoder.startBlock(0, 0, '#'));
  s.text("the model goes on; # and ");
  s.byte(2);
  s.match(40, static_cast<uint32_t>(s.expected.size()));  // back to the first byte
  ASSERT_TRUE(s.encoder.endEntry());

  Decoded d = DecodeEntry(s.packed, s.expected.size());
  EXPECT_EQ(d.result, UnpackResult::Ok);
  EXPECT_TRUE(d.out == s.expected);
}

TEST(PpmEntry, SolidEntriesCarryTheModelAndTheEscapeByte) {
  PpmScript s;
  ASSERT_TRUE(s.encoder.startBlock(8, 2, 'Z'));
  s.text("The first entry sets up the model. Z marks the spot.");
  ASSERT_TRUE(s.encoder.endEntry());
  Bytes first = s.packed;
  size_t firstSize = s.expected.size();
  s.packed.clear();
  ASSERT_TRUE(s.encoder.startBlock(0, 0));
  s.text("The second entry goes on with it. Z again, and a match: ");
  s.match(33, static_cast<uint32_t>(s.expected.size()));  // into the first entry
  ASSERT_TRUE(s.encoder.endEntry());
  Bytes second = s.packed;

  PackedDataIO io;
  Unpacker unpacker(io);
  unpacker.initWindow(nullptr);
  const Bytes* packed[2] = {&first, &second};
  size_t begin = 0, ends[2] = {firstSize, s.expected.size()};
  for (int e = 0; e < 2; ++e) {
    Bytes out(ends[e] - begin);
    io.beginMemory(packed[e]->data(), static_cast<int64_t>(packed[e]->size()),
                   UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
    unpacker.setDestSize(static_cast<int64_t>(out.size()));
    EXPECT_EQ(unpacker.decode(29, e > 0), UnpackResult::Ok) << e;
    EXPECT_TRUE(
        std::equal(out.begin(), out.end(), s.expected.begin() + static_cast<ptrdiff_t>(begin)))
        << e;
    begin = ends[e];
  }
  // Without the first entry there is no model to continue.
  Decoded alone = DecodeEntry(second, s.expected.size() - firstSize);
  EXPECT_EQ(alone.result, UnpackResult::BadData);
  EXPECT_TRUE(alone.out.empty());
}

TEST(PpmEntry, CorruptStreamsEndTheEntryCleanly) {
  // A good entry to break: its first bytes decode before the damage.
  PpmScript good;
  ASSERT_TRUE(good.encoder.startBlock(6, 1));
  good.text("Some text that decodes before the stream breaks, and more text after it.");
  ASSERT_TRUE(good.encoder.endEntry());

  auto withFilter = [] {
    PpmScript s;
    EXPECT_TRUE(s.encoder.startBlock(4, 1));
    s.text("before");
    EXPECT_TRUE(s.encoder.putEscape(3));
    EXPECT_TRUE(s.encoder.endEntry());
    return s.packed;
  };
  auto farMatch = [] {
    PpmScript s;
    EXPECT_TRUE(s.encoder.startBlock(4, 1));
    s.text("short");
    EXPECT_TRUE(s.encoder.putMatch(32, 6));  // reaches before the entry
    EXPECT_TRUE(s.encoder.endEntry());
    return s.packed;
  };
  Bytes truncated(good.packed.begin(), good.packed.begin() + 20);
  Bytes flipped = good.packed;
  flipped[15] ^= 0x10;

  struct Case {
    const char* name;
    Bytes packed;
    size_t decodedAtLeast;  // bytes that come out before the entry ends
  };
  const Case cases[] = {
      {"continue without a model", {0x80, 0, 0, 0, 0, 0, 0}, 0},
      {"order 1", {0xA0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"count beyond the total", {0xA5, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, 0},
      {"filter record", withFilter(), 6},
      {"match before the entry", farMatch(), 5},
      {"truncated", truncated, 0},
  };
  // The size asked for is more than any of them holds: each must stop by
  // itself, with what it decoded written out.
  for (const Case& c : cases) {
    Decoded d = DecodeEntry(c.packed, 100000);
    EXPECT_EQ(d.result, UnpackResult::BadData) << c.name;
    EXPECT_GE(d.out.size(), c.decodedAtLeast) << c.name;
  }
  // Damage in the middle decodes to something else, never silently to the
  // original.
  Decoded d = DecodeEntry(flipped, good.expected.size());
  EXPECT_FALSE(d.result == UnpackResult::Ok && d.out == good.expected);
}

}  // namespace
