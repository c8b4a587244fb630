// The packed data pipeline (PackedDataIO) and the multi-volume switch.
//
// Archives and volume sets are laid out byte by byte with the test-side block
// builder and written to a temporary folder; the engine's ArchiveReader then
// walks them for real, so every read, switch and prompt goes through the
// same code as an extraction.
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
  bool Open(const std::string& name, const char* password = "") {
    if (!reader.OpenArchive(name.c_str(), nullptr)) return false;
    if (reader.FindHeaderOfType(kFileBlock) <= 0) return false;
    const FileHeader& h = reader.file;
    reader.Seek(reader.nextBlock - h.fullPackSize, 0);
    io.packedReadForFile = 0;
    io.unpackedWritten = 0;
    io.unpackedCrc = 0xFFFFFFFFu;
    io.packedCrc = 0xFFFFFFFFu;
    io.continuesInNextVolume = (h.flags & kFileContinuesInNext) != 0;
    io.nextVolumeMissing = false;
    io.commandLetter = 'X';
    io.setDecryption((h.flags & kFileEncrypted) ? h.unpVersion : 0, password,
                     (h.flags & kFileSalt) ? h.salt : nullptr, h.unpVersion >= 36);
    io.packedLeft = h.fullPackSize;
    io.archiveSize = static_cast<uint64_t>(reader.Length());
    io.setFiles(&reader, nullptr);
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
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(arc));
  uint8_t buffer[64 + 16];
  EXPECT_EQ(pipe.io.readPacked(buffer, 64), 0);

  DiskFile out;
  ASSERT_TRUE(out.Create(folder.Name("out").c_str(), nullptr));
  pipe.io.setFiles(nullptr, &out);
  pipe.io.unstore(0);
  out.Close();
  EXPECT_EQ(pipe.io.unpackedWritten, 0u);
  EXPECT_EQ(pipe.io.unpackedCrc, 0xFFFFFFFFu);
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
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(arc));
    std::string outName = folder.Name("stored.out");
    DiskFile out;
    ASSERT_TRUE(out.Create(outName.c_str(), nullptr));
    pipe.io.setFiles(nullptr, &out);
    pipe.io.unstore(c.unpackedSize);
    out.Close();

    EXPECT_EQ(pipe.io.packedReadForFile, packed.size());
    EXPECT_EQ(pipe.io.packedLeft, 0);
    EXPECT_EQ(pipe.io.unpackedWritten, c.written);
    EXPECT_EQ(pipe.io.unpackedCrc ^ 0xFFFFFFFFu, Crc(packed.data(), c.written));
    EXPECT_EQ(FileText(outName), AsText(Bytes(packed.begin(), packed.begin() + c.written)));
  }
}

TEST_F(PipelineTest, ReadStopsAtThePackedSizeAndFailsOnAClosedArchive) {
  const Bytes packed = Pattern(40, 3);
  std::string arc = Write("a.zev", SingleEntryImage(0, {}, 0, packed));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(arc));
  uint8_t buffer[256 + 16];
  EXPECT_EQ(pipe.io.readPacked(buffer, 32), 32);
  EXPECT_EQ(pipe.io.readPacked(buffer + 32, 256), 8);  // the end block is not handed out
  EXPECT_EQ(pipe.io.readPacked(buffer, 256), 0);
  EXPECT_EQ(0, memcmp(buffer, packed.data(), packed.size()));
  EXPECT_EQ(pipe.io.packedReadForFile, 40u);
  // Not split: packedCrc is left alone.
  EXPECT_EQ(pipe.io.packedCrc, 0xFFFFFFFFu);

  pipe.io.packedLeft = 10;
  pipe.reader.Close();
  EXPECT_EQ(pipe.io.readPacked(buffer, 16), -1);
}

// A packed size the archive states as negative reads nothing (and never asks
// the file for a negative count).
TEST_F(PipelineTest, NegativePackedLeftReadsNothing) {
  std::string arc = Write("a.zev", SingleEntryImage(0, {}, 0, Pattern(32, 1)));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(arc));
  pipe.io.packedLeft = -5;
  uint8_t buffer[64 + 16];
  EXPECT_EQ(pipe.io.readPacked(buffer, 64), 0);
  EXPECT_EQ(pipe.io.packedReadForFile, 0u);
}

TEST_F(PipelineTest, ProgressReportsBlockStartPlusPackedReadOverArchiveSize) {
  const Bytes packed = Pattern(4000, 5);
  std::string arc = Write("p.zev", SingleEntryImage(0, {}, 0, packed));
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(arc));
  const uint64_t total = pipe.io.archiveSize;
  const uint64_t start = static_cast<uint64_t>(pipe.reader.blockStart);
  ASSERT_GT(start, 0u);
  uint8_t buffer[2000 + 16];
  ASSERT_EQ(pipe.io.readPacked(buffer, 2000), 2000);
  ASSERT_EQ(Recorder().percents.size(), 1u);
  EXPECT_EQ(Recorder().percents.back(), static_cast<int>((start + 2000) * 100 / total));
  ASSERT_EQ(pipe.io.readPacked(buffer, 2000), 2000);
  EXPECT_EQ(Recorder().percents.back(), static_cast<int>((start + 4000) * 100 / total));

  pipe.io.showProgress = false;
  pipe.io.readPacked(buffer, 2000);
  EXPECT_EQ(Recorder().percents.size(), 2u);
}

// ---- the output side --------------------------------------------------------------------

// testMode writes nowhere and skipCrc leaves the CRC alone; both still count.
TEST_F(PipelineTest, TestModeAndSkipCrcKeepTheCounts) {
  const Bytes packed = Pattern(70000, 11);
  struct Case {
    bool testMode;
    bool skipCrc;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "testMode " << c.testMode << " skipCrc " << c.skipCrc);
    std::string arc = Write("t.zev", SingleEntryImage(0, {}, 0, packed));
    std::string outName = folder.Name("t.out");
    WriteBytes(outName, zevtest::FromText("untouched"));
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(arc));
    DiskFile out;
    ASSERT_TRUE(out.Open(outName.c_str(), nullptr, true, false));
    pipe.io.setFiles(nullptr, &out);
    pipe.io.testMode = c.testMode;
    pipe.io.skipCrc = c.skipCrc;
    pipe.io.unstore(static_cast<int64_t>(packed.size()));
    out.Close();

    EXPECT_EQ(pipe.io.unpackedWritten, packed.size());
    EXPECT_EQ(pipe.io.unpackedCrc, c.skipCrc ? 0xFFFFFFFFu : ~Crc(packed));
    std::string expected = c.testMode ? "untouched" : AsText(packed);
    EXPECT_EQ(FileText(outName), expected);
  }
}

TEST_F(PipelineTest, MemoryTargetDropsAChunkThatDoesNotFitWhole) {
  const Bytes chunk = Pattern(100, 2);
  std::vector<uint8_t> memory(99, 0xEE);
  PackedDataIO io;
  io.setMemoryTarget(memory.data(), 99);
  io.writeUnpacked(chunk.data(), 100);  // one byte too many: dropped whole
  EXPECT_EQ(io.memoryLeft, 99u);
  EXPECT_EQ(io.memoryPos, memory.data());
  EXPECT_EQ(std::vector<uint8_t>(memory.size(), 0xEE), memory);
  EXPECT_EQ(io.unpackedWritten, 100u);
  EXPECT_EQ(io.unpackedCrc, ~Crc(chunk));  // the check still sees it

  io.writeUnpacked(chunk.data(), 99);  // exactly fits
  EXPECT_EQ(io.memoryLeft, 0u);
  EXPECT_EQ(0, memcmp(memory.data(), chunk.data(), 99));
  io.writeUnpacked(chunk.data(), 1);  // no room left at all
  EXPECT_EQ(io.memoryPos, memory.data() + 99);
  EXPECT_EQ(io.unpackedWritten, 200u);
}

TEST_F(PipelineTest, ResetAndSetFiles) {
  PackedDataIO io;
  ArchiveReader reader;
  DiskFile file;
  io.setFiles(&reader, &file);
  io.setFiles(nullptr, nullptr);  // none keeps what is there
  EXPECT_EQ(io.sourceArchive, &reader);
  EXPECT_EQ(io.destFile, &file);

  io.toMemory = io.testMode = io.skipCrc = io.continuesInNextVolume = io.nextVolumeMissing = true;
  io.showProgress = false;
  io.packedLeft = 5;
  io.packedCrc = io.unpackedCrc = 1;
  io.decryptVersion = 29;
  io.commandLetter = 'X';
  io.reset();
  EXPECT_FALSE(io.toMemory || io.testMode || io.skipCrc || io.continuesInNextVolume ||
               io.nextVolumeMissing);
  EXPECT_TRUE(io.showProgress);
  EXPECT_EQ(io.packedLeft, 0);
  EXPECT_EQ(io.decryptVersion, 0);
  EXPECT_EQ(io.commandLetter, 0);
  EXPECT_EQ(io.packedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(io.unpackedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(io.sourceArchive, nullptr);
  EXPECT_EQ(io.destFile, nullptr);
  EXPECT_EQ(io.subHeader, nullptr);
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

TEST_F(PipelineTest, SetDecryptionNeedsAPasswordAndAnAesVersion) {
  struct Case {
    int version;
    const char* password;
    int decryptVersion;
    bool keyed;
  } cases[] = {
      {29, "secret", 29, true}, {36, "secret", 36, true},
      {29, "", 0, false},       {20, "secret", 20, false},  // older cipher: no key is derived
      {0, "secret", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    PackedDataIO io;
    io.setDecryption(c.version, c.password, kSalt.data(), c.version >= 36);
    EXPECT_EQ(io.decryptVersion, c.decryptVersion);
    uint8_t zero[16] = {};
    EXPECT_EQ(memcmp(io.decryptor.key, zero, 16) != 0, c.keyed);
    if (c.keyed) {
      uint8_t key[16], iv[16];
      KeyFor(c.password, kSalt.data(), c.version >= 36, key, iv);
      EXPECT_EQ(0, memcmp(io.decryptor.key, key, 16));
      EXPECT_EQ(0, memcmp(io.decryptor.chain, iv, 16));
    }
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
  ASSERT_EQ(pipe.io.decryptVersion, 29);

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
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first, "secret"));
  ASSERT_EQ(pipe.io.decryptVersion, 36);

  std::string outName = folder.Name("enc.out");
  DiskFile out;
  ASSERT_TRUE(out.Create(outName.c_str(), nullptr));
  pipe.io.setFiles(nullptr, &out);
  pipe.io.unstore(unpSize);
  out.Close();
  EXPECT_EQ(FileText(outName), AsText(Bytes(plain.begin(), plain.begin() + unpSize)));
  EXPECT_EQ(pipe.io.unpackedCrc ^ 0xFFFFFFFFu, Crc(plain.data(), unpSize));
  EXPECT_EQ(Count(kPartCrcFailed), 0);  // the part check covers the cipher bytes
}

// ---- volume names ------------------------------------------------------------------------

TEST(StepVolumeNameTest, Table) {
  struct Case {
    const char* from;
    bool oldStyle;
    const char* to;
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
  };
  for (const Case& c : cases) {
    std::vector<char> name(kNameSize, 0);
    strcpy(name.data(), c.from);
    EXPECT_TRUE(StepVolumeName(name.data(), c.oldStyle));
    EXPECT_STREQ(name.data(), c.to) << c.from << (c.oldStyle ? " old" : " new");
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
    // The pipeline now describes the last part.
    EXPECT_STREQ(pipe.reader.name, third.c_str());
    EXPECT_EQ(pipe.io.packedReadForFile, 2000u);
    EXPECT_EQ(pipe.io.packedLeft, 0);
    EXPECT_FALSE(pipe.io.continuesInNextVolume);
    EXPECT_FALSE(pipe.io.nextVolumeMissing);
    EXPECT_EQ(pipe.io.archiveSize, set[2].size());
    EXPECT_EQ(pipe.reader.file.fileCrc, Crc(packed));
    EXPECT_EQ(pipe.io.readPacked(buffer.data(), 16384), 0);
  }
}

TEST_F(PipelineTest, PackedCrcStartsAfreshInEachVolume) {
  const Bytes packed = Pattern(10000, 32);
  std::vector<Bytes> set = SplitSet(packed, {3000, 5000}, kNewNumberingFlag, Crc(packed), 10000);
  std::string first = Write("setup.part1.exe", set[0]);
  Write("setup.part2.zev", set[1]);
  Write("setup.part3.zev", set[2]);
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first));
  std::vector<uint8_t> buffer(3010 + 16);
  ASSERT_EQ(pipe.io.readPacked(buffer.data(), 2990), 2990);
  EXPECT_EQ(pipe.io.packedCrc, zevtest::BitwiseCrc32(packed.data(), 2990));
  ASSERT_EQ(pipe.io.readPacked(buffer.data(), 20), 20);  // 10 here, 10 in the next volume
  EXPECT_EQ(pipe.io.packedCrc, zevtest::BitwiseCrc32(packed.data() + 3000, 10));
  EXPECT_EQ(pipe.io.packedReadForFile, 10u);
  EXPECT_EQ(pipe.io.packedLeft, 4990);
  EXPECT_EQ(0, memcmp(buffer.data(), packed.data() + 2990, 20));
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
    EntryPipe pipe;
    ASSERT_TRUE(pipe.Open(first));
    std::string outName = folder.Name("big.out");
    DiskFile out;
    ASSERT_TRUE(out.Create(outName.c_str(), nullptr));
    pipe.io.setFiles(nullptr, &out);
    pipe.io.unstore(150000);
    out.Close();
    EXPECT_EQ(pipe.io.unpackedWritten, 150000u);
    EXPECT_EQ((pipe.io.unpackedCrc ^ 0xFFFFFFFFu) == pipe.reader.file.fileCrc, !damaged);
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
  EXPECT_TRUE(pipe.io.nextVolumeMissing);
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

// A next volume without the split entry's continuation is not taken for one:
// the stale header of the previous part must not drive further reads.
TEST_F(PipelineTest, VolumeWithoutTheContinuationFailsTheRead) {
  const Bytes packed = Pattern(600, 40);
  std::vector<Bytes> set = SplitSet(packed, {250}, kNewNumberingFlag, Crc(packed), 600);
  zevtest::ArchiveImage empty;
  empty.Sig()
      .Block(zevtest::MainBlock(kVolumeFlag | kNewNumberingFlag))
      .Block(zevtest::EndBlock())
      .Raw(Pattern(400, 41));  // bytes that must not be read as the entry's
  std::string first = Write("setup.part1.exe", set[0]);
  Write("setup.part2.zev", empty.bytes);
  EntryPipe pipe;
  ASSERT_TRUE(pipe.Open(first));
  std::vector<uint8_t> buffer(1024 + 16);
  EXPECT_EQ(pipe.io.readPacked(buffer.data(), 1024), -1);
  EXPECT_TRUE(pipe.io.nextVolumeMissing);
  EXPECT_EQ(pipe.io.packedLeft, 0);
  EXPECT_FALSE(pipe.io.continuesInNextVolume);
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
