// zev's publisher features: fixed times and byte-identical archives, the JSON
// form of the listing (its string and time pieces here; the whole document is
// parsed by tests/repro/list_json_test.sh), and the later volumes of an
// earlier, larger set that `-y` removes and that stop a run without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include "support/environment.h"
#include "support/host_times.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "tools/zev/zev_json.h"
#include "tools/zev/zev_repro.h"
#include "tools/zev/zev_volumes.h"

namespace {

namespace fs = std::filesystem;

// ---- fixed times ----------------------------------------------------------

TEST(FixedTime, ParsesUnixSecondsAndIsoForms) {
  // Each case pairs an accepted text with the expected seconds since 1970 and the remainder in
  // 100-nanosecond units, so ".5" is 5000000 and ".123456789" keeps only seven digits, 1234567.
  struct Case {
    const char* text;
    int64_t seconds;
    uint32_t remainder;
  };
  // The offset forms name the same moment as the Z form: 14:34:56+02:00 less two hours and
  // 10:04:56-02:30 plus two and a half hours are both 12:34:56Z, 1709210096; the bare date is that
  // day's midnight, 45296 seconds earlier, and "12:34Z" is 56 seconds earlier.
  const Case cases[] = {
      {"@0", 0, 0},
      {"@1000000000", 1000000000, 0},
      {"2001-09-09T01:46:40Z", 1000000000, 0},
      {"2001-09-09 01:46:40", 1000000000, 0},
      {"2024-02-29T12:34:56Z", 1709210096, 0},
      {"2024-02-29T14:34:56+02:00", 1709210096, 0},
      {"2024-02-29T10:04:56-02:30", 1709210096, 0},
      {"2024-02-29T12:34:56.5Z", 1709210096, 5000000},
      {"2024-02-29T12:34:56.123456789Z", 1709210096, 1234567},
      {"2024-02-29", 1709164800, 0},
      {"2024-02-29T12:34Z", 1709210040, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<zev::FileStamp> stamp = zev::ParseFixedTime(c.text, &error);
    // ASSERT ends the test at the first refusal, so the fields of an empty optional are never read
    // and the printed error belongs to the failing case.
    ASSERT_TRUE(stamp.has_value()) << c.text << ": " << error;
    EXPECT_EQ(stamp->seconds, c.seconds) << c.text;
    EXPECT_EQ(stamp->remainder, c.remainder) << c.text;
  }
}

TEST(FixedTime, RefusesWhatIsNotAMomentItCanName) {
  // Refused here are malformed seconds (empty, signed, spaced, with a trailing letter), impossible
  // dates and clock values (February 29 of 2023, month 13, hour 24, minute or second 60), a
  // one-digit month, an empty fraction, a doubled Z, an offset without its colon, a moment before
  // 1970 and a text that ends after the T.
  for (const char* text :
       {"", "@", "@-5", "@12a", "@ 5", "yesterday", "2023-02-29", "2024-13-01", "2024-1-01",
        "2024-01-01T24:00Z", "2024-01-01T12:60Z", "2024-01-01T12:00:60Z", "2024-01-01T12:00:00.Z",
        "2024-01-01T12:00:00ZZ", "2024-01-01T12:00:00+0200", "1969-12-31T23:59:59Z",
        "@253402300800", "2024-01-01T"}) {
    std::string error;
    EXPECT_FALSE(zev::ParseFixedTime(text, &error).has_value()) << text;
    // A refusal must also explain itself through the error text, not only return an empty
    // optional.
    EXPECT_NE(error.find("invalid time"), std::string::npos) << text;
  }
}

TEST(FixedTime, CivilDatesRoundTripAndClampKeepsEarlierMoments) {
  // Every day from 1600 to 2400 and back, against a day-by-day count.
  int64_t year = 1600;
  int month = 1, day = 1;
  // Walks day numbers from 1600-01-01 until the independently counted year reaches 2400, checking
  // each day both ways.
  for (int64_t days = zev::DaysFromCivil(1600, 1, 1); year < 2400; ++days) {
    int64_t y = 0;
    int m = 0, d = 0;
    zev::CivilFromDays(days, &y, &m, &d);
    ASSERT_EQ(y, year);
    ASSERT_EQ(m, month);
    ASSERT_EQ(d, day);
    ASSERT_EQ(zev::DaysFromCivil(y, m, d), days);
    // The Gregorian rule, so 1600 and 2000 are leap years while 1700, 1800, 1900, 2100, 2200 and
    // 2300 are not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (++day > lengths[month - 1]) {
      day = 1;
      // Comma operator: the month reset and the year step both happen only when December rolls
      // over.
      if (++month > 12) month = 1, ++year;
    }
  }
  // Day zero is the Unix epoch, which ties this day count to the seconds the parser returns.
  EXPECT_EQ(zev::DaysFromCivil(1970, 1, 1), 0);

  // UtcStamp splits the seconds into calendar fields and carries the remainder through unchanged.
  const zev::LocalStamp t = zev::UtcStamp({1709210096, 42});
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 34);
  EXPECT_EQ(t.second, 56);
  EXPECT_EQ(t.remainder, 42u);

  const zev::FileStamp limit{1000, 5};
  // Each row is input then expected: stamps at or before the limit stay, while any later one, even
  // by a single remainder unit as in {1000, 6}, becomes the limit itself.
  const zev::FileStamp cases[][2] = {
      {{999, 9999999}, {999, 9999999}},
      {{1000, 5}, {1000, 5}},
      {{1000, 6}, {1000, 5}},
      {{5000, 0}, {1000, 5}},
  };
  for (const auto& c : cases) {
    const zev::FileStamp got = zev::ClampTime(c[0], limit);
    EXPECT_EQ(got.seconds, c[1].seconds);
    EXPECT_EQ(got.remainder, c[1].remainder);
  }
}

// ---- JSON pieces ----------------------------------------------------------

TEST(JsonText, EscapesControlsQuotesAndBrokenUtf16) {
  struct Case {
    std::u16string text;
    std::string json;
  };
  // The literals are split after \x01 and \x7F so that the following "x" or "c" is not read as
  // more hex digits, and the NUL is appended on its own because building a std::u16string from a
  // literal stops at the first NUL.
  const Case cases[] = {
      {u"plain.txt", "\"plain.txt\""},
      {u"say \"hi\"\\now", "\"say \\\"hi\\\"\\\\now\""},
      {u"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::u16string(u"\x01"
                      u"x\x1F") +
           u'\0',
       "\"\\u0001x\\u001f\\u0000\""},
      {u"del\x7F"
       u"c1\x85",
       "\"del\\u007fc1\\u0085\""},
      {u"caf\u00e9 \u4e2d", "\"caf\xC3\xA9 \xE4\xB8\xAD\""},
      {u"\U0001F600", "\"\xF0\x9F\x98\x80\""},
      {std::u16string(1, char16_t(0xD83D)) + u"x", "\"\xEF\xBF\xBDx\""},
      {std::u16string(1, char16_t(0xDE00)), "\"\xEF\xBF\xBD\""},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  // An unpaired high surrogate, a lone low surrogate and a reversed pair each give one fixed
  // three-byte sequence per bad unit, while the units around them are kept.
  for (const Case& c : cases) EXPECT_EQ(zev::JsonString(c.text), c.json) << c.json;

  // Well-formed UTF-8 passes through byte for byte inside the quotes.
  EXPECT_EQ(zev::JsonStringFromUtf8("ok \xC3\xA9 \xF0\x9F\x98\x80"),
            "\"ok \xC3\xA9 \xF0\x9F\x98\x80\"");
  // Overlong, surrogate, stray continuation, cut sequence.
  EXPECT_EQ(zev::JsonStringFromUtf8("\xC0\xAF|\xED\xA0\x80|\x80|\xE4\xB8"),
            "\"\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD|"
            "\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JsonText, TimesAreUtcWithTheFractionStored) {
  constexpr int64_t kEpoch = 116444736000000000LL;  // 1970 in ticks since 1601
  // Ten million 100-nanosecond ticks make a second, the same unit as FileStamp's remainder.
  constexpr int64_t kSecond = 10000000;
  EXPECT_EQ(zev::JsonTime(kEpoch), "\"1970-01-01T00:00:00Z\"");
  EXPECT_EQ(zev::JsonTime(kEpoch + 1709210096 * kSecond), "\"2024-02-29T12:34:56Z\"");
  // Trailing zeros of the fraction are dropped, so 5000000 ticks print ".5" and a single tick
  // keeps all seven digits, ".0000001"; a whole second prints no fraction.
  EXPECT_EQ(zev::JsonTime(kEpoch + 1709210096 * kSecond + 5000000), "\"2024-02-29T12:34:56.5Z\"");
  EXPECT_EQ(zev::JsonTime(kEpoch + 1709210096 * kSecond + 1), "\"2024-02-29T12:34:56.0000001Z\"");
  // Half a second before 1970 goes to the previous second plus .5, so negative ticks round down
  // rather than toward zero.
  EXPECT_EQ(zev::JsonTime(kEpoch - kSecond / 2), "\"1969-12-31T23:59:59.5Z\"");
}

// ---- later volumes of an earlier set ----------------------------------------

void Touch(const fs::path& path, const std::string& text = "x") {
  // The temporary stream truncates any existing file and is closed at the end of the statement, so
  // the bytes are on disk before the next step.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(LaterVolumes, FoundContiguouslyInTheSetsOwnNumberingOnly) {
  TempFolder temp;
  const fs::path d = temp.Path();
  // The folder holds both numberings, a gap at z03, and look-alikes with another stem or an extra
  // suffix; part4 is made as a folder below.
  for (const char* name : {"arc.zev", "arc.z00", "arc.z01", "arc.z02", "arc.z04", "arc.part2.zev",
                           "arc.part3.zev", "arc.part5.zev", "arc.z01.bak", "other.z01"}) {
    Touch(d / name);
  }
  fs::create_directory(d / "arc.part4.zev");
  struct Case {
    const char* last;
    bool oldStyle;
    std::vector<std::string> expected;
  };
  // oldStyle selects .zNN names after a first .zev volume; the new style counts partN.zev. The
  // list starts one past the given volume and stops at the first name that is missing or is not a
  // file.
  const Case cases[] = {
      {"arc.zev", true, {"arc.z00", "arc.z01", "arc.z02"}},  // z03 missing: z04 not reached
      {"arc.z01", true, {"arc.z02"}},
      {"arc.z02", true, {}},
      {"arc.part1.zev", false, {"arc.part2.zev", "arc.part3.zev"}},  // a folder ends the run
      {"arc.part3.zev", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const fs::path& p : zev::LaterVolumesPresent(d / c.last, c.oldStyle)) {
      // Every result is a path in the given volume's own folder.
      EXPECT_EQ(p.parent_path(), d);
      got.push_back(p.filename().string());
    }
    EXPECT_EQ(got, c.expected) << c.last;
  }

  // Starting after arc.z00 removes only z01 and z02: the gap at z03 shields z04, and neither the
  // given volume nor the look-alikes are in the list.
  zev::RemoveLaterVolumes(zev::LaterVolumesPresent(d / "arc.z00", true));
  for (const char* kept : {"arc.zev", "arc.z00", "arc.z04", "arc.z01.bak", "other.z01"}) {
    EXPECT_TRUE(fs::exists(d / kept)) << kept;
  }
  EXPECT_FALSE(fs::exists(d / "arc.z01"));
  EXPECT_FALSE(fs::exists(d / "arc.z02"));
  // A later volume that is present is refused with an exception.
  EXPECT_THROW(zev::RefuseLaterVolume(d / "arc.z04"), std::exception);
}

// ---- the zev command line ---------------------------------------------------

struct ZevRun {
  // The shell command's exit status; -1 until a run sets it.
  int code = -1;
  std::string out, err;
};

// A built program by the absolute form the host (or Wine) opens.
fs::path Program(const char* built) { return fs::absolute(fs::path(built)).make_preferred(); }

// Runs the built zev with `args` (quoted where needed), standard input empty.
ZevRun RunZev(const std::string& args, const fs::path& io) {
  // Both output files live in `io`, which is shared by every run of a test, so the folder is made
  // on each call.
  fs::create_directories(io);
  const fs::path out = io / "stdout.txt";
  const fs::path err = io / "stderr.txt";
  const fs::path zev = Program(ZEV_EXECUTABLE);
#ifdef _WIN32
  // On Windows the whole line sits inside one more pair of quotes, so a shell that strips the
  // outermost pair still sees the quoted program path; input comes from NUL.
  std::string command = "\"\"" + zev.string() + "\" " + args + " >\"" + out.string() + "\" 2>\"" +
                        err.string() + "\" <NUL\"";
#else
  std::string command = "\"" + zev.string() + "\" " + args + " >\"" + out.string() + "\" 2>\"" +
                        err.string() + "\" </dev/null";
#endif
  // An earlier run's output must not pass for this one's.
  fs::remove(out);
  fs::remove(err);
  ZevRun run;
  // The output files are read only after the command has returned.
  run.code = RunShellCommand(command);
  run.out = ReadWholeFile(out);
  run.err = ReadWholeFile(err);
  return run;
}

// Wraps a path in double quotes so spaces in it survive the shell's word splitting.
std::string Q(const fs::path& path) { return "\"" + path.string() + "\""; }

void SetModified(const fs::path& path, int64_t ticks) {
  // An ASSERT inside a void helper returns only from the helper; the calling test goes on after a
  // failed stamp.
  ASSERT_TRUE(hosttimes::SetModifiedTicks(path, ticks)) << path;
}

// Ticks per second, for turning whole seconds into the stamps hosttimes sets.
constexpr int64_t kSecond = 10000000;

// The same tree under `parent`/tree: files made in the order given, each
// then stamped with `stamp` seconds (plus a different fraction per file).
void MakeTree(const fs::path& parent, const std::vector<std::string>& order, int64_t stamp) {
  const fs::path tree = parent / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  fs::create_directories(tree / "empty");
  std::string big;
  // The big file is 3000 short lines, large enough to need several volumes at the small -v sizes
  // used below.
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + " of text\n";
  for (const std::string& name : order) {
    Touch(tree / name, name == "sub/big.txt" ? big : "contents of " + name + "\n");
  }
  int k = 0;
  // Stamps come only after every file is written, and folders after files, because creating an
  // entry changes its folder's time; k keeps counting, so six files get 1234 to 7404 ticks and the
  // four folders 539 to 770.
  for (const std::string& name : order) SetModified(tree / name, stamp * kSecond + 1234 * ++k);
  // "" is the tree folder itself, stamped last, after its subfolders.
  for (const char* folder : {"sub/deeper", "sub", "empty", ""}) {
    SetModified(tree / folder, stamp * kSecond + 77 * ++k);
  }
}

std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted, so the two runs compare alike whatever order directory_iterator yields.
  std::sort(names.begin(), names.end());
  return names;
}

class ZevCommandTest : public ::testing::Test {
 protected:
  // Clears SOURCE_DATE_EPOCH after each test so a value one test set cannot reach another test's
  // runs.
  void TearDown() override { SetVariable("SOURCE_DATE_EPOCH", nullptr); }
  TempFolder temp_;
};

TEST_F(ZevCommandTest, SameTreeAndFixedTimeGiveTheSameBytes) {
  const fs::path d = temp_.Path();
  const std::vector<std::string> order = {"b.txt", "Z.txt",    "sub/big.txt", "sub/deeper/z.bin",
                                          "a.txt", "sub/c.txt"};
  // The second tree is written in reverse order, so any dependence on creation order would show as
  // differing bytes.
  const std::vector<std::string> reversed(order.rbegin(), order.rend());
  // Two trees made at different moments, in different orders; the fixed time
  // lies before both.
  MakeTree(d / "one", order, 1700000000);
  // Both creation moments, 1700000000 and 1710000000, lie after 1600000000, so every stored time
  // is clamped to the same fixed moment.
  MakeTree(d / "two", reversed, 1710000000);
  Touch(d / "comment.txt", "Title=Reproducible\n");
  // The kind of a case is a field: the options hold paths (the module's,
  // the comment's), which may contain anything, "-v" included.
  struct Case {
    const char* label;
    std::string options;
    bool volumes;     // a set of several files is written
    bool epochAsked;  // the time comes from SOURCE_DATE_EPOCH
  };
  // 2020-09-13T12:26:40Z is @1600000000 in ISO form; the last case passes no --time and takes the
  // same moment from the environment.
  const Case cases[] = {
      {"stored", "-m0 --time=@1600000000", false, false},
      {"lz", "-m3 --time=2020-09-13T12:26:40Z", false, false},
      {"ppm and lz", "-m5 --time=@1600000000", false, false},
      {"solid with comment", "-s -m3 -z " + Q(d / "comment.txt") + " --time=@1600000000", false,
       false},
      {"volumes", "-v 8k -m0 --time=@1600000000", true, false},
      {"old volume names", "-v 6k --old-volume-names -m0 --time=@1600000000", true, false},
      {"self-extractor", "--sfx " + Q(Program(KESTRIN_SFX_MODULE)) + " -m3 --time=@1600000000",
       false, false},
      {"source date epoch", "-m3", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Set or cleared on every case, so only the epoch case runs with the variable.
    SetVariable("SOURCE_DATE_EPOCH", c.epochAsked ? "1600000000" : nullptr);
    std::vector<std::string> names[2];
    std::vector<std::string> bytes[2];
    for (int i = 0; i < 2; ++i) {
      const fs::path out = d / ("out" + std::to_string(i));
      // Each output folder is emptied first so no file from an earlier case is counted.
      fs::remove_all(out);
      fs::create_directories(out);
      const fs::path tree = d / (i == 0 ? "one" : "two") / "tree";
      const ZevRun run =
          RunZev("a " + c.options + " " + Q(out / "set.zev") + " " + Q(tree), d / "io");
      ASSERT_EQ(run.code, 0) << run.out << run.err;
      names[i] = Files(out);
      for (const std::string& name : names[i]) bytes[i].push_back(ReadWholeFile(out / name));
    }
    EXPECT_EQ(names[0], names[1]);
    EXPECT_EQ(bytes[0], bytes[1]);
    if (c.volumes) {
      // A split set must have at least three files here; every other case must be exactly one.
      EXPECT_GT(names[0].size(), 2u);
    } else {
      EXPECT_EQ(names[0].size(), 1u);
    }
  }
}

TEST_F(ZevCommandTest, TimesAreTheFilesOwnUnlessLaterThanTheFixedTime) {
  const fs::path d = temp_.Path();
  fs::create_directories(d / "in");
  Touch(d / "in" / "old.txt");
  Touch(d / "in" / "new.txt");
  SetModified(d / "in" / "old.txt", 1577934245 * kSecond + 5000000);  // 2020-01-02T03:04:05.5Z
  SetModified(d / "in" / "new.txt", 1709210096 * kSecond);            // 2024-02-29T12:34:56Z
  struct Case {
    const char* options;
    const char* oldTime;
    const char* newTime;
  };
  // Without --time each file keeps its own time; a fixed time replaces only later times, so 2022
  // changes new.txt alone while 2001 changes both.
  const Case cases[] = {
      {"", "2020-01-02T03:04:05.5Z", "2024-02-29T12:34:56Z"},
      {"--time=2022-06-01T00:00:00Z", "2020-01-02T03:04:05.5Z", "2022-06-01T00:00:00Z"},
      {"--time=@1000000000", "2001-09-09T01:46:40Z", "2001-09-09T01:46:40Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // One archive path is rewritten in every case, hence the -y.
    const fs::path archive = d / "times.zev";
    const ZevRun add = RunZev(
        std::string("a -y -e -m0 ") + c.options + " " + Q(archive) + " " + Q(d / "in"), d / "io");
    ASSERT_EQ(add.code, 0) << add.err;
    const ZevRun list = RunZev("l --json " + Q(archive), d / "io");
    ASSERT_EQ(list.code, 0) << list.err;
    // Entries sorted by name: new.txt, then old.txt.
    const size_t newAt = list.out.find("\"name\": \"new.txt\"");
    const size_t oldAt = list.out.find("\"name\": \"old.txt\"");
    ASSERT_NE(newAt, std::string::npos) << list.out;
    ASSERT_LT(newAt, oldAt) << list.out;
    // new.txt's entry runs up to old.txt's name and old.txt's to the end, so each search sees only
    // its own "modified" field.
    const std::string newEntry = list.out.substr(newAt, oldAt - newAt);
    const std::string oldEntry = list.out.substr(oldAt);
    EXPECT_NE(newEntry.find(std::string("\"modified\": \"") + c.newTime + "\""), std::string::npos)
        << newEntry;
    EXPECT_NE(oldEntry.find(std::string("\"modified\": \"") + c.oldTime + "\""), std::string::npos)
        << oldEntry;
  }

  // An unreadable SOURCE_DATE_EPOCH with no --time must end with code 2, name the variable and
  // create no archive.
  SetVariable("SOURCE_DATE_EPOCH", "last tuesday");
  const ZevRun bad = RunZev("a -m0 " + Q(d / "never.zev") + " " + Q(d / "in"), d / "io");
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(d / "never.zev"));
  const ZevRun badOption =
      RunZev("a --time=soon " + Q(d / "never.zev") + " " + Q(d / "in"), d / "io");
  EXPECT_EQ(badOption.code, 2);
  EXPECT_NE(badOption.err.find("invalid time 'soon'"), std::string::npos) << badOption.err;
}

TEST_F(ZevCommandTest, EncryptedArchivesKeepRandomSalts) {
  const fs::path d = temp_.Path();
  MakeTree(d / "one", {"a.txt", "sub/c.txt"}, 1700000000);
  for (const char* option : {"-p secret", "-hp secret"}) {
    SCOPED_TRACE(option);
    std::string bytes[2];
    for (int i = 0; i < 2; ++i) {
      const fs::path archive = d / ("enc" + std::to_string(i) + ".zev");
      const ZevRun run = RunZev(std::string("a -y -m3 --time=@1600000000 ") + option + " " +
                                    Q(archive) + " " + Q(d / "one" / "tree"),
                                d / "io");
      ASSERT_EQ(run.code, 0) << run.err;
      bytes[i] = ReadWholeFile(archive);
    }
    EXPECT_EQ(bytes[0].size(), bytes[1].size());
    // Equal sizes with differing bytes: the fixed time and tree make the layout alike, while the
    // salts still differ from run to run.
    EXPECT_NE(bytes[0], bytes[1]);
  }
}

// A set of many volumes written first, then a smaller one over it.
class LeftoverVolumeTest : public ZevCommandTest {
 protected:
  void SetUp() override {
    const fs::path d = temp_.Path();
    fs::create_directories(d / "large");
    fs::create_directories(d / "small");
    std::string noise;
    uint32_t x = 12345;
    // A linear congruential sequence, keeping the top byte of each state, fills 40000 bytes;
    // stored with -m0 and split at 8k, they give the five-volume sets the cases below expect.
    for (int i = 0; i < 40000; ++i) {
      x = x * 1103515245 + 12345;
      noise += static_cast<char>(x >> 24);
    }
    Touch(d / "large" / "noise.bin", noise);
    Touch(d / "small" / "note.txt", "small\n");
  }
  // zev a -v 8k of `input` to `archive` with `options`.
  ZevRun Add(const std::string& options, const fs::path& archive, const char* input) {
    // Every call stores with -m0 and splits at 8k, so the small note fits in one volume and the
    // noise needs several.
    return RunZev("a -m0 -v 8k " + options + " " + Q(archive) + " " + Q(temp_.Path() / input),
                  temp_.Path() / "io");
  }
};

TEST_F(LeftoverVolumeTest, ZevAddRemovesThemOnlyWithYes) {
  const fs::path d = temp_.Path();
  struct Case {
    const char* style;
    const char* first;
    std::vector<std::string> stale;  // later volumes of the large set
  };
  const Case cases[] = {
      {"", "arc.part1.zev", {"arc.part2.zev", "arc.part3.zev", "arc.part4.zev", "arc.part5.zev"}},
      {"--old-volume-names", "arc.zev", {"arc.z00", "arc.z01", "arc.z02", "arc.z03"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const fs::path out = d / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_EQ(Add(c.style, out / "arc.zev", "large").code, 0);
    // The large run must have made every later volume before their fate is tested.
    for (const std::string& name : c.stale) ASSERT_TRUE(fs::exists(out / name)) << name;
    // Decoys: a backup name, and names that lie past a gap in the set's numbering or use the other
    // numbering; none is in the run after the first volume.
    Touch(out / (c.stale.back() + ".bak"));
    Touch(out / "arc.part9.zev");
    Touch(out / "arc.z07");

    // Without -y: the first volume exists; and with it gone, the later ones
    // still stop the run.
    ZevRun run = Add(c.style, out / "arc.zev", "small");
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
    // The large set's first volume is kept so it can be put back for the -y run and compared
    // afterwards.
    const std::string firstBytes = ReadWholeFile(out / c.first);
    fs::remove(out / c.first);
    run = Add(c.style, out / "arc.zev", "small");
    EXPECT_EQ(run.code, 2);
    // With the first volume gone the run still ends with code 2, naming the first leftover later
    // volume, and writes nothing: the first volume stays absent and every later one stays.
    EXPECT_NE(run.err.find("'" + (out / c.stale.front()).string() + "' would be read as a later"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(out / c.first));
    for (const std::string& name : c.stale) EXPECT_TRUE(fs::exists(out / name)) << name;
    // Restored so the -y run must replace an existing first volume as well as remove the later
    // ones.
    Touch(out / c.first, firstBytes);

    // With -y: the one-volume set replaces the first volume and the rest go;
    // names outside the run of the set's own numbering stay.
    run = Add("-y " + std::string(c.style), out / "arc.zev", "small");
    ASSERT_EQ(run.code, 0) << run.err;
    for (const std::string& name : c.stale) EXPECT_FALSE(fs::exists(out / name)) << name;
    // Different bytes show the first volume was rewritten by the small set.
    EXPECT_NE(ReadWholeFile(out / c.first), firstBytes);
    for (const std::string& kept :
         {c.stale.back() + ".bak", std::string("arc.part9.zev"), std::string("arc.z07")}) {
      EXPECT_TRUE(fs::exists(out / kept)) << kept;
    }
    // Testing the new first volume must succeed now that the later volumes are gone.
    const ZevRun test = RunZev("t " + Q(out / c.first), d / "io");
    EXPECT_EQ(test.code, 0) << test.out << test.err;
  }
}

TEST_F(LeftoverVolumeTest, ZevSfxRemovesThemOnlyWithYes) {
  const fs::path d = temp_.Path();
  struct Case {
    const char* style;
    // With new names, sfx given setup.exe writes setup.part1.exe and later volumes keep the .zev
    // extension; with old names the self-extractor is setup.exe itself and the later volumes are
    // setup.z00 onward.
    const char* output;  // what sfx is given
    const char* first;   // the self-extractor it writes
    std::vector<std::string> stale;
  };
  const Case cases[] = {
      {"",
       "setup.exe",
       "setup.part1.exe",
       {"setup.part2.zev", "setup.part3.zev", "setup.part4.zev", "setup.part5.zev"}},
      {"--old-volume-names",
       "setup.exe",
       "setup.exe",
       {"setup.z00", "setup.z01", "setup.z02", "setup.z03"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const fs::path work = d / "work";
    const fs::path out = d / "out";
    fs::remove_all(work);
    fs::remove_all(out);
    fs::create_directories(work / "large");
    fs::create_directories(work / "small");
    fs::create_directories(out);
    // Both sets are written under work, away from out, so only sfx output and decoys land in out.
    ASSERT_EQ(Add(c.style, work / "large" / "arc.zev", "large").code, 0);
    ASSERT_EQ(Add(c.style, work / "small" / "arc.zev", "small").code, 0);
    // style is empty for the new naming, whose first volume is arc.part1.zev.
    const std::string firstOf = c.style[0] == 0 ? "arc.part1.zev" : "arc.zev";
    const std::string module = Q(Program(KESTRIN_SFX_MODULE));
    ZevRun run = RunZev(
        "sfx " + module + " " + Q(work / "large" / firstOf) + " " + Q(out / c.output), d / "io");
    ASSERT_EQ(run.code, 0) << run.err;
    for (const std::string& name : c.stale) ASSERT_TRUE(fs::exists(out / name)) << name;
    // Decoys past the run in each numbering, and an unrelated .zev; all must survive the -y run.
    Touch(out / "setup.z07");
    Touch(out / "setup.part7.zev");
    Touch(out / "unrelated.zev");

    // The first output is removed so the refusal below can come only from the later volumes.
    fs::remove(out / c.first);
    const std::string smallSet = Q(work / "small" / firstOf);
    run = RunZev("sfx " + module + " " + smallSet + " " + Q(out / c.output), d / "io");
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("'" + (out / c.stale.front()).string() + "' would be read as a later"),
              std::string::npos)
        << run.err;
    // The refused run writes no self-extractor.
    EXPECT_FALSE(fs::exists(out / c.first));

    run = RunZev("sfx -y " + module + " " + smallSet + " " + Q(out / c.output), d / "io");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::exists(out / c.first));
    // With -y every later volume of the large set is gone, while the decoys checked next stay.
    for (const std::string& name : c.stale) EXPECT_FALSE(fs::exists(out / name)) << name;
    for (const char* kept : {"setup.z07", "setup.part7.zev", "unrelated.zev"}) {
      EXPECT_TRUE(fs::exists(out / kept)) << kept;
    }
    // Testing the new self-extractor must succeed with no leftovers beside it.
    const ZevRun test = RunZev("t " + Q(out / c.first), d / "io");
    EXPECT_EQ(test.code, 0) << test.out << test.err;
  }
}

}  // namespace
