// The archive comment as the modules read it: archives made by the packer's
// writer, some of them patched afterwards.
#include "unpack/comments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "crypt/aes.h"
#include "platform/error_reporter.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "support/byte_text.h"
#include "support/recording_frontend.h"
#include "support/temp_folder.h"
#include "tools/zev/zev_pack.h"
#include "tools/zev/zev_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Forty lines of script: long enough for the writer to compress.
std::string LongScript() {
  // Each pass appends the same shortcut line, so the forty copies repeat heavily; the -m3 cases
  // rely on this text coming out with a method other than 0x30.
  std::string script;
  for (int i = 0; i < 40; ++i) script += "Shortcut=D, \"setup.exe\", \"\", \"Setup\", \"Setup\"\n";
  return script;
}

// Where the comment block's header starts in a plain archive (after the
// signature and the main header), and offsets of fields inside it.
constexpr size_t kCommentHeader = kSignatureSize + kMainHeaderSize;
// Offset 3 of the main header: Reseal keeps the two-byte check value at offsets 0 and 1 and reads
// the header size at 5 and 6, and the tests patch the main flags at 3.
constexpr size_t kMainFlags = kSignatureSize + 3;
constexpr size_t kFlagsField = 3;
// These offsets count from kCommentHeader; flipping a bit at kFileCrcField without resealing is
// the "damaged header" case that the header reader reports by itself.
constexpr size_t kFileCrcField = 16;
constexpr size_t kVersionField = 24;
constexpr size_t kMethodField = 25;

// SetUp builds the lead-byte, CRC-32 and AES tables and resets the error reporter and the
// recording front end, so each test's exit code and recorded lines come only from its own reads.
class CommentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder().Reset();
    InitLeadByteTable();
    BuildCrc32Table();
    BuildAesTables();
    ResetErrorReporter();
  }
  void TearDown() override { Recorder().Reset(); }

  // An archive holding one small file and, when given, the comment.
  std::string Make(const std::optional<Bytes>& comment, bool utf16, int level,
                   const std::string& password = "", bool encryptHeaders = false) {
    zev::WriterOptions options;
    options.level = level;
    options.password = password;
    options.encryptHeaders = encryptHeaders;
    const std::string name = temp.Name("test.zev");
    // The archive lands in the fixture's temp folder, so each test's files are gone with the
    // fixture.
    zev::ArchiveWriter writer(name, options, true);
    zev::LocalStamp time;
    // With std::nullopt no comment block is written at all; an empty Bytes still goes through
    // AddComment, which is the separate "empty comment" case.
    if (comment) writer.AddComment(*comment, utf16, time);
    writer.Commit();
    return name;
  }

  static Bytes Load(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void Save(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Puts a right check value on the header starting at `start`, over its
  // first `covered` bytes (0: all of them).
  static void Reseal(Bytes& bytes, size_t start, size_t covered = 0) {
    // The header size is little-endian at offsets 5 and 6; bytes 0x28,0x00 give 40, so the check
    // covers offsets 2 to 39.
    const size_t size = covered != 0 ? covered : bytes[start + 5] | (bytes[start + 6] << 8);
    // The check field itself is left out: the CRC starts at offset 2 and covers size-2 bytes, and
    // HeaderCheckValue folds it to the 16 bits that fit the field.
    const uint16_t check = HeaderCheckValue(UpdateCrc32(0xFFFFFFFFu, &bytes[start + 2], size - 2));
    // The value is stored low byte first, in the same order as the size field.
    bytes[start] = static_cast<uint8_t>(check);
    bytes[start + 1] = static_cast<uint8_t>(check >> 8);
  }

  // The comment as the front end gets it; nothing when there is none.
  static std::optional<std::string> Read(const std::string& name) {
    // The 12345 seed shows whether ReadCommentOfFile really sets the length to 0 when it returns
    // no text.
    uint32_t length = 12345;
    char* text = ReadCommentOfFile(name.c_str(), &length);
    if (text == nullptr) {
      EXPECT_EQ(length, 0u);
      return std::nullopt;
    }
    // The block holds one byte past `length`, and the test expects a zero there, so callers may
    // use it as a C string.
    EXPECT_EQ(text[length], 0) << "the copy is terminated";
    std::string result(text, length);
    // The block comes from ReadCommentOfFile and is released with FreeBlock once it has been
    // copied into `result`.
    FreeBlock(text);
    return result;
  }

  // The method of the comment block as written.
  static uint8_t MethodOf(const std::string& name) {
    ArchiveReader reader;
    EXPECT_TRUE(reader.OpenArchive(name.c_str(), nullptr));
    // A positive result means a "CMT" service block was found; reader.service then describes it.
    EXPECT_GT(reader.FindServiceBlock("CMT"), 0);
    return reader.service.method;
  }

  TempFolder temp;
};

TEST_F(CommentTest, CommentsAsWrittenAreReadBackInTheAnsiPage) {
  const std::string script = LongScript();
  struct Case {
    const char* what;
    std::optional<Bytes> comment;
    bool utf16;
    int level;
    std::optional<std::string> expected;
    bool compressed;
  };
  // Utf16Of gives two bytes per character, so "Hello" is 10 bytes; the extra '!' makes 11, and the
  // reader drops the lone byte.
  Bytes oddUtf16 = Utf16Of(u"Hello");
  oddUtf16.push_back('!');  // 11 bytes: the odd one is no character
  // Empty or one-byte comments read as no comment at all, and UTF-16 text comes back in the ANSI
  // page, cut at its first zero character.
  const std::vector<Case> cases = {
      {"no comment block", std::nullopt, false, 0, std::nullopt, false},
      {"empty comment", Bytes{}, false, 0, std::nullopt, false},
      {"stored ANSI", BytesOf("Path=C:\\T\xe9st\r\nSilent=1\r\n"), false, 0,
       "Path=C:\\T\xe9st\r\nSilent=1\r\n", false},
      {"ANSI compressed at -m3", BytesOf(script), false, 3, script, true},
      {"UTF-16 of 11 bytes", oddUtf16, true, 0, "Hello", false},
      {"UTF-16 into the ANSI page", Utf16Of(u"T\u00e9xt"), true, 0, "T\xe9xt", false},
      {"UTF-16 cut at a zero character", Utf16Of(std::u16string(u"ab\0cd", 5)), true, 0, "ab",
       false},
      {"UTF-16 of one byte", Bytes{'A'}, true, 0, std::nullopt, false},
      {"UTF-16 compressed at -m3", Utf16Of(std::u16string(script.begin(), script.end())), true, 3,
       script, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder().Reset();
    const std::string name = Make(c.comment, c.utf16, c.level);
    // MethodOf expects a CMT block, so it is only asked about cases that carry comment bytes.
    if (c.comment && !c.comment->empty()) {
      // 0x30 is the method this test treats as uncompressed: level 0 must keep it and -m3 must
      // change it.
      EXPECT_EQ(MethodOf(name) != 0x30, c.compressed);
    }
    EXPECT_EQ(Read(name), c.expected);
    // Reading a well-formed comment must neither change the exit code nor record any line.
    EXPECT_EQ(CurrentExitCode(), Success);
    EXPECT_TRUE(Recorder().lines.empty());
  }
}

TEST_F(CommentTest, DamagedOrUnknownCommentsGiveNoCommentAndOnlyChecksRecordACode) {
  struct Case {
    const char* what;
    void (*patch)(Bytes&);
    ExitCode code;
    bool message = false;
  };
  const std::vector<Case> cases = {
      {"old-style comment flag",
       [](Bytes& b) {
         // The main header's check value is recomputed after the flag change, so only the flag
         // differs; the comment is then not read, and the code stays Success.
         b[kMainFlags] |= kMainOldComment;
         Reseal(b, kSignatureSize);
       },
       Success},
      // The header reader itself finds this one broken and says so.
      {"damaged header", [](Bytes& b) { b[kCommentHeader + kFileCrcField] ^= 0x01; }, Warning,
       true},
      {"damaged data",
       [](Bytes& b) {
         // The byte just past the header's own size is the first byte of the stored data; with
         // level 0 that is the 'S' of "Silent=1", and ^0x20 turns it into 's', so the data's CRC
         // fails.
         b[kCommentHeader + (b[kCommentHeader + 5] | (b[kCommentHeader + 6] << 8))] ^= 0x20;
       },
       BadChecksum},
      {"unknown method",
       [](Bytes& b) {
         // The header is resealed so its own check passes and only the method is unknown; the
         // reader gives no comment and keeps Success.
         b[kCommentHeader + kMethodField] = 0x36;
         Reseal(b, kCommentHeader);
       },
       Success},
      {"version above 36",
       [](Bytes& b) {
         b[kCommentHeader + kVersionField] = 37;
         Reseal(b, kCommentHeader);
       },
       Success},
      {"version the decoder does not know",
       [](Bytes& b) {
         // Both fields change and the header is resealed; this pair ends in BadChecksum rather
         // than a silent skip.
         b[kCommentHeader + kVersionField] = 20;
         b[kCommentHeader + kMethodField] = 0x33;
         Reseal(b, kCommentHeader);
       },
       BadChecksum},
      {"encrypted, no password",
       [](Bytes& b) {
         // With the encrypted flag and no password, the comment is skipped without a question or a
         // code.
         b[kCommentHeader + kFlagsField] |= kFileEncrypted;
         Reseal(b, kCommentHeader);
       },
       Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder().Reset();
    // Every case patches a fresh stored archive whose comment is "Silent=1\n".
    const std::string name = Make(BytesOf("Silent=1\n"), false, 0);
    Bytes bytes = Load(name);
    c.patch(bytes);
    Save(name, bytes);
    EXPECT_EQ(Read(name), std::nullopt);
    EXPECT_EQ(CurrentExitCode(), c.code);
    // Only the "damaged header" case expects a recorded line; the others must stay silent whatever
    // code they set.
    EXPECT_EQ(Recorder().lines.empty(), !c.message);
  }
}

TEST_F(CommentTest, AServiceHeaderFailingItsFullCheckGivesNoDataAndCodeThreeSilently) {
  const std::string name = Make(BytesOf("Silent=1\n"), false, 0);
  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchive(name.c_str(), nullptr));
  ASSERT_GT(reader.FindServiceBlock("CMT"), 0);
  // The fields read passed; the check over the whole header is what failed.
  reader.lastHeaderCrc ^= 0x0100;
  GrowArray<uint8_t> buffer;
  // LoadServiceData refuses the block, sets BadChecksum and records no message.
  EXPECT_FALSE(LoadServiceData(reader, &buffer, nullptr));
  EXPECT_EQ(CurrentExitCode(), BadChecksum);
  EXPECT_TRUE(Recorder().lines.empty());
  // An empty buffer yields a comment length of 0.
  EXPECT_EQ(LoadCommentData(reader, buffer), 0u);
}

TEST_F(CommentTest, EncryptedHeadersAskThePasswordOnceAndThenShowTheComment) {
  const std::string name = Make(BytesOf(LongScript()), false, 3, "secret", true);
  // The queued answer is given at the first password question; the test expects exactly one such
  // question.
  Recorder().passwordAnswers.push_back("secret");
  EXPECT_EQ(Read(name), LongScript());
  EXPECT_EQ(Recorder().passwordQuestions.size(), 1u);
  EXPECT_EQ(CurrentExitCode(), Success);
}

TEST_F(CommentTest, AFileThatIsNoArchiveHasNoCommentAndKeepsTheOpenMessage) {
  const std::string name = temp.WriteFile("plain.txt", "just text, no archive here");
  EXPECT_EQ(Read(name), std::nullopt);
  // The failed open leaves its message with the recorder, and the comment reader adds no data.
  EXPECT_FALSE(Recorder().lines.empty());

  // A reader that was never opened counts as one without a comment.
  ArchiveReader reader;
  // hasComment is forced on a reader that never opened an archive; LoadArchiveComment still
  // returns false.
  reader.hasComment = true;
  GrowArray<uint8_t> buffer;
  EXPECT_FALSE(LoadArchiveComment(reader, buffer));
}

}  // namespace
