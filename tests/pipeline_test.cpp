// The packed data pipeline (PackedDataIO) and the multi-volume switch.
//
// Archives and volume sets are laid out byte by byte with the test-side block
// builder and written to a temporary folder; the engine's ArchiveReader then
// walks them for real, so every read, switch and prompt goes through the
// same code as an extraction. The pipeline is driven only through what the
// driver and a decoder use (beginEntry or beginMemory, readPacked,
// writeUnpacked, unstore) and judged by what comes out: the bytes, the CRC,
// the counts, the reader's position, the progress and the messages.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "archive/volumes.h"
#include "crypt/key_setup.h"
#include "platform/disk_file.h"
#include "platform/error_reporter.h"
#include "platform/services.h"
#include "platform/text.h"
#include "support/aes_encrypt.h"
#include "support/archive_builder.h"
#include "support/recording_frontend.h"
#include "support/temp_folder.h"
#include "unpack/packed_data_io.h"

namespace {

using zevtest::Bytes;

constexpr uint16_t kVolumeFlag = 0x0001;
constexpr uint16_t kNewNumberingFlag = 0x0010;

const char kPartCrcFailed[] = "Packed data CRC failed in data.bin";
const char kVolumeAbsent[] = "The required volume is absent";

uint32_t Crc(const Bytes& bytes) { return ~zevtest::BitwiseCrc32(bytes.data(), bytes.size()); }
uint32_t Crc(const uint8_t* p, size_t n) { return ~zevtest::BitwiseCrc32(p, n); }

Bytes Pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

void WriteBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream out(std::filesystem::path(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string FileText(const std::string& name) { return ReadWholeFile(std::filesystem::path(name)); }
std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One archive file: signature, main block, one file block with its packed
// data, end block.
Bytes SingleEntryImage(uint16_t mainFlags, zevtest::FileFields fields, uint16_t fileFlags,
                       const Bytes& packed, uint16_t endFlags = 0) {
  fields.packSize = static_cast<uint32_t>(packed.size());
  if (fields.name.empty()) fields.name = zevtest::FromText("data.bin");
  zevtest::ArchiveImage image;
  image.Sig()
      .Block(zevtest::MainBlock(mainFlags))
      .Block(zevtest::FileBlock(fields, fileFlags), packed)
      .Block(zevtest::EndBlock(endFlags));
  return image.bytes;
}

// A stored entry cut into parts, one per volume. Every part but the last has
// the CRC of its own packed bytes; the last one the CRC of the whole entry.
std::vector<Bytes> SplitSet(const Bytes& packed, const std::vector<size_t>& cuts,
                            uint16_t extraMainFlags, uint32_t unpackedCrc, uint32_t unpSize,
                            uint16_t extraFileFlags = 0,
                            std::optional<std::array<uint8_t, 8>> salt = {},
                            uint8_t unpVersion = 29) {
  std::vector<Bytes> volumes;
  size_t at = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const bool last = i == cuts.size();
    const size_t size = last ? packed.size() - at : cuts[i];
    Bytes part(packed.begin() + at, packed.begin() + at + size);
    at += size;
    zevtest::FileFields f;
    f.unpSize = unpSize;
    f.fileCrc = last ? unpackedCrc : Crc(part);
    f.salt = salt;
    f.unpVersion = unpVersion;
    uint16_t flags = extraFileFlags;
    if (i > 0) flags |= 0x0001;
    if (!last) flags |= 0x0002;
    volumes.push_back(
        SingleEntryImage(kVolumeFlag | extraMainFlags, f, flags, part, last ? 0 : 0x0001));
  }
  return volumes;
}

// Reads the first file block's header and sets the pipeline up for it the
// way the extraction driver does for an entry.
class EntryPipe {
 public:
  bool Open(const std::string& name, const char* password = "",
            UnpackedSink sink = UnpackedSink::Test()) {
    if (!reader.OpenArchive(name.c_str(), nullptr)) return false;
    if (reader.FindHeaderOfType(kFileBlock) <= 0) return false;
    reader.Seek(reader.nextBlock - reader.file.fullPackSize, 0);
    io.beginArchive(reader);
    io.beginEntry(reader, reader.file, password, sink);
    return true;
  }

  ArchiveReader reader;
  PackedDataIO io;
};

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder().Reset();
    ResetErrorReporter();
    BuildCrc32Table();
    InitLeadByteTable();
  }
  void TearDown() override { Recorder().Reset(); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = folder.Name(name);
    WriteBytes(path, bytes);
    return path;
  }
  int Count(const std::string& line) {
    int n = 0;
    for (const auto& l : Recorder().lines) n += l.text == line;
    return n;
  }

  TempFolder folder;
};

// ---- reading one entry --------------------------------------------------------------

TEST_F(PipelineTest, EmptyPackedDataYieldsNothing) {
  std::string arc = Write("empty.zev", SingleEntryImage(0, {}, 0, {}));
  DiskFile out;
  ASSERT_TRUE(out.Create(folder.Name("out").c_str(), nullptr));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(arc, "", UnpackedSink::File(out)));
  uint8_t buffer[64 + 16];
  EXPECT_EQ(pipe.io.readPacked(buffer, 64), 0);

  EXPECT_EQ(pipe.io.unstore(0), UnpackResult::Ok);
  out.Close();
  EXPECT_EQ(pipe.io.unpackedSize(), 0u);
  EXPECT_EQ(pipe.io.unpackedCrc32(), 0u);  // the CRC-32 of no bytes
  EXPECT_EQ(FileText(folder.Name("out")), "");
}

// unstore writes at most the declared size and consumes all packed bytes; a
// negative size writes everything it reads.
TEST_F(PipelineTest, UnstoreWritesTheDeclaredSizeOfLongerPackedData) {
  const Bytes packed = Pattern(100000, 7);  // spans two 64 KB reads
  struct Case {
    int64_t unpackedSize;
    size_t written;
  } cases[] = {{60, 60}, {70000, 70000}, {100000, 100000}, {-1, 100000}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unpackedSize);
    std::string arc = Write("stored.zev", SingleEntryImage(0, {}, 0, packed));
    std::string outName = folder.Name("stored.out");
    DiskFile out;
    ASSERT_TRUE(out.Create(outName.c_str(), nullptr));
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(arc, "", UnpackedSink::File(out)));
    const int64_t dataStart = pipe.reader.Tell();
    EXPECT_EQ(pipe.io.unstore(c.unpackedSize), UnpackResult::Ok);
    out.Close();

    // Every packed byte was read, and nothing after them.
    EXPECT_EQ(pipe.reader.Tell(), dataStart + static_cast<int64_t>(packed.size()));
    uint8_t rest[16 + 16];
    EXPECT_EQ(pipe.io.readPacked(rest, 16), 0);
    EXPECT_EQ(pipe.io.unpackedSize(), c.written);
    EXPECT_EQ(pipe.io.unpackedCrc32(), Crc(packed.data(), c.written));
    EXPECT_EQ(FileText(outName), AsText(Bytes(packed.begin(), packed.begin() + c.written)));
  }
}

TEST_F(PipelineTest, ReadStopsAtThePackedSizeAndFailsOnAClosedArchive) {
  const Bytes packed = Pattern(40, 3);
  std::string arc = Write("a.zev", SingleEntryImage(0, {}, 0, packed));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(arc));
  const int64_t dataStart = pipe.reader.Tell();
  uint8_t buffer[256 + 16];
  EXPECT_EQ(pipe.io.readPacked(buffer, 32), 32);
  EXPECT_EQ(pipe.io.readPacked(buffer + 32, 256), 8);  // the end block is not handed out
  EXPECT_EQ(pipe.io.readPacked(buffer, 256), 0);
  EXPECT_EQ(0, memcmp(buffer, packed.data(), packed.size()));
  EXPECT_EQ(pipe.reader.Tell(), dataStart + 40);

  // With bytes still to come, a closed archive is a failure.
  EntryPipe closed;
  ASSERT_TRUE(closed.Open(arc));
  EXPECT_EQ(closed.io.readPacked(buffer, 16), 16);
  closed.reader.Close();
  EXPECT_EQ(closed.io.readPacked(buffer, 16), -1);
}

// A packed size the archive states as negative reads nothing (and never asks
// the file for a negative count).
TEST_F(PipelineTest, NegativePackedLeftReadsNothing) {
  std::string arc = Write("a.zev", SingleEntryImage(0, {}, 0, Pattern(32, 1)));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(arc));
  // The reader refuses such a header, so the pipeline gets one of its own.
  FileHeader negative;
  negative.fullPackSize = -5;
  pipe.io.beginEntry(pipe.reader, negative, "", UnpackedSink::Test());
  const int64_t dataStart = pipe.reader.Tell();
  uint8_t buffer[64 + 16];
  EXPECT_EQ(pipe.io.readPacked(buffer, 64), 0);
  EXPECT_EQ(pipe.reader.Tell(), dataStart);
}

TEST_F(PipelineTest, ProgressReportsBlockStartPlusPackedReadOverArchiveSize) {
  const Bytes packed = Pattern(4000, 5);
  std::string arc = Write("p.zev", SingleEntryImage(0, {}, 0, packed));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(arc));
  const uint64_t total = static_cast<uint64_t>(pipe.reader.Length());
  const uint64_t start = static_cast<uint64_t>(pipe.reader.blockStart);
  ASSERT_GT(start, 0u);
  uint8_t buffer[2000 + 16];
  ASSERT_EQ(pipe.io.readPacked(buffer, 2000), 2000);
  ASSERT_EQ(Recorder().percents.size(), 1u);
  EXPECT_EQ(Recorder().percents.back(), static_cast<int>((start + 2000) * 100 / total));
  ASSERT_EQ(pipe.io.readPacked(buffer, 2000), 2000);
  EXPECT_EQ(Recorder().percents.back(), static_cast<int>((start + 4000) * 100 / total));

  pipe.io.setProgressShown(false);
  pipe.io.readPacked(buffer, 2000);
  EXPECT_EQ(Recorder().percents.size(), 2u);
}

// ---- the output side --------------------------------------------------------------------

// The test sink writes nowhere and the solid skip leaves the CRC alone too;
// every sink still counts. The file is open throughout, and only the file
// sink touches it.
TEST_F(PipelineTest, TestAndSolidSkipSinksWriteNothingButCount) {
  const Bytes packed = Pattern(70000, 11);
  enum Kind { kFile, kTest, kSolidSkip };
  struct Case {
    Kind kind;
    const char* what;
  } cases[] = {{kFile, "file"}, {kTest, "test"}, {kSolidSkip, "solid skip"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string arc = Write("t.zev", SingleEntryImage(0, {}, 0, packed));
    std::string outName = folder.Name("t.out");
    WriteBytes(outName, zevtest::FromText("untouched"));
    DiskFile out;
    ASSERT_TRUE(out.Open(outName.c_str(), nullptr, true, false));
    UnpackedSink sink = c.kind == kFile   ? UnpackedSink::File(out)
                        : c.kind == kTest ? UnpackedSink::Test()
                                          : UnpackedSink::SolidSkip();
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(arc, "", sink));
    EXPECT_EQ(pipe.io.unstore(static_cast<int64_t>(packed.size())), UnpackResult::Ok);
    out.Close();

    EXPECT_EQ(pipe.io.unpackedSize(), packed.size());
    EXPECT_EQ(pipe.io.unpackedCrc32(), c.kind == kSolidSkip ? 0u : Crc(packed));
    std::string expected = c.kind == kFile ? AsText(packed) : "untouched";
    EXPECT_EQ(FileText(outName), expected);
  }
}

TEST_F(PipelineTest, MemoryTargetDropsAChunkThatDoesNotFitWhole) {
  const Bytes chunk = Pattern(100, 2);
  // One byte more than the sink may use, to see a write past its end.
  std::vector<uint8_t> memory(100, 0xEE);
  PackedDataIO io;
  io.beginMemory(nullptr, 0, UnpackedSink::Memory(memory.data(), 99));
  // One byte too many: dropped whole, but the check still sees it.
  EXPECT_EQ(io.writeUnpacked(chunk.data(), 100), UnpackResult::Ok);
  EXPECT_EQ(std::vector<uint8_t>(memory.size(), 0xEE), memory);
  EXPECT_EQ(io.unpackedSize(), 100u);
  EXPECT_EQ(io.unpackedCrc32(), Crc(chunk));

  io.writeUnpacked(chunk.data(), 99);  // exactly fits, from the start
  EXPECT_EQ(0, memcmp(memory.data(), chunk.data(), 99));
  io.writeUnpacked(chunk.data(), 1);  // no room left at all
  EXPECT_EQ(memory[99], 0xEE);
  EXPECT_EQ(io.unpackedSize(), 200u);
}

// The memory source keeps readPacked's contract: never more than its size,
// then 0 for ever; no archive, so no progress either.
TEST_F(PipelineTest, MemorySourceHandsOutItsBytesLikeAnEntry) {
  const Bytes packed = Pattern(1000, 12);
  PackedDataIO io;
  io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()), UnpackedSink::Test());
  Bytes got;
  uint8_t buffer[300 + 16];
  for (int32_t expected : {300, 300, 300, 100, 0, 0}) {
    ASSERT_EQ(io.readPacked(buffer, 300), expected);
    got.insert(got.end(), buffer, buffer + expected);
  }
  EXPECT_EQ(got, packed);
  EXPECT_TRUE(Recorder().percents.empty());
  EXPECT_FALSE(io.volumeMissing());

  PackedDataIO empty;
  empty.beginMemory(nullptr, 0, UnpackedSink::Test());
  EXPECT_EQ(empty.readPacked(buffer, 300), 0);
}

// Memory in, memory out: what a decoder's test or fuzz target runs on.
TEST_F(PipelineTest, UnstoreFromMemoryToMemory) {
  const Bytes packed = Pattern(100000, 13);  // two 64 KB reads
  std::vector<uint8_t> out(100000, 0xEE);
  PackedDataIO io;
  io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()),
                 UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
  EXPECT_EQ(io.unstore(70000), UnpackResult::Ok);
  EXPECT_EQ(0, memcmp(out.data(), packed.data(), 70000));
  EXPECT_EQ(out[70000], 0xEE);
  EXPECT_EQ(io.unpackedSize(), 70000u);
  EXPECT_EQ(io.unpackedCrc32(), Crc(packed.data(), 70000));
  uint8_t rest[16 + 16];
  EXPECT_EQ(io.readPacked(rest, 16), 0);  // the surplus was consumed
}

// One pipeline serves every entry of a run: each entry starts with fresh
// counts, CRC, sink and volume state, whatever the one before left, and an
// ended entry lets go of its source but keeps its results readable.
TEST_F(PipelineTest, EachEntryStartsAfresh) {
  const Bytes first = Pattern(100, 14);
  const Bytes split = Pattern(600, 15);
  const Bytes last = Pattern(50, 16);
  std::string firstArc = Write("first.zev", SingleEntryImage(0, {}, 0, first));
  std::vector<Bytes> set = SplitSet(split, {250}, kNewNumberingFlag, Crc(split), 600);
  std::string splitArc = Write("split.part1.exe", set[0]);  // its second volume is missing
  std::string lastArc = Write("last.zev", SingleEntryImage(0, {}, 0, last));

  std::string outName = folder.Name("first.out");
  DiskFile out;
  ASSERT_TRUE(out.Create(outName.c_str(), nullptr));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(firstArc, "", UnpackedSink::File(out)));
  EXPECT_EQ(pipe.io.unstore(100), UnpackResult::Ok);
  pipe.io.endEntry();
  uint8_t buffer[1024 + 16];
  EXPECT_EQ(pipe.io.readPacked(buffer, 16), -1);  // no source any more
  EXPECT_EQ(pipe.io.unpackedSize(), 100u);
  EXPECT_EQ(pipe.io.unpackedCrc32(), Crc(first));

  // The same pipeline on an entry whose next volume is missing.
  ArchiveReader splitReader;
  ASSERT_TRUE(splitReader.OpenArchive(splitArc.c_str(), nullptr));
  ASSERT_GT(splitReader.FindHeaderOfType(kFileBlock), 0);
  splitReader.Seek(splitReader.nextBlock - splitReader.file.fullPackSize, 0);
  pipe.io.beginArchive(splitReader);
  pipe.io.beginEntry(splitReader, splitReader.file, "", UnpackedSink::Test());
  EXPECT_TRUE(pipe.io.continuesInNext());
  EXPECT_EQ(pipe.io.unpackedSize(), 0u);
  EXPECT_EQ(pipe.io.unpackedCrc32(), 0u);
  EXPECT_EQ(pipe.io.readPacked(buffer, 1024), -1);
  EXPECT_TRUE(pipe.io.volumeMissing());
  pipe.io.endEntry();

  ArchiveReader lastReader;
  ASSERT_TRUE(lastReader.OpenArchive(lastArc.c_str(), nullptr));
  ASSERT_GT(lastReader.FindHeaderOfType(kFileBlock), 0);
  lastReader.Seek(lastReader.nextBlock - lastReader.file.fullPackSize, 0);
  pipe.io.beginArchive(lastReader);
  pipe.io.beginEntry(lastReader, lastReader.file, "", UnpackedSink::Test());
  EXPECT_FALSE(pipe.io.volumeMissing());
  EXPECT_FALSE(pipe.io.continuesInNext());
  EXPECT_EQ(pipe.io.unstore(50), UnpackResult::Ok);
  EXPECT_EQ(pipe.io.unpackedSize(), 50u);
  EXPECT_EQ(pipe.io.unpackedCrc32(), Crc(last));
  out.Close();
  EXPECT_EQ(FileText(outName), AsText(first));  // later entries never reach it
}

// ---- the decoders' check ---------------------------------------------------------------

int gPastTheCheck = 0;

UnpackResult RefuseTenOrMore(int value) {
  SAFETY_CHECK(value < 10);
  ++gPastTheCheck;
  return UnpackResult::Ok;
}
constexpr int kRefusingLine = __LINE__ - 5;

TEST(SafetyCheckTest, ReturnsBadDataAtOnce) {
  gPastTheCheck = 0;
  EXPECT_EQ(RefuseTenOrMore(9), UnpackResult::Ok);
  EXPECT_EQ(RefuseTenOrMore(10), UnpackResult::BadData);
  EXPECT_EQ(gPastTheCheck, 1);
#ifndef NDEBUG
  EXPECT_EQ(gBadDataLine, kRefusingLine);
  EXPECT_NE(strstr(gBadDataFile, "pipeline_test.cpp"), nullptr);
#endif
}

// ---- decryption -------------------------------------------------------------------------------

const std::array<uint8_t, 8> kSalt = {1, 2, 3, 4, 5, 6, 7, 8};

// Key and initial vector the pipeline's decryptor gets for this password.
void KeyFor(const char* password, const uint8_t* salt, bool atLeast36, uint8_t key[16],
            uint8_t iv[16]) {
  AesDecryptor d;
  SetupKey(&d, password, salt, atLeast36, false);
  memcpy(key, d.key, 16);
  memcpy(iv, d.initVector, 16);
}

Bytes Encrypt(const Bytes& plain, const char* password, bool atLeast36) {
  uint8_t key[16], iv[16];
  KeyFor(password, kSalt.data(), atLeast36, key, iv);
  Bytes out = plain;
  testaes::Aes128Encryptor enc(key, iv);
  enc.EncryptCbc(out.data(), out.size());
  return out;
}

// Bytes are decrypted only for an entry with the encrypted flag and a
// password. An entry of a version before AES derives no key: its bytes run
// through the decryptor as it stands (here, a fresh one).
TEST_F(PipelineTest, DecryptionNeedsTheFlagAPasswordAndAnAesVersion) {
  const Bytes plain = Pattern(48, 8);
  enum Outcome { kPlain, kUntouched, kUnkeyed };
  struct Case {
    uint8_t version;
    bool encrypted;
    const char* password;
    Outcome outcome;
  } cases[] = {
      {29, true, "secret", kPlain},   {36, true, "secret", kPlain},
      {29, true, "", kUntouched},     {29, false, "secret", kUntouched},
      {20, true, "secret", kUnkeyed}, {0, true, "secret", kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.version) << " " << c.encrypted << " \"" << c.password << "\"");
    const Bytes cipher = Encrypt(plain, "secret", c.version >= 36);
    zevtest::FileFields f;
    f.unpVersion = c.version;
    f.salt = kSalt;
    std::string arc =
        Write("key.zev", SingleEntryImage(0, f, c.encrypted ? kFileEncrypted : 0, cipher));
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(arc, c.password));
    uint8_t buffer[48 + 16];
    ASSERT_EQ(pipe.io.readPacked(buffer, 48), 48);

    Bytes expected = c.outcome == kPlain ? plain : cipher;
    if (c.outcome == kUnkeyed) AesDecryptor().DecryptBlocks(expected.data(), 48);
    EXPECT_EQ(Bytes(buffer, buffer + 48), expected);
  }
}

// The last read returns the 5 bytes that are left but decrypts the whole
// 16-byte unit, continuing the chain of the earlier read.
TEST_F(PipelineTest, EncryptedTailOfFiveBytesDecryptsAWholeUnit) {
  const Bytes plain = Pattern(48, 9);
  const Bytes cipher = Encrypt(plain, "secret", false);
  zevtest::FileFields f;
  f.unpVersion = 29;
  f.salt = kSalt;
  std::string arc = Write("enc.zev", SingleEntryImage(0, f, kFileEncrypted,
                                                      Bytes(cipher.begin(), cipher.begin() + 37)));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(arc, "secret"));

  uint8_t buffer[64];
  ASSERT_EQ(pipe.io.readPacked(buffer, 32), 32);
  EXPECT_EQ(0, memcmp(buffer, plain.data(), 32));

  // Bytes 5..15 of the unit are not the entry's; give them their cipher
  // bytes so that the decrypted unit can be recognised in full.
  memset(buffer, 0xAB, sizeof buffer);
  memcpy(buffer + 5, cipher.data() + 37, 11);
  EXPECT_EQ(pipe.io.readPacked(buffer, 32), 5);
  EXPECT_EQ(0, memcmp(buffer, plain.data() + 32, 16));
  for (size_t i = 16; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAB) << i;
}

TEST_F(PipelineTest, EncryptedSplitEntryDecryptsAcrossTheSwitch) {
  const Bytes plain = Pattern(64, 21);
  const Bytes cipher = Encrypt(plain, "secret", true);
  const uint32_t unpSize = 60;
  // The first part ends 5 bytes into a cipher unit; the unit is completed
  // from the next volume within the same read.
  std::vector<Bytes> set = SplitSet(cipher, {37}, kNewNumberingFlag, Crc(plain.data(), unpSize),
                                    unpSize, kFileEncrypted, kSalt, 36);
  std::string first = Write("enc.part1.exe", set[0]);
  Write("enc.part2.zev", set[1]);
  std::string outName = folder.Name("enc.out");
  DiskFile out;
  ASSERT_TRUE(out.Create(outName.c_str(), nullptr));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first, "secret", UnpackedSink::File(out)));

  EXPECT_EQ(pipe.io.unstore(unpSize), UnpackResult::Ok);
  out.Close();
  EXPECT_EQ(FileText(outName), AsText(Bytes(plain.begin(), plain.begin() + unpSize)));
  EXPECT_EQ(pipe.io.unpackedCrc32(), Crc(plain.data(), unpSize));
  EXPECT_EQ(Count(kPartCrcFailed), 0);  // the part check covers the cipher bytes
}

// ---- volume names ------------------------------------------------------------------------

TEST(StepVolumeNameTest, Table) {
  struct Case {
    const char* from;
    bool oldStyle;
    const char* to;  // null: not stepped, the name stays
  } cases[] = {
      // Old numbering counts in the extension.
      {"arc.exe", true, "arc.z00"},
      {"arc.z00", true, "arc.z01"},
      {"arc.z09", true, "arc.z10"},
      {"arc.z98", true, "arc.z99"},
      {"arc.r99", true, "arc.s00"},  // the first character after the dot moves on
      {"arc.z99", true, "arc.{00"},
      {"arc.999", true, "arc.A00"},
      {"arc.zev", true, "arc.z00"},
      {"ARC.SFX", true, "ARC.z00"},
      {"arc.", true, "arc.z00"},
      {"arc", true, "arc.z00"},
      {"arc.z", true, "arc.z00"},
      {"arc.zip", true, "arc.z00"},
      {"dir.v1\\arc", true, "dir.v1\\arc.z00"},
      // New numbering counts before the extension.
      {"setup.part1.exe", false, "setup.part2.zev"},
      {"setup.part2.zev", false, "setup.part3.zev"},
      {"setup.part09.zev", false, "setup.part10.zev"},
      {"setup.part9.zev", false, "setup.part10.zev"},
      {"setup.part99.zev", false, "setup.part100.zev"},
      {"setup.part199.zev", false, "setup.part200.zev"},
      {"9.zev", false, "10.zev"},
      {"arc.zev", false, "brc.zev"},
      {"vol7", false, "vol8.zev"},
      {"setup.part1.", false, "setup.part2.zev"},
      // Only the name part is stepped: a digit in a folder is no volume
      // number, and a name part without digits has its own first character
      // moved on, never one of a folder.
      {"v1\\setup.exe", false, "v1\\tetup.zev"},
      {"v1/setup.zev", false, "v1/tetup.zev"},
      {"/tmp/arc.zev", false, "/tmp/brc.zev"},
      {"Z:\\tmp\\arc.exe", false, "Z:\\tmp\\brc.zev"},
      {"C:arc.zev", false, "C:brc.zev"},
      {"v9\\9.zev", false, "v9\\10.zev"},
      {"d.1\\setup.part9.zev", false, "d.1\\setup.part10.zev"},
      {"v1\\setup.exe", true, "v1\\setup.z00"},
      {"v1/setup.z09", true, "v1/setup.z10"},
      // Stepping that would make a separator or end the name is refused
      // rather than naming a file elsewhere.
      {"/tmp/.zev", false, nullptr},
      {"dir/", false, nullptr},
      {"v1\\[x.zev", false, nullptr},
      {"v1\\\xFFx.zev", false, nullptr},
      {"v1\\arc.[99", true, nullptr},
      {"v1\\arc.\xFF"
       "99",
       true, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<char> name(kNameSize, 0);
    strcpy(name.data(), c.from);
    EXPECT_EQ(StepVolumeName(name.data(), c.oldStyle), c.to != nullptr)
        << c.from << (c.oldStyle ? " old" : " new");
    EXPECT_STREQ(name.data(), c.to != nullptr ? c.to : c.from)
        << c.from << (c.oldStyle ? " old" : " new");
  }
}

TEST(StepVolumeNameTest, StepsRunOnFromTheResult) {
  char name[kNameSize] = "arc.exe";
  const char* expected[] = {"arc.z00", "arc.z01", "arc.z02"};
  for (const char* e : expected) {
    StepVolumeName(name, true);
    EXPECT_STREQ(name, e);
  }
}

// A name that would grow beyond the 1024-character buffer is left alone; one
// that just fits is stepped. The buffer is exactly kNameSize bytes so that a
// sanitizer sees any write past it.
TEST(StepVolumeNameTest, NeverGrowsPastTheBuffer) {
  struct Case {
    std::string from;
    bool oldStyle;
    bool stepped;
  } cases[] = {
      {std::string(1019, 'a'), true, true},                   // ".zev" makes 1023, then ".z00"
      {std::string(1020, 'a'), true, false},                  // ".zev" would make 1024
      {std::string(1023, 'a'), false, false},                 // already full
      {std::string(1013, 'a') + ".part9.zev", false, false},  // "part10" makes 1024
      {std::string(1012, 'a') + ".part9.zev", false, true},
      {std::string(1020, 'a') + ".z", true, false},  // ".z00" makes 1024
      {std::string(1019, 'a') + ".z", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.size() << (c.oldStyle ? " old" : " new"));
    ASSERT_LE(c.from.size(), static_cast<size_t>(kNameSize - 1));
    std::vector<char> name(kNameSize, 0);
    memcpy(name.data(), c.from.data(), c.from.size());
    EXPECT_EQ(StepVolumeName(name.data(), c.oldStyle), c.stepped);
    size_t length = strnlen(name.data(), kNameSize);
    EXPECT_LT(length, static_cast<size_t>(kNameSize));
    if (c.stepped) {
      EXPECT_NE(std::string(name.data()), c.from);
    } else {
      EXPECT_EQ(std::string(name.data()), c.from);
    }
  }
}

// ---- volume switching ---------------------------------------------------------------------

// An entry cut into three parts is read across both switches in one call.
// Each part is checked against the packed CRC of that part alone.
TEST_F(PipelineTest, SplitEntryIsReadAcrossTwoSwitchesInOneCall) {
  const Bytes packed = Pattern(10000, 31);
  struct Case {
    int damagedVolume;  // -1: none
    int partFailures;
  } cases[] = {{-1, 0}, {0, 1}, {1, 1}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damagedVolume);
    Recorder().Reset();
    std::vector<Bytes> set = SplitSet(packed, {3000, 5000}, kNewNumberingFlag, Crc(packed), 10000);
    if (c.damagedVolume >= 0) set[c.damagedVolume][set[c.damagedVolume].size() - 30] ^= 0x55;
    std::string first = Write("setup.part1.exe", set[0]);
    Write("setup.part2.zev", set[1]);
    std::string third = Write("setup.part3.zev", set[2]);

    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(first));
    std::vector<uint8_t> buffer(16384 + 16);
    ASSERT_EQ(pipe.io.readPacked(buffer.data(), 16384), 10000);
    Bytes got(buffer.begin(), buffer.begin() + 10000);
    EXPECT_EQ(got == packed, c.damagedVolume < 0);

    EXPECT_EQ(Count(kPartCrcFailed), c.partFailures);
    EXPECT_TRUE(Recorder().volumeQuestions.empty());
    EXPECT_EQ(Recorder().PlainLines(),
              (std::vector<std::string>{"Extracting from setup.part2.zev",
                                        "Extracting from setup.part3.zev"}));
    // The pipeline now describes the last part: progress counts its 2000
    // bytes against the third file's size, and nothing follows it.
    EXPECT_STREQ(pipe.reader.name, third.c_str());
    ASSERT_FALSE(Recorder().percents.empty());
    EXPECT_EQ(Recorder().percents.back(),
              static_cast<int>((static_cast<uint64_t>(pipe.reader.blockStart) + 2000) * 100 /
                               set[2].size()));
    EXPECT_FALSE(pipe.io.continuesInNext());
    EXPECT_FALSE(pipe.io.volumeMissing());
    EXPECT_EQ(pipe.reader.file.fileCrc, Crc(packed));
    EXPECT_EQ(pipe.io.readPacked(buffer.data(), 16384), 0);
  }
}

// Reads in pieces that straddle the switches: the part CRC runs across
// calls and starts afresh in each volume (no part fails its check), and the
// second volume's part is handed out to its last byte before the third is
// opened.
TEST_F(PipelineTest, PackedCrcRunsAcrossCallsAndStartsAfreshInEachVolume) {
  const Bytes packed = Pattern(10000, 32);
  std::vector<Bytes> set = SplitSet(packed, {3000, 5000}, kNewNumberingFlag, Crc(packed), 10000);
  std::string first = Write("setup.part1.exe", set[0]);
  Write("setup.part2.zev", set[1]);
  Write("setup.part3.zev", set[2]);
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first));
  std::vector<uint8_t> buffer(5000 + 16);
  Bytes got;
  auto read = [&](int32_t count) {
    int32_t n = pipe.io.readPacked(buffer.data(), count);
    if (n > 0) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    return n;
  };
  ASSERT_EQ(read(2990), 2990);
  ASSERT_EQ(read(20), 20);  // 10 here, 10 in the next volume
  EXPECT_EQ(Recorder().PlainLines(), std::vector<std::string>{"Extracting from setup.part2.zev"});
  ASSERT_EQ(read(4989), 4989);  // one byte of the second part left
  EXPECT_EQ(Recorder().PlainLines().size(), 1u);
  ASSERT_EQ(read(2), 2);  // its last byte, then the third part's first
  EXPECT_EQ(Recorder().PlainLines().size(), 2u);
  ASSERT_EQ(read(5000), 1999);
  EXPECT_EQ(read(16), 0);
  EXPECT_EQ(got, packed);
  EXPECT_EQ(Count(kPartCrcFailed), 0);
}

// Through unstore, the unpacked CRC runs across all parts and matches the
// last part's fileCrc; a damaged part is reported and then fails that check.
TEST_F(PipelineTest, SplitEntryUnstoresWhole) {
  const Bytes packed = Pattern(150000, 33);
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    Recorder().Reset();
    std::vector<Bytes> set =
        SplitSet(packed, {70000, 40000}, kNewNumberingFlag, Crc(packed), 150000);
    if (damaged) set[0][5000] ^= 1;
    std::string first = Write("big.part1.exe", set[0]);
    Write("big.part2.zev", set[1]);
    Write("big.part3.zev", set[2]);
    std::string outName = folder.Name("big.out");
    DiskFile out;
    ASSERT_TRUE(out.Create(outName.c_str(), nullptr));
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(first, "", UnpackedSink::File(out)));
    EXPECT_EQ(pipe.io.unstore(150000), UnpackResult::Ok);
    out.Close();
    EXPECT_EQ(pipe.io.unpackedSize(), 150000u);
    EXPECT_EQ(pipe.io.unpackedCrc32() == pipe.reader.file.fileCrc, !damaged);
    EXPECT_EQ(Count(kPartCrcFailed), damaged ? 1 : 0);
    if (!damaged) {
      EXPECT_EQ(FileText(outName), AsText(packed));
    }
  }
}

// Parts of versions before 20, and parts whose fileCrc is all ones, are not
// checked.
TEST_F(PipelineTest, UncheckedPartsAreNotReported) {
  const Bytes packed = Pattern(100, 34);
  struct Case {
    uint8_t version;
    bool allOnes;
  } cases[] = {{19, false}, {29, true}};
  for (const Case& c : cases) {
    Recorder().Reset();
    std::vector<Bytes> set = SplitSet(packed, {50}, kNewNumberingFlag, Crc(packed), 100);
    zevtest::FileFields f;
    f.unpSize = 100;
    f.unpVersion = c.version;
    f.fileCrc = c.allOnes ? 0xFFFFFFFFu : Crc(packed);  // wrong for the part unless all ones
    set[0] = SingleEntryImage(kVolumeFlag | kNewNumberingFlag, f, 0x0002,
                              Bytes(packed.begin(), packed.begin() + 50), 0x0001);
    std::string first = Write("u.part1.exe", set[0]);
    Write("u.part2.zev", set[1]);
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(first));
    uint8_t buffer[128 + 16];
    EXPECT_EQ(pipe.io.readPacked(buffer, 128), 100);
    EXPECT_TRUE(Recorder().ErrorLines().empty()) << int(c.version);
  }
}

TEST_F(PipelineTest, NewNumberingSetUnderOldStyleNamesIsFoundWithoutAsking) {
  const Bytes packed = Pattern(900, 35);
  std::vector<Bytes> set = SplitSet(packed, {300, 300}, kNewNumberingFlag, Crc(packed), 900);
  std::string first = Write("setup.part1.exe", set[0]);
  Write("setup.part1.z00", set[1]);
  // Stepped from setup.part1.z00 by either numbering.
  Write("setup.part1.z01", set[2]);
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first));
  std::vector<uint8_t> buffer(1024 + 16);
  ASSERT_EQ(pipe.io.readPacked(buffer.data(), 1024), 900);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 900), packed);
  EXPECT_TRUE(Recorder().volumeQuestions.empty());
  EXPECT_TRUE(Recorder().ErrorLines().empty());
  EXPECT_EQ(Recorder().PlainLines(), (std::vector<std::string>{"Extracting from setup.part1.z00",
                                                               "Extracting from setup.part1.z01"}));
}

TEST_F(PipelineTest, MissingVolumeWithThePromptCancelledReopensThePrevious) {
  const Bytes packed = Pattern(600, 36);
  std::vector<Bytes> set = SplitSet(packed, {250}, kNewNumberingFlag, Crc(packed), 600);
  std::string first = Write("setup.part1.exe", set[0]);
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first));
  const int64_t dataStart = pipe.reader.Tell();
  Recorder().volumeAnswers.push_back({false, ""});

  std::vector<uint8_t> buffer(1024 + 16);
  EXPECT_EQ(pipe.io.readPacked(buffer.data(), 1024), -1);
  EXPECT_TRUE(pipe.io.volumeMissing());
  EXPECT_EQ(Recorder().volumeQuestions, std::vector<std::string>{folder.Name("setup.part2.zev")});
  EXPECT_EQ(Recorder().ErrorLines(), std::vector<std::string>{kVolumeAbsent});
  EXPECT_TRUE(Recorder().PlainLines().empty());
  ASSERT_TRUE(pipe.reader.IsOpen());
  EXPECT_STREQ(pipe.reader.name, first.c_str());
  EXPECT_EQ(pipe.reader.Tell(), dataStart + 250);
}

// Called by the driver (no pipeline) from an arbitrary position.
TEST_F(PipelineTest, FailedSwitchWithoutPipelinePutsThePositionBack) {
  const Bytes packed = Pattern(600, 37);
  std::vector<Bytes> set = SplitSet(packed, {250}, 0, Crc(packed), 600);
  std::string first = Write("arc.exe", set[0]);
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first));
  pipe.reader.Seek(17, 0);
  const VolumeSwitch result = OpenNextVolume(&pipe.reader);
  EXPECT_FALSE(result.opened);
  EXPECT_FALSE(result.onContinuation);
  EXPECT_EQ(Recorder().volumeQuestions, std::vector<std::string>{folder.Name("arc.z00")});
  ASSERT_TRUE(pipe.reader.IsOpen());
  EXPECT_EQ(pipe.reader.Tell(), 17);
  EXPECT_EQ(Count(kVolumeAbsent), 1);
}

// What the pipeline takes over from a switch inside a split entry: the next
// part's packed size, whether it goes on further, and the new volume's size.
// The finished part's CRC register is only checked and reported.
TEST_F(PipelineTest, SwitchTellsThePipelineAboutTheNextPart) {
  const Bytes packed = Pattern(900, 42);
  std::vector<Bytes> set = SplitSet(packed, {300, 250}, kNewNumberingFlag, Crc(packed), 900);
  std::string first = Write("s.part1.exe", set[0]);
  Write("s.part2.zev", set[1]);
  Write("s.part3.zev", set[2]);
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first));
  uint8_t buffer[300];
  ASSERT_EQ(pipe.reader.Read(buffer, 300), 300);

  const VolumeSwitch second = OpenNextVolume(&pipe.reader, UpdateCrc32(0xFFFFFFFFu, buffer, 300));
  EXPECT_TRUE(second.opened);
  EXPECT_TRUE(second.onContinuation);
  EXPECT_EQ(second.packedSize, 250);
  EXPECT_TRUE(second.continuesInNextVolume);
  EXPECT_EQ(second.archiveSize, set[1].size());
  EXPECT_EQ(Count(kPartCrcFailed), 0);
  ASSERT_EQ(pipe.reader.Read(buffer, 250), 250);
  EXPECT_EQ(Bytes(buffer, buffer + 250), Bytes(packed.begin() + 300, packed.begin() + 550));

  const VolumeSwitch third = OpenNextVolume(&pipe.reader, 0x12345678u);
  EXPECT_TRUE(third.onContinuation);
  EXPECT_EQ(third.packedSize, 350);
  EXPECT_FALSE(third.continuesInNextVolume);
  EXPECT_EQ(third.archiveSize, set[2].size());
  EXPECT_EQ(Count(kPartCrcFailed), 1);
}

// The user names another file; the next switch steps from that name.
TEST_F(PipelineTest, VolumeNamedInThePromptIsUsedAndSteppedFrom) {
  const Bytes packed = Pattern(900, 38);
  std::vector<Bytes> set = SplitSet(packed, {300, 300}, kNewNumberingFlag, Crc(packed), 900);
  std::string first = Write("setup.part1.exe", set[0]);
  std::string moved = Write("moved.part5.zev", set[1]);
  Write("moved.part6.zev", set[2]);
  Recorder().volumeAnswers.push_back({true, moved});

  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first));
  std::vector<uint8_t> buffer(1024 + 16);
  ASSERT_EQ(pipe.io.readPacked(buffer.data(), 1024), 900);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 900), packed);
  EXPECT_EQ(Recorder().volumeQuestions, std::vector<std::string>{folder.Name("setup.part2.zev")});
  EXPECT_EQ(Recorder().PlainLines(), (std::vector<std::string>{"Extracting from moved.part5.zev",
                                                               "Extracting from moved.part6.zev"}));
  EXPECT_TRUE(Recorder().ErrorLines().empty());
}

// At an end block that announces a next volume, the switch reads the new
// volume's first block; a file block leaves the reader on its packed data.
TEST_F(PipelineTest, SwitchAtTheEndBlockReadsTheFirstBlockOfTheNextVolume) {
  const Bytes packed = Pattern(50, 39);
  zevtest::FileFields f;
  f.fileCrc = Crc(packed);
  f.unpSize = 50;
  f.hostOs = 3;  // Unix: attributes are normalised
  f.attributes = 0x81A4;
  zevtest::ArchiveImage one;
  one.Sig().Block(zevtest::MainBlock(kVolumeFlag)).Block(zevtest::EndBlock(0x0001));
  std::string first = Write("arc.exe", one.bytes);
  Write("arc.z00", SingleEntryImage(kVolumeFlag, f, 0, packed));

  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchive(first.c_str(), nullptr));
  ASSERT_GT(reader.FetchHeader(), 0);
  ASSERT_EQ(reader.currentType, kEndBlock);
  ASSERT_TRUE(OpenNextVolume(&reader).onContinuation);
  EXPECT_EQ(reader.currentType, kFileBlock);
  EXPECT_EQ(reader.file.attributes, 0x20u);
  uint8_t buffer[50];
  ASSERT_EQ(reader.Read(buffer, 50), 50);
  EXPECT_EQ(0, memcmp(buffer, packed.data(), 50));
  EXPECT_EQ(Recorder().PlainLines(), std::vector<std::string>{"Extracting from arc.z00"});
}

// ---- which file is the next volume ----------------------------------------------------

// The second volume of a set whose "data.bin" is cut after 250 of its 600
// bytes, built from `before` (blocks ahead of the part, without data) and a
// file block named `partName` holding the rest (none when the name is empty).
Bytes SecondVolume(uint16_t mainFlags, const std::vector<zevtest::Header>& before,
                   uint16_t partFlags, const std::string& partName, const Bytes& rest,
                   uint32_t wholeCrc) {
  zevtest::ArchiveImage image;
  image.Sig().Block(zevtest::MainBlock(mainFlags));
  for (const zevtest::Header& h : before) image.Block(h);
  if (!partName.empty()) {
    zevtest::FileFields f;
    f.name = zevtest::FromText(partName);
    f.packSize = static_cast<uint32_t>(rest.size());
    f.unpSize = 600;
    f.fileCrc = wholeCrc;
    image.Block(zevtest::FileBlock(f, partFlags), rest);
  }
  image.Block(zevtest::EndBlock()).Raw(Pattern(400, 41));  // bytes that must not be read
  return image.bytes;
}

zevtest::Header OtherEntry(const char* name, uint16_t flags = 0) {
  zevtest::FileFields f;
  f.name = zevtest::FromText(name);
  return zevtest::FileBlock(f, flags);
}

// Where the second volume should be lies a file that says what it is. Only
// the next volume of the set is taken; anything else is refused like a
// missing volume (asked for, then "absent") and the reader is back on the
// first volume exactly as it was, so no byte of the other file reaches the
// entry.
TEST_F(PipelineTest, OnlyTheNextVolumeOfTheSetIsTakenInsideASplitEntry) {
  const uint16_t volume = kVolumeFlag | kNewNumberingFlag;
  const uint16_t continued = 0x0001;
  struct Case {
    const char* label;
    uint16_t mainFlags;
    std::vector<zevtest::Header> before;
    uint16_t partFlags;
    std::string partName;
    bool taken;
  };
  const Case cases[] = {
      {"the next volume", volume, {}, continued, "data.bin", true},
      {"a service block first",
       volume,
       {zevtest::ServiceBlock("CMT")},
       continued,
       "data.bin",
       true},
      {"no volume flag", kNewNumberingFlag, {}, continued, "data.bin", false},
      {"no continuation flag", volume, {}, 0, "data.bin", false},
      {"another entry's continuation", volume, {}, continued, "other.bin", false},
      {"a name one byte off", volume, {}, continued, "data.bix", false},
      {"another entry first", volume, {OtherEntry("first.txt")}, continued, "data.bin", false},
      {"no entry at all", volume, {}, 0, "", false},
  };
  const Bytes packed = Pattern(600, 40);
  const Bytes rest(packed.begin() + 250, packed.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder().Reset();
    std::vector<Bytes> set = SplitSet(packed, {250}, kNewNumberingFlag, Crc(packed), 600);
    std::string first = Write("s.part1.exe", set[0]);
    Write("s.part2.zev",
          SecondVolume(c.mainFlags, c.before, c.partFlags, c.partName, rest, Crc(packed)));
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(first));
    const int64_t dataStart = pipe.reader.Tell();
    const int64_t nextBlock = pipe.reader.nextBlock;

    std::vector<uint8_t> buffer(1024 + 16);
    const int32_t got = pipe.io.readPacked(buffer.data(), 1024);

    if (c.taken) {
      ASSERT_EQ(got, 600);
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 600), packed);
      EXPECT_TRUE(Recorder().volumeQuestions.empty());
      EXPECT_TRUE(Recorder().ErrorLines().empty());
      EXPECT_EQ(Recorder().PlainLines(), std::vector<std::string>{"Extracting from s.part2.zev"});
      continue;
    }
    EXPECT_EQ(got, -1);
    EXPECT_TRUE(pipe.io.volumeMissing());
    EXPECT_EQ(Recorder().volumeQuestions, std::vector<std::string>{folder.Name("s.part2.zev")});
    EXPECT_EQ(Recorder().ErrorLines(), std::vector<std::string>{kVolumeAbsent});
    EXPECT_TRUE(Recorder().PlainLines().empty()) << "never announced as the next volume";
    // Back where it was: file, position and the split entry's header.
    ASSERT_TRUE(pipe.reader.IsOpen());
    EXPECT_STREQ(pipe.reader.name, first.c_str());
    EXPECT_EQ(pipe.reader.Tell(), dataStart + 250);
    EXPECT_EQ(pipe.reader.currentType, kFileBlock);
    EXPECT_STREQ(pipe.reader.file.name, "data.bin");
    EXPECT_EQ(pipe.reader.file.flags & 0x0003, 0x0002);
    EXPECT_EQ(pipe.reader.file.fullPackSize, 250);
    EXPECT_EQ(pipe.reader.nextBlock, nextBlock);
    EXPECT_EQ(pipe.reader.main.flags, volume);
    EXPECT_TRUE(pipe.reader.isVolume);
  }
}

// A wrong file named at the question is refused like the stepped name was,
// and the question comes again for as long as it is answered; an answer
// that is the volume ends it.
TEST_F(PipelineTest, AWrongFileNamedAtTheQuestionIsRefusedAndAskedAgain) {
  const Bytes packed = Pattern(600, 43);
  std::vector<Bytes> set = SplitSet(packed, {250}, kNewNumberingFlag, Crc(packed), 600);
  const std::string first = Write("s.part1.exe", set[0]);
  const std::string real = Write("moved.zev", set[1]);
  const std::string decoy =
      Write("other.zev", SecondVolume(kVolumeFlag | kNewNumberingFlag, {}, 0x0001, "other.bin",
                                      Bytes(packed.begin() + 250, packed.end()), Crc(packed)));
  using Answer = RecordingFrontEnd::VolumeAnswer;
  struct Case {
    const char* label;
    std::vector<Answer> answers;  // no answer after these
    std::vector<std::string> questions;
    bool taken;
  };
  const std::string expected = folder.Name("s.part2.zev");
  const Case cases[] = {
      {"the wrong file, then the volume", {{true, decoy}, {true, real}}, {expected, decoy}, true},
      {"the wrong file again and again",
       {{true, decoy}, {true, ""}},
       {expected, decoy, decoy},
       false},
      {"the wrong file, then cancel", {{true, decoy}, {false, ""}}, {expected, decoy}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder().Reset();
    for (const Answer& a : c.answers) Recorder().volumeAnswers.push_back(a);
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(first));

    std::vector<uint8_t> buffer(1024 + 16);
    const int32_t got = pipe.io.readPacked(buffer.data(), 1024);

    EXPECT_EQ(Recorder().volumeQuestions, c.questions);
    if (c.taken) {
      ASSERT_EQ(got, 600);
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 600), packed);
      EXPECT_EQ(Recorder().PlainLines(), std::vector<std::string>{"Extracting from moved.zev"});
      EXPECT_TRUE(Recorder().ErrorLines().empty());
    } else {
      EXPECT_EQ(got, -1);
      EXPECT_TRUE(Recorder().PlainLines().empty());
      EXPECT_EQ(Recorder().ErrorLines(), std::vector<std::string>{kVolumeAbsent});
      EXPECT_STREQ(pipe.reader.name, first.c_str());
    }
  }
}

// At an end block the driver switches between entries. The next volume must
// go on where this one stopped: with the continuation of its last entry when
// that entry was cut (and passed over, so the pipeline did not switch), with
// a fresh entry otherwise.
TEST_F(PipelineTest, SwitchAtTheEndBlockTakesOnlyTheVolumeThatFollows) {
  struct Case {
    const char* label;
    bool lastEntryCut;
    uint16_t mainFlags;
    uint16_t firstFlags;
    const char* firstName;
    bool taken;
  };
  const Case cases[] = {
      {"a fresh entry after a whole one", false, kVolumeFlag, 0, "next.bin", true},
      {"the cut entry's continuation", true, kVolumeFlag, 0x0001, "data.bin", true},
      {"no volume flag", false, 0, 0, "next.bin", false},
      {"a continuation after a whole entry", false, kVolumeFlag, 0x0001, "next.bin", false},
      {"a fresh entry after a cut one", true, kVolumeFlag, 0, "next.bin", false},
      {"another entry's continuation", true, kVolumeFlag, 0x0001, "other.bin", false},
  };
  const Bytes packed = Pattern(50, 44);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder().Reset();
    zevtest::FileFields f;
    f.name = zevtest::FromText("data.bin");
    f.packSize = 50;
    zevtest::ArchiveImage one;
    one.Sig()
        .Block(zevtest::MainBlock(kVolumeFlag))
        .Block(zevtest::FileBlock(f, c.lastEntryCut ? 0x0002 : 0), packed)
        .Block(zevtest::EndBlock(0x0001));
    const std::string first = Write("arc.exe", one.bytes);
    f.name = zevtest::FromText(c.firstName);
    Write("arc.z00", SingleEntryImage(c.mainFlags, f, c.firstFlags, packed));

    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchive(first.c_str(), nullptr));
    ASSERT_GT(reader.FindHeaderOfType(kEndBlock), 0);
    const int64_t endPosition = reader.Tell();

    const VolumeSwitch result = OpenNextVolume(&reader);

    EXPECT_EQ(result.opened, c.taken);
    EXPECT_EQ(result.onContinuation, c.taken);
    if (c.taken) {
      EXPECT_STREQ(reader.name, folder.Name("arc.z00").c_str());
      EXPECT_EQ(reader.currentType, kFileBlock);
      EXPECT_STREQ(reader.file.name, c.firstName);
      EXPECT_TRUE(Recorder().volumeQuestions.empty());
      EXPECT_EQ(Recorder().PlainLines(), std::vector<std::string>{"Extracting from arc.z00"});
    } else {
      EXPECT_STREQ(reader.name, first.c_str());
      EXPECT_EQ(reader.Tell(), endPosition);
      EXPECT_EQ(reader.currentType, kEndBlock);
      EXPECT_STREQ(reader.file.name, "data.bin");
      EXPECT_EQ(Recorder().volumeQuestions, std::vector<std::string>{folder.Name("arc.z00")});
      EXPECT_EQ(Recorder().ErrorLines(), std::vector<std::string>{kVolumeAbsent});
      EXPECT_TRUE(Recorder().PlainLines().empty());
    }
  }
}

// The folders a set lies in are no part of its numbering: a digit in a
// folder is never stepped (v1 never becomes v2), and a name without digits
// steps its own first character, never one of the folder path. A file where
// the old stepping went is a perfect continuation with other bytes, which
// would be taken if it were ever opened.
TEST_F(PipelineTest, OnlyTheNamePartOfAVolumeIsStepped) {
  struct Case {
    const char* label;
    const char* first;
    const char* next;
    const char* decoy;  // null: none
  };
  const Case cases[] = {
      {"a digit in the folder", "v1/setup.exe", "v1/tetup.zev", "v2/setup.zev"},
      {"a digit in the folder, old names", "v1/setup.exe", "v1/setup.z00", "v2/setup.zev"},
      {"no digit in the name, digits above it", "tmp/setup.exe", "tmp/tetup.zev", nullptr},
      {"a number in the name", "v1/setup.part9.exe", "v1/setup.part10.zev", "v2/setup.part9.zev"},
  };
  const Bytes packed = Pattern(600, 45);
  const Bytes otherRest = Pattern(350, 46);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder().Reset();
    std::filesystem::remove_all(folder.Path() / "v1");
    std::filesystem::remove_all(folder.Path() / "v2");
    std::filesystem::remove_all(folder.Path() / "tmp");
    for (const char* sub : {"v1", "v2", "tmp"})
      std::filesystem::create_directory(folder.Path() / sub);
    std::vector<Bytes> set = SplitSet(packed, {250}, kNewNumberingFlag, Crc(packed), 600);
    const std::string first = Write(c.first, set[0]);
    Write(c.next, set[1]);
    if (c.decoy != nullptr) {
      Write(c.decoy, SecondVolume(kVolumeFlag | kNewNumberingFlag, {}, 0x0001, "data.bin",
                                  otherRest, Crc(packed)));
    }
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(first));

    std::vector<uint8_t> buffer(1024 + 16);
    ASSERT_EQ(pipe.io.readPacked(buffer.data(), 1024), 600);

    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 600), packed);
    EXPECT_TRUE(Recorder().volumeQuestions.empty());
    EXPECT_STREQ(pipe.reader.name, folder.Name(c.next).c_str());
  }
}

TEST_F(PipelineTest, NextVolumeThatIsNotAnArchiveEndsTheRun) {
  const Bytes packed = Pattern(600, 42);
  std::vector<Bytes> set = SplitSet(packed, {250}, kNewNumberingFlag, Crc(packed), 600);
  std::string first = Write("setup.part1.exe", set[0]);
  WriteBytes(folder.Name("setup.part2.zev"), zevtest::FromText("just some text, no archive"));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first));
  // The dying process shows its log on stderr for the check below.
  Recorder().onClosingStep = [] {
    for (const auto& line : Recorder().lines) fprintf(stderr, "log: %s\n", line.text.c_str());
  };
  std::vector<uint8_t> buffer(1024 + 16);
  EXPECT_EXIT(pipe.io.readPacked(buffer.data(), 1024), testing::ExitedWithCode(2),
              "log: The archive is either in unknown format or damaged");
}

}  // namespace
