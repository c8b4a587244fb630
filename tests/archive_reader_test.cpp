// The archive header reader: CRC-32, the signature scan, every block type,
// the name forms, extended times, the header checks and their messages and
// codes, encrypted headers, and headers that lie about their own bytes.
//
// Archives are built byte by byte with support/archive_builder.h (its own
// bitwise CRC, so the engine's table-driven CRC is checked against it) and
// written to a temporary folder; the recording front end catches what the
// reader shows and answers the password question.
#include "archive/archive_reader.h"

#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "crypt/aes.h"
#include "crypt/key_setup.h"
#include "platform/error_reporter.h"
#include "platform/text.h"
#include "support/archive_builder.h"
#include "support/recording_frontend.h"
#include "support/temp_folder.h"

using namespace zevtest;

namespace {

const std::string kCorruptUnknown = "The file \"???\" header is corrupt";
const std::string kUnexpectedEnd = "Unexpected end of archive";
const std::string kArchiveHeaderCorrupt = "The archive header is corrupt";
const std::string kUnknownFormat = "The archive is either in unknown format or damaged";

std::string WrongPasswordLine(const std::string& archive) {
  return "CRC failed in the encrypted file " + archive + " (wrong password ?)";
}

FileFields NamedFile(const std::string& name, uint32_t packSize = 0) {
  FileFields f;
  f.name = FromText(name);
  f.packSize = packSize;
  f.unpSize = packSize;
  return f;
}

// Key material for an encrypted header, derived by the engine's own key
// set-up so that the test encrypts exactly what the reader will decrypt.
HeaderKey KeyFor(const char* password, uint8_t saltSeed, bool atLeast36 = true) {
  HeaderKey k;
  for (int i = 0; i < 8; i++) k.salt[i] = static_cast<uint8_t>(saltSeed * 31 + i);
  AesDecryptor cipher;
  SetupKey(&cipher, password, k.salt.data(), atLeast36, false);
  memcpy(k.key.data(), cipher.key, 16);
  memcpy(k.iv.data(), cipher.initVector, 16);
  return k;
}

class ArchiveReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder().Reset();
    InitLeadByteTable();
    BuildCrc32Table();
    BuildAesTables();
    ResetErrorReporter();
  }
  void TearDown() override { Recorder().Reset(); }

  // Writes the bytes as an archive file and returns its name.
  std::string Write(const Bytes& bytes, const std::string& file = "test.zev") {
    std::string name = folder_.Name(file);
    std::ofstream out(std::filesystem::path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return name;
  }
  // Writes and opens the archive, without identifying it.
  void Open(ArchiveReader& reader, const Bytes& bytes) {
    name_ = Write(bytes);
    ASSERT_TRUE(reader.Open(name_.c_str(), nullptr, false, false));
  }
  // Writes, opens and identifies the archive, then forgets what the
  // identification showed and recorded: its pre-scan already reads the
  // first block after the main block, and tests look at their own reads.
  void OpenIdentified(ArchiveReader& reader, const Bytes& bytes) {
    Open(reader, bytes);
    ASSERT_TRUE(reader.Identify(false));
    Recorder().lines.clear();
    ResetErrorReporter();
  }
  std::vector<std::string> Errors() const { return Recorder().ErrorLines(); }

  TempFolder folder_;
  std::string name_;
};

// ---- CRC-32 ------------------------------------------------------------------------------

TEST(Crc32Test, MatchesTheBitwiseCrcAtEveryLengthAndAlignment) {
  BuildCrc32Table();
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 131 + 7);
  for (size_t offset = 0; offset < 8; offset++) {
    for (size_t length = 0; length + offset <= 100; length++) {
      EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, data.data() + offset, length),
                BitwiseCrc32(data.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
  // A run of whole 8-byte steps with a carried-in register.
  EXPECT_EQ(UpdateCrc32(0x12345678u, data.data() + 3, 297),
            BitwiseCrc32(data.data() + 3, 297, 0x12345678u));
}

TEST(Crc32Test, StandardCheckValueAndTable) {
  BuildCrc32Table();
  const char* text = "123456789";
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, text, 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(Crc32Table[0], 0u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
  // Neither presets nor inverts: an empty input gives the register back.
  EXPECT_EQ(UpdateCrc32(0xABCDEF01u, text, 0), 0xABCDEF01u);
}

TEST(Crc32Test, UpdateBuildsTheTableWhenItIsMissing) {
  memset(Crc32Table, 0, sizeof(Crc32Table));
  const char* text = "123456789 and some more bytes";
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, text, strlen(text)),
            BitwiseCrc32(reinterpret_cast<const uint8_t*>(text), strlen(text)));
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
}

// ---- identification ------------------------------------------------------------------------

TEST_F(ArchiveReaderTest, ArchiveAtOffsetZeroIsWalkedBlockByBlock) {
  FileFields comment;
  comment.packSize = comment.unpSize = 3;
  ArchiveImage a;
  a.Sig()
      .Block(MainBlock(0x0008 | 0x0001))
      .Block(ServiceBlock("CMT", comment), FromText("hi!"))
      .Block(FileBlock(NamedFile("dir/a.txt", 5)), FromText("hello"))
      .Block(EndBlock(0x0001 | 0x0002 | 0x0008));
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  EXPECT_EQ(reader.archiveOffset, 0u);
  EXPECT_TRUE(reader.isSolid);
  EXPECT_TRUE(reader.isVolume);
  EXPECT_TRUE(reader.hasComment);
  EXPECT_FALSE(reader.headersEncrypted);
  EXPECT_EQ(reader.main.headSize, 13);
  // The pre-scan put the position back behind the main block.
  EXPECT_EQ(reader.Tell(), 20);

  EXPECT_EQ(reader.FetchHeader(), 32 + 3);
  EXPECT_EQ(reader.currentType, kServiceBlock);
  EXPECT_STREQ(reader.service.name, "CMT");
  EXPECT_EQ(reader.blockStart, 20);
  EXPECT_EQ(reader.nextBlock, 20 + 35 + 3);
  reader.SkipToNextBlock();

  EXPECT_EQ(reader.FetchHeader(), 32 + 9);
  EXPECT_EQ(reader.currentType, kFileBlock);
  EXPECT_STREQ(reader.file.name, "dir\\a.txt");
  EXPECT_EQ(reader.file.wideName[0], 0);
  EXPECT_EQ(reader.file.fullPackSize, 5);
  EXPECT_EQ(reader.file.fullUnpSize, 5);
  EXPECT_EQ(reader.lastHeaderCrc, reader.file.headCrc);
  EXPECT_EQ(reader.file.modTime.year, 2004);
  EXPECT_EQ(reader.file.modTime.second, 26);
  EXPECT_FALSE(reader.file.createTime.IsSet());
  EXPECT_EQ(reader.nextBlock, reader.blockStart + 41 + 5);
  reader.SkipToNextBlock();

  EXPECT_EQ(reader.FetchHeader(), 13);
  EXPECT_EQ(reader.currentType, kEndBlock);
  EXPECT_EQ(reader.end.flags, 0x000B);
  reader.SkipToNextBlock();

  // The file ends right after the end block: no header, nothing said.
  EXPECT_EQ(reader.FetchHeader(), 0);
  EXPECT_TRUE(Recorder().lines.empty());
  EXPECT_EQ(CurrentExitCode(), Success);
  EXPECT_FALSE(reader.brokenHeader);
}

TEST_F(ArchiveReaderTest, SignatureScanCoversExactlyItsWindow) {
  ArchiveImage archive;
  archive.Sig().Block(MainBlock()).Block(FileBlock(NamedFile("x"))).Block(EndBlock());
  struct Case {
    size_t offset;
    bool found;
  } cases[] = {
      {7 + 100, true},
      {7 + 524265, true},   // the last position whose 7 bytes lie in the window
      {7 + 524266, false},  // its last byte is outside the one read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Recorder().Reset();
    Bytes bytes(c.offset, 0);
    // Decoys: the first character alone and a near-signature.
    bytes[0] = 'Z';
    const char* nearly = "Zev!\x1A\x07\x01";
    memcpy(bytes.data() + 40, nearly, 7);
    PutBytes(bytes, archive.bytes);
    ArchiveReader reader;
    Open(reader, bytes);
    EXPECT_EQ(reader.Identify(false), c.found);
    if (c.found) {
      EXPECT_EQ(reader.archiveOffset, c.offset);
      EXPECT_EQ(reader.FetchHeader(), 33);
      EXPECT_STREQ(reader.file.name, "x");
    }
    EXPECT_TRUE(Recorder().lines.empty());
  }
}

TEST_F(ArchiveReaderTest, FilesTooShortOrWithoutSignatureAreNotArchives) {
  for (const Bytes& bytes : {Bytes{'Z', 'e', 'v'}, Bytes(200, 'Z'), Signature()}) {
    ArchiveReader reader;
    Open(reader, bytes);
    EXPECT_FALSE(reader.Identify(true));
  }
  EXPECT_TRUE(Recorder().lines.empty());
  EXPECT_EQ(CurrentExitCode(), Success);
}

TEST_F(ArchiveReaderTest, MainHeaderCheckFailure) {
  Header main = MainBlock();
  main.headCrc = 0x1234;
  ArchiveImage a;
  a.Sig().Block(main).Block(EndBlock());
  {
    ArchiveReader reader;
    Open(reader, a.bytes);
    EXPECT_FALSE(reader.Identify(false));
    EXPECT_EQ(Errors(), std::vector<std::string>{kArchiveHeaderCorrupt});
  }
  Recorder().Reset();
  {
    ArchiveReader reader;
    Open(reader, a.bytes);
    EXPECT_TRUE(reader.Identify(true));  // tolerant: reported, then read on
    EXPECT_EQ(Errors(), std::vector<std::string>{kArchiveHeaderCorrupt});
    EXPECT_EQ(reader.FetchHeader(), 7);
    EXPECT_EQ(reader.currentType, kEndBlock);
  }
  EXPECT_EQ(CurrentExitCode(), Success);
}

TEST_F(ArchiveReaderTest, EncryptionVersionAbove36IsRefusedWithWarningOnly) {
  for (uint8_t version : {36, 37}) {
    SCOPED_TRACE(static_cast<int>(version));
    ResetErrorReporter();
    ArchiveImage a;
    a.Sig().Block(MainBlock(0, version)).Block(EndBlock());
    ArchiveReader reader;
    Open(reader, a.bytes);
    EXPECT_EQ(reader.Identify(false), version == 36);
    EXPECT_EQ(reader.main.encryptVersion, version);
    EXPECT_EQ(CurrentExitCode(), version == 36 ? Success : Warning);
  }
  EXPECT_TRUE(Recorder().lines.empty());
}

TEST_F(ArchiveReaderTest, OpenArchiveReportsAnUnknownFormatAndCloses) {
  ArchiveReader reader;
  std::string name = Write(Bytes(64, 'x'));
  EXPECT_FALSE(reader.OpenArchive(name.c_str(), nullptr));
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(Errors(), std::vector<std::string>{kUnknownFormat});

  Recorder().Reset();
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(EndBlock());
  name = Write(a.bytes, "good.zev");
  ArchiveReader good;
  EXPECT_TRUE(good.OpenArchive(name.c_str(), nullptr));
  EXPECT_TRUE(good.IsOpen());
  EXPECT_TRUE(Recorder().lines.empty());
}

TEST_F(ArchiveReaderTest, IdentifyOrFailEndsTheRunWithFatal) {
  std::string name = Write(Bytes(64, 'x'));
  EXPECT_EXIT(
      {
        ArchiveReader reader;
        reader.Open(name.c_str(), nullptr, false, false);
        reader.IdentifyOrFail(true);
      },
      ::testing::ExitedWithCode(Fatal), "");
}

TEST_F(ArchiveReaderTest, ConstructionCopiesTheSharedOpenFlag) {
  char password[kPasswordSize] = "";
  ArchiveReader withPassword(password, true);
  EXPECT_TRUE(withPassword.openShared);
  EXPECT_EQ(withPassword.password, password);
  ArchiveReader plain;
  EXPECT_FALSE(plain.openShared);
  EXPECT_EQ(plain.password, plain.ownPassword);
  EXPECT_EQ(plain.main.type, kMainBlock);
  EXPECT_EQ(plain.main.headSize, 13);
  EXPECT_FALSE(plain.IsOpen());
}

// ---- base header failures and the end of the file ------------------------------------------

TEST_F(ArchiveReaderTest, HeadSizeBelowSevenIsCorrupt) {
  Header bad = EndBlock();
  bad.headSize = 6;
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(bad);
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  EXPECT_EQ(reader.FetchHeader(), 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{kCorruptUnknown});
  EXPECT_EQ(CurrentExitCode(), BadChecksum);
  EXPECT_TRUE(reader.brokenHeader);
}

TEST_F(ArchiveReaderTest, MainHeaderThatCannotBeReadIsNoArchive) {
  Header bad = MainBlock();
  bad.headSize = 3;
  ArchiveImage a;
  a.Sig().Block(bad);
  ArchiveReader reader;
  Open(reader, a.bytes);
  EXPECT_FALSE(reader.Identify(true));
  EXPECT_EQ(Errors(), std::vector<std::string>{kCorruptUnknown});
}

TEST_F(ArchiveReaderTest, EndOfFileExactlyAfterABlockVersusInsideItsData) {
  ArchiveImage exact;
  exact.Sig().Block(MainBlock()).Block(FileBlock(NamedFile("a", 4)), FromText("data"));
  ArchiveImage cut = exact;
  cut.bytes.resize(cut.bytes.size() - 2);  // two bytes of data missing

  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::string> errors;
    ExitCode code;
  } cases[] = {
      {"exact", exact.bytes, {}, Success},
      {"cut", cut.bytes, {kUnexpectedEnd}, Warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder().Reset();
    ResetErrorReporter();
    ArchiveReader reader;
    OpenIdentified(reader, c.bytes);
    ASSERT_GT(reader.FetchHeader(), 0);
    reader.SkipToNextBlock();
    EXPECT_EQ(reader.FetchHeader(), 0);
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_EQ(CurrentExitCode(), c.code);
  }
}

TEST_F(ArchiveReaderTest, NextBlockThatDoesNotAdvanceIsCorrupt) {
  // A high packed size of 0x80000000 or more is no position at all; one
  // that wraps round must not send the walk backwards.
  for (uint32_t high : {0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(high);
    Recorder().Reset();
    ResetErrorReporter();
    FileFields f = NamedFile("a");
    f.highPackSize = high;
    f.packSize = 0xFFFFFFF0u;
    ArchiveImage a;
    a.Sig().Block(MainBlock()).Block(FileBlock(f, kFileHighSizes)).Block(EndBlock());
    ArchiveReader reader;
    OpenIdentified(reader, a.bytes);
    EXPECT_EQ(reader.FetchHeader(), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{kCorruptUnknown});
    EXPECT_EQ(CurrentExitCode(), BadChecksum);
  }
}

TEST_F(ArchiveReaderTest, LargestPositiveSizeLeadsToTheEndOfTheFile) {
  FileFields f = NamedFile("a");
  f.highPackSize = 0x7FFFFFFF;
  f.packSize = 0;
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(FileBlock(f, kFileHighSizes)).Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  ASSERT_EQ(reader.FetchHeader(), 41);
  EXPECT_EQ(reader.file.fullPackSize, 0x7FFFFFFF00000000LL);
  EXPECT_EQ(reader.nextBlock, 20 + 41 + 0x7FFFFFFF00000000LL);
}

// ---- file and service headers --------------------------------------------------------------

TEST_F(ArchiveReaderTest, UnknownSizeAndHighSizes) {
  struct Case {
    uint16_t flags;
    uint32_t unpSize, highPack, highUnp;
    uint32_t wantUnp, wantHighUnp;
    int64_t wantFullUnp, wantFullPack;
    bool wantUnknown;
  } cases[] = {
      {0, 0xFFFFFFFFu, 0, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF00000000LL, 3, true},
      {0, 0xFFFFFFFEu, 0, 0, 0xFFFFFFFEu, 0, 0xFFFFFFFELL, 3, false},
      // With high sizes 0xFFFFFFFF is a size like any other.
      {kFileHighSizes, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFLL, 3, false},
      {kFileHighSizes, 7, 1, 2, 7, 2, 0x200000007LL, 0x100000003LL, false},
      {kFileHighSizes, 0xFFFFFFFFu, 0, 0x7FFFFFFF, 0xFFFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFFFFFFFFFFLL, 3,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.unpSize);
    FileFields f = NamedFile("a", 3);
    f.unpSize = c.unpSize;
    f.highPackSize = c.highPack;
    f.highUnpSize = c.highUnp;
    ArchiveImage a;
    a.Sig().Block(MainBlock()).Block(FileBlock(f, c.flags), FromText("abc")).Block(EndBlock());
    ArchiveReader reader;
    OpenIdentified(reader, a.bytes);
    const int32_t size = reader.FetchHeader();
    ASSERT_GT(size, 0);
    EXPECT_EQ(reader.file.unpSize, c.wantUnp);
    EXPECT_EQ(reader.file.highUnpSize, c.wantHighUnp);
    EXPECT_EQ(reader.file.fullUnpSize, c.wantFullUnp);
    EXPECT_EQ(reader.file.fullPackSize, c.wantFullPack);
    EXPECT_EQ(reader.file.unpSizeUnknown, c.wantUnknown);
    EXPECT_EQ(reader.nextBlock, 20 + size + c.wantFullPack);
  }
  EXPECT_TRUE(Recorder().lines.empty());
}

TEST_F(ArchiveReaderTest, PackedWideNameIsDecoded) {
  FileFields f;
  f.name = FromText("readme.txt");
  f.name.push_back(0);
  f.name.insert(f.name.end(), {0x01, 0xC0, 0x08});
  ASSERT_EQ(f.name.size(), 14u);
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(FileBlock(f, kFileWideName)).Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  ASSERT_GT(reader.FetchHeader(), 0);
  EXPECT_STREQ(reader.file.name, "readme.txt");
  EXPECT_EQ(std::u16string(reader.file.wideName), u"readme.txt");
  EXPECT_TRUE(reader.file.flags & kFileWideName);
  EXPECT_TRUE(Recorder().lines.empty());
}

TEST_F(ArchiveReaderTest, Utf8NameGivesWideAndOemNames) {
  // "dé/ü" in UTF-8: the narrow name is its OEM (437) form with backslashes.
  FileFields f;
  f.name = {'d', 0xC3, 0xA9, '/', 0xC3, 0xBC};
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(FileBlock(f, kFileWideName)).Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  ASSERT_GT(reader.FetchHeader(), 0);
  EXPECT_EQ(std::u16string(reader.file.wideName), u"d\u00E9\\\u00FC");
  EXPECT_STREQ(reader.file.name, "d\x82\\\x81");
  EXPECT_TRUE(reader.file.flags & kFileWideName);
}

TEST_F(ArchiveReaderTest, EmptyWideNameClearsTheWideFlag) {
  // A zero right at the end: the packed part is empty.
  FileFields f;
  f.name = {'a', 'b', 0};
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(FileBlock(f, kFileWideName)).Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  ASSERT_GT(reader.FetchHeader(), 0);
  EXPECT_STREQ(reader.file.name, "ab");
  EXPECT_EQ(reader.file.wideName[0], 0);
  EXPECT_FALSE(reader.file.flags & kFileWideName);
}

TEST_F(ArchiveReaderTest, ExtendedTimes) {
  // fileTime is 2004-08-01 17:01:26.
  Bytes creation = {0x00, 0x08};  // creation: bit 0x8 only
  PutU32(creation, (24u << 25) | (9u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 5u);
  struct Case {
    const char* what;
    Bytes ext;
    int modSecond, modRemainder;
    bool createSet;
  } cases[] = {
      {"F000", {0x00, 0xF0, 0x01, 0x02, 0x03}, 27, 0x030201, false},
      {"9000", {0x00, 0x90, 0x05}, 26, 0x050000, false},
      {"8000", {0x00, 0x80}, 26, 0, false},
      {"creation", creation, 26, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileFields f = NamedFile("t");
    f.extTimes = c.ext;
    ArchiveImage a;
    a.Sig().Block(MainBlock()).Block(FileBlock(f)).Block(EndBlock());
    ArchiveReader reader;
    OpenIdentified(reader, a.bytes);
    ASSERT_GT(reader.FetchHeader(), 0);
    const FileHeader& h = reader.file;
    EXPECT_EQ(h.modTime.year, 2004);
    EXPECT_EQ(h.modTime.minute, 1);
    EXPECT_EQ(h.modTime.second, c.modSecond);
    EXPECT_EQ(h.modTime.remainder, c.modRemainder);
    EXPECT_EQ(h.createTime.IsSet(), c.createSet);
    if (c.createSet) {
      EXPECT_EQ(h.createTime.year, 2004);
      EXPECT_EQ(h.createTime.month, 9);
      EXPECT_EQ(h.createTime.day, 2);
      EXPECT_EQ(h.createTime.hour, 3);
      EXPECT_EQ(h.createTime.second, 10);
    }
    EXPECT_FALSE(h.accessTime.IsSet());
    EXPECT_FALSE(h.archiveTime.IsSet());
    EXPECT_EQ(reader.lastHeaderCrc, h.headCrc);
  }
  EXPECT_TRUE(Recorder().lines.empty());
}

TEST_F(ArchiveReaderTest, HeaderNormalization) {
  struct Case {
    uint8_t hostOs, unpVersion;
    uint32_t attributes;
    uint16_t flags;
    bool folder;
    uint32_t wantAttributes;
    bool label;
  } cases[] = {
      {2, 15, 0x10, 0, true, 0x10, false},     // old version: attribute marks a folder
      {2, 20, 0x10, 0, false, 0x10, false},    // newer: the flags decide
      {2, 29, 0x08, 0, false, 0x08, true},     // a volume label
      {3, 29, 0x81ED, 0, false, 0x20, false},  // not stored as DOS attributes here...
      {6, 29, 0x1234, 0, false, 0x20, false},  // ...but 6 and above are rewritten
      {6, 29, 0x1234, 0x00E0, true, 0x10, false}, {6, 29, 0x08, 0, false, 0x20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.hostOs) << " " << c.attributes);
    FileFields f = NamedFile("a\\b/c");
    f.hostOs = c.hostOs;
    f.unpVersion = c.unpVersion;
    f.attributes = c.attributes;
    ArchiveImage a;
    a.Sig().Block(MainBlock()).Block(FileBlock(f, c.flags)).Block(EndBlock());
    ArchiveReader reader;
    OpenIdentified(reader, a.bytes);
    ASSERT_GT(reader.FetchHeader(), 0);
    EXPECT_STREQ(reader.file.name, "a\\b\\c");
    EXPECT_EQ(reader.IsFolderEntry(), c.folder);
    EXPECT_EQ(reader.IsLabelEntry(), c.label);
    if (c.hostOs < 6) {
      EXPECT_EQ(reader.file.attributes, c.attributes);
    }
    reader.NormalizeAttributes();
    EXPECT_EQ(reader.file.attributes, c.wantAttributes);
  }
}

TEST_F(ArchiveReaderTest, FileHeaderCheckFailureIsReportedAndReadingGoesOn) {
  Header bad = FileBlock(NamedFile("dir/x.txt"));
  bad.headCrc = 0;
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(bad).Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  EXPECT_GT(reader.FetchHeader(), 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{"The file \"dir\\x.txt\" header is corrupt"});
  EXPECT_EQ(CurrentExitCode(), Warning);
  EXPECT_TRUE(reader.brokenHeader);
  EXPECT_NE(reader.lastHeaderCrc, reader.file.headCrc);
  reader.SkipToNextBlock();
  EXPECT_GT(reader.FetchHeader(), 0);
  EXPECT_EQ(reader.currentType, kEndBlock);
}

TEST_F(ArchiveReaderTest, CheckOverTheFieldsReadOnly) {
  // Flag 0x0008: bytes after the last field parsed do not count in the
  // first check; the check over all bytes still sees them.
  Header h = FileBlock(NamedFile("a"), kFileCheckFieldsRead);
  h.checkedSize = h.body.size() + 7;
  h.body.push_back(0x55);  // one trailing byte
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(h).Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  ASSERT_EQ(reader.FetchHeader(), 34);
  EXPECT_TRUE(Recorder().lines.empty());
  EXPECT_FALSE(reader.brokenHeader);
  EXPECT_NE(reader.lastHeaderCrc, reader.file.headCrc);
}

TEST_F(ArchiveReaderTest, CommentServiceBlockFailingItsCheckIsNoLongerFound) {
  FileFields comment;
  comment.packSize = comment.unpSize = 2;
  Header good = ServiceBlock("CMT", comment);
  Header bad = good;
  const Bytes goodBytes = good.Build();
  bad.headCrc = static_cast<uint16_t>((goodBytes[0] | goodBytes[1] << 8) ^ 1);
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken);
    Recorder().Reset();
    ResetErrorReporter();
    ArchiveImage a;
    a.Sig().Block(MainBlock()).Block(broken ? bad : good, FromText("ok")).Block(EndBlock());
    ArchiveReader reader;
    OpenIdentified(reader, a.bytes);
    EXPECT_EQ(reader.hasComment, !broken);
    Recorder().Reset();
    reader.Seek(20, 0);
    if (broken) {
      EXPECT_EQ(reader.FindServiceBlock("CMT"), 0);
      EXPECT_STREQ(reader.service.name, "CMT- ???");
      EXPECT_EQ(Errors(), std::vector<std::string>{"The file \"CMT- ???\" header is corrupt"});
      EXPECT_EQ(CurrentExitCode(), Warning);
    } else {
      EXPECT_EQ(reader.FindServiceBlock("CMT"), 35);
      reader.Seek(20, 0);
      EXPECT_EQ(reader.FindServiceBlock("cmt"), 0);  // case counts; ends at the end block
      EXPECT_EQ(reader.currentType, kEndBlock);
      EXPECT_TRUE(Recorder().lines.empty());
    }
  }
}

TEST_F(ArchiveReaderTest, ServiceExtraDataAndSalt) {
  FileFields stream;
  stream.extra = {'s', 0, 't', 0, 'm', 0};
  stream.salt = std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
  FileFields noExtra;
  ArchiveImage a;
  a.Sig()
      .Block(MainBlock())
      .Block(ServiceBlock("STM", stream))
      .Block(ServiceBlock("ACL", noExtra))
      .Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  ASSERT_GT(reader.FetchHeader(), 0);
  ASSERT_EQ(reader.service.extraData.Size(), 6u);
  EXPECT_EQ(memcmp(reader.service.extraData.Data(), "s\0t\0m\0", 6), 0);
  EXPECT_EQ(reader.service.salt[0], 1);
  EXPECT_EQ(reader.service.salt[7], 8);
  reader.SkipToNextBlock();
  // No extra data: the previous content stays.
  ASSERT_GT(reader.FetchHeader(), 0);
  EXPECT_STREQ(reader.service.name, "ACL");
  EXPECT_EQ(reader.service.extraData.Size(), 6u);
  EXPECT_TRUE(Recorder().lines.empty());
}

TEST_F(ArchiveReaderTest, ServiceExtraDataIsBoundedByTheHeader) {
  // With the high sizes the size the header implies is 8 bytes too long;
  // the salt and the block after it are still read from where they lie.
  FileFields stream;
  stream.extra = {'x', 0};
  stream.salt = std::array<uint8_t, 8>{9, 9, 9, 9, 9, 9, 9, 9};
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(ServiceBlock("STM", stream, kFileHighSizes)).Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  ASSERT_GT(reader.FetchHeader(), 0);
  ASSERT_EQ(reader.service.extraData.Size(), 2u);
  EXPECT_EQ(reader.service.extraData[0], 'x');
  EXPECT_EQ(reader.service.salt[0], 9);
  EXPECT_EQ(reader.lastHeaderCrc, reader.service.headCrc);
  reader.SkipToNextBlock();
  EXPECT_GT(reader.FetchHeader(), 0);
  EXPECT_EQ(reader.currentType, kEndBlock);
  EXPECT_TRUE(Recorder().lines.empty());
}

TEST_F(ArchiveReaderTest, OtherBlockTypes) {
  Header oldComment;  // read as 13 bytes, skipped by its size
  oldComment.type = kOldCommentBlock;
  oldComment.body = Bytes(6 + 10, 0x33);
  oldComment.checkedSize = 13;
  Header unknown;  // skipped by its size and the data size
  unknown.type = 0x77;
  unknown.flags = kBlockHasDataSize;
  PutU32(unknown.body, 4);
  Header marker;
  marker.type = kMarkerBlock;
  ArchiveImage a;
  a.Sig()
      .Block(MainBlock())
      .Block(oldComment)
      .Block(unknown, FromText("DATA"))
      .Block(marker)
      .Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  const uint32_t types[] = {kOldCommentBlock, 0x77, kMarkerBlock, kEndBlock};
  const int32_t sizes[] = {13, 11, 7, 7};
  const int64_t next[] = {20 + 23, 43 + 11 + 4, 58 + 7, 65 + 7};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reader.FetchHeader(), sizes[i]);
    EXPECT_EQ(reader.currentType, types[i]);
    EXPECT_EQ(reader.nextBlock, next[i]);
    reader.SkipToNextBlock();
  }
  EXPECT_EQ(reader.lastHeaderCrc, reader.block.headCrc);
  EXPECT_TRUE(Recorder().lines.empty());
}

TEST_F(ArchiveReaderTest, MainHeaderWithEmbeddedComment) {
  // Flag 0x0002: 13 bytes are read and checked, the size covers the
  // embedded block. With flag 0x0200 as well the version byte lies beyond
  // what was read and reads as 0.
  for (uint16_t extra : {0, 0x0200}) {
    SCOPED_TRACE(extra);
    Header main = MainBlock(kMainOldComment | extra);
    main.body.resize(6);
    main.body.insert(main.body.end(), {37, 1, 2, 3, 4, 5});
    main.checkedSize = 13;
    ArchiveImage a;
    a.Sig().Block(main).Block(EndBlock());
    ArchiveReader reader;
    Open(reader, a.bytes);
    ASSERT_TRUE(reader.Identify(false));
    EXPECT_TRUE(reader.hasComment);
    EXPECT_EQ(reader.main.encryptVersion, 0);
    EXPECT_EQ(reader.Tell(), 7 + 19);
    EXPECT_EQ(reader.FetchHeader(), 7);
    EXPECT_EQ(reader.currentType, kEndBlock);
  }
  EXPECT_TRUE(Recorder().lines.empty());
}

TEST_F(ArchiveReaderTest, FindHeaderOfType) {
  FileFields comment;
  ArchiveImage a;
  a.Sig()
      .Block(MainBlock())
      .Block(ServiceBlock("CMT", comment))
      .Block(FileBlock(NamedFile("f", 2)), FromText("zz"))
      .Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  EXPECT_EQ(reader.FindHeaderOfType(kFileBlock), 33);
  EXPECT_STREQ(reader.file.name, "f");
  reader.Seek(20, 0);
  EXPECT_EQ(reader.FindHeaderOfType(kEndBlock), 7);
  reader.Seek(20, 0);
  EXPECT_EQ(reader.FindHeaderOfType(0x77), 0);  // stops at the end block
  EXPECT_EQ(reader.currentType, kEndBlock);
}

// ---- headers that lie about their bytes ------------------------------------------------------

TEST_F(ArchiveReaderTest, TakesBeyondTheFilledBytesYieldZeros) {
  ArchiveReader reader;
  Open(reader, Bytes{1, 2, 3, 4, 5});
  RawHeader raw(reader, nullptr);
  raw.Fill(8);  // only 5 bytes are there
  EXPECT_EQ(raw.filled, 5);
  EXPECT_EQ(raw.TakeU32(), 0x04030201u);
  EXPECT_FALSE(raw.overrun);
  EXPECT_EQ(raw.TakeU32(), 5u);  // 05 then three missing bytes
  EXPECT_TRUE(raw.overrun);
  EXPECT_EQ(raw.TakeU16(), 0u);
  uint8_t bytes[4] = {9, 9, 9, 9};
  raw.TakeBytes(bytes, 4);
  EXPECT_EQ(memcmp(bytes, "\0\0\0\0", 4), 0);
  EXPECT_EQ(raw.takePos, 14);
  // The check over the fields read stops at the filled bytes.
  const uint8_t held[] = {3, 4, 5};
  EXPECT_EQ(raw.HeaderCrc(false), BitwiseCrc32(held, 3));
  EXPECT_EQ(raw.HeaderCrc(true), raw.HeaderCrc(false));
}

TEST_F(ArchiveReaderTest, HeaderShorterThanItsFields) {
  // A file header of 20 bytes: every field from offset 20 on reads as 0,
  // and the header check decides (here it holds, over the 20 bytes).
  Header h = FileBlock(NamedFile("abc"));
  h.body.resize(13);
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(h).Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  ASSERT_EQ(reader.FetchHeader(), 20);
  EXPECT_EQ(reader.file.unpVersion, 0);
  EXPECT_EQ(reader.file.nameSize, 0);
  EXPECT_STREQ(reader.file.name, "");
  EXPECT_EQ(reader.lastHeaderCrc, reader.file.headCrc);
  EXPECT_TRUE(Recorder().lines.empty());
  reader.SkipToNextBlock();
  EXPECT_EQ(reader.FetchHeader(), 7);
}

TEST_F(ArchiveReaderTest, NameSizeBeyondTheHeader) {
  // The name claims 65535 bytes in a header that holds 3 of them.
  FileFields f = NamedFile("abc");
  f.nameSize = 65535;
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(FileBlock(f, kFileWideName)).Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  ASSERT_EQ(reader.FetchHeader(), 35);
  EXPECT_STREQ(reader.file.name, "abc");
  EXPECT_EQ(reader.file.wideName[0], 0);
  EXPECT_EQ(reader.lastHeaderCrc, reader.file.headCrc);
}

TEST_F(ArchiveReaderTest, NameFieldLongerThanTheScratchArea) {
  // 5000 name bytes: the narrow name keeps 1023 of them, the wide form is
  // decoded only from what the scratch area holds, and the salt after the
  // name is taken from where it lies. A name that was cut says so.
  FileFields f;
  // The packed part is all 0xFF after a high byte of 1: flag bytes of four
  // code-3 runs of 129 corrected field bytes, none of which comes out 0.
  f.name = Bytes(5000, 0xFF);
  for (int i = 0; i < 100; i++) f.name[i] = 'n';
  f.name[100] = 0;
  f.name[101] = 0x01;
  f.salt = std::array<uint8_t, 8>{0xA1, 2, 3, 4, 5, 6, 7, 0xA8};
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(FileBlock(f, kFileWideName)).Block(EndBlock());
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  ASSERT_GT(reader.FetchHeader(), 0);
  EXPECT_EQ(strlen(reader.file.name), 100u);
  EXPECT_EQ(reader.file.salt[0], 0xA1);
  EXPECT_EQ(reader.file.salt[7], 0xA8);
  EXPECT_EQ(std::char_traits<char16_t>::length(reader.file.wideName), 1023u);
  EXPECT_FALSE(reader.file.nameTooLong);
  EXPECT_TRUE(reader.file.wideNameTooLong);
  EXPECT_EQ(reader.lastHeaderCrc, reader.file.headCrc);
  EXPECT_TRUE(Recorder().lines.empty());

  reader.Close();            // Windows would not let the next archive replace an open file
  f.name.assign(5000, 'm');  // no zero at all: a long UTF-8 name
  ArchiveImage b;
  b.Sig().Block(MainBlock()).Block(FileBlock(f, kFileWideName)).Block(EndBlock());
  ArchiveReader second;
  OpenIdentified(second, b.bytes);
  ASSERT_GT(second.FetchHeader(), 0);
  EXPECT_EQ(strlen(second.file.name), 1023u);
  EXPECT_EQ(std::char_traits<char16_t>::length(second.file.wideName), 1023u);
  EXPECT_TRUE(second.file.nameTooLong);
  EXPECT_TRUE(second.file.wideNameTooLong);
  EXPECT_EQ(second.file.salt[7], 0xA8);
}

// A name longer than its buffer is never cut silently: when its safe relative
// part fits, that part is the name (nothing of what extraction writes is
// lost); otherwise the name is marked as too long.
TEST_F(ArchiveReaderTest, LongNamesKeepTheirSafePartOrAreMarked) {
  std::string climb;
  while (climb.size() < 1500) climb += "..\\";
  struct Case {
    const char* label;
    std::string name;
    bool utf8;
    std::string kept;  // empty: too long
  };
  const Case cases[] = {
      {"1023 characters fit", std::string(1023, 'a'), false, std::string(1023, 'a')},
      {"1024 do not", std::string(1024, 'a'), false, ""},
      {"1024 as UTF-8", std::string(1024, 'a'), true, ""},
      {"a long climb before a short name", climb + "x.txt", false, "x.txt"},
      {"the same as UTF-8", climb + "x.txt", true, "x.txt"},
      {"a long climb before a long name", climb + std::string(1100, 'b'), true, ""},
      {"a drive before exactly 1023", "C:\\" + std::string(1023, 'c'), false,
       std::string(1023, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder().Reset();
    FileFields f;
    f.name = Bytes(c.name.begin(), c.name.end());
    ArchiveImage a;
    a.Sig().Block(MainBlock()).Block(FileBlock(f, c.utf8 ? kFileWideName : 0)).Block(EndBlock());
    ArchiveReader reader;
    OpenIdentified(reader, a.bytes);
    ASSERT_GT(reader.FetchHeader(), 0);
    const bool tooLong = c.kept.empty();
    EXPECT_EQ(reader.file.nameTooLong, tooLong);
    if (!tooLong) {
      EXPECT_EQ(std::string(reader.file.name), c.kept);
    }
    EXPECT_EQ(strlen(reader.file.name), tooLong ? 1023u : c.kept.size());
    if (c.utf8) {
      EXPECT_EQ(reader.file.wideNameTooLong, tooLong);
      std::u16string wide(reader.file.wideName);
      EXPECT_EQ(wide.size(), tooLong ? 1023u : c.kept.size());
    }
    EXPECT_EQ(reader.lastHeaderCrc, reader.file.headCrc);
    reader.Close();
  }
}

TEST_F(ArchiveReaderTest, FileCutInsideAHeader) {
  ArchiveImage a;
  a.Sig().Block(MainBlock()).Block(FileBlock(NamedFile("some/name.txt", 100)));
  a.bytes.resize(20 + 30);
  ArchiveReader reader;
  OpenIdentified(reader, a.bytes);
  EXPECT_EQ(reader.FetchHeader(), 30);
  EXPECT_EQ(Errors(), std::vector<std::string>{"The file \"\" header is corrupt"});
  reader.SkipToNextBlock();
  EXPECT_EQ(reader.FetchHeader(), 0);
  EXPECT_EQ(Errors().back(), kUnexpectedEnd);
  EXPECT_EQ(CurrentExitCode(), Warning);
}

// ---- DecodeWideName ----------------------------------------------------------------------

TEST(DecodeWideNameTest, Codes) {
  // An 8-byte field; field bytes beyond it read as 0.
  const uint8_t field[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  struct Case {
    const char* what;
    std::vector<uint8_t> packed;
    size_t room;
    std::u16string want;  // the output up to and including the terminator
  } cases[] = {
      {"copy runs past the field", {0x01, 0xC0, 0x08}, 64, std::u16string(u"abcdefgh\0\0\0", 11)},
      {"codes 0, 1, 2",
       {0x04, 0x18, 'x', 0x21, 0x34, 0x12},
       64,
       std::u16string(u"x\u0421\u1234\0", 4)},
      {"code 3 with correction",
       {0x04, 0xC0, 0x81, 0x01},
       64,
       std::u16string(u"\u0462\u0463\u0464\0", 4)},
      {"code 3 then code 0", {0x00, 0xC0, 0x00, 'Z'}, 64, std::u16string(u"abZ\0", 4)},
      {"room cuts a run", {0x00, 0xC0, 0x05}, 4, std::u16string(u"abc\0", 4)},
      {"room of one", {0x00, 0x00, 'q'}, 1, std::u16string(1, u'\0')},
      {"missing operand reads 0", {0x00, 0x80, 'q'}, 64, std::u16string(u"q\0", 2)},
      {"high byte only", {0x30}, 64, std::u16string(1, u'\0')},
      {"nothing", {}, 64, std::u16string(1, u'\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char16_t> out(c.room + 4, u'#');
    DecodeWideName(field, sizeof(field), c.packed.data(), c.packed.size(), out.data(), c.room);
    EXPECT_EQ(std::u16string(out.data(), c.want.size()), c.want);
    for (size_t k = c.room; k < out.size(); k++) EXPECT_EQ(out[k], u'#') << "written beyond room";
  }
}

TEST(DecodeWideNameTest, RoomOfZeroWritesNothing) {
  const uint8_t packed[] = {0, 0, 'a'};
  char16_t out[1] = {u'#'};
  DecodeWideName(packed, 3, packed, 3, out, 0);
  EXPECT_EQ(out[0], u'#');
}

// ---- encrypted headers --------------------------------------------------------------------

class EncryptedHeaderTest : public ArchiveReaderTest {
 protected:
  // A main block with encryptVersion 36, a comment, a file and the end,
  // with every header after the main block encrypted under `password`.
  Bytes Build(const char* password) {
    const HeaderKey k1 = KeyFor(password, 1);
    const HeaderKey k2 = KeyFor(password, 2);
    FileFields comment;
    comment.packSize = comment.unpSize = 3;
    ArchiveImage a;
    a.Sig()
        .Block(MainBlock(kMainHeadersEncrypted, 36))
        .EncryptedBlock(ServiceBlock("CMT", comment), k1, FromText("hi!"))
        .EncryptedBlock(FileBlock(NamedFile("secret/file.bin", 5)), k2, FromText("12345"))
        .EncryptedBlock(EndBlock(), k1);
    return a.bytes;
  }
};

TEST_F(EncryptedHeaderTest, RightPasswordWalksTheArchive) {
  Recorder().passwordAnswers.push_back(std::string("pass"));
  char password[kPasswordSize] = "";
  ArchiveReader reader(password, false);
  Open(reader, Build("pass"));
  ASSERT_TRUE(reader.Identify(false));
  // The question came during the pre-scan, once, with the archive's name,
  // and its answer is in the caller's buffer.
  EXPECT_EQ(Recorder().passwordQuestions, std::vector<std::string>{name_});
  EXPECT_TRUE(reader.headersEncrypted);
  EXPECT_TRUE(reader.hasComment);
  EXPECT_STREQ(password, "pass");
  EXPECT_EQ(reader.Tell(), 21);

  // Each block: 8 salt bytes, the header in whole 16-byte units, the data.
  EXPECT_EQ(reader.FetchHeader(), 35);
  EXPECT_EQ(reader.currentType, kServiceBlock);
  EXPECT_EQ(reader.nextBlock, 21 + 8 + 48 + 3);
  reader.SkipToNextBlock();
  EXPECT_EQ(reader.FetchHeader(), 47);
  EXPECT_STREQ(reader.file.name, "secret\\file.bin");
  EXPECT_EQ(reader.nextBlock, 80 + 8 + 48 + 5);
  reader.SkipToNextBlock();
  EXPECT_EQ(reader.FetchHeader(), 7);
  EXPECT_EQ(reader.currentType, kEndBlock);
  EXPECT_EQ(reader.nextBlock, 141 + 8 + 16);
  reader.SkipToNextBlock();
  EXPECT_EQ(reader.FetchHeader(), 0);
  EXPECT_TRUE(Recorder().lines.empty());
  EXPECT_EQ(CurrentExitCode(), Success);
  EXPECT_EQ(Recorder().passwordQuestions.size(), 1u);
}

TEST_F(EncryptedHeaderTest, PresetPasswordIsNotAsked) {
  char password[kPasswordSize] = "pass";
  ArchiveReader reader(password, false);
  Open(reader, Build("pass"));
  ASSERT_TRUE(reader.Identify(false));
  EXPECT_TRUE(reader.hasComment);
  EXPECT_TRUE(Recorder().passwordQuestions.empty());
  EXPECT_EQ(reader.FindHeaderOfType(kFileBlock), 47);
}

// The first encrypted header checks the password. A typed one that fails is
// asked for again and the header read again; the same answer twice, or a
// password the caller gave, closes the reader with the failure reported.
TEST_F(EncryptedHeaderTest, WrongPasswordIsAskedAgainOrClosesTheReader) {
  const std::string note = "Wrong password for ";  // and the archive's name
  const struct {
    const char* label;
    std::vector<std::optional<std::string>> answers;
    const char* preset;
    bool open;
    std::vector<std::string> notes;  // one per question: "" the first time
  } cases[] = {
      {"wrong, then right", {"wrong", "pass"}, "", true, {"", note}},
      {"wrong twice, then right", {"wrong", "bad", "pass"}, "", true, {"", note, note}},
      {"the same wrong answer twice", {"wrong", "wrong"}, "", false, {"", note}},
      {"a wrong preset password is not asked again", {}, "wrong", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder().Reset();
    ResetErrorReporter();
    for (const auto& answer : c.answers) Recorder().passwordAnswers.push_back(answer);
    char password[kPasswordSize];
    CopyText(password, c.preset, sizeof(password));
    ArchiveReader reader(password, false);
    Open(reader, Build("pass"));
    // Identify succeeds either way; a failed header closed the file.
    EXPECT_TRUE(reader.Identify(false));
    std::vector<std::string> notes = c.notes;
    for (std::string& text : notes) {
      if (!text.empty()) text += name_;
    }
    EXPECT_EQ(Recorder().passwordNotes, notes);
    EXPECT_EQ(reader.IsOpen(), c.open);
    EXPECT_EQ(reader.hasComment, c.open);
    EXPECT_EQ(reader.brokenHeader, !c.open);
    if (c.open) {
      EXPECT_STREQ(password, "pass");
      EXPECT_TRUE(Errors().empty());
      EXPECT_EQ(CurrentExitCode(), Success);
      EXPECT_EQ(reader.FetchHeader(), 35) << "the comment block, read with the right key";
    } else {
      EXPECT_EQ(Errors(), std::vector<std::string>{WrongPasswordLine(name_)});
      EXPECT_EQ(CurrentExitCode(), BadChecksum);
      // A closed reader has nothing more to give.
      EXPECT_EQ(reader.FetchHeader(), 0);
    }
  }
}

// Cancelled at the first question or when asked again: the run ends.
TEST_F(EncryptedHeaderTest, CancelledPasswordEndsTheRun) {
  Bytes bytes = Build("pass");
  for (const auto& answers : std::vector<std::vector<std::optional<std::string>>>{
           {std::nullopt}, {"wrong", std::nullopt}}) {
    EXPECT_EXIT(
        {
          ArchiveReader reader;
          Open(reader, bytes);
          for (const auto& answer : answers) Recorder().passwordAnswers.push_back(answer);
          reader.Identify(false);
        },
        ::testing::ExitedWithCode(Cancelled), "");
  }
}

TEST_F(EncryptedHeaderTest, SaltCutShortEndsWithoutMessage) {
  Bytes bytes = Build("pass");
  bytes.resize(21 + 5);
  char password[kPasswordSize] = "pass";
  ArchiveReader reader(password, false);
  Open(reader, bytes);
  ASSERT_TRUE(reader.Identify(false));
  EXPECT_FALSE(reader.hasComment);
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.FetchHeader(), 0);
  EXPECT_TRUE(Recorder().lines.empty());
  EXPECT_EQ(CurrentExitCode(), Success);
}

// An end block with flag 0x0004 whose check fails is accepted only when the
// last 7 stored bytes of its encrypted header are zero. Such a block is made
// by searching for a first stored unit whose decryption has the end type,
// the flag and a size above 16 (a few hundred tries); the units after it are
// stored zeros, or end in a 1.
TEST_F(EncryptedHeaderTest, UncheckedEncryptedEndBlock) {
  const HeaderKey k = KeyFor("pass", 3);
  Bytes first;
  uint16_t headSize = 0;
  for (uint32_t seed = 1; first.empty(); seed++) {
    ASSERT_LT(seed, 1000000u);
    Bytes unit(16);
    for (int i = 0; i < 16; i++)
      unit[i] =
          static_cast<uint8_t>((seed * 2654435761u) >> (i % 4 * 8)) ^ static_cast<uint8_t>(i * 29);
    Bytes plain = unit;
    AesDecryptor d;
    d.InitDecrypt(k.key.data(), k.iv.data());
    d.DecryptBlocks(plain.data(), 16);
    headSize = static_cast<uint16_t>(plain[5] | plain[6] << 8);
    if (plain[2] == kEndBlock && (plain[3] & kEndUncheckedEncrypted) && headSize > 16 &&
        headSize <= 4096)
      first = unit;
  }
  const size_t storedSize = (headSize + 15u) / 16 * 16;
  for (bool zeroTail : {true, false}) {
    SCOPED_TRACE(zeroTail);
    Recorder().Reset();
    ResetErrorReporter();
    Bytes stored = first;
    stored.resize(storedSize, 0);
    if (!zeroTail) stored.back() = 1;
    ArchiveImage a;
    a.Sig()
        .Block(MainBlock(kMainHeadersEncrypted, 36))
        .Raw(Bytes(k.salt.begin(), k.salt.end()))
        .Raw(stored);
    char password[kPasswordSize] = "pass";
    ArchiveReader reader(password, false);
    Open(reader, a.bytes);
    ASSERT_TRUE(reader.Identify(false));
    const int32_t size = reader.FetchHeader();
    if (zeroTail) {
      EXPECT_EQ(size, headSize);
      EXPECT_EQ(reader.currentType, kEndBlock);
      EXPECT_NE(reader.lastHeaderCrc, reader.block.headCrc);
      EXPECT_TRUE(reader.IsOpen());
      EXPECT_EQ(reader.nextBlock, static_cast<int64_t>(21 + 8 + storedSize));
      EXPECT_EQ(reader.Tell(), static_cast<int64_t>(21 + 8 + storedSize));
      EXPECT_TRUE(Recorder().lines.empty());
    } else {
      EXPECT_EQ(size, 0);
      EXPECT_FALSE(reader.IsOpen());
      EXPECT_EQ(Errors(), std::vector<std::string>{WrongPasswordLine(name_)});
      EXPECT_EQ(CurrentExitCode(), BadChecksum);
    }
  }
}

}  // namespace
