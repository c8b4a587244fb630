// The packer's LZ encoder against the engine's decoder: every level, inputs
// of every kind, solid chains, and a check that the written streams take
// every form of the stream grammar.
//
// The decoder is the judge: each stream goes through PackedDataIO's memory
// source into the Unpacker, and the bytes that come out (and their CRC) must
// be the input. Nothing here looks at the bits themselves.
#include "tools/zev/lz/lz_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "tools/zev/lz/huffman_lengths.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zev::lz::LzEncoder;

// ---- inputs -------------------------------------------------------------------------

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// English-like text: words from a small vocabulary, so matches of every
// length and distance appear, as in real text.
Bytes Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the",     "archive", "window",   "of",     "and",    "compression", "a",     "stream",
      "decoder", "table",   "distance", "length", "to",     "is",          "match", "symbol",
      "in",      "bits",    "solid",    "entry",  "header", "volume",      "with",  "each"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % 24];
    s += (rng() % 11 == 0) ? ".\n" : " ";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes Runs(size_t n) {
  Bytes b;
  uint8_t v = 0;
  while (b.size() < n) {
    b.insert(b.end(), std::min<size_t>(n - b.size(), 1 + (v * 37u) % 700), v);
    v = static_cast<uint8_t>(v + 29);
  }
  return b;
}

// Over 4 MB: a random 64 KB block in text, then the block again at a
// distance of exactly 4194304 and its start once more a little nearer.
// Nothing else in the input resembles the block.
Bytes FarRepeats() {
  const size_t window = 4194304;
  Bytes b = Text(window + 200000, 7);
  const Bytes block = Random(65536, 8);
  std::copy(block.begin(), block.end(), b.begin() + 1000);
  std::copy(block.begin(), block.end(), b.begin() + 1000 + window);
  std::copy(block.begin(), block.begin() + 4000, b.begin() + 1000 + window + 70000);
  return b;
}

// ---- decoding -------------------------------------------------------------------------

struct Decoder {
  Decoder() : unpacker(io) {
    BuildCrc32Table();
    unpacker.initWindow(nullptr);
  }
  // Decodes one entry; the output must be `expected`.
  void check(const Bytes& packed, const Bytes& expected, bool solid, const std::string& what) {
    Bytes out(expected.size());
    io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()),
                   UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
    unpacker.setDestSize(static_cast<int64_t>(expected.size()));
    EXPECT_EQ(unpacker.decode(29, solid), UnpackResult::Ok) << what;
    EXPECT_EQ(io.unpackedSize(), expected.size()) << what;
    EXPECT_EQ(io.unpackedCrc32(), Crc32(expected)) << what;
    EXPECT_TRUE(out == expected) << what;
    io.endEntry();
  }
  static uint32_t Crc32(const Bytes& b) {
    return UpdateCrc32(0xFFFFFFFFu, b.data(), static_cast<uint32_t>(b.size())) ^ 0xFFFFFFFFu;
  }
  PackedDataIO io;
  Unpacker unpacker;
};

Bytes Encode(LzEncoder& encoder, const Bytes& data, bool solid) {
  Bytes out;
  encoder.encodeEntry(data.data(), data.size(), solid, out);
  return out;
}

// ---- round trips ---------------------------------------------------------------------

TEST(LzEncoderTest, EveryInputKindDecodesAtEveryLevel) {
  struct Case {
    const char* name;
    Bytes data;
    size_t mostPacked;  // the stream may not be larger than this
  };
  const Bytes text = Text(300000, 1);
  std::vector<Case> cases = {
      {"empty", {}, 64},
      {"one byte", {0x41}, 64},
      {"text", text, text.size() / 3},
      {"random", Random(100000, 2), 100000 + 100000 / 64},
      {"long runs", Runs(200000), 200000 / 40},
      {"two bytes", {0, 0}, 64},
      {"binary-ish",
       [] {
         Bytes b = Random(50000, 3);
         for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(b[i] & 0x0F);
         return b;
       }(),
       50000 * 6 / 10},
  };
  Decoder decoder;
  for (int level = zev::lz::kMinLevel; level <= zev::lz::kMaxLevel; ++level) {
    for (const Case& c : cases) {
      LzEncoder encoder(level);
      const Bytes packed = Encode(encoder, c.data, false);
      const std::string what = std::string(c.name) + " at level " + std::to_string(level);
      decoder.check(packed, c.data, false, what);
      EXPECT_LE(packed.size(), c.mostPacked) << what;
    }
  }
}

TEST(LzEncoderTest, MatchesAtTheWindowsFullDistanceDecode) {
  const Bytes data = FarRepeats();
  Decoder decoder;
  for (int level : {1, 3, 5}) {
    LzEncoder encoder(level);
    const Bytes packed = Encode(encoder, data, false);
    decoder.check(packed, data, false, "far repeats at level " + std::to_string(level));
    // The repeated block can only be found 4194304 bytes back (slot 59).
    EXPECT_GT(encoder.stats().distSlots[59], 0u) << level;
  }
}

TEST(LzEncoderTest, SolidChainsCarryWindowDistancesAndTables) {
  // Many small entries that repeat each other: the later ones only compress
  // through the history of the earlier ones.
  std::vector<Bytes> entries;
  const Bytes base = Text(3000, 4);
  for (int i = 0; i < 60; ++i) {
    Bytes e(base.begin() + (i * 37) % 1000, base.begin() + 1000 + (i * 53) % 2000);
    if (i % 7 == 3) e = Random(200 + i, static_cast<uint32_t>(i));
    if (i % 11 == 5) e.clear();
    entries.push_back(e);
  }
  for (int level = zev::lz::kMinLevel; level <= zev::lz::kMaxLevel; ++level) {
    LzEncoder encoder(level);
    Decoder decoder;
    size_t packedTotal = 0, plainTotal = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const Bytes packed = Encode(encoder, entries[i], i > 0);
      decoder.check(packed, entries[i], i > 0,
                    "entry " + std::to_string(i) + " at level " + std::to_string(level));
      packedTotal += packed.size();
      plainTotal += entries[i].size();
    }
    EXPECT_LT(packedTotal * 4, plainTotal) << level;
    // A non-solid entry after the chain starts afresh.
    const Bytes packed = Encode(encoder, entries[1], false);
    decoder.check(packed, entries[1], false, "fresh after a chain");
  }
}

// ---- grammar coverage ------------------------------------------------------------------

// Bytes built from copies of every kind the stream can code: fresh distances
// from 1 to far beyond 0x40000 with lengths up to the longest, copies at the
// recent distances, the last copy again, two-byte copies at short distances,
// and a stretch of far copies whose distances share their low four bits.
// The encoder is free to code them as it likes; these just make every form
// worth its while somewhere.
Bytes Crafted(uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b = Random(2000, seed + 1);
  uint32_t recent[4] = {1, 2, 3, 4};
  uint32_t lastDistance = 1, lastLength = 3;
  auto copy = [&](uint32_t d, uint32_t n) {
    d = std::min<uint32_t>(d, static_cast<uint32_t>(b.size()));
    for (uint32_t i = 0; i < n; ++i) b.push_back(b[b.size() - d]);
    b.push_back(static_cast<uint8_t>(rng()));  // a break the copy cannot run into
    lastDistance = d;
    lastLength = n;
  };
  auto fresh = [&](uint32_t d, uint32_t n) {
    copy(d, n);
    recent[3] = recent[2], recent[2] = recent[1], recent[1] = recent[0], recent[0] = d;
  };
  while (b.size() < 700000) {
    const uint32_t op = rng() % 10;
    if (op < 3) {
      // Fresh distance, log-uniform over the history; lengths of every slot.
      const uint32_t bits = 1 + rng() % 20;
      const uint32_t d = 1 + rng() % (1u << bits);
      const uint32_t n = rng() % 4 == 0 ? 3 + rng() % 255 : 3 + rng() % 30;
      fresh(d, n);
    } else if (op < 5) {
      copy(recent[rng() % 4], 2 + rng() % 60);
    } else if (op < 6) {
      copy(lastDistance, lastLength);
    } else if (op < 8) {
      fresh(1 + rng() % 256, 2);
    } else {
      for (uint32_t k = 0, n = 1 + rng() % 4; k < n; ++k) b.push_back(static_cast<uint8_t>(rng()));
    }
  }
  // Far copies whose distances all have the low bits 0 (distance - 1 a
  // multiple of 16), many in a row: each takes its own 16 bytes of a random
  // stretch, which occur nowhere else.
  const size_t stretch = b.size();
  for (uint32_t k = 0; k < 4096; ++k) b.push_back(static_cast<uint8_t>(rng()));
  for (size_t k = 0; k < 64; ++k) {
    const size_t from = stretch + 32 * ((k * 37) % 128);  // a new distance each time
    while ((b.size() - from - 1) % 16 != 0) b.push_back(static_cast<uint8_t>(rng()));
    copy(static_cast<uint32_t>(b.size() - from), 16);
  }
  return b;
}

TEST(LzEncoderTest, WrittenStreamsTakeEveryFormOfTheGrammar) {
  // A solid chain: crafted bytes, text, short entries, one long run (tables with
  // codes for few byte values: the next entry must read new ones), crafted
  // bytes again and a little text that only partly resembles what came
  // before. Small blocks give many table decisions.
  const std::vector<Bytes> entries = {Crafted(11),        Text(120000, 12), {},           {0x41},
                                      Bytes(30000, 0x7A), Crafted(13),      Text(900, 14)};
  LzEncoder encoder(3);
  encoder.setBlockLimit(3000);
  Decoder decoder;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Bytes packed = Encode(encoder, entries[i], i > 0);
    decoder.check(packed, entries[i], i > 0, "entry " + std::to_string(i));
  }
  const zev::lz::LzWriterStats& s = encoder.stats();
  EXPECT_GT(s.tableSets, 0u);
  EXPECT_GT(s.deltaSets, 0u);
  EXPECT_LT(s.deltaSets, s.tableSets);  // fresh sets too
  EXPECT_GT(s.tableSwitches, 0u);
  EXPECT_GT(s.bitLenZeroRuns, 0u);
  for (int k = 0; k < 20; ++k) EXPECT_GT(s.lengthSymbols[k], 0u) << "bit-length symbol " << k;
  EXPECT_GT(s.literals, 0u);
  EXPECT_GT(s.repeatLast, 0u);
  for (int k = 0; k < 4; ++k) EXPECT_GT(s.recent[k], 0u) << "symbol " << 259 + k;
  for (int k = 0; k < 8; ++k) EXPECT_GT(s.shortSlots[k], 0u) << "symbol " << 263 + k;
  for (int k = 0; k < 28; ++k) EXPECT_GT(s.lengthSlots[k], 0u) << "symbol " << 271 + k;
  for (int k = 0; k < 28; ++k) EXPECT_GT(s.repLengthSlots[k], 0u) << "repeat length slot " << k;
  uint64_t plain = 0, raw = 0, low = 0;
  for (int k = 0; k < 60; ++k) (k < 4 ? plain : k <= 9 ? raw : low) += s.distSlots[k];
  EXPECT_GT(plain, 0u);  // slots 0..3: no extra bits
  EXPECT_GT(raw, 0u);    // slots 4..9: extra bits only
  EXPECT_GT(low, 0u);    // slots above 9: the low bits through their own code
  EXPECT_GT(s.lowExplicit, 0u);
  EXPECT_GT(s.lowRunStarts, 0u);
  EXPECT_GT(s.lowRepeated, 0u);
  EXPECT_GT(s.farBonus1, 0u);
  EXPECT_GT(s.farBonus2, 0u);
  EXPECT_GT(s.endKeep, 0u);
  EXPECT_GT(s.endNew, 0u);
}

// ---- code lengths ---------------------------------------------------------------------

TEST(LzEncoderTest, CodeLengthsAreCompleteAndLimited) {
  // Fibonacci counts give the deepest Huffman trees; the limit must hold and
  // the code space be exactly full, as the decoder requires.
  std::vector<uint32_t> fib = {1, 1};
  while (fib.size() < 40) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  struct Case {
    std::vector<uint32_t> counts;
    uint32_t limit;
  };
  const std::vector<Case> cases = {
      {fib, 15}, {fib, 7}, {std::vector<uint32_t>(299, 1), 15}, {{5, 0, 0, 3}, 15}, {{0, 9, 0}, 15},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> lengths(c.counts.size());
    zev::lz::BuildCodeLengths(c.counts.data(), c.counts.size(), c.limit, lengths.data());
    uint64_t kraft = 0;
    size_t used = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_EQ(lengths[i] == 0, c.counts[i] == 0);
      EXPECT_LE(lengths[i], c.limit);
      if (lengths[i] != 0) {
        kraft += uint64_t{1} << (c.limit - lengths[i]);
        ++used;
      }
    }
    if (used > 1) {
      EXPECT_EQ(kraft, uint64_t{1} << c.limit);
    } else {
      EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 1);
    }
  }
}

}  // namespace
