// TimeValue conversions, directory scanning and folder times.
#include "platform/file_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "platform/disk_file.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The remainder is in 100-nanosecond units: 0.5 s is 5000000, as the round-trip test shows.
TimeValue Make(int y, int mo, int d, int h, int mi, int s, int rest) {
  TimeValue t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.remainder = rest;
  return t;
}

// Joins the two 32-bit halves into one tick count so file times compare as plain numbers.
uint64_t Ticks(const OsFileTime& t) { return (static_cast<uint64_t>(t.high) << 32) | t.low; }

::testing::AssertionResult SameFields(const TimeValue& a, const TimeValue& b) {
  // SameAs decides the result. On a mismatch, both values are printed as y-m-d h:m:s+remainder.
  if (a.SameAs(b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << a.year << "-" << a.month << "-" << a.day << " " << a.hour << ":" << a.minute << ":"
         << a.second << "+" << a.remainder << " vs " << b.year << "-" << b.month << "-" << b.day
         << " " << b.hour << ":" << b.minute << ":" << b.second << "+" << b.remainder;
}

// ---- TimeValue --------------------------------------------------------------------------------

TEST(TimeValue, FromDosTime) {
  // Worked example: year field 24 gives 1980+24 = 2004, then month 8, day 1, hour 17, minute 6.
  // The seconds field 5 counts 2-second steps, so it gives 10.
  uint32_t dos = (24u << 25) | (8u << 21) | (1u << 16) | (17u << 11) | (6u << 5) | 5u;
  TimeValue t;
  t.FromDosTime(dos);
  EXPECT_TRUE(SameFields(t, Make(2004, 8, 1, 17, 6, 10, 0)));
  // Fields are taken as they come, without a range check.
  t.FromDosTime((13u << 21) | (31u << 16) | (31u << 11) | (63u << 5) | 31u);
  EXPECT_EQ(t.month, 13);
  EXPECT_EQ(t.day, 31);
  EXPECT_EQ(t.hour, 31);
  EXPECT_EQ(t.minute, 63);
  // The seconds field 31 doubles to 62.
  EXPECT_EQ(t.second, 62);
  // A zero year field gives the base year 1980.
  EXPECT_EQ(t.year, 1980);
  t.FromDosTime(0xFFFFFFFFu);
  // The 7-bit year field at its maximum of 127 gives 2107.
  EXPECT_EQ(t.year, 1980 + 127);
}

TEST(TimeValue, SubSecondPartSurvivesTheRoundTrip) {
  // 13:45:07.5 local time, built independently through the OS calls.
  OsSystemTime st{};
  st.year = 2021;
  st.month = 6;
  st.day = 15;
  st.hour = 13;
  st.minute = 45;
  st.second = 7;
  st.milliseconds = 500;
  OsFileTime local, utc;
  // The fields are turned into a local file time and then to UTC, so FromFileTime, which yields
  // local fields, should read 13:45:07 again.
  ASSERT_TRUE(OsSystemTimeToFileTime(&st, &local));
  ASSERT_TRUE(OsLocalFileTimeToFileTime(&local, &utc));

  TimeValue t;
  t.FromFileTime(utc);
  EXPECT_TRUE(SameFields(t, Make(2021, 6, 15, 13, 45, 7, 5000000)));
  OsFileTime back;
  t.ToFileTime(&back);
  // ToFileTime must rebuild the exact tick count, sub-second part included, and ToTicks must give
  // the same number.
  EXPECT_EQ(Ticks(back), Ticks(utc));
  EXPECT_EQ(t.ToTicks(), static_cast<int64_t>(Ticks(utc)));
}

TEST(TimeValue, OddRemaindersRoundTrip) {
  // 0 and 9999999 are the two ends of the remainder's range. 9999999 at 1999-12-31 23:59:59 is the
  // last tick before a year boundary.
  for (int rest : {0, 1, 9999999, 1234567}) {
    TimeValue t = Make(1999, 12, 31, 23, 59, 59, rest);
    OsFileTime utc;
    t.ToFileTime(&utc);
    TimeValue back;
    back.FromFileTime(utc);
    EXPECT_TRUE(SameFields(back, t)) << rest;
  }
}

TEST(TimeValue, Ordering) {
  TimeValue unset;
  unset.Clear();
  TimeValue early = Make(2004, 8, 1, 17, 6, 10, 100);
  TimeValue late = Make(2004, 8, 1, 17, 6, 10, 200);
  // A cleared value is unset, has 0 ticks and is earlier than any set time.
  EXPECT_FALSE(unset.IsSet());
  EXPECT_EQ(unset.ToTicks(), 0);
  EXPECT_TRUE(unset.EarlierThan(early));
  EXPECT_FALSE(early.SameAs(late));
  EXPECT_TRUE(early.EarlierThan(late));
  EXPECT_FALSE(late.EarlierThan(early));
  EXPECT_TRUE(early.NotLaterThan(late));
  EXPECT_TRUE(early.NotLaterThan(early));
  EXPECT_FALSE(late.NotLaterThan(early));
  // The ordering carries across a year boundary: the last tick of 2003 comes before the first of
  // 2004.
  EXPECT_TRUE(Make(2003, 12, 31, 23, 59, 59, 9999999).EarlierThan(Make(2004, 1, 1, 0, 0, 0, 0)));
}

#ifndef _WIN32
// Local time follows the zone in TZ, summer time included.
class ZoneTest : public ::testing::Test {
 protected:
  // The old TZ is saved so TearDown can restore it or remove it. The zone is one hour ahead of
  // UTC, two in summer. tzset makes the C library reread TZ.
  void SetUp() override {
    const char* old = getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) oldZone_ = old;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", oldZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool hadZone_ = false;
  std::string oldZone_;
};

// The fields go straight to a file time with no zone conversion, so they are read as UTC.
OsFileTime UtcOf(int y, int mo, int d, int h, int mi, int s) {
  OsSystemTime st{};
  st.year = static_cast<uint16_t>(y);
  st.month = static_cast<uint16_t>(mo);
  st.day = static_cast<uint16_t>(d);
  st.hour = static_cast<uint16_t>(h);
  st.minute = static_cast<uint16_t>(mi);
  st.second = static_cast<uint16_t>(s);
  OsFileTime ft;
  EXPECT_TRUE(OsSystemTimeToFileTime(&st, &ft));
  return ft;
}

// 15:06:10 UTC in August reads 17:06:10 (+2), and 12:00 UTC in January reads 13:00 (+1). Both must
// convert back to the same ticks.
TEST_F(ZoneTest, SummerAndWinterOffsets) {
  TimeValue summer;
  summer.FromFileTime(UtcOf(2004, 8, 1, 15, 6, 10));
  EXPECT_TRUE(SameFields(summer, Make(2004, 8, 1, 17, 6, 10, 0)));
  TimeValue winter;
  winter.FromFileTime(UtcOf(2004, 1, 1, 12, 0, 0));
  EXPECT_TRUE(SameFields(winter, Make(2004, 1, 1, 13, 0, 0, 0)));
  OsFileTime back;
  summer.ToFileTime(&back);
  EXPECT_EQ(Ticks(back), Ticks(UtcOf(2004, 8, 1, 15, 6, 10)));
  winter.ToFileTime(&back);
  EXPECT_EQ(Ticks(back), Ticks(UtcOf(2004, 1, 1, 12, 0, 0)));
}
#endif

// ---- DirectoryScan
// ---------------------------------------------------------------------------------

class ScanTest : public ::testing::Test {
 protected:
  // The override is set to -1 both here and in TearDown, so a value set by one test never reaches
  // the next. The fixture holds files of 5, 0 and 1 bytes plus a folder named sub.
  void SetUp() override {
    OverrideNtMajorVersion(-1);
    folder_.WriteFile("a.txt", "12345");
    folder_.WriteFile("b.dat", "");
    folder_.WriteFile("noext", "x");
    fs::create_directory(folder_.Path() / "sub");
  }
  void TearDown() override { OverrideNtMajorVersion(-1); }

  // The guard stops the loop after 99 entries, so a scan that never ends fails the test instead of
  // hanging it.
  std::set<std::string> ScanNames(const std::string& mask) {
    DirectoryScan scan;
    scan.SetMask(mask.c_str());
    std::set<std::string> names;
    FoundEntry entry;
    int guard = 0;
    while (scan.NextEntry(&entry) && ++guard < 100) names.insert(entry.name);
    return names;
  }

  std::string Sep() { return std::string(1, static_cast<char>(fs::path::preferred_separator)); }
  TempFolder folder_;
};

// Names come back with the mask's folder prefix, and "." and ".." never appear. "*.*" also matches
// noext and sub, which have no dot. A missing folder or an empty mask yields nothing.
TEST_F(ScanTest, StarDotStarListsEveryEntryButTheDotFolders) {
  std::string prefix = folder_.Ansi() + Sep();
  EXPECT_EQ(ScanNames(prefix + "*.*"), (std::set<std::string>{prefix + "a.txt", prefix + "b.dat",
                                                              prefix + "noext", prefix + "sub"}));
  EXPECT_EQ(ScanNames(prefix + "*.txt"), (std::set<std::string>{prefix + "a.txt"}));
  EXPECT_EQ(ScanNames(prefix + "?.dat"), (std::set<std::string>{prefix + "b.dat"}));
  EXPECT_TRUE(ScanNames(prefix + "*.none").empty());
  EXPECT_TRUE(ScanNames(folder_.Name("missing") + Sep() + "*").empty());
  EXPECT_TRUE(ScanNames("").empty());
}

TEST_F(ScanTest, EntriesCarrySizeKindAndTimes) {
  DiskFile file;
  ASSERT_TRUE(file.Open(folder_.Name("a.txt").c_str(), nullptr, true, false));
  // The stamp is 2010-03-04 05:06:08.123. Passed as SetTimes' first time, it must show up both as
  // modified and in rawTimes[2].
  TimeValue stamp = Make(2010, 3, 4, 5, 6, 8, 1230000);
  file.SetTimes(&stamp, nullptr, nullptr);
  ASSERT_TRUE(file.Close());

  DirectoryScan scan;
  scan.SetMask((folder_.Ansi() + Sep() + "*").c_str());
  FoundEntry entry;
  int files = 0, folders = 0;
  while (scan.NextEntry(&entry)) {
    std::string name = NamePart(entry.name);
    EXPECT_EQ(entry.isDirectory, name == "sub") << name;
    if (name == "a.txt") {
      EXPECT_EQ(entry.size, 5u);
      EXPECT_EQ(entry.attributes & kAttrDirectory, 0u);
      EXPECT_TRUE(SameFields(entry.modified, stamp));
      TimeValue raw;
      raw.FromFileTime(entry.rawTimes[2]);
      EXPECT_TRUE(SameFields(raw, stamp));
    }
    entry.isDirectory ? ++folders : ++files;
  }
  // a.txt, b.dat and noext make three files, and sub is the one folder.
  EXPECT_EQ(files, 3);
  EXPECT_EQ(folders, 1);
}

TEST_F(ScanTest, WideNamesAreKeptOnlyWhenNotPlainAscii) {
  // The file is made through a UTF-16 path. The ANSI mask spells each e-acute as the byte 0xE9.
  std::ofstream(folder_.Path() / fs::path(u"r\u00E9sum\u00E9.txt")) << "cv";
  std::string prefix = folder_.Ansi() + Sep();
  // For both version values, the non-ASCII name keeps its wide form while a.txt gets an empty wide
  // name. The size 2 is the two bytes "cv".
  for (int version : {10, 0}) {
    OverrideNtMajorVersion(version);
    FoundEntry entry;
    ASSERT_TRUE(FindSingle((prefix + "r\xE9sum\xE9.txt").c_str(), nullptr, &entry)) << version;
    EXPECT_STREQ(NamePart(entry.name), "r\xE9sum\xE9.txt");
    EXPECT_EQ(std::u16string(NamePart(entry.wideName)), u"r\u00E9sum\u00E9.txt") << version;
    EXPECT_EQ(entry.size, 2u);
    ASSERT_TRUE(FindSingle((prefix + "a.txt").c_str(), nullptr, &entry));
    EXPECT_EQ(entry.wideName[0], 0) << version;
    EXPECT_EQ(std::string(entry.name), prefix + "a.txt");
  }
}

TEST_F(ScanTest, FindSingle) {
  FoundEntry entry;
  // FindSingle refuses wildcards, both in the ANSI name and in a wide name, even when the ANSI
  // name is plain.
  EXPECT_FALSE(FindSingle(folder_.Name("*.txt").c_str(), nullptr, &entry));
  EXPECT_FALSE(FindSingle(folder_.Name("a.txt").c_str(), u"x?", &entry));
  EXPECT_FALSE(FindSingle(folder_.Name("missing.txt").c_str(), nullptr, &entry));
  ASSERT_TRUE(FindSingle(folder_.Name("sub").c_str(), nullptr, &entry));
  EXPECT_TRUE(entry.isDirectory);
  ASSERT_TRUE(FindSingle(folder_.Name("a.txt").c_str(), nullptr, &entry));
  EXPECT_FALSE(entry.isDirectory);
  EXPECT_EQ(entry.size, 5u);
}

TEST_F(ScanTest, SetDirectoryTimesKeepsAReadOnlyFolderReadOnly) {
  std::string sub = folder_.Name("sub");
  // Read-only is set together with the directory bit. Systems that drop the read-only bit skip the
  // test, since there would be nothing to preserve.
  ASSERT_TRUE(SetAttributesByName(sub.c_str(), nullptr, kAttrReadOnly | kAttrDirectory));
  uint32_t before = GetAttributesByName(sub.c_str(), nullptr);
  if ((before & kAttrReadOnly) == 0) {
    GTEST_SKIP() << "this system cannot mark a folder read-only (Wine keeps no such bit)";
  }
  TimeValue stamp = Make(2001, 2, 3, 4, 5, 6, 0);
  SetDirectoryTimes(sub.c_str(), &stamp, nullptr, nullptr);
  // Setting the times must leave the attribute word exactly as it was found.
  EXPECT_EQ(GetAttributesByName(sub.c_str(), nullptr), before);
  FoundEntry entry;
  ASSERT_TRUE(FindSingle(sub.c_str(), nullptr, &entry));
  EXPECT_TRUE(SameFields(entry.modified, stamp));
  // A folder that cannot be opened keeps nothing changed and reports nothing.
  SetDirectoryTimes(folder_.Name("missing").c_str(), &stamp, nullptr, nullptr);
}

TEST_F(ScanTest, SetDirectoryTimesDoesNothingOutsideTheNtFamily) {
  std::string sub = folder_.Name("sub");
  FoundEntry before;
  ASSERT_TRUE(FindSingle(sub.c_str(), nullptr, &before));
  // With the override at 0, all three times are passed, yet the folder's modified time must stay
  // unchanged.
  OverrideNtMajorVersion(0);
  TimeValue stamp = Make(1990, 1, 1, 0, 0, 0, 0);
  SetDirectoryTimes(sub.c_str(), &stamp, &stamp, &stamp);
  FoundEntry after;
  ASSERT_TRUE(FindSingle(sub.c_str(), nullptr, &after));
  EXPECT_TRUE(SameFields(after.modified, before.modified));
}

}  // namespace
