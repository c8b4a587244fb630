// Streams that switch between LZ and PPM blocks (tools/zev/mixed), decoded
// by the engine's Unpacker: entries cut into stretches of both kinds, solid
// chains whose entries alternate between the kinds, the PPM blocks' matches
// and runs at the edges of what they can code, and the -m5 rule that picks
// the block coder per stretch.
//
// The decoder is the judge throughout: every stream goes through the
// Unpacker and must give back exactly its input. The encoder's statistics
// say which forms a stream was made of, so a case cannot pass by quietly
// falling back to one block kind; where the decoder can show the same (a
// PPM model was started, so a PPM header was read), it is checked there too.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "tools/zev/mixed/segment_choice.h"
#include "tools/zev/mixed/stream_encoder.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zev::BlockCoder;
using zev::Segment;

constexpr size_t kChunk = zev::kSegmentChunk;
constexpr uint32_t kWindow = 4194304;

// English-like text: words, punctuation, line ends.
Bytes Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the ",      "archive ", "model ",   "and ",    "of ",
                                       "a ",        "window ",  "entry ",   "blocks ", "text ",
                                       "binary, ",  "which ",   "decoder ", "in ",     "is ",
                                       "stream.\n", "solid ",   "PPM ",     "LZ ",     "tables "};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = kWords[random() % 20];
    out.insert(out.end(), w, w + strlen(w));
  }
  out.resize(size);
  return out;
}

// Noise with a little structure (LZ finds some short repeats, PPM little).
Bytes Binary(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    out[i] = i >= 64 && random() % 4 == 0 ? out[i - 64] : static_cast<uint8_t>(random());
  }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One Unpacker over a chain of entries, as the extraction driver keeps it.
struct Decoder {
  PackedDataIO io;
  Unpacker unpacker{io};
  Decoder() { unpacker.initWindow(nullptr); }

  Bytes decode(const Bytes& packed, size_t size, bool solid, UnpackResult* result = nullptr) {
    Bytes out(size + 1);  // room for one byte too many, which must not come
    io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()),
                   UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
    unpacker.setDestSize(static_cast<int64_t>(size));
    UnpackResult r = unpacker.decode(29, solid);
    if (result != nullptr) *result = r;
    out.resize(static_cast<size_t>(io.unpackedSize() < size ? io.unpackedSize() : size));
    return out;
  }
};

zev::PpmSettings Ppm(int order = 6, int memoryMb = 4, uint32_t matchMin = 0, uint32_t runMin = 0) {
  return zev::PpmSettings{order, memoryMb, matchMin, runMin};
}

// ---- entries cut into stretches of both kinds --------------------------------------

TEST(MixedStream, EntriesOfBothBlockKindsRoundTrip) {
  const Bytes textA = Text(40000, 1), bin = Binary(30000, 2), textB = Text(25000, 3);
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    uint64_t lzStretches, ppmBlocks;
  };
  const size_t a = textA.size(), b = bin.size(), c = textB.size();
  const Case cases[] = {
      {"text PPM, binary LZ, text PPM",
       {{BlockCoder::kPpm, a}, {BlockCoder::kLz, b}, {BlockCoder::kPpm, c}},
       1,
       2},
      {"LZ, PPM, LZ", {{BlockCoder::kLz, a}, {BlockCoder::kPpm, b}, {BlockCoder::kLz, c}}, 2, 1},
      {"PPM only", {{BlockCoder::kPpm, a + b + c}}, 0, 1},
      {"LZ only", {{BlockCoder::kLz, a + b + c}}, 1, 0},
      // Empty stretches are skipped; two PPM stretches in a row are one block.
      {"empty and adjacent stretches",
       {{BlockCoder::kLz, 0},
        {BlockCoder::kPpm, a / 2},
        {BlockCoder::kPpm, a - a / 2},
        {BlockCoder::kLz, b},
        {BlockCoder::kPpm, 0},
        {BlockCoder::kLz, c}},
       1,
       1},
  };
  const Bytes input = Concat({textA, bin, textB});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    zev::StreamEncoder encoder(3, Ppm());
    encoder.setLzBlockLimit(4000);  // several table decisions inside an LZ stretch
    Bytes packed;
    ASSERT_TRUE(encoder.encodeEntry(input.data(), input.size(), k.segments, false, packed));
    EXPECT_EQ(encoder.stats().lzStretches, k.lzStretches);
    EXPECT_EQ(encoder.stats().ppmBlocks, k.ppmBlocks);
    EXPECT_EQ(encoder.stats().ppmModelStarts, k.ppmBlocks > 0 ? 1u : 0u);

    Decoder d;
    UnpackResult result;
    const Bytes out = d.decode(packed, input.size(), false, &result);
    EXPECT_EQ(result, UnpackResult::Ok);
    EXPECT_TRUE(out == input);
    // The decoder read a PPM header exactly when the stream has PPM blocks.
    EXPECT_EQ(d.unpacker.ppmModel().restarts, k.ppmBlocks > 0 ? 1u : 0u);
  }
}

// An LZ stretch after PPM reaches back into what the PPM block wrote, and the
// recent distances from before the PPM block still code the stretch after it.
TEST(MixedStream, LzMatchesReachIntoBytesPpmWrote) {
  const Bytes phrase = Binary(3000, 7);
  const Bytes text = Text(20000, 8);
  const Bytes input = Concat({phrase, text, phrase, phrase});
  zev::StreamEncoder encoder(5, Ppm());
  Bytes packed;
  const std::vector<Segment> segments = {{BlockCoder::kPpm, phrase.size() + text.size()},
                                         {BlockCoder::kLz, 2 * phrase.size()}};
  ASSERT_TRUE(encoder.encodeEntry(input.data(), input.size(), segments, false, packed));
  // The LZ stretch is two copies of bytes PPM coded: a few matches, hardly
  // any literals, and far smaller than the noise itself.
  EXPECT_LT(encoder.lzStats().literals, 100u);
  Decoder d;
  EXPECT_TRUE(d.decode(packed, input.size(), false) == input);
}

// ---- solid chains ---------------------------------------------------------------

TEST(MixedStream, SolidEntriesAlternateBetweenBlockKinds) {
  struct Entry {
    const char* name;
    Bytes data;
    std::vector<Segment> segments;
  };
  const Bytes t1 = Text(30000, 11), b1 = Binary(20000, 12), t2 = Text(15000, 13);
  const Bytes repeat = Concat({Bytes(t1.begin(), t1.begin() + 5000), Binary(4000, 14)});
  std::vector<Entry> chain = {
      {"LZ only", b1, {{BlockCoder::kLz, b1.size()}}},
      // Starts with PPM right after an LZ entry that kept its tables: the
      // decoder reads no table set at the start, so the stream opens with
      // the end-of-block symbol that announces the PPM header.
      {"PPM only", t2, {{BlockCoder::kPpm, t2.size()}}},
      {"mixed",
       Concat({b1, t2, b1}),
       {{BlockCoder::kLz, b1.size()}, {BlockCoder::kPpm, t2.size()}, {BlockCoder::kLz, b1.size()}}},
      {"PPM only, the model goes on", t1, {{BlockCoder::kPpm, t1.size()}}},
      {"LZ after PPM", b1, {{BlockCoder::kLz, b1.size()}}},
      {"mixed, matches into earlier entries",
       repeat,
       {{BlockCoder::kPpm, 5000}, {BlockCoder::kLz, 4000}}},
      {"empty", {}, {}},
      {"PPM after an empty entry", t2, {{BlockCoder::kPpm, t2.size()}}},
  };
  zev::StreamEncoder encoder(4, Ppm(8, 2, 32, 16));
  Decoder d;
  uint64_t switchesBefore = 0;
  for (size_t e = 0; e < chain.size(); ++e) {
    SCOPED_TRACE(chain[e].name);
    Bytes packed;
    ASSERT_TRUE(encoder.encodeEntry(chain[e].data.data(), chain[e].data.size(), chain[e].segments,
                                    e > 0, packed));
    if (e == 1) {
      EXPECT_EQ(encoder.lzStats().blockSwitches, switchesBefore + 1);
    }
    switchesBefore = encoder.lzStats().blockSwitches;
    UnpackResult result;
    const Bytes out = d.decode(packed, chain[e].data.size(), e > 0, &result);
    EXPECT_EQ(result, UnpackResult::Ok);
    ASSERT_TRUE(out == chain[e].data);
  }
  // One model for the whole chain, on both sides.
  EXPECT_EQ(encoder.stats().ppmModelStarts, 1u);
  EXPECT_EQ(d.unpacker.ppmModel().restarts, encoder.ppmModel().restarts);
  EXPECT_GT(encoder.stats().ppmMatches, 0u) << "the repeated text reaches into entry 1";

  // The chain's later entries are no entries of their own: the mixed one
  // decoded alone fails, since its PPM block continues a model.
  zev::StreamEncoder fresh(4, Ppm(8, 2));
  Bytes first, second;
  ASSERT_TRUE(
      fresh.encodeEntry(t2.data(), t2.size(), {{BlockCoder::kPpm, t2.size()}}, false, first));
  ASSERT_TRUE(
      fresh.encodeEntry(t1.data(), t1.size(), {{BlockCoder::kPpm, t1.size()}}, true, second));
  Decoder alone;
  UnpackResult result;
  alone.decode(second, t1.size(), false, &result);
  EXPECT_NE(result, UnpackResult::Ok);
}

// ---- PPM matches and runs at their edges --------------------------------------------

TEST(MixedStream, PpmMatchesAndRunsAtTheirLimits) {
  auto repeatAt = [](Bytes head, size_t distance, size_t length) {
    // head, then `length` bytes copied from `distance` back, then a byte that
    // breaks the repeat.
    for (size_t i = 0; i < length; ++i) head.push_back(head[head.size() - distance]);
    head.push_back(static_cast<uint8_t>(head[head.size() - distance] ^ 0x55));
    return head;
  };
  const Bytes noise = Binary(2000, 21);
  struct Case {
    const char* name;
    Bytes input;
    uint32_t matchMin, runMin;
    uint64_t matches, matchBytes, runs, runBytes;
  };
  const Case cases[] = {
      {"distance 2", repeatAt({'x', 'y'}, 2, 100), 32, 0, 1, 100, 0, 0},
      {"length 32", repeatAt(noise, 1500, 32), 32, 0, 1, 32, 0, 0},
      {"length 31 is no match", repeatAt(noise, 1500, 31), 32, 0, 0, 0, 0, 0},
      {"length 287, then more", repeatAt(noise, 1900, 287 + 40), 32, 0, 2, 287 + 40, 0, 0},
      {"run of 4", repeatAt({'a', 'b'}, 1, 4), 0, 4, 0, 0, 1, 4},
      {"run of 259 and the rest", repeatAt({'a', 'b'}, 1, 259 + 10), 0, 4, 0, 0, 2, 259 + 10},
      {"run of 3 is no run", repeatAt({'a', 'b'}, 1, 3), 0, 4, 0, 0, 0, 0},
      {"the thresholds hold", repeatAt(noise, 1500, 60), 64, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zev::StreamEncoder encoder(3, Ppm(4, 1, c.matchMin, c.runMin));
    Bytes packed;
    ASSERT_TRUE(encoder.encodeEntry(c.input.data(), c.input.size(),
                                    {{BlockCoder::kPpm, c.input.size()}}, false, packed));
    EXPECT_EQ(encoder.stats().ppmMatches, c.matches);
    EXPECT_EQ(encoder.stats().ppmMatchBytes, c.matchBytes);
    EXPECT_EQ(encoder.stats().ppmRuns, c.runs);
    EXPECT_EQ(encoder.stats().ppmRunBytes, c.runBytes);
    Decoder d;
    EXPECT_TRUE(d.decode(packed, c.input.size(), false) == c.input);
  }
}

// The farthest a PPM match reaches is the decoder's whole window, here into
// bytes an LZ block wrote 4 MB earlier; one byte farther is out of reach.
TEST(MixedStream, PpmMatchReachesTheWholeWindowIntoLzBytes) {
  for (const uint32_t distance : {kWindow, kWindow + 1}) {
    SCOPED_TRACE(distance);
    // Noise the match copies, then zeros (quick to code) up to the distance.
    Bytes head = Binary(287, 31);
    head.resize(distance, 0);
    Bytes input = head;
    // 287 bytes from `distance` back, in the PPM stretch.
    input.insert(input.end(), head.begin(), head.begin() + 287);
    zev::StreamEncoder encoder(1, Ppm(4, 1, 287, 0));
    Bytes packed;
    ASSERT_TRUE(encoder.encodeEntry(input.data(), input.size(),
                                    {{BlockCoder::kLz, head.size()}, {BlockCoder::kPpm, 287}},
                                    false, packed));
    EXPECT_EQ(encoder.stats().ppmMatches, distance == kWindow ? 1u : 0u);
    Decoder d;
    UnpackResult result;
    const Bytes out = d.decode(packed, input.size(), false, &result);
    EXPECT_EQ(result, UnpackResult::Ok);
    EXPECT_TRUE(out == input);
  }
}

// ---- the -m5 rule ------------------------------------------------------------------

TEST(SegmentChoice, TextGoesToPpmAndTheRestToLz) {
  const Bytes text = Text(3 * kChunk, 41), bin = Binary(3 * kChunk, 42);
  Bytes utf8;
  while (utf8.size() < 2 * kChunk) {
    const char* s = "Grüße aus Köln, こんにちは, здравствуйте\n";
    utf8.insert(utf8.end(), s, s + strlen(s));
  }
  const Bytes zeros(kChunk, 0);
  const Bytes oneBinaryChunk = Concat({text, Binary(kChunk, 43), text});
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Segment> expected;
  };
  const Case cases[] = {
      {"text", text, {{BlockCoder::kPpm, text.size()}}},
      {"UTF-8 text", utf8, {{BlockCoder::kPpm, utf8.size()}}},
      {"binary", bin, {{BlockCoder::kLz, bin.size()}}},
      {"text, binary, text",
       Concat({text, bin, text}),
       {{BlockCoder::kPpm, text.size()},
        {BlockCoder::kLz, bin.size()},
        {BlockCoder::kPpm, text.size()}}},
      {"a lone binary chunk stays inside the text",
       oneBinaryChunk,
       {{BlockCoder::kPpm, oneBinaryChunk.size()}}},
      {"padding takes the kind before it",
       Concat({bin, zeros, text}),
       {{BlockCoder::kLz, bin.size() + zeros.size()}, {BlockCoder::kPpm, text.size()}}},
      {"a short text file", Text(100, 44), {{BlockCoder::kPpm, 100}}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Segment> got = zev::ChooseSegments(c.input.data(), c.input.size());
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].coder, c.expected[i].coder) << i;
      EXPECT_EQ(got[i].size, c.expected[i].size) << i;
    }
  }
}

}  // namespace
