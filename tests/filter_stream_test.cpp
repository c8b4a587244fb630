// Filtered blocks in the packer's stream (tools/zev/mixed with a filter
// plan), decoded by the engine's Unpacker: every standard filter in LZ and in
// PPM stretches, records in whichever coder writes a block's first byte,
// definitions reused across blocks and solid entries, and a program the
// decoder does not recognise, which its interpreter runs.
//
// The decoder is the judge: the output must be the file, byte for byte and
// not one byte more. Each fixture is checked to be changed by its filter, so
// a stream that dropped its records would decode to the wrong bytes; the
// encoder's counters say which coder carried the records.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tools/zev/filters/filter_plan.h"
#include "tools/zev/filters/standard_programs.h"
#include "tools/zev/mixed/stream_encoder.h"
#include "unpack/filter_vm.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zev::BlockCoder;
using zev::Segment;
using zev::filters::FilterBlock;
using zev::filters::FilterKind;

// ---- fixtures ----------------------------------------------------------------------

Bytes Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"The ",   "archive ", "Model ", "and ",     "of ",
                                       "a ",     "Window ",  "entry ", "blocks ",  "text ",
                                       "which ", "Decoder ", "in ",    "stream.\n"};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = kWords[random() % 14];
    out.insert(out.end(), w, w + strlen(w));
  }
  out.resize(size);
  return out;
}

// Code-like bytes: calls and jumps whose targets are near, between noise.
Bytes X86(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    if (random() % 3 == 0) {
      out.push_back(random() % 2 ? 0xE8 : 0xE9);
      const int32_t rel = static_cast<int32_t>(random() % 4000) - 2000;
      for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(rel) >> (8 * k)));
    } else {
      out.push_back(static_cast<uint8_t>(random() % 64));
    }
  }
  out.resize(size);
  return out;
}

Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Smooth interleaved channels (a table of records, a picture, PCM samples).
Bytes Smooth(size_t size, uint32_t channels, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    const double t = static_cast<double>(i / channels);
    out[i] =
        static_cast<uint8_t>(120 + 100 * std::sin(t / (17.0 + 5 * (i % channels))) + random() % 3);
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

  // The entry's output, or an empty vector unless it ended cleanly with
  // exactly `size` bytes.
  Bytes decode(const Bytes& packed, size_t size, bool solid) {
    Bytes out(size + 64);  // room for bytes too many, which must not come
    io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()),
                   UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
    unpacker.setDestSize(static_cast<int64_t>(size));
    const UnpackResult r = unpacker.decode(29, solid);
    if (r != UnpackResult::Ok || io.unpackedSize() != size) return {};
    out.resize(size);
    return out;
  }
};

zev::PpmSettings Ppm() { return zev::PpmSettings{6, 4, 0, 0}; }

// The block's coded bytes differ from the file's: without its record the
// decoder would give the wrong bytes back.
void ExpectFilterChanges(const Bytes& file, const FilterBlock& block) {
  Bytes coded;
  ASSERT_TRUE(zev::filters::EncodeBlock(file, block, coded));
  const Bytes raw(file.begin() + static_cast<std::ptrdiff_t>(block.offset),
                  file.begin() + static_cast<std::ptrdiff_t>(block.offset + block.length));
  EXPECT_NE(coded, raw) << FilterKindName(block.kind);
}

// ---- every standard filter, in both coders -----------------------------------------

struct FilterCase {
  FilterKind kind;
  Bytes (*make)(size_t size, uint32_t seed);
  uint32_t channels, stride, redPos;
};

Bytes MakeX86(size_t size, uint32_t seed) { return X86(size, seed); }
Bytes MakeNoise(size_t size, uint32_t seed) { return Noise(size, seed); }
Bytes MakeRgb(size_t size, uint32_t seed) { return Smooth(size, 3, seed); }
Bytes MakeStereo(size_t size, uint32_t seed) { return Smooth(size, 4, seed); }
Bytes MakeText(size_t size, uint32_t seed) { return Text(size, seed); }

const FilterCase kFilterCases[] = {
    {FilterKind::kE8, MakeX86, 0, 0, 0},        {FilterKind::kE8E9, MakeX86, 0, 0, 0},
    {FilterKind::kItanium, MakeNoise, 0, 0, 0}, {FilterKind::kDelta, MakeRgb, 3, 0, 0},
    {FilterKind::kRgb, MakeRgb, 0, 3 * 40, 1},  {FilterKind::kAudio, MakeStereo, 4, 0, 0},
    {FilterKind::kUpcase, MakeText, 0, 0, 0},
};

// Text, two blocks of the kind's data (the second reusing the definition,
// with a different length), text between and after them.
TEST(FilterStream, EveryStandardFilterRoundTripsInBothCoders) {
  for (const FilterCase& c : kFilterCases) {
    for (const BlockCoder coder : {BlockCoder::kLz, BlockCoder::kPpm}) {
      SCOPED_TRACE(std::string(FilterKindName(c.kind)) +
                   (coder == BlockCoder::kLz ? " in LZ" : " in PPM"));
      const Bytes a = c.make(4800, 1), b = c.make(3600, 2);
      const Bytes file = Concat({Text(1000, 3), a, Text(700, 4), b, Text(300, 5)});
      std::vector<FilterBlock> plan(2);
      plan[0] = {1000, 4800, c.kind, c.channels, c.stride, c.redPos};
      plan[1] = {1000 + 4800 + 700, 3600, c.kind, c.channels, c.stride, c.redPos};
      for (const FilterBlock& block : plan) ExpectFilterChanges(file, block);

      zev::StreamEncoder encoder(3, Ppm());
      Bytes packed;
      ASSERT_TRUE(encoder.encodeEntry(file.data(), file.size(), {{coder, file.size()}}, false,
                                      packed, {}, plan));
      EXPECT_EQ(encoder.stats().filterRecords, 2u);
      EXPECT_EQ(coder == BlockCoder::kLz ? encoder.stats().filterRecordsLz
                                         : encoder.stats().filterRecordsPpm,
                2u);
      EXPECT_EQ(encoder.stats().filterDefinitions, 1u);
      if (coder == BlockCoder::kLz) {
        EXPECT_EQ(encoder.lzStats().filterRecords, 2u);
      }
      Decoder d;
      EXPECT_EQ(d.decode(packed, file.size(), false), file);
    }
  }
}

// ---- where records go --------------------------------------------------------------

// Stretch bounds before, at and inside blocks (inside an Upcase block, whose
// coded length differs, the bound moves to the block's end), blocks back to
// back, one at the entry's start and one at its end, and LZ blocks of a few
// tokens so that 257 lands in blocks with their own tables.
TEST(FilterStream, RecordsGoWithTheCoderOfTheBlocksFirstByte) {
  const Bytes file = Concat(
      {X86(3000, 1), Text(2000, 2), X86(2500, 3), Smooth(3000, 3, 4), Text(1500, 5), X86(1200, 6)});
  const std::vector<FilterBlock> plan = {
      {0, 3000, FilterKind::kE8E9},     {3000, 2000, FilterKind::kUpcase},
      {5000, 2500, FilterKind::kE8},    {7500, 3000, FilterKind::kDelta, 3},
      {12000, 1200, FilterKind::kE8E9},
  };
  struct Cut {
    const char* name;
    std::vector<Segment> segments;
  };
  const std::vector<Cut> cuts = {
      {"LZ then PPM at a block start",
       {{BlockCoder::kLz, 3000}, {BlockCoder::kPpm, file.size() - 3000}}},
      {"PPM then LZ inside the Upcase block",
       {{BlockCoder::kPpm, 4000}, {BlockCoder::kLz, file.size() - 4000}}},
      {"alternating inside blocks",
       {{BlockCoder::kLz, 1500},
        {BlockCoder::kPpm, 4200},
        {BlockCoder::kLz, 2800},
        {BlockCoder::kPpm, 3500},
        {BlockCoder::kLz, file.size() - 12000}}},
  };
  for (const Cut& cut : cuts) {
    for (const size_t lzBlock : {size_t{0}, size_t{40}}) {
      SCOPED_TRACE(std::string(cut.name) + (lzBlock ? ", small LZ blocks" : ""));
      zev::StreamEncoder encoder(4, Ppm());
      if (lzBlock) encoder.setLzBlockLimit(lzBlock);
      Bytes packed;
      ASSERT_TRUE(
          encoder.encodeEntry(file.data(), file.size(), cut.segments, false, packed, {}, plan));
      EXPECT_EQ(encoder.stats().filterRecords, plan.size());
      EXPECT_GT(encoder.stats().filterRecordsLz, 0u);
      EXPECT_GT(encoder.stats().filterRecordsPpm, 0u);
      EXPECT_EQ(encoder.stats().filterDefinitions, 4u);
      Decoder d;
      EXPECT_EQ(d.decode(packed, file.size(), false), file);
    }
  }
}

// A solid chain keeps the definitions: later entries name them by index and
// bring no code; a non-solid entry starts the list again. A solid entry
// decoded alone has no definitions to name, and must not pass.
TEST(FilterStream, DefinitionsCarryAcrossSolidEntriesOnly) {
  zev::StreamEncoder encoder(3, Ppm());
  Decoder d;
  std::vector<Bytes> packed;
  struct Step {
    bool solid;
    BlockCoder coder;
    uint64_t definitionsAfter;
  };
  const Step steps[] = {{false, BlockCoder::kLz, 2},
                        {true, BlockCoder::kPpm, 2},
                        {true, BlockCoder::kLz, 2},
                        {false, BlockCoder::kLz, 4}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const Bytes file = Concat({X86(2000, 10 + i), Text(500, 20 + i), Smooth(1800, 2, 30 + i)});
    const std::vector<FilterBlock> plan = {{0, 2000, FilterKind::kE8E9},
                                           {2500, 1800, FilterKind::kDelta, 2}};
    Bytes out;
    ASSERT_TRUE(encoder.encodeEntry(file.data(), file.size(), {{steps[i].coder, file.size()}},
                                    steps[i].solid, out, {}, plan));
    EXPECT_EQ(encoder.stats().filterDefinitions, steps[i].definitionsAfter);
    EXPECT_EQ(d.decode(out, file.size(), steps[i].solid), file);
    packed.push_back(out);
  }
  EXPECT_EQ(encoder.stats().filterRecords, 8u);
  Decoder alone;
  EXPECT_TRUE(alone.decode(packed[2], 4300, false).empty());
}

// ---- a program the decoder interprets ----------------------------------------------

// E8's program with one bit of its static data changed (the bytes that fit
// its CRC; the program never reads them) and the check byte made good: its
// CRC no longer names a standard program, so the decoder prepares and
// interprets it, and must give the same bytes.
TEST(FilterStream, UnrecognisedProgramRunsInTheInterpreter) {
  const zev::filters::StandardProgramCode e8 = zev::filters::StandardProgramBytecode(1);
  ASSERT_TRUE(e8.interpretable);
  Bytes custom(e8.code, e8.code + e8.size);
  custom[3] ^= 0x10;  // inside the static data: byte 1 holds its flag and size
  custom[0] = 0;
  for (size_t i = 1; i < custom.size(); ++i) custom[0] ^= custom[i];

  FilterVM vm;
  vm.initMemory();
  FilterProgram standard, interpreted;
  ASSERT_TRUE(vm.prepareProgram(e8.code, e8.size, standard));
  ASSERT_TRUE(vm.prepareProgram(custom.data(), static_cast<uint32_t>(custom.size()), interpreted));
  ASSERT_GT(standard.commandCount, 0u);
  EXPECT_EQ(standard.commands[0].opcode, static_cast<uint32_t>(kFilterStandard));
  ASSERT_GT(interpreted.commandCount, 1u);
  EXPECT_NE(interpreted.commands[0].opcode, static_cast<uint32_t>(kFilterStandard));

  const Bytes file = Concat({Text(700, 1), X86(5000, 2), Text(300, 3), X86(4000, 4)});
  const std::vector<FilterBlock> plan = {{700, 5000, FilterKind::kE8},
                                         {6000, 4000, FilterKind::kE8}};
  for (const FilterBlock& block : plan) ExpectFilterChanges(file, block);
  for (const BlockCoder coder : {BlockCoder::kLz, BlockCoder::kPpm}) {
    zev::StreamEncoder encoder(3, Ppm());
    encoder.setFilterProgramForTests(FilterKind::kE8, custom);
    Bytes packed;
    ASSERT_TRUE(encoder.encodeEntry(file.data(), file.size(), {{coder, file.size()}}, false, packed,
                                    {}, plan));
    EXPECT_EQ(encoder.stats().filterRecords, 2u);
    Decoder d;
    EXPECT_EQ(d.decode(packed, file.size(), false), file);
  }
}

}  // namespace
