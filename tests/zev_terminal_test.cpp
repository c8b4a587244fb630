// zev on a terminal: the progress line's text and when it is drawn, the
// passwords that do not go through the command line (--password-file,
// --password-env, -p-) run through the built zev, and what an archive's
// texts become before they reach the terminal. The line on a real
// terminal and the prompt without echo are tests/term/zev_terminal_test.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/byte_text.h"
#include "support/environment.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_progress.h"
#include "tools/zev/zev_writer.h"

namespace {

namespace fs = std::filesystem;
using zev::FormatProgressLine;

constexpr uint64_t kMiB = 1048576;

// The closing line of "a": plurals, grouped digits, the ratio to a tenth,
// the arrow in both forms, and no ratio of nothing.
TEST(ProgressTextTest, PackSummaries) {
  const struct {
    uint64_t files, folders, in, out;
    bool unicode;
    const char* line;
    uint64_t module = 0;
  } cases[] = {
      {1, 0, 10000000, 3120456, true, "1 file, 10,000,000 \xe2\x86\x92 3,120,456 bytes (31.2 %)"},
      {1, 0, 10000000, 3120456, false, "1 file, 10,000,000 -> 3,120,456 bytes (31.2 %)"},
      {2, 1, 999, 1000, false, "2 files, 1 folder, 999 -> 1,000 bytes (100.1 %)"},
      {0, 3, 0, 120, false, "0 files, 3 folders, 0 -> 120 bytes"},
      {1234, 2, 3, 1, false, "1,234 files, 2 folders, 3 -> 1 byte (33.3 %)"},
      // A self-extractor: the ratio is the archive's, the module named after it.
      {2, 0, 15, 263, false, "2 files, 15 -> 263 bytes (1753.3 %), with the module 127,751 bytes",
       127488},
      // Rounded to the nearest tenth, never truncated: 2/3 is 66.7.
      {1, 0, 3, 2, false, "1 file, 3 -> 2 bytes (66.7 %)"},
      {1, 0, UINT64_MAX, UINT64_MAX, false,
       "1 file, 18,446,744,073,709,551,615 -> 18,446,744,073,709,551,615 bytes (100.0 %)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zev::PackSummary(c.files, c.folders, c.in, c.out, c.unicode, c.module), c.line);
  }
  EXPECT_EQ(zev::GroupedDigits(0), "0");
  EXPECT_EQ(zev::GroupedDigits(100000), "100,000");
  EXPECT_EQ(zev::CountOf(1, "folder"), "1 folder");
  EXPECT_EQ(zev::CountOf(0, "file"), "0 files");
}

TEST(ProgressTextTest, BytesAndDurations) {
  const struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      // Just under a unit rounds up into it, never to "1024.0 KB".
      {kMiB - 1, "1.0 MB"},
      {30 * kMiB, "30.0 MB"},
      {5ull << 40, "5.0 TB"},
      {UINT64_MAX, "16.0 EB"},
  };
  for (const auto& c : sizes) EXPECT_EQ(zev::FormatBytes(c.bytes), c.text) << c.bytes;

  const struct {
    double seconds;
    const char* text;
  } times[] = {
      {0, "0:00"},
      {0.2, "0:01"},  // rounded up: "0:00 left" only at the end
      {59.5, "1:00"},
      {3599, "59:59"},
      {3600, "1:00:00"},
      {99 * 3600.0 + 3598, "99:59:58"},
      {1e12, ">99h"},
      {std::numeric_limits<double>::infinity(), ">99h"},
      {std::nan(""), "--:--"},
      {-1, "--:--"},
  };
  for (const auto& c : times) EXPECT_EQ(zev::FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(ProgressTextTest, LinesForTheStatesOfARun) {
  const struct {
    const char* label;
    uint64_t done;
    uint64_t total;
    double elapsed;
    const char* line;
  } cases[] = {
      {"start: no speed yet", 0, 30 * kMiB, 0.0,
       "  0% [..............................] 0 B / 30.0 MB"},
      {"too early for a speed", kMiB, 30 * kMiB, 0.1,
       "  3% [#.............................] 1.0 MB / 30.0 MB"},
      {"half way at 5 MB/s", 15 * kMiB, 30 * kMiB, 3.0,
       " 50% [###############...............] 15.0 MB / 30.0 MB  5.0 MB/s  0:03 left"},
      {"one byte short is not 100%", 999999, 1000000, 1.0,
       " 99% [#############################.] 976.6 KB / 976.6 KB  976.6 KB/s  0:01 left"},
      {"the end", 30 * kMiB, 30 * kMiB, 6.0,
       "100% [##############################] 30.0 MB / 30.0 MB  5.0 MB/s  0:00 left"},
      {"more than announced (a file grew)", 40 * kMiB, 30 * kMiB, 8.0,
       "100% [##############################] 40.0 MB / 30.0 MB  5.0 MB/s  0:00 left"},
      {"nothing to do", 0, 0, 0.0, "100% [##############################] 0 B / 0 B"},
      {"unknown total", 12 * kMiB, zev::kUnknownTotal, 3.0, "12.0 MB  4.0 MB/s"},
      // (UINT64_MAX itself is kUnknownTotal.)
      {"sizes near 2^64", 1ull << 63, UINT64_MAX - 1, 1.0,
       " 50% [###############...............] 8.0 EB / 16.0 EB  8.0 EB/s  0:01 left"},
      {"slow", 1000, 1001000, 10.0,
       "  0% [..............................] 1000 B / 977.5 KB  100 B/s  2:46:40 left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatProgressLine(c.done, c.total, c.elapsed, 100), c.line) << c.label;
  }
}

TEST(ProgressTextTest, NarrowTerminalsGiveUpPartsInOrder) {
  const uint64_t done = 15 * kMiB;
  const uint64_t total = 30 * kMiB;
  // The bar shrinks first, then goes; the time left, the speed and the
  // bytes follow; the percentage stays as long as it fits, with a small bar
  // when there is room for one.
  EXPECT_EQ(FormatProgressLine(done, total, 3.0, 70),
            " 50% [###########............] 15.0 MB / 30.0 MB  5.0 MB/s  0:03 left");
  EXPECT_EQ(FormatProgressLine(done, total, 3.0, 52),
            " 50% [##...] 15.0 MB / 30.0 MB  5.0 MB/s  0:03 left");
  EXPECT_EQ(FormatProgressLine(done, total, 3.0, 51),
            " 50%  15.0 MB / 30.0 MB  5.0 MB/s  0:03 left");
  EXPECT_EQ(FormatProgressLine(done, total, 3.0, 40), " 50%  15.0 MB / 30.0 MB  5.0 MB/s");
  EXPECT_EQ(FormatProgressLine(done, total, 3.0, 25), " 50%  15.0 MB / 30.0 MB");
  EXPECT_EQ(FormatProgressLine(done, total, 3.0, 13), " 50% [##...]");
  EXPECT_EQ(FormatProgressLine(done, total, 3.0, 12), " 50%");
  EXPECT_EQ(FormatProgressLine(done, total, 3.0, 6), " 50%");
  EXPECT_EQ(FormatProgressLine(done, total, 3.0, 3), " 5");
  EXPECT_EQ(FormatProgressLine(done, total, 3.0, 0), "");
  // Whatever the width, the line never reaches the last column.
  for (const uint64_t t : {uint64_t{0}, total, UINT64_MAX, zev::kUnknownTotal}) {
    for (size_t width = 0; width <= 120; ++width) {
      const std::string line = FormatProgressLine(done, t, 3.0, width);
      EXPECT_LE(line.size(), width == 0 ? 0 : width - 1) << "width " << width << ": " << line;
      EXPECT_EQ(line.find('\r'), std::string::npos);
    }
  }
}

// What a meter wrote to a file standing for the terminal.
std::string Written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(ProgressMeterTest, DrawsAtOnceThenAtMostEveryTenthOfASecondAndEndsTheLine) {
  std::FILE* screen = std::tmpfile();
  ASSERT_NE(screen, nullptr);
  {
    zev::ProgressMeter meter(true, screen);
    meter.Update(0, 1000);
    // Reported again at once: not drawn again, however many times.
    for (uint64_t done = 1; done < 500; ++done) meter.Update(done, 1000);
    const std::string first = Written(screen);
    EXPECT_EQ(first.rfind('\r'), 0u) << "one drawing only: " << first;
    EXPECT_NE(first.find("0 B / 1000 B"), std::string::npos) << first;
    // Other output wipes the line; the next report draws at once.
    meter.Erase();
    meter.Update(700, 1000);
    meter.Finish();
  }
  const std::string all = Written(screen);
  std::fclose(screen);
  const size_t wiped = all.find("\r" + std::string(all.find('\r', 1) - 1, ' ') + "\r");
  EXPECT_NE(wiped, std::string::npos) << "the line was not wiped: " << all;
  // Finish draws the last state, then the line ends and stays.
  EXPECT_NE(all.find(" 70% ["), std::string::npos) << all;
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), '\n');
}

TEST(ProgressMeterTest, ADisabledMeterWritesNothing) {
  std::FILE* screen = std::tmpfile();
  ASSERT_NE(screen, nullptr);
  {
    zev::ProgressMeter meter(false, screen);
    meter.Update(1, 2);
    meter.Erase();
    meter.Update(2, 2);
    meter.Finish();
  }
  EXPECT_EQ(Written(screen), "");
  std::fclose(screen);
}

// ---- the built zev --------------------------------------------------------------

fs::path Program(const char* built) { return fs::absolute(fs::path(built)).make_preferred(); }

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The last state a progress line showed: after the last "\r", before the
// line feed that ends it.
std::string LastDrawing(std::string err) {
  // Standard error in text mode on Windows ends lines with "\r\n".
  for (size_t at; (at = err.find("\r\n")) != std::string::npos;) err.erase(at, 1);
  const size_t start = err.rfind('\r');
  if (start == std::string::npos) return "";
  return err.substr(start + 1, err.find('\n', start) - start - 1);
}

// A finished line: everything of `size` done, the bar full.
void ExpectFinished(const std::string& err, uint64_t size) {
  const std::string last = LastDrawing(err);
  const std::string bytes = zev::FormatBytes(size);
  EXPECT_EQ(last.rfind("100% [#", 0), 0u) << err;
  const size_t bar = std::min(last.find('['), last.size());
  EXPECT_EQ(last.substr(bar, last.find(']') - bar).find('.'), std::string::npos)
      << "the bar is not full: " << err;
  EXPECT_NE(last.find("] " + bytes + " / " + bytes), std::string::npos) << err;
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n') << err;
}

class ZevTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = temp_.Path();
    std::string numbers;
    for (int i = 0; i < 40000; ++i) numbers += std::to_string(i * 7919 % 10007) + "\n";
    Write(work_ / "tree/numbers.txt", numbers);
    Write(work_ / "tree/readme.txt", "first file\r\n");
  }

  RunResult Zev(const std::vector<std::string>& args, const std::string& input = "") {
    return RunProgram(Program(ZEV_EXECUTABLE), args, work_, input,
                      io_.Path() / std::to_string(runs_++));
  }

  TempFolder temp_;
  TempFolder io_;
  fs::path work_;
  int runs_ = 0;
};

TEST_F(ZevTerminalTest, PasswordsFromAFileOrTheEnvironmentOpenWhatTheyLocked) {
  // The first line only, its CR LF not part of it.
  Write(work_ / "pass.txt", "s3 cret\r\nsecond line\n");
  ScopedVariable right("ZEV_TEST_PASSWORD", "s3 cret");
  ScopedVariable wrong("ZEV_TEST_WRONG", "s3 cret\r");

  RunResult r = Zev({"a", "-m1", "--password-file=pass.txt", "data.zev", "tree"});
  ASSERT_EQ(r.code, 0) << r;
  r = Zev({"t", "--password-env=ZEV_TEST_PASSWORD", "data.zev"});
  EXPECT_EQ(r.code, 0) << r;
  r = Zev({"x", "-p", "s3 cret", "-o", "out", "data.zev"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(ReadWholeFile(work_ / "out/tree/readme.txt"), "first file\r\n");
  r = Zev({"t", "--password-env=ZEV_TEST_WRONG", "data.zev"});
  EXPECT_EQ(r.code, 3) << r;
  EXPECT_NE(r.err.find("wrong password"), std::string::npos) << r;

  // Encrypted headers: the names cannot even be listed without it.
  r = Zev({"a", "--password-env=ZEV_TEST_PASSWORD", "--encrypt-headers", "names.zev", "tree"});
  ASSERT_EQ(r.code, 0) << r;
  r = Zev({"l", "names.zev"});
  EXPECT_NE(r.code, 0) << r;
  EXPECT_EQ(r.out.find("readme.txt"), std::string::npos) << r;
  r = Zev({"l", "--password-file=pass.txt", "names.zev"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("readme.txt"), std::string::npos) << r;
}

TEST_F(ZevTerminalTest, PasswordsThatCannotBeHadStopTheRunWithTheReason) {
  Write(work_ / "empty.txt", "");
  Write(work_ / "blank.txt", "\r\nsecond\n");
  Write(work_ / "long.txt", std::string(128, 'x') + "\n");
  Write(work_ / "longest.txt", std::string(127, 'x'));
  ScopedVariable unset("ZEV_TEST_UNSET", nullptr);
  ScopedVariable empty("ZEV_TEST_EMPTY", "");
  ASSERT_EQ(Zev({"a", "-p", "pw", "data.zev", "tree"}).code, 0);
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"missing file",
       {"a", "--password-file=none.txt", "new.zev", "tree"},
       "cannot open password file 'none.txt'"},
      {"empty file",
       {"a", "--password-file=empty.txt", "new.zev", "tree"},
       "empty password in the first line of 'empty.txt'"},
      {"empty first line",
       {"t", "--password-file=blank.txt", "data.zev"},
       "empty password in the first line of 'blank.txt'"},
      {"too long",
       {"a", "--password-file=long.txt", "new.zev", "tree"},
       "password longer than 127 bytes in the first line of 'long.txt'"},
      {"unset variable",
       {"x", "--password-env=ZEV_TEST_UNSET", "data.zev"},
       "environment variable ZEV_TEST_UNSET is not set"},
#ifdef _WIN32
      // Setting a variable empty through the C runtime removes it.
      {"empty variable",
       {"l", "--password-env=ZEV_TEST_EMPTY", "data.zev"},
       "environment variable ZEV_TEST_EMPTY is not set"},
#else
      {"empty variable",
       {"l", "--password-env=ZEV_TEST_EMPTY", "data.zev"},
       "empty password in environment variable ZEV_TEST_EMPTY"},
#endif
      {"no value",
       {"a", "--password-file=", "new.zev", "tree"},
       "a: option --password-file needs a value"},
      {"two sources",
       {"t", "-p", "pw", "--password-env=ZEV_TEST_EMPTY", "data.zev"},
       "t: the password is given twice (-p and --password-env)"},
      {"headers without a password",
       {"a", "--encrypt-headers", "new.zev", "tree"},
       "a: --encrypt-headers needs a password"},
      // Standard input is a file here: an error, not a wait for a terminal.
      {"nothing to ask on", {"a", "-hp-", "new.zev", "tree"}, "-p- asks for the password on a"},
      {"nothing to ask on (t)", {"t", "-p-", "data.zev"}, "-p- asks for the password on a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = Zev(c.args, "typed\ntyped\n");
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_NE(r.err.find(std::string("zev: ") + c.message), std::string::npos) << r;
    EXPECT_FALSE(fs::exists(work_ / "new.zev"));
  }
  // 127 bytes are still a password.
  const RunResult longest = Zev({"a", "--password-file=longest.txt", "new.zev", "tree"});
  EXPECT_EQ(longest.code, 0) << longest;
}

TEST_F(ZevTerminalTest, TheProgressLineIsDrawnOnlyWhereAsked) {
  // Not a terminal: the output is what it always was.
  RunResult plain = Zev({"a", "data.zev", "tree"});
  ASSERT_EQ(plain.code, 0) << plain;
  EXPECT_EQ(plain.err, "");
  // Forced through the pipe: redrawn in place, ended with a line feed, and
  // standard output unchanged.
  RunResult forced = Zev({"a", "--progress", "forced.zev", "tree"});
  ASSERT_EQ(forced.code, 0) << forced;
  EXPECT_EQ(forced.out, plain.out);
  EXPECT_EQ(forced.err.rfind('\r', 0), 0u) << forced;
  ExpectFinished(forced.err, fs::file_size(work_ / "tree/numbers.txt") +
                                 fs::file_size(work_ / "tree/readme.txt"));
  // The last of the two options counts.
  RunResult off = Zev({"a", "--progress", "--no-progress", "off.zev", "tree"});
  EXPECT_EQ(off.code, 0) << off;
  EXPECT_EQ(off.err, "");

  const std::vector<std::string> runs[][2] = {
      {{"t", "data.zev"}, {"t", "--progress", "data.zev"}},
      {{"x", "-o", "quiet", "data.zev"}, {"x", "--progress", "-o", "shown", "data.zev"}},
  };
  for (const auto& [without, with] : runs) {
    SCOPED_TRACE(without[0]);
    const RunResult quiet = Zev(without);
    EXPECT_EQ(quiet.code, 0) << quiet;
    EXPECT_EQ(quiet.err.find('%'), std::string::npos) << quiet;
    const RunResult shown = Zev(with);
    ASSERT_EQ(shown.code, 0) << shown;
    // The whole archive is read: the line ends at its size.
    ExpectFinished(shown.err, fs::file_size(work_ / "data.zev"));
    EXPECT_EQ(shown.out, quiet.out);
  }

  // A volume set: each volume's position starts again, the line goes on
  // from the volumes before. (A volume the engine steps through within one
  // read is never reported, so the total may stay short of the set's size.)
  ASSERT_EQ(Zev({"a", "-m0", "-v", "64k", "set.zev", "tree"}).code, 0);
  const std::string first = zev::FormatBytes(fs::file_size(work_ / "set.part1.zev"));
  const RunResult set = Zev({"t", "--progress", "set.part1.zev"});
  ASSERT_EQ(set.code, 0) << set;
  EXPECT_NE(set.err.find("/ " + first), std::string::npos) << set;
  const std::string last = LastDrawing(set.err);
  EXPECT_EQ(last.rfind("100% [#", 0), 0u) << set;
  EXPECT_EQ(last.find("/ " + first), std::string::npos) << "the total did not grow: " << set;

  const RunResult sfx =
      Zev({"sfx", "--progress", Program(KESTRIN_SFX_MODULE).string(), "data.zev", "setup.exe"});
  ASSERT_EQ(sfx.code, 0) << sfx;
  ExpectFinished(sfx.err, fs::file_size(work_ / "setup.exe"));
}

// ---- texts from an archive -----------------------------------------------------

TEST(TerminalTextTest, ControlCharactersNeverReachTheTerminal) {
  const struct {
    const char* label;
    std::u16string text;
    bool lines;
    std::string shown;
  } cases[] = {
      {"window title", u"a\x1b]0;pwned\x07.txt", false, "a?]0;pwned?.txt"},
      {"CSI in its 8-bit form",
       u"b\x9b"
       u"2J.txt",
       false, "b?2J.txt"},
      {"DEL and backspace", u"c\x7f\b.txt", false, "c??.txt"},
      {"a line feed would forge a row", u"setup.exe\nreadme.txt", false, "setup.exe?readme.txt"},
      {"a CR would overwrite the row", u"setup.exe\rreadme.txt", false, "setup.exe?readme.txt"},
      {"a tab in a name", u"a\tb", false, "a?b"},
      {"right-to-left override", u"photo\u202Etxt.exe", false, "photo?txt.exe"},
      {"isolates and marks", u"\u2066a\u2069\u200Fb", false, "?a??b"},
      {"folders and letters stay", u"dir\\\u65e5\u00e9.txt", false,
       "dir\\\xe6\x97\xa5\xc3\xa9.txt"},
      {"a comment keeps its lines", u"one\r\ntwo\nthree", true, "one\ntwo\nthree"},
      {"a comment's lone CR and tab", u"a\rb\tc", true, "a?b c"},
      {"a comment's escapes", u"x\x1b[2Jy\x07", true, "x?[2Jy?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zev::TerminalText(c.text, c.lines), c.shown) << c.label;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Three entries whose names hold ESC, BEL, DEL and a line feed that forges a
// harmless row hiding the real name: the listing shows three rows, each
// name with "?" where its control characters were, and nothing raw; "x" and
// "t" of the same archive put nothing raw on the terminal either.
TEST_F(ZevTerminalTest, ArchiveNamesCannotDriveTheTerminalOrForgeRows) {
  const std::string forged =
      "setup.exe\n.....A             10             10  2021-03-04 05:06:00  readme.txt";
  const struct {
    std::string field;
    bool wide;
    const char* shown;
  } entries[] = {
      {"esc\x1b]0;pwned\x07.txt", false, "esc?]0;pwned?.txt"},
      {"del\x7f\x1b[2J.txt", false, "del??[2J.txt"},
      // The wide form (UTF-8 without a zero) carries the same bytes.
      {forged, true, "setup.exe?.....A"},
  };
  std::vector<uint8_t> bytes(zev::kSignature.begin(), zev::kSignature.end());
  auto append = [&](const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
  };
  append(zev::EncodeMainHeader(0));
  for (const auto& e : entries) {
    const std::string data = "0123456789";
    zev::EntryInfo entry;
    entry.name = u"x";
    entry.size = data.size();
    zev::BlockFields f = zev::FieldsForEntry(entry, zev::WriterOptions{});
    f.name.assign(e.field.begin(), e.field.end());
    f.wideName = e.wide;
    f.packSize = f.unpSize = data.size();
    f.fileCrc = zev::Crc32(data.data(), data.size());
    append(zev::EncodeFileHeader(f));
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  append(zev::EncodeEndHeader(0));
  Write(work_ / "hostile.zev", std::string(bytes.begin(), bytes.end()));

  const RunResult list = Zev({"l", "hostile.zev"});
  EXPECT_EQ(list.code, 0) << list;
  EXPECT_EQ(RawControls(list.out), "") << list;
  EXPECT_EQ(RawControls(list.err), "") << list;
  const std::vector<std::string> lines = Lines(list.out);
  // The header, one row per entry, the totals.
  ASSERT_EQ(lines.size(), 5u) << list;
  EXPECT_EQ(lines[0].rfind("Attr", 0), 0u) << list;
  for (size_t i = 0; i < 3; ++i) {
    const std::string& row = lines[1 + i];
    EXPECT_NE(row.find("  " + std::string(entries[i].shown)), std::string::npos) << row;
  }
  EXPECT_EQ(lines[4], "3 files, 0 folders, 30 bytes, 30 packed (100.0 %)") << list;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"t", "hostile.zev"},
        std::vector<std::string>{"x", "-o", "out", "hostile.zev"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult run = Zev(args);
    EXPECT_EQ(RawControls(run.out), "") << run;
    EXPECT_EQ(RawControls(run.err), "") << run;
    // One line per entry; the test closes with its verdict.
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), args[0] == "t" ? 4u : 3u) << "one line per entry\n" << run;
    if (args[0] == "t") {
      EXPECT_EQ(lines[3], "All OK: 3 files") << run;
    }
  }
}

}  // namespace
