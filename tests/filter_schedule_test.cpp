// Filter records in the decoder's streams: definitions reused by index,
// stored lengths, chained filters, blocks that wrap the window, records in
// solid sequences, and the records a decoder must refuse.
//
// Streams are built by hand: LzStream (support/lz_stream.h) writes the LZ
// symbols and the record bits come from a writer in this file that follows
// the record layout field by field, sharing nothing with the engine's record
// reader. The expected output is computed by straight re-implementations of
// the two filters used (Delta, E8) from their definitions, the test oracles.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/crc32.h"
#include "platform/error_reporter.h"
#include "support/bit_writer.h"
#include "support/lz_stream.h"
#include "support/recording_frontend.h"
#include "tools/zev/filters/standard_programs.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

using namespace lztest;

namespace {

// ---- records, written field by field ------------------------------------------------

// A number in its shortest form: 4 bits, 8 bits, a negative byte, 16 or
// 32 bits, each after its tag.
void PutNumber(BitWriter& w, uint32_t v) {
  if (v < 16) {
    w.put(0, 2);
    w.put(v, 4);
  } else if (v < 256) {
    w.put(1, 2);
    w.put(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    w.put(1, 2);
    w.put(0, 4);
    w.put(v & 0xFF, 8);
  } else if (v <= 0xFFFF) {
    w.put(2, 2);
    w.put(v, 16);
  } else {
    w.put(3, 2);
    w.put(v >> 16, 16);
    w.put(v & 0xFFFF, 16);
  }
}

struct Record {
  std::optional<uint32_t> number;              // 0x80: definition index + 1, or 0 to start over
  uint32_t start = 0;                          // from the window position at the record
  bool plus258 = false;                        // 0x40
  std::optional<uint32_t> length;              // 0x20
  std::vector<std::pair<int, uint32_t>> regs;  // 0x10
  Bytes code;                                  // a new definition's code
  std::optional<uint32_t> codeSize;            // written instead of code.size()
  std::optional<Bytes> data;                   // 0x08
  bool defines = false;                        // the record brings code
  uint32_t cutBytes = 0;                       // bytes dropped from the record's end
};

// The record's first byte (without its length code) and bytes.
std::pair<uint8_t, Bytes> RecordBytes(const Record& r) {
  uint8_t first = 0;
  BitWriter w;
  if (r.number) {
    first |= 0x80;
    PutNumber(w, *r.number);
  }
  if (r.plus258) first |= 0x40;
  PutNumber(w, r.start);
  if (r.length) {
    first |= 0x20;
    PutNumber(w, *r.length);
  }
  if (!r.regs.empty()) {
    first |= 0x10;
    uint32_t mask = 0;
    for (auto& [reg, value] : r.regs) mask |= 1u << reg;
    w.put(mask, 7);
    for (int reg = 0; reg < 7; ++reg) {
      for (auto& [which, value] : r.regs) {
        if (which == reg) PutNumber(w, value);
      }
    }
  }
  if (r.defines) {
    PutNumber(w, r.codeSize ? *r.codeSize : static_cast<uint32_t>(r.code.size()));
    for (uint8_t b : r.code) w.put(b, 8);
  }
  if (r.data) {
    first |= 0x08;
    PutNumber(w, static_cast<uint32_t>(r.data->size()));
    for (uint8_t b : *r.data) w.put(b, 8);
  }
  Bytes bytes = w.bytes;
  bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), r.cutBytes));
  return {first, bytes};
}

// Main symbol 257, the first byte with the length code, the bytes.
void PutLzRecord(LzStream& s, const Record& r) {
  auto [first, bytes] = RecordBytes(r);
  const size_t n = bytes.size();
  s.symbol(257);
  if (n >= 1 && n <= 6) {
    s.bits(first | static_cast<uint32_t>(n - 1), 8);
  } else if (n >= 7 && n <= 262) {
    s.bits(first | 6u, 8);
    s.bits(static_cast<uint32_t>(n - 7), 8);
  } else {
    s.bits(first | 7u, 8);
    s.bits(static_cast<uint32_t>(n), 16);
  }
  for (uint8_t b : bytes) s.bits(b, 8);
}

Bytes Code(StandardFilter which) {
  const zev::filters::StandardProgramCode code = zev::filters::StandardProgramBytecode(which);
  EXPECT_NE(code.code, nullptr) << "no bytecode for standard program " << which;
  return Bytes(code.code, code.code + code.size);
}

// ---- the oracles ---------------------------------------------------------------------

// Delta: the block holds each channel's differences, channel after channel.
Bytes DeltaDecode(const Bytes& in, uint32_t channels) {
  Bytes out(in.size());
  size_t src = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    for (size_t d = ch; d < in.size(); d += channels) {
      prev = static_cast<uint8_t>(prev - in[src++]);
      out[d] = prev;
    }
  }
  return out;
}

// E8: call targets made absolute at file offset f turned back into relative.
Bytes E8Decode(Bytes b, uint32_t f) {
  const int64_t size = static_cast<int64_t>(b.size());
  for (int64_t pos = 0; pos < size - 4;) {
    uint8_t op = b[static_cast<size_t>(pos++)];
    if (op != 0xE8) continue;
    uint8_t* p = &b[static_cast<size_t>(pos)];
    int32_t a =
        static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    int32_t o = static_cast<int32_t>(pos + f);
    int32_t v = a;
    if (a < 0) {
      if (a + o >= 0) v = a + 0x1000000;
    } else if (a < 0x1000000) {
      v = a - o;
    }
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    pos += 4;
  }
  return b;
}

Bytes Pseudo(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1103515245 + 12345;
    x = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---- decoding ------------------------------------------------------------------------

struct Decoded {
  UnpackResult result;
  Bytes out;
};

class FilterScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder().Reset();
    ResetErrorReporter();
    BuildCrc32Table();
  }
  void TearDown() override { Recorder().Reset(); }

  // Decodes a sequence of entries through one Unpacker, the way a solid
  // archive is extracted; entry i is solid when solid[i] is set.
  static std::vector<Decoded> DecodeAll(const std::vector<Bytes>& packed,
                                        const std::vector<int64_t>& sizes,
                                        const std::vector<bool>& solid) {
    std::vector<Decoded> all;
    PackedDataIO io;
    Unpacker unpacker(io);
    unpacker.initWindow(nullptr);
    for (size_t i = 0; i < packed.size(); ++i) {
      Bytes out(static_cast<size_t>(sizes[i]));
      io.beginMemory(packed[i].data(), static_cast<int64_t>(packed[i].size()),
                     UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
      unpacker.setDestSize(sizes[i]);
      UnpackResult result = unpacker.decode(29, solid[i]);
      out.resize(std::min<size_t>(out.size(), static_cast<size_t>(io.unpackedSize())));
      all.push_back({result, out});
    }
    return all;
  }
  static Decoded Decode(const Bytes& packed, int64_t size) {
    return DecodeAll({packed}, {size}, {false})[0];
  }
};

void Literals(LzStream& s, const Bytes& bytes) {
  for (uint8_t b : bytes) s.literal(b);
}

// ---- behaviour -------------------------------------------------------------------------

TEST_F(FilterScheduleTest, DefinitionsAreReusedByIndexWithTheirStoredLengths) {
  // Delta with 2 channels defined once; the next block names no definition
  // (the last one used) and no length (the stored one); a second definition
  // (3 channels) comes between; then the first is named again by number.
  const Bytes head = Pseudo(37, 1), a = Pseudo(300, 2), b = Pseudo(300, 3), gap = Pseudo(11, 4),
              c = Pseudo(90, 5), d = Pseudo(300, 6), tail = Pseudo(5, 7);
  LzStream s;
  Literals(s, head);
  Record r1;
  r1.number = 0;
  r1.defines = true;
  r1.code = Code(kStandardDelta);
  r1.length = 300;
  r1.regs = {{0, 2}};
  PutLzRecord(s, r1);
  Literals(s, a);
  Record r2;  // same definition, same length, same channels
  r2.regs = {{0, 2}};
  PutLzRecord(s, r2);
  Literals(s, b);
  Literals(s, gap);
  Record r3;  // a second definition
  r3.number = 2;
  r3.defines = true;
  r3.code = Code(kStandardDelta);
  r3.length = 90;
  r3.regs = {{0, 3}};
  PutLzRecord(s, r3);
  Literals(s, c);
  Record r4;  // the first again, by number, its stored length
  r4.number = 1;
  r4.regs = {{0, 2}};
  PutLzRecord(s, r4);
  Literals(s, d);
  Literals(s, tail);
  s.endOfEntry();
  const Bytes want = Cat({head, DeltaDecode(a, 2), DeltaDecode(b, 2), gap, DeltaDecode(c, 3),
                          DeltaDecode(d, 2), tail});
  Decoded got = Decode(s.bytes(), static_cast<int64_t>(want.size()));
  EXPECT_EQ(got.result, UnpackResult::Ok);
  EXPECT_EQ(got.out, want);
}

TEST_F(FilterScheduleTest, E8SeesTheBlocksOffsetInTheEntry) {
  // The example of the E8 definition, at file offset 100: the operand 0x200
  // after the 0xE8 at block position 10 becomes 0x200 - (11 + 100).
  const Bytes head = Pseudo(100, 9);
  Bytes block(20, 0x90);
  block[10] = 0xE8;
  block[11] = 0x00;
  block[12] = 0x02;
  block[13] = 0x00;
  block[14] = 0x00;
  LzStream s;
  Literals(s, head);
  Record r;
  r.number = 0;
  r.defines = true;
  r.code = Code(kStandardE8);
  r.length = 20;
  PutLzRecord(s, r);
  Literals(s, block);
  s.endOfEntry();
  Bytes want = Cat({head, block});
  const uint32_t operand = 0x200 - (11 + 100);
  for (int i = 0; i < 4; ++i) want[100 + 11 + i] = static_cast<uint8_t>(operand >> (8 * i));
  EXPECT_EQ(want, Cat({head, E8Decode(block, 100)}));  // the oracle agrees
  Decoded got = Decode(s.bytes(), static_cast<int64_t>(want.size()));
  EXPECT_EQ(got.result, UnpackResult::Ok);
  EXPECT_EQ(got.out, want);
}

TEST_F(FilterScheduleTest, FiltersForTheSameBlockRunAsAChain) {
  // Two records for one block: the second runs on the first one's result.
  // A third one, 258 bytes further on (flag 0x40), filters a later block.
  const Bytes block = Pseudo(600, 11), later = Pseudo(258, 12), third = Pseudo(40, 13);
  LzStream s;
  Record first;
  first.number = 0;
  first.defines = true;
  first.code = Code(kStandardDelta);
  first.length = 600;
  first.regs = {{0, 4}};
  PutLzRecord(s, first);
  Record second;
  second.number = 2;
  second.defines = true;
  second.code = Code(kStandardDelta);
  second.length = 600;
  second.regs = {{0, 1}};
  PutLzRecord(s, second);
  Literals(s, block);
  Record far;
  far.number = 1;
  far.plus258 = true;
  far.length = 40;
  far.regs = {{0, 2}};
  PutLzRecord(s, far);
  Literals(s, later);
  Literals(s, third);
  s.endOfEntry();
  const Bytes want = Cat({DeltaDecode(DeltaDecode(block, 4), 1), later, DeltaDecode(third, 2)});
  Decoded got = Decode(s.bytes(), static_cast<int64_t>(want.size()));
  EXPECT_EQ(got.result, UnpackResult::Ok);
  EXPECT_EQ(got.out, want);
}

TEST_F(FilterScheduleTest, BlockAcrossTheWindowsEndIsFilteredWhole) {
  // 4 MB of history minus 100 bytes, then a 1000-byte block: it starts
  // before the window's end and finishes after the wrap.
  constexpr uint32_t kWindow = Unpacker::kWindowSize;
  LzStream s;
  Literals(s, Pseudo(300, 21));
  while (s.expected.size() + 258 <= kWindow - 100) s.match(258, 300);
  while (s.expected.size() < kWindow - 100) s.literal(0x55);
  const Bytes history = s.expected;
  const Bytes block = Pseudo(1000, 22);
  Record r;
  r.number = 0;
  r.defines = true;
  r.code = Code(kStandardDelta);
  r.length = 1000;
  r.regs = {{0, 3}};
  PutLzRecord(s, r);
  Literals(s, block);
  Literals(s, Pseudo(10, 23));
  s.endOfEntry();
  const Bytes want = Cat({history, DeltaDecode(block, 3), Pseudo(10, 23)});
  Decoded got = Decode(s.bytes(), static_cast<int64_t>(want.size()));
  EXPECT_EQ(got.result, UnpackResult::Ok);
  ASSERT_EQ(got.out.size(), want.size());
  EXPECT_TRUE(got.out == want);
}

TEST_F(FilterScheduleTest, SolidEntriesKeepDefinitionsAndAFreshEntryForgetsThem) {
  // Entry 1 defines Delta; solid entry 2 names it by number; entry 3, not
  // solid, names it again and is refused (no definition 1 there), having
  // written what came before the record.
  LzStream s;
  const Bytes a = Pseudo(64, 31), b = Pseudo(64, 32), c = Pseudo(8, 33);
  Record define;
  define.number = 0;
  define.defines = true;
  define.code = Code(kStandardDelta);
  define.length = 64;
  define.regs = {{0, 2}};
  PutLzRecord(s, define);
  Literals(s, a);
  s.endOfEntry();
  const Bytes entry1 = s.nextEntry();
  Record reuse;
  reuse.number = 1;
  reuse.regs = {{0, 2}};
  PutLzRecord(s, reuse);
  Literals(s, b);
  s.endOfEntry();
  const Bytes entry2 = s.nextEntry();
  LzStream fresh;
  Literals(fresh, c);
  PutLzRecord(fresh, reuse);
  Literals(fresh, b);
  fresh.endOfEntry();
  const Bytes entry3 = fresh.bytes();

  auto got = DecodeAll({entry1, entry2, entry3}, {64, 64, 72}, {false, true, false});
  EXPECT_EQ(got[0].result, UnpackResult::Ok);
  EXPECT_EQ(got[0].out, DeltaDecode(a, 2));
  EXPECT_EQ(got[1].result, UnpackResult::Ok);
  EXPECT_EQ(got[1].out, DeltaDecode(b, 2));
  EXPECT_EQ(got[2].result, UnpackResult::BadData);
  EXPECT_EQ(got[2].out, c);
}

TEST_F(FilterScheduleTest, BrokenRecordsEndTheEntryAfterWhatCameBefore) {
  // Each record is refused: the entry ends with BadData, the bytes before
  // the record are written, and nothing after it.
  auto defining = [] {
    Record r;
    r.number = 0;
    r.defines = true;
    r.code = Code(kStandardDelta);
    r.length = 16;
    return r;
  };
  struct Case {
    const char* what;
    Record record;
  };
  std::vector<Case> cases;
  {
    Record r;
    r.number = 2;  // index 1 with no definitions at all
    r.length = 16;
    cases.push_back({"an index beyond the definitions", r});
  }
  {
    Record r = defining();
    r.codeSize = 0;
    r.code.clear();
    cases.push_back({"a code size of 0", r});
  }
  {
    Record r = defining();
    r.codeSize = 0x10000;
    cases.push_back({"a code size of 0x10000", r});
  }
  {
    Record r = defining();
    r.codeSize = static_cast<uint32_t>(r.code.size()) + 40;
    cases.push_back({"code running past the record", r});
  }
  {
    Record r = defining();
    r.data = Bytes(20, 7);
    r.cutBytes = 5;
    cases.push_back({"user data running past the record", r});
  }
  {
    Record r = defining();
    r.cutBytes = static_cast<uint32_t>(RecordBytes(r).second.size()) - 1;
    cases.push_back({"a record cut inside its first number", r});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LzStream s;
    const Bytes before = Pseudo(33, 41);
    Literals(s, before);
    PutLzRecord(s, c.record);
    Literals(s, Pseudo(16, 42));
    s.endOfEntry();
    Decoded got = Decode(s.bytes(), 49);
    EXPECT_EQ(got.result, UnpackResult::BadData);
    EXPECT_EQ(got.out, before);
  }
}

TEST_F(FilterScheduleTest, UserDataAndRecordLengthForms) {
  // Records of every length form (1..6 in the first byte, one more byte,
  // two more bytes): user data of 0, 200 and 1000 bytes sizes them. The
  // data lands in the global area and does not change Delta's result.
  for (size_t dataSize : {0u, 200u, 1000u}) {
    SCOPED_TRACE(dataSize);
    const Bytes block = Pseudo(128, 51);
    LzStream s;
    Record r;
    r.number = 0;
    r.defines = true;
    r.code = Code(kStandardDelta);
    r.length = 128;
    r.regs = {{0, 2}};
    if (dataSize > 0) r.data = Pseudo(dataSize, 52);
    PutLzRecord(s, r);
    Literals(s, block);
    s.endOfEntry();
    Decoded got = Decode(s.bytes(), 128);
    EXPECT_EQ(got.result, UnpackResult::Ok);
    EXPECT_EQ(got.out, DeltaDecode(block, 2));
  }
}

TEST_F(FilterScheduleTest, FilteredOutputStopsAtTheEntrysSize) {
  // The entry claims fewer bytes than its filtered block makes: no more
  // than its size reaches the output.
  const Bytes block = Pseudo(200, 61);
  LzStream s;
  Record r;
  r.number = 0;
  r.defines = true;
  r.code = Code(kStandardDelta);
  r.length = 200;
  r.regs = {{0, 1}};
  PutLzRecord(s, r);
  Literals(s, block);
  s.endOfEntry();
  Decoded got = Decode(s.bytes(), 150);
  const Bytes whole = DeltaDecode(block, 1);
  EXPECT_EQ(got.out, Bytes(whole.begin(), whole.begin() + 150));
}

TEST_F(FilterScheduleTest, ABlockTooLongForTheWindowEndsTheEntry) {
  // A block longer than the window can never be complete: the bytes before
  // it go out, and the entry ends instead of overwriting the waiting block.
  const Bytes before = Pseudo(1000, 71);
  LzStream s;
  Literals(s, before);
  Record r;
  r.number = 0;
  r.defines = true;
  r.code = Code(kStandardDelta);
  r.length = Unpacker::kWindowSize;
  r.regs = {{0, 1}};
  PutLzRecord(s, r);
  s.literal(1);
  while (s.expected.size() < before.size() + Unpacker::kWindowSize + 1000) s.match(258, 1);
  s.endOfEntry();
  Decoded got = Decode(s.bytes(), static_cast<int64_t>(s.expected.size()));
  EXPECT_EQ(got.result, UnpackResult::BadData);
  EXPECT_EQ(got.out, before);
}

}  // namespace
