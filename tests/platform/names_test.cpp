// Name and path rules, and the file-system helpers built on them.
#include "platform/names.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"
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
