// Name and path rules, and the file-system helpers built on them.
#include "platform/names.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"
#include "support/name_properties.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::u16string W(const char* ascii) { return std::u16string(ascii, ascii + strlen(ascii)); }

// ---- inspection -------------------------------------------------------------------------------

TEST(Names, NamePart) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:name", "name"},          {"C:", ""},          {"", ""},
      {"dir/sub\\file", "file"},   {"dir\\", ""},       {"plain", "plain"},
      {"\\\\srv\\share", "share"}, {"a:b\\c:d", "c:d"}, {"x", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(NamePart(c.path), c.name) << c.path;
    std::u16string wide = W(c.path);
    EXPECT_EQ(std::u16string(NamePart(wide.c_str())), W(c.name)) << c.path;
  }
}

TEST(Names, LastCharAndExtensions) {
  const char* empty = "";
  EXPECT_EQ(LastCharPosition(empty), empty);
  EXPECT_STREQ(LastCharPosition("abc"), "c");

  struct Case {
    const char* path;
    const char* extension;  // null when none
  } cases[] = {
      {"setup.EXE", ".EXE"}, {"setup", nullptr},  {"a.b\\setup", nullptr},
      {"a.tar.gz", ".gz"},   {"dir.d/", nullptr}, {".profile", ".profile"},
  };
  for (const Case& c : cases) {
    const char* found = FindExtension(c.path);
    if (c.extension == nullptr) {
      EXPECT_EQ(found, nullptr) << c.path;
    } else {
      EXPECT_STREQ(found, c.extension) << c.path;
    }
  }
  EXPECT_TRUE(HasExtension("setup.EXE", "exe"));
  EXPECT_FALSE(HasExtension("setup", "exe"));
  EXPECT_FALSE(HasExtension("a.b\\setup", "b\\setup"));
  EXPECT_FALSE(HasExtension("setup.exe2", "exe"));
}

TEST(Names, HasWildcardsPrefersANonEmptyWideName) {
  EXPECT_TRUE(HasWildcards("a*", nullptr));
  EXPECT_TRUE(HasWildcards("a?", u""));
  EXPECT_FALSE(HasWildcards("a*", u"plain"));  // the wide name decides
  EXPECT_TRUE(HasWildcards("plain", u"x?"));
  EXPECT_FALSE(HasWildcards("plain", nullptr));
  EXPECT_FALSE(HasWildcards(nullptr, nullptr));
}

TEST(Names, CopyFolderPartAndStripNamePart) {
  char out[kNameSize];
  CopyFolderPart("C:\\dir\\file.txt", out);
  EXPECT_STREQ(out, "C:\\dir\\");
  CopyFolderPart("file.txt", out);
  EXPECT_STREQ(out, "");

  struct Case {
    const char* path;
    const char* stripped;
  } cases[] = {
      {"C:\\dir\\file", "C:\\dir"},
      {"C:\\file", "C:\\"},
      {"dir\\file", "dir"},
      {"\\file", "\\"},
      {"name", ""},
      {"C:name", "C:"},
      {"a\\b", "a"},
      {"dir/sub/", "dir/sub"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char path[kNameSize];
    strcpy(path, c.path);
    StripNamePart(path);
    EXPECT_STREQ(path, c.stripped) << c.path;
  }
}

TEST(Names, VolumeNumberPosition) {
  struct Case {
    const char* name;
    int position;  // offset of the digit returned
  } cases[] = {
      {"arc.part01.zev", 9},  // last digit of 01
      {"a.b1c2", 3},          // the 1: an earlier group after the first dot
      {"arc1.zev", 3},
      {"arc.zev", 0},  // no digit: the walk stops at the first byte
      {"vol7", 3},
      {"12", 1},   // a single group reaching the first byte
      {"1a2", 2},  // no dot before the earlier group
      {"x.r00", 4},
      {"data.7z.001", 10},  // the earlier group lies beyond a dot
      {"", 0},
      // Only the name part holds a volume number.
      {"v1\\setup.zev", 3},  // no digit in the name: its first character
      {"/tmp/arc.zev", 5},
      {"9/x.zev", 2},
      {"dir9/arc.part1.zev", 13},
      {"v1/", 3},  // an empty name part
  };
  for (const Case& c : cases) {
    char name[kNameSize];
    strcpy(name, c.name);
    EXPECT_EQ(VolumeNumberPosition(name) - name, c.position) << c.name;
  }
}

TEST(Names, DriveLettersAndRoots) {
  EXPECT_TRUE(StartsWithDriveLetter("c:\\x"));
  EXPECT_TRUE(StartsWithDriveLetter("Z:"));
  EXPECT_FALSE(StartsWithDriveLetter("1:"));
  EXPECT_FALSE(StartsWithDriveLetter("c"));
  EXPECT_FALSE(StartsWithDriveLetter(""));

  struct Case {
    const char* path;
    const char* root;
  } cases[] = {
      {"\\\\srv\\share\\dir", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\srv", ""},
      {"c:\\dir", "c:\\"},
      {"C:relative", "C:\\"},
      {"\\dir", ""},
      {"dir\\x", ""},
  };
  for (const Case& c : cases) {
    char root[kNameSize] = "junk";
    PathRoot(c.path, root);
    EXPECT_STREQ(root, c.root) << c.path;
  }
}

TEST(Names, SplitVersionSuffix) {
  char name[kNameSize] = "file.txt;3";
  EXPECT_EQ(SplitVersionSuffix(name, nullptr, true), 3u);
  EXPECT_STREQ(name, "file.txt");
  EXPECT_EQ(SplitVersionSuffix(name, nullptr, true), 0u);
  EXPECT_STREQ(name, "file.txt");

  strcpy(name, "a;b;12x");
  EXPECT_EQ(SplitVersionSuffix(name, nullptr, false), 12u);
  EXPECT_STREQ(name, "a;b;12x");

  // The wide name gives the number only when the ANSI one had none.
  char ansi[kNameSize] = "file;";
  wchar wide[kNameSize];
  WideCopy(wide, u"file;7");
  EXPECT_EQ(SplitVersionSuffix(ansi, wide, true), 7u);
  EXPECT_STREQ(ansi, "file");
  EXPECT_EQ(std::u16string(wide), u"file");
  strcpy(ansi, "file;2");
  WideCopy(wide, u"file;9");
  EXPECT_EQ(SplitVersionSuffix(ansi, wide, false), 2u);
}

TEST(Names, SlashesToBackslashes) {
  char source[] = "a/b\\c/";
  char out[kNameSize];
  EXPECT_STREQ(SlashesToBackslashes(source, out, sizeof(out)), "a\\b\\c\\");
  EXPECT_STREQ(source, "a/b\\c/");  // the source is left alone
  char small[4] = "xyz";
  EXPECT_STREQ(SlashesToBackslashes(source, small, sizeof(small)), "");
  EXPECT_EQ(SlashesToBackslashes(source, nullptr, 0), source);
  EXPECT_STREQ(source, "a\\b\\c\\");
}

// ---- SafeRelativePath --------------------------------------------------------------------------

TEST(SafeRelativePath, KeepsArchiveNamesInsideTheDestination) {
  struct Case {
    const char* path;
    const char* ansi;
    const char* wide;  // the wide form differs only for a bare ".."
  } cases[] = {
      {"C:\\a\\b", "a\\b", "a\\b"},
      {"\\\\srv\\share\\x\\y", "x\\y", "x\\y"},
      {"..\\..\\x", "x", "x"},
      {"a\\..\\..\\b", "b", "b"},
      {"/./x", "x", "x"},
      {"..x", "..x", "..x"},
      {"..", "", ".."},
      {"a/../b", "b", "b"},
      {"a\\..\\", "", ""},
      {"C:..\\x", "x", "x"},
      {"\\\\srv", "srv", "srv"},                       // no share: only the leading separators go
      {"\\\\srv\\share", "srv\\share", "srv\\share"},  // no backslash after the share
      {"C:\\D:\\x", "x", "x"},                         // repeated passes
      {"...\\x", "x", "x"},
      {"plain\\name.txt", "plain\\name.txt", "plain\\name.txt"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char out[kNameSize] = "junk";
    const char* start = SafeRelativePath(c.path, out);
    EXPECT_STREQ(out, c.ansi) << c.path;
    EXPECT_STREQ(start, c.ansi) << c.path;
    EXPECT_GE(start, c.path);
    EXPECT_EQ(SafeRelativePath(c.path, nullptr), start);

    std::u16string wide = W(c.path);
    wchar wideOut[kNameSize];
    const wchar* wideStart = SafeRelativePath(wide.c_str(), wideOut);
    EXPECT_EQ(std::u16string(wideOut), W(c.wide)) << c.path;
    EXPECT_EQ(std::u16string(wideStart), W(c.wide)) << c.path;
  }
}

TEST(SafeRelativePath, LongResultsAreCutToTheField) {
  std::string longPath(3000, 'a');
  char out[kNameSize];
  SafeRelativePath(longPath.c_str(), out);
  EXPECT_EQ(strlen(out), static_cast<size_t>(kNameSize - 1));
  std::u16string wide(3000, u'w');
  wchar wideOut[kNameSize];
  SafeRelativePath(wide.c_str(), wideOut);
  EXPECT_EQ(WideLength(wideOut), static_cast<size_t>(kNameSize - 1));
}

// ---- acceptable names
// ------------------------------------------------------------------------------

TEST(Names, IsAcceptableNameAndReplaceBadChars) {
  struct Case {
    const char* name;
    bool acceptable;
    const char* replaced;
  } cases[] = {
      {"C:name", true, "C:name"},
      {"a:b", true, "a:b"},
      {"ab:c", false, "ab_c"},
      {"a?b", false, "a_b"},
      {"", false, ""},
      {"C:a:b*", false, "C:a_b_"},
      {"x<y>z|\"", false, "x_y_z__"},
      {"tab\there", false, "tab_here"},
      {"normal name.txt", true, "normal name.txt"},
      {"r\xE9sum\xE9", true, "r\xE9sum\xE9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAcceptableName(c.name), c.acceptable) << c.name;
    char name[kNameSize];
    strcpy(name, c.name);
    ReplaceBadChars(name);
    EXPECT_STREQ(name, c.replaced) << c.name;
    EXPECT_TRUE(name[0] == 0 || IsAcceptableName(name)) << c.name;
  }
}

// ---- output names ----------------------------------------------------------------------------

// Whether the ANSI code page maps `byte` to `unit` (the POSIX layer's page is
// Windows-1252; a Windows host has its own).
bool AnsiMaps(uint8_t byte, wchar unit) {
  char one[2] = {static_cast<char>(byte), 0};
  wchar out[2];
  return OsAnsiToWide(one, out, 2) == 2 && out[0] == unit;
}

// Names from archives and from the Rename answer, both forms alike.
TEST(OutputNames, CleaningMakesNamesRelativeWritableAndNoDevices) {
  struct Case {
    const char* name;
    const char* cleaned;
    uint32_t flags;
  } cases[] = {
      {"plain\\name.txt", "plain\\name.txt", 0},
      {"..\\..\\x.txt", "x.txt", 0},
      {"C:\\a\\b", "a\\b", 0},
      {"/etc/passwd", "etc/passwd", 0},
      // A last ".." has nothing after it to go into: nothing is left.
      {"a\\..", "", 0},
      {"a\\b/..", "", 0},
      {"..", "", 0},
      {"a\\...", "a\\...", 0},
      // Control characters become "_", as Windows would refuse them.
      {"a\x1b]0;title\x07z.txt", "a_]0;title_z.txt", kCleanedControls},
      {"line\nfeed\r.txt", "line_feed_.txt", kCleanedControls},
      {"del\x7f.txt", "del_.txt", kCleanedControls},
      // Device names in any folder, any case, with or without an extension.
      {"CON", "_CON", kCleanedDevices},
      {"aux.txt", "_aux.txt", kCleanedDevices},
      {"sub\\LPT1", "sub\\_LPT1", kCleanedDevices},
      {"nul.tar.gz", "_nul.tar.gz", kCleanedDevices},
      {"Com9.log", "_Com9.log", kCleanedDevices},
      {"lpt0", "_lpt0", kCleanedDevices},
      {"prn\\con/x.txt", "_prn\\_con/x.txt", kCleanedDevices},
      {"con .txt", "_con .txt", kCleanedDevices},
      {"NUL:stream", "_NUL:stream", kCleanedDevices},
      {"conin$", "_conin$", kCleanedDevices},
      {"CONOUT$.x", "_CONOUT$.x", kCleanedDevices},
      {"..\\CON\\a", "_CON\\a", kCleanedDevices},
      {"CON\x01", "CON_", kCleanedControls},
      // Not devices.
      {"COM10", "COM10", 0},
      {"CONSOLE", "CONSOLE", 0},
      {"LPT", "LPT", 0},
      {"xCON", "xCON", 0},
      {"_CON", "_CON", 0},
      {"a.con", "a.con", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[kNameSize];
    CopyText(name, c.name, sizeof(name));
    EXPECT_EQ(CleanOutputName(name), c.flags);
    EXPECT_STREQ(name, c.cleaned);
    EXPECT_EQ(nametest::CleanedNameFault(name, c.flags), "");

    std::u16string wide = W(c.name);
    wchar wideName[kNameSize];
    memcpy(wideName, wide.c_str(), (wide.size() + 1) * sizeof(wchar));
    EXPECT_EQ(CleanOutputName(wideName), c.flags);
    EXPECT_EQ(std::u16string(wideName), W(c.cleaned));
    EXPECT_EQ(nametest::CleanedNameFault(wideName, c.flags), "");
  }
}

TEST(OutputNames, WideOnlyControlsAndSuperscriptDevices) {
  struct Case {
    std::u16string name;
    std::u16string cleaned;
    uint32_t flags;
  } cases[] = {
      {u"a\u009b2Jb", u"a_2Jb", kCleanedControls},  // CSI in the C1 range
      {u"\u0085x\u0080", u"_x_", kCleanedControls},
      {u"COM\u00b9", u"_COM\u00b9", kCleanedDevices},
      {u"lpt\u00b3.txt", u"_lpt\u00b3.txt", kCleanedDevices},
      {u"COM\u2074", u"COM\u2074", 0},  // only 1 to 3 have the Latin-1 forms Windows knows
      {u"\u0434\u043e\u043a\\CON", u"\u0434\u043e\u043a\\_CON", kCleanedDevices},
  };
  for (const Case& c : cases) {
    wchar name[kNameSize];
    memcpy(name, c.name.c_str(), (c.name.size() + 1) * sizeof(wchar));
    EXPECT_EQ(CleanOutputName(name), c.flags);
    EXPECT_EQ(std::u16string(name), c.cleaned);
  }
  // The ANSI form knows a character by the code page's mapping of it.
  if (AnsiMaps(0x9D, 0x9D)) {
    char name[kNameSize] =
        "a\x9D"
        "b";
    EXPECT_EQ(CleanOutputName(name), kCleanedControls);
    EXPECT_STREQ(name, "a_b");
  }
  if (AnsiMaps(0xB9, 0xB9)) {
    char name[kNameSize] = "com\xB9";
    EXPECT_EQ(CleanOutputName(name), kCleanedDevices);
    EXPECT_STREQ(name, "_com\xB9");
  }
}

// A name the device rule would push past the field is not cut: the cleaning
// says so and leaves the name as it was.
TEST(OutputNames, AGrowthBeyondTheFieldIsReportedNotCut) {
  std::string longName = "CON\\" + std::string(kNameSize - 1 - 4, 'x');
  ASSERT_EQ(longName.size(), static_cast<size_t>(kNameSize - 1));
  char name[kNameSize];
  CopyText(name, longName.c_str(), sizeof(name));
  EXPECT_EQ(CleanOutputName(name), kCleanedTooLong);
  EXPECT_EQ(std::string(name), longName);

  std::string fits = "CON\\" + std::string(kNameSize - 2 - 4, 'x');
  CopyText(name, fits.c_str(), sizeof(name));
  EXPECT_EQ(CleanOutputName(name), kCleanedDevices);
  EXPECT_EQ(strlen(name), static_cast<size_t>(kNameSize - 1));
}

// For any name at all, what the cleaning leaves is relative, has no "..",
// no control character and no device component, fits its field, and stays
// as it is when cleaned again. Random names are put together from pieces
// that make the hard cases likely, and from random characters.
TEST(OutputNames, PropertiesHoldForRandomNames) {
  std::mt19937 random(7919);
  const std::vector<std::u16string> pieces = {
      u"\\",  u"/",    u".",         u"..",      u":", u"C:",   u"\\\\", u"\\\\?\\", u"CON",
      u"aux", u"Lpt1", u"com\u00b9", u"conout$", u" ", u"\x1b", u"\n",   u"\x7f",    u"\u009b",
      u"a",   u"name", u".txt",      u"\u0436",  u"?", u"nul.", u"..\\"};
  size_t tooLong = 0;
  for (int round = 0; round < 20000; ++round) {
    std::u16string text;
    // Mostly short names; now and then one near or past the field's size.
    const size_t target = round % 50 == 0 ? 900 + random() % 300 : random() % 40;
    while (text.size() < target) {
      if (random() % 3 == 0) {
        text += static_cast<char16_t>(random() % 0x200);
      } else {
        text += pieces[random() % pieces.size()];
      }
    }
    text.erase(std::remove(text.begin(), text.end(), u'\0'), text.end());
    if (text.size() > static_cast<size_t>(kNameSize - 1)) text.resize(kNameSize - 1);
    SCOPED_TRACE("round " + std::to_string(round));

    wchar wide[kNameSize];
    memcpy(wide, text.c_str(), (text.size() + 1) * sizeof(wchar));
    uint32_t flags = CleanOutputName(wide);
    ASSERT_EQ(nametest::CleanedNameFault(wide, flags), "");
    if (flags & kCleanedTooLong) ++tooLong;

    // The same units as bytes for the ANSI form (what the code page makes
    // of them is its own business).
    char ansi[kNameSize];
    size_t n = 0;
    for (char16_t unit : text) ansi[n++] = static_cast<char>(unit & 0xFF ? unit & 0xFF : 'x');
    ansi[n] = 0;
    flags = CleanOutputName(ansi);
    ASSERT_EQ(nametest::CleanedNameFault(ansi, flags), "");
  }
  EXPECT_GT(tooLong, 0u) << "the growth past the field was never tried";
}

TEST(OutputNames, ShownNamesAreTheNameTheFileSystemGets) {
  // The wide name when the system uses it, with "?" for what the code page
  // lacks; the ANSI name otherwise; never a control character.
  char shown[kNameSize];
  ShownName("readme.txt", u"\u043f\u0430\u0440\u043e\u043b\u044c.txt", shown, sizeof(shown));
  char cyrillic[8];
  if (OsWideToAnsi(u"\u043f", cyrillic, sizeof(cyrillic)) == 0) {
    EXPECT_STREQ(shown, "??????.txt");
  } else {
    EXPECT_EQ(strlen(shown), 10u);  // a Cyrillic code page shows the letters
  }
  ShownName("readme.txt", u"a:b.txt", shown, sizeof(shown));
  EXPECT_STREQ(shown, "a:b.txt");
  ShownName("readme.txt", u"", shown, sizeof(shown));
  EXPECT_STREQ(shown, "readme.txt");
  ShownName("a\x1b[2Jb", nullptr, shown, sizeof(shown));
  EXPECT_STREQ(shown, "a?[2Jb");
  ShownName("x", u"a\u009b2J\u0007b", shown, sizeof(shown));
  EXPECT_STREQ(shown, "a?2J?b");
  OverrideNtMajorVersion(0);  // a system that does not use wide names
  ShownName("readme.txt", u"\u043f.txt", shown, sizeof(shown));
  EXPECT_STREQ(shown, "readme.txt");
  OverrideNtMajorVersion(-1);
}

TEST(OutputNames, ShowableTextAndTheShownAnsiForm) {
  char text[] = "a\x1b[31mred\x07\x7f\tz";
  MakeShowable(text);
  EXPECT_STREQ(text, "a?[31mred???z");
  char fits[4];
  EXPECT_TRUE(WideToShownAnsi(u"abc", fits, sizeof(fits)));
  EXPECT_STREQ(fits, "abc");
  EXPECT_FALSE(WideToShownAnsi(u"abcd", fits, sizeof(fits)));
  EXPECT_STREQ(fits, "abc");
  // A pair of surrogates is one character, shown as one "?".
  char pair[8];
  EXPECT_TRUE(WideToShownAnsi(u"\U0001F600x", pair, sizeof(pair)));
  EXPECT_STREQ(pair, "?x");
  EXPECT_TRUE(IsControlUnit(0x1B));
  EXPECT_TRUE(IsControlUnit(0x9F));
  EXPECT_FALSE(IsControlUnit(0xA0));
  EXPECT_FALSE(IsControlUnit(' '));
}

TEST(Names, CompareIgnoreCase) {
  EXPECT_EQ(CompareIgnoreCase("Setup.EXE", "setup.exe"), 0);
  EXPECT_LT(CompareIgnoreCase("abc", "abd"), 0);
  EXPECT_GT(CompareIgnoreCase("b", "A"), 0);
  EXPECT_LT(CompareIgnoreCase("ab", "abc"), 0);
  EXPECT_EQ(CompareIgnoreCaseN("README.txt", "readme.doc", 6), 0);
  EXPECT_NE(CompareIgnoreCaseN("README.txt", "readme.doc", 8), 0);
  // A string shorter than the length is compared up to its end, not beyond.
  EXPECT_LT(CompareIgnoreCaseN("ab", "abcdef", 5), 0);
  EXPECT_EQ(CompareIgnoreCaseN("ab", "AB", 100), 0);
}

// ---- double-byte code pages
// --------------------------------------------------------------------------

class DoubleByteNames : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gLeadBytes;
    memset(&gLeadBytes, 0, sizeof(gLeadBytes));
    gLeadBytes.isMultiByte = true;
    for (int b = 0x81; b <= 0x9F; ++b) gLeadBytes.isLead[b] = true;
  }
  void TearDown() override { gLeadBytes = saved_; }
  LeadByteTable saved_;
};

TEST_F(DoubleByteNames, ATrailByte5CIsNoSeparatorForTheCharacterWiseWalks) {
  // "dir\" then the double-byte character 0x95 0x5C, then ".txt".
  const char path[] = "dir\\\x95\\.txt";
  EXPECT_EQ(NamePart(path), path + 4);
  EXPECT_STREQ(FindExtension(path), ".txt");
  const char pair[] = "x\x95\\";
  EXPECT_EQ(LastCharPosition(pair), pair + 1);
  char strip[] = "dir\\\x95\\";
  StripNamePart(strip);
  EXPECT_STREQ(strip, "dir");
  // A lone lead byte at the end is a character of its own.
  const char lone[] = "ab\x95";
  EXPECT_EQ(LastCharPosition(lone), lone + 2);
  EXPECT_EQ(NamePart(lone), lone);
}

TEST_F(DoubleByteNames, ByteWiseRulesStillSeeTheTrailByte) {
  // SafeRelativePath scans bytes: the 0x5C trail byte does split here.
  char out[kNameSize];
  SafeRelativePath("\x95\\..\\x", out);
  EXPECT_STREQ(out, "x");
  // A trail byte 0x7C ("|") is left alone by ReplaceBadChars but rejected
  // by IsAcceptableName's byte search.
  char name[] = "a\x95|b|";
  EXPECT_FALSE(IsAcceptableName(name));
  ReplaceBadChars(name);
  EXPECT_STREQ(name, "a\x95|b_");
  // PathRoot searches bytes as well.
  char root[kNameSize];
  PathRoot("\\\\s\x95\\x\\y", root);
  EXPECT_STREQ(root, "\\\\s\x95\\x\\");
}

TEST_F(DoubleByteNames, VersionSuffixAndSlashesWalkCharacters) {
  char name[] = "f\x95;;2";
  EXPECT_EQ(SplitVersionSuffix(name, nullptr, true), 2u);
  EXPECT_STREQ(name, "f\x95;");
  char source[] = "\x95/a/";
  char out[16];
  EXPECT_STREQ(SlashesToBackslashes(source, out, sizeof(out)), "\x95/a\\");
}

// ---- file-system helpers
// ------------------------------------------------------------------------------

class NamesOnDisk : public ::testing::Test {
 protected:
  void SetUp() override { OverrideNtMajorVersion(-1); }
  void TearDown() override { OverrideNtMajorVersion(-1); }
  TempFolder folder_;
  std::string Bs(const std::string& relative) { return folder_.Ansi() + "\\" + relative; }
};

TEST_F(NamesOnDisk, AttributesExistAndDelete) {
  std::string file = folder_.WriteFile("f.txt", "x");
  EXPECT_TRUE(PathExists(file.c_str(), nullptr));
  EXPECT_FALSE(PathExists(folder_.Name("missing").c_str(), nullptr));
  uint32_t attributes = GetAttributesByName(file.c_str(), nullptr);
  EXPECT_FALSE(IsDirectoryAttribute(attributes));
  EXPECT_EQ(attributes & kAttrReadOnly, 0u);
  EXPECT_TRUE(IsDirectoryAttribute(GetAttributesByName(folder_.Ansi().c_str(), nullptr)));
  EXPECT_FALSE(IsDirectoryAttribute(kInvalidAttributes));

  ASSERT_TRUE(SetAttributesByName(file.c_str(), nullptr, kAttrReadOnly));
  EXPECT_NE(GetAttributesByName(file.c_str(), nullptr) & kAttrReadOnly, 0u);
  EXPECT_FALSE(DeleteByName(file.c_str(), nullptr));  // read-only files resist deletion
  ASSERT_TRUE(ClearAttributesByName(file.c_str(), nullptr));
  EXPECT_TRUE(DeleteByName(file.c_str(), nullptr));
  EXPECT_FALSE(PathExists(file.c_str(), nullptr));
  EXPECT_FALSE(DeleteByName(file.c_str(), nullptr));
}

TEST_F(NamesOnDisk, TheWideNameIsUsedOnTheNtFamilyOnly) {
  std::string real = folder_.WriteFile("real.txt", "x");
  std::string ghost = folder_.Name("ghost.txt");
  std::u16string realWide = fs::path(real).u16string();
  // On the NT family a non-empty wide name wins over the ANSI one...
  OverrideNtMajorVersion(5);
  EXPECT_TRUE(PathExists(ghost.c_str(), realWide.c_str()));
  EXPECT_FALSE(PathExists(real.c_str(), u"no-such-file"));
  EXPECT_TRUE(PathExists(real.c_str(), u""));  // ...an empty one does not
  // ...and elsewhere only the ANSI name counts.
  OverrideNtMajorVersion(0);
  EXPECT_FALSE(PathExists(ghost.c_str(), realWide.c_str()));
  EXPECT_TRUE(PathExists(real.c_str(), u"no-such-file"));
}

TEST_F(NamesOnDisk, CreateOneDirectoryResults) {
  EXPECT_EQ(CreateOneDirectory(Bs("one").c_str(), nullptr, 0), 0);
  EXPECT_EQ(CreateOneDirectory(Bs("one").c_str(), nullptr, 0), 1);        // exists
  EXPECT_EQ(CreateOneDirectory(Bs("gone\\two").c_str(), nullptr, 0), 2);  // parent missing
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "one"));
}

TEST_F(NamesOnDisk, CreateOneDirectoryAppliesTheAttributeWord) {
  EXPECT_EQ(CreateOneDirectory(Bs("locked").c_str(), nullptr, kAttrReadOnly), 0);
  uint32_t attributes = GetAttributesByName(Bs("locked").c_str(), nullptr);
  EXPECT_TRUE(IsDirectoryAttribute(attributes));
  if ((attributes & kAttrReadOnly) == 0) {
    // Wine keeps no read-only bit on folders; Windows and the POSIX layer do.
    ASSERT_TRUE(SetAttributesByName(Bs("locked").c_str(), nullptr, kAttrReadOnly));
    if ((GetAttributesByName(Bs("locked").c_str(), nullptr) & kAttrReadOnly) == 0) {
      GTEST_SKIP() << "this system cannot mark a folder read-only";
    }
    ADD_FAILURE() << "the attribute word was not applied to the new folder";
  }
}

TEST_F(NamesOnDisk, CreateDirectoryChain) {
  CreateDirectoryChain(Bs("a\\b\\c\\").c_str(), nullptr, false);
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "a" / "b" / "c"));

  CreateDirectoryChain(Bs("d\\e\\file.txt").c_str(), nullptr, true);
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "d" / "e"));
  EXPECT_FALSE(fs::exists(folder_.Path() / "d" / "e" / "file.txt"));

  CreateDirectoryChain(Bs("f\\g").c_str(), nullptr, false);
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "f" / "g"));
}

TEST_F(NamesOnDisk, ForwardSlashesAreNotSplitByTheChain) {
  // Only the whole path reaches CreateOneDirectory, and its parents are
  // missing, so nothing is made.
  std::string path = folder_.Ansi() + "/s1/s2/s3";
  CreateDirectoryChain(path.c_str(), nullptr, false);
  EXPECT_FALSE(fs::exists(folder_.Path() / "s1"));
  // With the parent in place the whole path is one folder.
  fs::create_directories(folder_.Path() / "s1" / "s2");
  CreateDirectoryChain(path.c_str(), nullptr, false);
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "s1" / "s2" / "s3"));
}

TEST_F(NamesOnDisk, CreateDirectoryChainFollowsTheWidePath) {
  OverrideNtMajorVersion(5);
  std::u16string wide = fs::path(Bs("w1")).u16string() + u"\\\x20AC-\x4E2D\\w3";
  // The ANSI twin is shorter than the wide path: past its end the prefixes
  // come from the wide one.
  std::string ansi = Bs("w1");
  CreateDirectoryChain(ansi.c_str(), wide.c_str(), false);
  fs::path expected = folder_.Path() / "w1" / fs::path(u"\x20AC-\x4E2D") / "w3";
  EXPECT_TRUE(fs::is_directory(expected));
}

TEST_F(NamesOnDisk, FullPathOf) {
  char out[kNameSize];
  FullPathOf(Bs("x\\.\\y\\..\\z.txt").c_str(), out);
  std::string s(out);
  EXPECT_EQ(s.substr(s.size() - 7), "x\\z.txt");
  EXPECT_EQ(s.find("\\.\\"), std::string::npos);
  EXPECT_EQ(s.find(".."), std::string::npos);
  // Relative names are taken from the current folder.
  FullPathOf("rel.txt", out);
  EXPECT_EQ(std::string(out).substr(strlen(out) - 8), "\\rel.txt");
  EXPECT_TRUE(out[0] == '\\' || out[1] == ':');
}

TEST(Names, OemConversions) {
  char out[kNameSize];
  OemToAnsi("plain.txt", out);
  EXPECT_STREQ(out, "plain.txt");
  AnsiToOem("plain.txt", out);
  EXPECT_STREQ(out, "plain.txt");
  EXPECT_STREQ(OemToAnsiShared("x.zev"), "x.zev");
  std::string longName(3000, 'o');
  EXPECT_EQ(strlen(OemToAnsiShared(longName.c_str())), static_cast<size_t>(kNameSize - 1));
#ifndef _WIN32
  // 437 -> 1252: 0x82 is e-acute, 0x81 u-diaeresis; a box-drawing line has no form.
  OemToAnsi("r\x82sum\x82 \x81\xC4", out);
  EXPECT_STREQ(out, "r\xE9sum\xE9 \xFC?");
  AnsiToOem("r\xE9sum\xE9", out);
  EXPECT_STREQ(out, "r\x82sum\x82");
#endif
  EXPECT_EQ(std::u16string(EmptyIfNull(nullptr)), u"");
  EXPECT_EQ(std::u16string(EmptyIfNull(u"x")), u"x");
}

}  // namespace
