// The POSIX emulation of the Win32 boundary: names, code pages, attributes,
// searching, times and last-error values as a Western Windows system gives
// them. (On Windows the same calls are the system's own; these tests are
// about the emulation and skip there.)
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/os.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
TEST(PosixLayer, OnlyOnPosixHosts) { GTEST_SKIP() << "the Win32 layer forwards to the system"; }
#else

// Fixture for the tests that touch the disk. Each test gets its own TempFolder, and Ansi() turns a
// relative name into a full ANSI name whose last separator is "\", so every call goes through the
// layer's separator handling.
class PosixLayer : public ::testing::Test {
 protected:
  // ANSI name with "\" separators, the way the engine builds names.
  std::string Ansi(const std::string& relative) { return folder_.Ansi() + "\\" + relative; }
  // Gives both the host path (Path) and the ANSI form (Ansi) of the folder. Tests check results on
  // the host side through std::filesystem and never through the layer under test.
  TempFolder folder_;
};

TEST_F(PosixLayer, AnsiNamesReachTheDiskAsUtf8) {
  OsHandle h = OsCreateFileA(Ansi("r\xE9sum\xE9.txt").c_str(), kAccessRead | kAccessWrite,
                             kShareRead, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(OsCloseHandle(h));
  EXPECT_TRUE(fs::exists(folder_.Path() / "r\xC3\xA9sum\xC3\xA9.txt"));
  // The euro sign of Windows-1252 is three bytes of UTF-8.
  ASSERT_TRUE(OsCreateDirectoryA(Ansi("\x80").c_str()));
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "\xE2\x82\xAC"));
}

TEST_F(PosixLayer, BackslashesAreSeparators) {
  ASSERT_TRUE(OsCreateDirectoryA(Ansi("a").c_str()));
  // "a\\b.txt" must create b.txt inside the folder a, not a file in the top folder whose name
  // contains a backslash.
  OsHandle h = OsCreateFileA(Ansi("a\\b.txt").c_str(), kAccessRead | kAccessWrite, kShareRead,
                             kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  OsCloseHandle(h);
  EXPECT_TRUE(fs::exists(folder_.Path() / "a" / "b.txt"));
}

TEST_F(PosixLayer, WideNamesReachTheDiskAsUtf8) {
  // The name mixes a character from the Basic Multilingual Plane with a surrogate pair. The first
  // must become three UTF-8 bytes and the pair a single four-byte sequence, not two encoded
  // halves.
  std::u16string wide = folder_.Path().u16string() + u"\\\x4E2D\xD83D\xDE00.txt";
  OsHandle h = OsCreateFileW(reinterpret_cast<const wchar*>(wide.c_str()),
                             kAccessRead | kAccessWrite, kShareRead, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  OsCloseHandle(h);
  EXPECT_TRUE(fs::exists(folder_.Path() / "\xE4\xB8\xAD\xF0\x9F\x98\x80.txt"));
}

TEST_F(PosixLayer, HostNamesThatAreNotUtf8StillRoundTrip) {
  // Written with "/" and raw bytes so the host gets a name that is not valid UTF-8 at all.
  std::string raw = folder_.Ansi() + "/bad\xFF.txt";
  { std::ofstream(raw) << "x"; }
  OsFindDataW data;
  std::u16string mask = folder_.Path().u16string() + u"/bad*";
  OsHandle h = OsFindFirstFileW(reinterpret_cast<const wchar*>(mask.c_str()), &data);
  ASSERT_NE(h, kInvalidHandle);
  OsFindClose(h);
  std::u16string found(reinterpret_cast<const char16_t*>(data.fileName));
  EXPECT_EQ(found, u"bad\xDCFF.txt");
  std::u16string full = folder_.Path().u16string() + u"/" + found;
  EXPECT_NE(OsGetFileAttributesW(reinterpret_cast<const wchar*>(full.c_str())), kInvalidAttributes);
}

TEST_F(PosixLayer, AttributesAndReadOnlyFiles) {
  std::string file = Ansi("f.txt");
  folder_.WriteFile("f.txt", "data");
  // A new plain file reports the archive attribute alone, and a folder reports the directory
  // attribute alone.
  EXPECT_EQ(OsGetFileAttributesA(file.c_str()), kAttrArchive);
  EXPECT_EQ(OsGetFileAttributesA(folder_.Ansi().c_str()), kAttrDirectory);
  ASSERT_TRUE(OsSetFileAttributesA(file.c_str(), kAttrReadOnly | kAttrHidden));
  EXPECT_EQ(OsGetFileAttributesA(file.c_str()), kAttrReadOnly);
  EXPECT_EQ(fs::status(folder_.Path() / "f.txt").permissions() &
                (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  // Read-only means read-only here, even for a superuser.
  EXPECT_EQ(OsCreateFileA(file.c_str(), kAccessRead | kAccessWrite, kShareRead, kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(OsGetLastError(), kErrorAccessDenied);
  // Create-always on a read-only file fails as well, rather than truncating it.
  EXPECT_EQ(OsCreateFileA(file.c_str(), kAccessRead | kAccessWrite, kShareRead, kCreateAlways, 0),
            kInvalidHandle);
  EXPECT_FALSE(OsDeleteFileA(file.c_str()));
  EXPECT_EQ(OsGetLastError(), kErrorAccessDenied);
  // Read-only access still opens, so only writing and deleting are refused.
  OsHandle reader = OsCreateFileA(file.c_str(), kAccessRead, kShareRead, kOpenExisting, 0);
  EXPECT_NE(reader, kInvalidHandle);
  OsCloseHandle(reader);
  // Setting the attributes to 0 restores the write bits, and the file reads as archive again, so
  // it can be deleted.
  ASSERT_TRUE(OsSetFileAttributesA(file.c_str(), 0));
  EXPECT_EQ(OsGetFileAttributesA(file.c_str()), kAttrArchive);
  EXPECT_TRUE(OsDeleteFileA(file.c_str()));
}

TEST_F(PosixLayer, AReadOnlyFolderStillTakesNewFiles) {
  // Archives restore the read-only bit of folders; on Windows such a folder
  // keeps accepting files, so the POSIX layer must not take its write bits.
  std::string sub = Ansi("ro");
  ASSERT_TRUE(OsCreateDirectoryA(sub.c_str()));
  // After this call the owner write bit must still be set; only files lose their write bits.
  ASSERT_TRUE(OsSetFileAttributesA(sub.c_str(), kAttrReadOnly | kAttrDirectory));
  EXPECT_NE(fs::status(folder_.Path() / "ro").permissions() & fs::perms::owner_write,
            fs::perms::none);
}

TEST_F(PosixLayer, FoldersOpenOnlyWithBackupSemantics) {
  // A folder opened without backup semantics fails with access denied, as on Windows. Deleting it
  // as a file fails too.
  EXPECT_EQ(OsCreateFileA(folder_.Ansi().c_str(), kAccessRead, kShareRead, kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(OsGetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(OsDeleteFileA(folder_.Ansi().c_str()));
  // With backup semantics the same folder opens, and its times can be set through the handle.
  OsHandle h = OsCreateFileA(folder_.Ansi().c_str(), kAccessWrite, kShareRead | kShareWrite,
                             kOpenExisting, kFlagBackupSemantics);
  ASSERT_NE(h, kInvalidHandle);
  OsFileTime modified{0x12345678, 0x01C00000};
  EXPECT_TRUE(OsSetFileTime(h, nullptr, nullptr, &modified));
  OsCloseHandle(h);
  OsFindDataA data;
  // A name without wildcards finds that entry itself, so data describes the folder whose time was
  // just set.
  h = OsFindFirstFileA(folder_.Ansi().c_str(), &data);
  ASSERT_NE(h, kInvalidHandle);
  OsFindClose(h);
  EXPECT_EQ(data.modified.high, modified.high);
  EXPECT_EQ(data.modified.low, modified.low);  // 100 ns steps survive
}

TEST_F(PosixLayer, LastErrorNumbers) {
  folder_.WriteFile("exists.txt", "");
  ASSERT_TRUE(OsCreateDirectoryA(Ansi("dir").c_str()));
  // Each call fails, and the last error is read right after it.
  struct Case {
    const char* title;
    std::function<bool()> call;
    uint32_t error;
  };
  const Case cases[] = {
      {"missing file",
       [&] { return OsGetFileAttributesA(Ansi("nothing.txt").c_str()) != kInvalidAttributes; },
       kErrorFileNotFound},
      {"missing folder on the way",
       [&] { return OsGetFileAttributesA(Ansi("nowhere\\x.txt").c_str()) != kInvalidAttributes; },
       kErrorPathNotFound},
      {"folder exists", [&] { return OsCreateDirectoryA(Ansi("dir").c_str()); },
       kErrorAlreadyExists},
      {"parent missing", [&] { return OsCreateDirectoryA(Ansi("no\\dir").c_str()); },
       kErrorPathNotFound},
      {"move onto an existing name",
       [&] { return OsMoveFileA(Ansi("dir").c_str(), Ansi("exists.txt").c_str()); },
       kErrorAlreadyExists},
      {"empty name", [&] { return OsGetFileAttributesA("") != kInvalidAttributes; },
       kErrorPathNotFound},
      {"invalid handle", [&] { return OsCloseHandle(kInvalidHandle); }, kErrorInvalidHandle},
  };
  for (const Case& c : cases) {
    // The error is cleared before each call, so a value left by an earlier case cannot satisfy the
    // check.
    OsSetLastError(kErrorSuccess);
    EXPECT_FALSE(c.call()) << c.title;
    EXPECT_EQ(OsGetLastError(), c.error) << c.title;
  }
  // The same move that failed onto an existing file succeeds onto a free name, and afterwards the
  // old name is gone.
  EXPECT_TRUE(OsMoveFileA(Ansi("dir").c_str(), Ansi("moved").c_str()));
  EXPECT_EQ(OsGetFileAttributesA(Ansi("moved").c_str()), kAttrDirectory);
  EXPECT_EQ(OsGetFileAttributesA(Ansi("dir").c_str()), kInvalidAttributes);
  // Any number, even one the layer never uses itself, is stored and read back unchanged.
  OsSetLastError(1234);
  EXPECT_EQ(OsGetLastError(), 1234u);
}

TEST_F(PosixLayer, FindFirstFileMatchesLikeWindows) {
  for (const char* name : {"a.txt", "b.TXT", "noext", "c.tar.gz"}) folder_.WriteFile(name, "");
  // Collects every name one pattern returns. An empty result must come from an invalid handle with
  // file-not-found, and a non-empty scan must end with no-more-files.
  auto scan = [&](const std::string& pattern) {
    std::set<std::string> names;
    OsFindDataA data;
    OsHandle h = OsFindFirstFileA(Ansi(pattern).c_str(), &data);
    if (h == kInvalidHandle) {
      EXPECT_EQ(OsGetLastError(), kErrorFileNotFound) << pattern;
      return names;
    }
    do {
      names.insert(data.fileName);
      // No entry has a short alternate name; the field is always empty.
      EXPECT_EQ(data.alternateName[0], 0);
    } while (OsFindNextFileA(h, &data));
    EXPECT_EQ(OsGetLastError(), kErrorNoMoreFiles);
    EXPECT_TRUE(OsFindClose(h));
    return names;
  };
  using S = std::set<std::string>;
  // As on Windows, "*.*" also matches names without a dot, and both patterns list "." and "..".
  EXPECT_EQ(scan("*.*"), (S{".", "..", "a.txt", "b.TXT", "noext", "c.tar.gz"}));
  EXPECT_EQ(scan("*"), (S{".", "..", "a.txt", "b.TXT", "noext", "c.tar.gz"}));
  EXPECT_EQ(scan("*.txt"), (S{"a.txt"}));
  EXPECT_EQ(scan("?.txt"), (S{"a.txt"}));
  EXPECT_EQ(scan("?.???"), (S{"a.txt", "b.TXT"}));
  EXPECT_EQ(scan("*.gz"), (S{"c.tar.gz"}));
  EXPECT_EQ(scan("noext"), (S{"noext"}));
  // A "*" in the middle matches across dots, so c.tar.gz is found.
  EXPECT_EQ(scan("*z*"), (S{"c.tar.gz"}));
  EXPECT_EQ(scan("x*"), S{});
}

TEST_F(PosixLayer, FindFirstFileANamesCharactersWithoutAnAnsiFormAsQuestionMarks) {
  { std::ofstream(folder_.Path() / "\xE4\xB8\xAD-\xC3\xA9.txt") << "x"; }
  OsFindDataA data;
  OsHandle h = OsFindFirstFileA(Ansi("*.txt").c_str(), &data);
  ASSERT_NE(h, kInvalidHandle);
  OsFindClose(h);
  EXPECT_STREQ(data.fileName, "?-\xE9.txt");
  EXPECT_EQ(data.sizeLow, 1u);
  EXPECT_EQ(data.attributes, kAttrArchive);
}

TEST_F(PosixLayer, FileTypes) {
  // A host path with "/" is accepted directly; /dev/null must report as a character device.
  OsHandle h = OsCreateFileA("/dev/null", kAccessRead, kShareRead, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(OsGetFileType(h), kFileTypeChar);
  OsCloseHandle(h);
  std::string fifo = folder_.Ansi() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO is opened for reading and writing through one handle.
  h = OsCreateFileA(fifo.c_str(), kAccessRead | kAccessWrite, kShareRead, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(OsGetFileType(h), kFileTypePipe);
  OsCloseHandle(h);
  folder_.WriteFile("plain", "");
  h = OsCreateFileA(Ansi("plain").c_str(), kAccessRead, kShareRead, kOpenExisting, 0);
  // Regular files report as disk files.
  EXPECT_EQ(OsGetFileType(h), kFileTypeDisk);
  OsCloseHandle(h);
}

// ReadFile fills the whole request from a disk file, short only at its end,
// but takes what a pipe has: a second read would wait for a writer that may
// never write (here the handle itself is the only writer).
TEST_F(PosixLayer, ReadFileTakesWhatAPipeHas) {
  folder_.WriteFile("hundred", std::string(100, 'h'));
  OsHandle h = OsCreateFileA(Ansi("hundred").c_str(), kAccessRead, kShareRead, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  char buffer[256];
  uint32_t done = 0;
  // A 100-byte file is read in 64-byte requests: 64 bytes, then the 36 that are left, then 0 with
  // success at end of file, not an error.
  EXPECT_TRUE(OsReadFile(h, buffer, 64, &done));
  EXPECT_EQ(done, 64u);
  EXPECT_TRUE(OsReadFile(h, buffer, 64, &done));
  EXPECT_EQ(done, 36u);
  EXPECT_TRUE(OsReadFile(h, buffer, 64, &done));
  EXPECT_EQ(done, 0u);
  OsCloseHandle(h);

  std::string fifo = folder_.Ansi() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  h = OsCreateFileA(fifo.c_str(), kAccessRead | kAccessWrite, kShareRead, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(OsWriteFile(h, "through the pipe", 16, &done));
  alarm(20);  // a read that waits for more ends the test instead of hanging it
  // The request is 256 bytes but only 16 are in the pipe. The read must return those 16 at once.
  EXPECT_TRUE(OsReadFile(h, buffer, sizeof(buffer), &done));
  alarm(0);
  EXPECT_EQ(done, 16u);
  EXPECT_EQ(memcmp(buffer, "through the pipe", 16), 0);
  OsCloseHandle(h);
}

TEST(PosixCodePages, ConversionsFollowWindowsRules) {
  wchar wide[8];
  // With no buffer, the call returns the size needed including the terminator: 3 for "ab". Two
  // slots are too small, so it returns 0 and sets insufficient-buffer.
  EXPECT_EQ(OsAnsiToWide("ab", nullptr, 0), 3);  // a size query
  EXPECT_EQ(OsAnsiToWide("ab", wide, 3), 3);
  EXPECT_EQ(OsAnsiToWide("ab", wide, 2), 0);
  EXPECT_EQ(OsGetLastError(), kErrorInsufficientBuffer);
  char ansi[8];
  // The two wide characters become two ANSI bytes plus a terminator, which gives 3.
  EXPECT_EQ(OsWideToAnsi(u"\x20AC"
                         u"b",
                         ansi, 8),
            3);
  EXPECT_STREQ(ansi,
               "\x80"
               "b");
  EXPECT_EQ(OsWideToAnsi(u"\x20AC"
                         u"b",
                         nullptr, 0),
            3);
  EXPECT_EQ(OsWideToAnsi(u"a\x0100", ansi, 8), 0);  // A-macron is not in 1252
  EXPECT_EQ(OsGetLastError(), kErrorNoUnicodeTranslation);
  // "abc" needs four bytes with its terminator, so three fail.
  EXPECT_EQ(OsWideToAnsi(u"abc", ansi, 3), 0);
  EXPECT_EQ(OsGetLastError(), kErrorInsufficientBuffer);
  // A single-byte code page: one byte per character, and no byte ever starts a two-byte sequence.
  EXPECT_EQ(OsAnsiMaxCharSize(), 1);
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(OsIsDBCSLeadByte(static_cast<uint8_t>(b)));
}

TEST(PosixCodePages, EveryAnsiByteRoundTrips) {
  // Starts at 1 because 0 ends the string. Every other byte must convert to one wide character and
  // back to itself, so the mapping has no gaps or merges.
  for (int b = 1; b < 256; ++b) {
    char one[2] = {static_cast<char>(b), 0};
    wchar wide[2];
    ASSERT_EQ(OsAnsiToWide(one, wide, 2), 2) << b;
    char back[2];
    ASSERT_EQ(OsWideToAnsi(wide, back, 2), 2) << b;
    EXPECT_EQ(static_cast<uint8_t>(back[0]), b);
  }
}

TEST(PosixCodePages, OemPage437) {
  struct Case {
    uint8_t oem, ansi;
  } cases[] = {
      {0x80, 0xC7}, {0x81, 0xFC}, {0x82, 0xE9}, {0x8E, 0xC4}, {0x99, 0xD6},
      {0x9A, 0xDC}, {0xA4, 0xF1}, {0xE1, 0xDF}, {0xE6, 0xB5}, {0xF8, 0xB0},
      {0xFF, 0xA0}, {0x9F, 0x83}, {0x41, 0x41},
  };
  // Each pair is checked in both directions; the 0x41 case shows that ASCII passes through
  // unchanged.
  for (const Case& c : cases) {
    char oem = static_cast<char>(c.oem), ansi;
    OsOemToAnsiBuff(&oem, &ansi, 1);
    EXPECT_EQ(static_cast<uint8_t>(ansi), c.ansi) << std::hex << int(c.oem);
    char back;
    OsAnsiToOemBuff(&ansi, &back, 1);
    EXPECT_EQ(static_cast<uint8_t>(back), c.oem) << std::hex << int(c.oem);
  }
  // In place, as OemToCharBuffA allows.
  char text[] = "\x84\x94\x81";
  // Source and destination are the same buffer, so the conversion must not depend on bytes it has
  // already overwritten.
  OsOemToAnsiBuff(text, text, 3);
  EXPECT_STREQ(text, "\xE4\xF6\xFC");
}

TEST(PosixCodePages, UpperCaseAndComparison) {
  char text[] = "abc \xE9\xFF\x9A\xDF\xF7 z";
  // The range-for also visits the array's terminating zero, so OsAnsiUpperChar must leave 0 as 0
  // for EXPECT_STREQ to stop there. Some high bytes must change, while \xDF and \xF7 stay as they
  // are.
  for (char& c : text) c = OsAnsiUpperChar(c);
  EXPECT_STREQ(text, "ABC \xC9\x9F\x8A\xDF\xF7 Z");
  // Results follow the Win32 CompareString scheme: 1 when the first string sorts lower, 2 when
  // they are equal ignoring case, 3 when it sorts higher.
  EXPECT_EQ(OsCompareIgnoreCase("Readme", -1, "README", -1), 2);
  EXPECT_EQ(OsCompareIgnoreCase("a", -1, "B", -1), 1);
  EXPECT_EQ(OsCompareIgnoreCase("b", -1, "A", -1), 3);
  // With a length of 3, only "abc" and "ABC" are compared, so the differing fourth characters are
  // ignored.
  EXPECT_EQ(OsCompareIgnoreCase("abcX", 3, "ABCY", 3), 2);
  EXPECT_EQ(OsCompareIgnoreCase("\xE9", -1, "\xC9", -1), 2);
}

TEST(PosixTime, SystemTimeConversions) {
  struct Case {
    uint16_t year, month, day, hour, minute, second, ms;
    // Ticks are 100 ns steps since 1601-01-01. For 1970 that is 11644473600 seconds times 10^7.
    uint64_t ticks;
    // Day of the week counts Sunday as 0, so 1601-01-01 is 1 and 2004-08-01 is 0. It is only an
    // output; st{} leaves it 0 going in.
    uint16_t dayOfWeek;
  } cases[] = {
      {1601, 1, 1, 0, 0, 0, 0, 0, 1},
      {1970, 1, 1, 0, 0, 0, 0, 116444736000000000ull, 4},
      {2000, 2, 29, 12, 30, 15, 250, 125963010152500000ull, 2},
      {2004, 8, 1, 17, 6, 10, 0, 127358535700000000ull, 0},
  };
  for (const Case& c : cases) {
    OsSystemTime st{};
    st.year = c.year;
    st.month = c.month;
    st.day = c.day;
    st.hour = c.hour;
    st.minute = c.minute;
    st.second = c.second;
    st.milliseconds = c.ms;
    OsFileTime ft;
    ASSERT_TRUE(OsSystemTimeToFileTime(&st, &ft)) << c.year;
    // The low and high words are joined back into one 64-bit count.
    EXPECT_EQ((static_cast<uint64_t>(ft.high) << 32) | ft.low, c.ticks) << c.year;
    OsSystemTime back;
    ASSERT_TRUE(OsFileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(back.hour, c.hour);
    EXPECT_EQ(back.minute, c.minute);
    EXPECT_EQ(back.second, c.second);
    EXPECT_EQ(back.milliseconds, c.ms);
    EXPECT_EQ(back.dayOfWeek, c.dayOfWeek) << c.year;
  }
  OsSystemTime bad{};
  bad.year = 2001;
  bad.month = 2;
  bad.day = 29;  // not a leap year
  OsFileTime ft;
  // Each bad field fails on its own: 29 February in a year that is not a leap year, month 13, and
  // a year before 1601.
  EXPECT_FALSE(OsSystemTimeToFileTime(&bad, &ft));
  bad.day = 1;
  bad.month = 13;
  EXPECT_FALSE(OsSystemTimeToFileTime(&bad, &ft));
  bad.month = 1;
  bad.year = 1600;
  EXPECT_FALSE(OsSystemTimeToFileTime(&bad, &ft));
  OsFileTime negative{0, 0x80000000u};
  OsSystemTime out;
  // This file time is out of range for conversion, and OsFileTimeToSystemTime must refuse it.
  EXPECT_FALSE(OsFileTimeToSystemTime(&negative, &out));
}

TEST(PosixTime, LocalTimeFollowsTZ) {
  const char* old = getenv("TZ");
  std::string saved = old != nullptr ? old : "";
  // tzset makes the C library reread TZ. The old value is saved first and restored at the end, so
  // later tests see the original zone.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  // 2021-07-01 12:00 UTC is 08:00 EDT; 2021-01-01 12:00 UTC is 07:00 EST.
  const uint64_t hour = 36000000000ull;
  OsSystemTime st{};
  st.year = 2021;
  st.month = 7;
  st.day = 1;
  st.hour = 12;
  OsFileTime utc, local, back;
  ASSERT_TRUE(OsSystemTimeToFileTime(&st, &utc));
  ASSERT_TRUE(OsFileTimeToLocalFileTime(&utc, &local));
  uint64_t u = (static_cast<uint64_t>(utc.high) << 32) | utc.low;
  uint64_t l = (static_cast<uint64_t>(local.high) << 32) | local.low;
  // UTC minus local time is the offset west of UTC: 4 hours in July under daylight time.
  EXPECT_EQ(u - l, 4 * hour);
  // Converting local time back must give exactly the UTC value again.
  ASSERT_TRUE(OsLocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(back.low, utc.low);
  EXPECT_EQ(back.high, utc.high);
  st.month = 1;
  ASSERT_TRUE(OsSystemTimeToFileTime(&st, &utc));
  ASSERT_TRUE(OsFileTimeToLocalFileTime(&utc, &local));
  u = (static_cast<uint64_t>(utc.high) << 32) | utc.low;
  l = (static_cast<uint64_t>(local.high) << 32) | local.low;
  // In January, standard time applies, so the offset is 5 hours.
  EXPECT_EQ(u - l, 5 * hour);
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(PosixLayer, FullPathNames) {
  char buffer[kNameSize];
  // "." steps are dropped and ".." removes the name before it, so "\a\.\b\..\c" becomes "\a\c".
  // The return value is 4 characters, not counting the terminator.
  uint32_t n = OsGetFullPathNameA("\\a\\.\\b\\..\\c", kNameSize, buffer);
  EXPECT_STREQ(buffer, "\\a\\c");
  EXPECT_EQ(n, 4u);
  // "/" becomes "\" and a trailing separator is kept.
  n = OsGetFullPathNameA("/x/y/", kNameSize, buffer);
  EXPECT_STREQ(buffer, "\\x\\y\\");
  // ".." at the root stays at the root, giving "\" with length 1.
  EXPECT_EQ(OsGetFullPathNameA("\\..\\..", kNameSize, buffer), 1u);
  EXPECT_STREQ(buffer, "\\");
  // Too small: the size needed, terminator included.
  EXPECT_EQ(OsGetFullPathNameA("\\abc\\def", 4, buffer), 9u);
}

TEST(PosixProcess, FormatAndVersion) {
  char buffer[8];
  // The return value counts the characters written without the terminator.
  EXPECT_EQ(OsFormat(buffer, sizeof(buffer), "%s-%d", "abc", 42), 6);
  EXPECT_STREQ(buffer, "abc-42");
  // Output is cut to fit: 7 characters plus a terminator in 8 bytes, and the return value is 7,
  // not the full length.
  EXPECT_EQ(OsFormat(buffer, sizeof(buffer), "%s", "0123456789"), 7);
  EXPECT_STREQ(buffer, "0123456");
  // A zero-size buffer writes nothing and returns 0.
  EXPECT_EQ(OsFormat(buffer, 0, "%s", "x"), 0);
  EXPECT_EQ(OsQueryNtMajorVersion(), 10);
  uint32_t t0 = OsGetTickCount();
  uint32_t t1 = OsGetTickCount();
  // Unsigned subtraction keeps the difference right even if the counter wraps between the two
  // calls.
  EXPECT_LE(t1 - t0, 1000u);
}
#endif

}  // namespace
