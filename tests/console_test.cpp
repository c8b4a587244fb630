// The console front end: the command-line rules, the terminal presentation of
// the front-end services (driven through the services themselves, with the
// console's streams pointed at files), and the built console module run as a
// real self-extractor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "frontend/command_line.h"
#include "frontend/console/console_frontend.h"
#include "frontend/console/text_wrap.h"
#include "frontend/module_options.h"
#include "frontend/run_sequence.h"
#include "frontend/settings.h"
#include "platform/console.h"
#include "platform/error_reporter.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"
#include "support/byte_text.h"
#include "support/environment.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_sfx.h"
#include "tools/zev/zev_writer.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// The line end the console writes on this platform, used to build the expected transcripts.
const char* const kLineEnd = "\r\n";
#else
const char* const kLineEnd = "\n";
#endif

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search restarts one character after each hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// ============================================================================
// Command line
// ============================================================================

struct CommandLineCase {
  const char* label;
  const char* commandLine;
  const char* setupArgs;
  bool silent;
};

// The table's rules: the tail starts after a closing quote, at the first space, or at the first
// slash of an unquoted path; a tab starts nothing. -s or /s in either case is the switch only when
// followed by a space or the end; -s must stand alone, but /s may follow a letter, and quotes hide
// either.
const CommandLineCase kCommandLineCases[] = {
    {"quoted path, /S and more", "\"C:\\Program Files\\Kestrin\\setup.exe\" /S -x", " /S -x", true},
    {"no arguments", "setup.exe", "", false},
    {"quoted path alone", "\"C:\\a b\\setup.exe\"", "", false},
    {"-s", "setup.exe -s", " -s", true},
    {"/s", "setup.exe /s", " /s", true},
    {"-S upper case", "setup.exe -S", " -S", true},
    {"switch before another argument", "setup.exe -s -x", " -s -x", true},
    {"-s with another letter", "setup.exe -sx", " -sx", false},
    {"/s with more letters", "setup.exe /sfx", " /sfx", false},
    {"-s after a letter", "setup.exe a-s", " a-s", false},
    {"-s after a hyphen", "setup.exe --s", " --s", false},
    {"/s after a letter", "setup.exe x/s", " x/s", true},
    {"/s inside quotes", "setup.exe \"/s\"", " \"/s\"", false},
    {"-s after a quoted argument", "setup.exe \"a b\" -s", " \"a b\" -s", true},
    {"-s after an open quote", "setup.exe \"a -s", " \"a -s", false},
    {"-s followed by a tab", "setup.exe -s\t", " -s\t", false},
    {"quoted path without closing quote", "\"C:\\a b\\setup.exe /s", "", false},
    {"slash right after the quoted path", "\"setup.exe\"/s", "/s", true},
    {"tail from the first slash of a path", "C:/tools/setup.exe -x", "/tools/setup.exe -x", false},
    {"a tab does not start the tail", "setup.exe\t-s", "", false},
    {"spaces only", "setup.exe    ", "", false},
    {"space in the quoted path", "\"C:\\a b\\setup.exe\" -s", " -s", true},
};

TEST(CommandLineTest, TailAndSilentSwitch) {
  InitLeadByteTable();
  for (const CommandLineCase& c : kCommandLineCases) {
    SCOPED_TRACE(c.label);
    char setupArgs[kNameSize];
    // Filling with 'z' makes EXPECT_STREQ prove that ParseCommandLine writes its own terminator.
    memset(setupArgs, 'z', sizeof(setupArgs));
    bool silent = ParseCommandLine(c.commandLine, setupArgs, sizeof(setupArgs));
    EXPECT_STREQ(setupArgs, c.setupArgs);
    EXPECT_EQ(silent, c.silent);
  }
}

TEST(CommandLineTest, ReadCommandLineSetsTheSettings) {
  InitLeadByteTable();
  gSettings = SfxSettings{};
  // ReadCommandLine stores the tail in gSettings and, when the switch is present, sets silentMode
  // to 1 and cmdLineSilent.
  ReadCommandLine("\"C:\\x\\setup.exe\" /S -x");
  EXPECT_STREQ(gSettings.setupArgs, " /S -x");
  EXPECT_EQ(gSettings.silentMode, 1);
  EXPECT_TRUE(gSettings.cmdLineSilent);

  gSettings = SfxSettings{};
  gSettings.silentMode = 2;  // as a script could have set it: no switch leaves it alone
  // "-sx" is no switch, so the silentMode of 2 set beforehand stays and cmdLineSilent stays false.
  ReadCommandLine("setup.exe -sx");
  EXPECT_STREQ(gSettings.setupArgs, " -sx");
  EXPECT_EQ(gSettings.silentMode, 2);
  EXPECT_FALSE(gSettings.cmdLineSilent);
  // gSettings is global, so it is put back to defaults for the tests that follow.
  gSettings = SfxSettings{};
}

// A tail longer than setupArgs is cut after its last whole argument; the
// silent switch counts wherever it is.
TEST(CommandLineTest, LongTailKeepsWholeArguments) {
  InitLeadByteTable();
  const std::string first(600, 'a');
  const std::string second(600, 'b');
  char setupArgs[kNameSize];

  // The tail is 1 + 600 + 1 + 600 + 3 = 1205 characters; " " + first (601) fits the buffer, adding
  // the b's would not, so the cut falls there while the -s at the end still counts.
  std::string line = "setup.exe " + first + " " + second + " -s";
  EXPECT_TRUE(ParseCommandLine(line.c_str(), setupArgs, sizeof(setupArgs)));
  EXPECT_EQ(std::string(setupArgs), " " + first);

  // Spaces inside quotes are not places to cut.
  const std::string quoted = "\"" + std::string(300, 'q') + " " + std::string(400, 'q') + "\"";
  line = "setup.exe x " + quoted + " " + std::string(400, 'y');
  // line.size() - 9 is the tail after "setup.exe"; the assert makes sure it really exceeds the
  // kNameSize - 1 characters the buffer can hold.
  ASSERT_GT(line.size() - 9, static_cast<size_t>(kNameSize - 1));
  EXPECT_FALSE(ParseCommandLine(line.c_str(), setupArgs, sizeof(setupArgs)));
  // quoted is 703 characters with a space inside; " x " plus it is 706 and fits, and the space
  // inside the quotes is not taken as a cut.
  EXPECT_EQ(std::string(setupArgs), " x " + quoted);
  // Two quoted parts with no space between form one 1406-character argument, so only " x" is kept.
  line = "setup.exe x " + quoted + quoted;
  EXPECT_FALSE(ParseCommandLine(line.c_str(), setupArgs, sizeof(setupArgs)));
  EXPECT_STREQ(setupArgs, " x");

  // One argument that does not fit at all: nothing is handed on.
  line = "setup.exe " + std::string(2000, 'c') + " /s";
  // The 2000-character argument never fits and nothing is copied, yet the "/s" after it still
  // makes the run silent.
  EXPECT_TRUE(ParseCommandLine(line.c_str(), setupArgs, sizeof(setupArgs)));
  EXPECT_STREQ(setupArgs, "");

  // Exactly 1023 characters still fit.
  line = "setup.exe " + std::string(1022, 'd');
  EXPECT_FALSE(ParseCommandLine(line.c_str(), setupArgs, sizeof(setupArgs)));
  EXPECT_EQ(strlen(setupArgs), static_cast<size_t>(kNameSize - 1));
}

// ============================================================================
// Texts laid out for the terminal's width
// ============================================================================

std::string Wrapped(const char* text, int width) {
  // WrapText returns a block that has to be released with FreeBlock, so it is copied into a
  // std::string first.
  char* block = WrapText(text, width);
  std::string wrapped = block;
  FreeBlock(block);
  return wrapped;
}

// Lines are joined with "\r\n" whatever line ends the input used. A list marker ("1. ", "- ")
// makes later lines hang under the item's text, unless that indent would take half the width: "
// - " is 8 columns at width 8, so "aa bb" starts at column 0.
TEST(WrapTextTest, BreaksBetweenWordsAtTheWidth) {
  struct Case {
    const char* label;
    const char* text;
    int width;
    const char* wrapped;
  } cases[] = {
      {"fits exactly", "aaaa bbbb", 9, "aaaa bbbb"},
      {"one column short", "aaaa bbbb", 8, "aaaa\r\nbbbb"},
      {"a space right at the width", "aaaa bbbb", 4, "aaaa\r\nbbbb"},
      {"the last space that fits", "a b c d e f", 5, "a b c\r\nd e f"},
      {"runs of spaces at a break go", "one   two   three", 5, "one\r\ntwo\r\nthree"},
      {"spaces inside a line stay", "a  b  c", 20, "a  b  c"},
      {"a word wider than the line is cut", "abcdefghij xy", 4, "abcd\r\nefgh\r\nij\r\nxy"},
      {"a long word after a short one", "ab abcdefgh", 4, "ab\r\nabcd\r\nefgh"},
      {"line ends stay, blank lines too", "one two\r\n\r\nthree\nfour", 5,
       "one\r\ntwo\r\n\r\nthree\r\nfour"},
      {"later lines under a list item's text", "1. alpha beta gamma", 11,
       "1. alpha\r\n   beta\r\n   gamma"},
      {"a nested item and its indentation", "   - one two three", 12, "   - one two\r\n     three"},
      {"an indented paragraph stays indented", "  aa bb cc", 6, "  aa\r\n  bb\r\n  cc"},
      {"the indentation never takes half the line", "      - aa bb", 8, "      -\r\naa bb"},
      {"no marker without its space", "-dash words here", 6, "-dash\r\nwords\r\nhere"},
      {"width below 1 is 1", "ab", 0, "a\r\nb"},
      {"empty text", "", 10, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Wrapped(c.text, c.width), c.wrapped) << c.label;
}

TEST(WrapTextTest, CharactersStayWhole) {
  InitLeadByteTable();
  // Single-byte code page characters (Windows-1252, as on POSIX hosts) take
  // one column each, whatever their UTF-8 form takes later.
  EXPECT_EQ(Wrapped("\xE9\xE9\xE9 \xE9\xE9\xE9", 3), "\xE9\xE9\xE9\r\n\xE9\xE9\xE9");
  // A double-byte character takes two columns and is never cut in two.
  LeadByteTable saved = gLeadBytes;
  gLeadBytes.isMultiByte = true;
  // Marking 0x81 as a lead byte makes "\x81\x40" one character of two columns.
  gLeadBytes.isLead[0x81] = true;
  // At width 3 only one two-column character fits per line, since two would need 4.
  EXPECT_EQ(Wrapped("\x81\x40\x81\x40\x81\x40", 3), "\x81\x40\r\n\x81\x40\r\n\x81\x40");
  // 'a' plus one double-byte character is exactly 3 columns, so they share the first line.
  EXPECT_EQ(Wrapped("a\x81\x40 b", 3), "a\x81\x40\r\nb");
  // Narrower than one such character: one per line all the same.
  EXPECT_EQ(Wrapped("\x81\x40\x81\x40", 1), "\x81\x40\r\n\x81\x40");
  gLeadBytes = saved;
}

#ifndef _WIN32
// ---- the Windows-form command line rebuilt from argv ---------------------------

TEST(ConsolePlatformTest, CommandLineFromArgv) {
  // ConsoleCommandLine rebuilds a Windows-form line: the program path is always quoted with its
  // quotes dropped, other arguments are quoted only when empty or containing a space, inner quotes
  // are escaped, and UTF-8 is converted to the ANSI page with "?" for a character the page lacks.
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"program path always quoted", {"./setup", "-s"}, "\"./setup\" -s"},
      {"spaces quoted",
       {"/opt/my dir/setup", "a b", "plain"},
       "\"/opt/my dir/setup\" \"a b\" plain"},
      {"empty argument", {"setup", ""}, "\"setup\" \"\""},
      {"inner quote escaped", {"setup", "x\"y"}, "\"setup\" \"x\\\"y\""},
      {"backslashes before a quote", {"setup", "a\\\"b"}, "\"setup\" \"a\\\\\\\"b\""},
      {"trailing backslash of a quoted argument doubled",
       {"setup", "a b\\"},
       "\"setup\" \"a b\\\\\""},
      {"backslashes elsewhere kept", {"setup", "C:\\dir\\"}, "\"setup\" C:\\dir\\"},
      {"quote in the program path dropped", {"se\"tup", "x"}, "\"setup\" x"},
      {"UTF-8 to the ANSI code page",
       {"setup", "caf\xC3\xA9", "\xE2\x82\xAC", "\xE6\x97\xA5"},
       "\"setup\" caf\xE9 \x80 ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> words = c.argv;
    std::vector<char*> argv;
    // The pointers point into `words`, which stays alive for the call; the nullptr ends the array
    // as argv does.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char line[512];
    ConsoleCommandLine(static_cast<int>(words.size()), argv.data(), line, sizeof(line));
    EXPECT_EQ(std::string(line), c.expected);
  }

  // A POSIX path is full of slashes: quoted, it does not start the tail.
  InitLeadByteTable();
  std::vector<std::string> words = {"/usr/local/bin/setup", "/S", "-x"};
  std::vector<char*> argv = {words[0].data(), words[1].data(), words[2].data(), nullptr};
  char line[512];
  // Quoting the program path keeps its slashes from starting the tail, so ParseCommandLine sees "
  // /S -x" and the /S switch.
  ConsoleCommandLine(3, argv.data(), line, sizeof(line));
  char setupArgs[kNameSize];
  EXPECT_TRUE(ParseCommandLine(line, setupArgs, sizeof(setupArgs)));
  EXPECT_STREQ(setupArgs, " /S -x");

  // Cut to the buffer, always terminated.
  char small[8];
  // The line is cut to 7 characters plus the terminator.
  ConsoleCommandLine(3, argv.data(), small, sizeof(small));
  EXPECT_EQ(strlen(small), 7u);
}

TEST(ConsolePlatformTest, ModuleNameAndEnvironment) {
  char name[kNameSize];
  wchar wide[kNameSize];
  ASSERT_TRUE(ConsoleModuleFileName(name, wide, kNameSize));
  // The narrow name must be the running executable, checked against /proc/self/exe.
  EXPECT_TRUE(fs::equivalent(fs::path(name), fs::path("/proc/self/exe")));
  EXPECT_EQ(WideLength(wide), strlen(name));
  char tiny[4];
  // A 4-byte buffer cannot hold the path: the call fails and leaves an empty string.
  EXPECT_FALSE(ConsoleModuleFileName(tiny, nullptr, sizeof(tiny)));
  EXPECT_STREQ(tiny, "");

  // The value is ANSI; the environment of a POSIX host holds UTF-8.
  ASSERT_TRUE(ConsoleSetEnvironment("sfxname", "/tmp/caf\xE9 setup"));
  const char* value = getenv("sfxname");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "/tmp/caf\xC3\xA9 setup");
  // The variable is removed so later tests do not see it.
  unsetenv("sfxname");
}
#endif

// ============================================================================
// Console hooks, with the console's streams pointed at files
// ============================================================================

class ConsoleHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLeadByteTable();
    Reset();
  }
  // Each stream is redirected with nullptr and the hooks and globals are cleared, so this
  // fixture's files and state do not reach later tests.
  void TearDown() override {
    ConsoleRedirect(kConsoleIn, nullptr);
    ConsoleRedirect(kConsoleOut, nullptr);
    ConsoleRedirect(kConsoleErr, nullptr);
    SetFrontEndHooks(nullptr);
    gSettings = SfxSettings{};
    gServiceState = ServiceState{};
  }

  // A fresh run: settings and run state, hooks, empty transcripts, no input.
  void Reset() {
    gSettings = SfxSettings{};
    gServiceState = ServiceState{};
    InstallConsoleFrontEnd();
    ASSERT_TRUE(ConsoleRedirect(kConsoleOut, folder.Name("out.txt").c_str()));
    ASSERT_TRUE(ConsoleRedirect(kConsoleErr, folder.Name("err.txt").c_str()));
    Feed("");
  }
  // The answers the next questions read, as lines of standard input.
  void Feed(const std::string& input) {
    folder.WriteFile("in.txt", input);
    ASSERT_TRUE(ConsoleRedirect(kConsoleIn, folder.Name("in.txt").c_str()));
  }
  std::string Out() const { return ReadWholeFile(folder.Name("out.txt")); }
  std::string Err() const { return ReadWholeFile(folder.Name("err.txt")); }

  TempFolder folder;
};

struct ReplaceCase {
  const char* label;
  const char* input;
  char answer;
  bool overwriteAll;
  bool skipExisting;
  int32_t runState;
  // Counted from the "Replace it?" texts on standard error.
  size_t questions;     // times the question was put
  const char* newName;  // buffer contents afterwards, null: unchanged
};

// y/yes, n, a/"yes to all", l/"none", c and r are taken in any case with spaces around them; "all"
// answers set overwriteAll or skipExisting, and Cancel or end of input sets runState to 1. Unknown
// or empty answers ask again, so "maybe\n\nn\n" puts the question three times.
const ReplaceCase kReplaceCases[] = {
    {"y", "y\n", 'Y', false, false, 0, 1, nullptr},
    {"Yes in words", "  YES \n", 'Y', false, false, 0, 1, nullptr},
    {"n", "n\n", 'N', false, false, 0, 1, nullptr},
    {"yes to all", "a\n", 'Y', true, false, 0, 1, nullptr},
    {"yes to all in words", "Yes to all\n", 'Y', true, false, 0, 1, nullptr},
    {"no to all", "l\n", 'N', false, true, 0, 1, nullptr},
    {"no to all in words", "none\n", 'N', false, true, 0, 1, nullptr},
    {"cancel", "c\n", 'C', false, false, 1, 1, nullptr},
    {"end of input is cancel", "", 'C', false, false, 1, 1, nullptr},
    {"unknown and empty answers ask again", "maybe\n\nn\n", 'N', false, false, 0, 3, nullptr},
    {"CRLF line ends", "y\r\n", 'Y', false, false, 0, 1, nullptr},
    {"rename", "r\nrenamed.txt\n", 'R', false, false, 0, 1, "renamed.txt"},
    {"rename abandoned asks again", "rename\n\nn\n", 'N', false, false, 0, 2, nullptr},
    {"rename ended by end of input, then cancel", "r\n", 'C', false, false, 1, 2, nullptr},
};

TEST_F(ConsoleHooksTest, ReplaceQuestionTakesEverySixAnswers) {
  const std::string existing = folder.WriteFile("existing.txt", "old contents");
  for (const ReplaceCase& c : kReplaceCases) {
    SCOPED_TRACE(c.label);
    Reset();
    Feed(c.input);
    char name[kNameSize];
    CopyText(name, existing.c_str(), sizeof(name));
    char answer = '?';
    // The fourth argument is the size of the file in the archive and the fifth its time; the
    // nullptr leaves only the narrow name in the buffer.
    AskReplace(&answer, name, nullptr, 1234567, 0x50A63C85);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(gServiceState.overwriteAll, c.overwriteAll);
    EXPECT_EQ(gServiceState.skipExisting, c.skipExisting);
    EXPECT_EQ(gServiceState.runState, c.runState);
    // The buffer keeps the existing path unless a rename wrote the new name into it.
    EXPECT_STREQ(name, c.newName != nullptr ? c.newName : existing.c_str());
    const std::string err = Err();
    EXPECT_EQ(CountOf(err, "Replace it?"), c.questions) << err;
    EXPECT_EQ(Out(), "") << "questions belong on standard error";
  }
}

TEST_F(ConsoleHooksTest, ReplaceQuestionDescribesBothFiles) {
  const std::string existing = folder.WriteFile("existing.txt", "12345");
  char name[kNameSize];
  CopyText(name, existing.c_str(), sizeof(name));
  Feed("n\n");
  char answer = '?';
  // DOS time: 2020-05-06 07:08:10.
  const uint32_t dosTime =
      ((2020u - 1980) << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | 5u;
  AskReplace(&answer, name, nullptr, 1234567, dosTime);
  const std::string err = Err();
  EXPECT_NE(err.find("already exists: " + existing), std::string::npos) << err;
  EXPECT_NE(err.find("5 bytes"), std::string::npos) << err;
  // The archive side is shown with thousands separators and to the minute: 1234567 becomes
  // "1,234,567".
  EXPECT_NE(err.find("1,234,567 bytes, modified on 2020-05-06 07:08"), std::string::npos) << err;
  EXPECT_NE(err.find("n\n"), std::string::npos) << "a scripted answer shows in the transcript";
}

// The question names the file the name pair writes - here a wide name whose
// narrow twin is another existing file - with that file's size; so does the
// rename prompt.
TEST_F(ConsoleHooksTest, ReplaceQuestionShowsTheFileTheNamePairNames) {
  namespace fs = std::filesystem;
  const std::string decoy = folder.WriteFile("readme.txt", "a decoy file");
  // The real file has a Cyrillic name that only the wide form can give; it holds 7 bytes against
  // the decoy's 12.
  const std::u16string real = folder.Path().u16string() +
                              static_cast<char16_t>(fs::path::preferred_separator) +
                              u"\u043f\u0430\u0440\u043e\u043b\u044c.txt";
  std::ofstream(fs::path(real), std::ios::binary) << "1234567";
  Feed("r\n\nn\n");  // Rename, abandoned, then No
  char name[kNameSize];
  CopyText(name, decoy.c_str(), sizeof(name));
  char answer = '?';
  // Both names are passed; the question shows the wide name's file and its 7 bytes, never "readme"
  // or 12 bytes.
  AskReplace(&answer, name, real.c_str(), 1, 0);
  EXPECT_EQ(answer, 'N');
  const std::string err = Err();
  EXPECT_EQ(err.find("readme"), std::string::npos) << err;
  EXPECT_NE(err.find("existing: 7 bytes"), std::string::npos) << err;
  EXPECT_EQ(err.find("12 bytes"), std::string::npos) << err;
  char cyrillic[8];
  // The name checks only hold where the ANSI page cannot hold the letter, and there each letter is
  // shown as "?".
  if (OsWideToAnsi(u"\u043f", cyrillic, sizeof(cyrillic)) == 0) {
    // The code page has no Cyrillic letters: each is shown as "?".
    EXPECT_NE(err.find("??????.txt\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Rename " + folder.Ansi()), std::string::npos) << err;
    EXPECT_NE(err.find("??????.txt to: "), std::string::npos) << err;
  }
}

// What a scripted answer brings along is shown without its control
// characters when the transcript echoes it.
TEST_F(ConsoleHooksTest, EchoedAnswersAreShowable) {
  // The answer carries ESC and BEL, which could retitle a terminal if they were echoed raw.
  Feed("other\x1b]0;x\x07.z01\n");
  char name[kNameSize] = "data.z01";
  EXPECT_TRUE(AskNextVolume(name));
  EXPECT_STREQ(name, "other\x1b]0;x\x07.z01") << "the answer itself is taken as typed";
  const std::string err = Err();
  // In the echo ESC and BEL each become "?".
  EXPECT_NE(err.find("other?]0;x?.z01"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

#ifdef _WIN32
const char* const kCafeEuro = "caf\xe9 \x80";  // redirected output keeps the ANSI bytes
#else
// Redirected output on POSIX is UTF-8, so "\xE9" and "\x80" arrive as their UTF-8 forms.
const char* const kCafeEuro = "caf\xc3\xa9 \xe2\x82\xac";  // POSIX writes UTF-8
#endif

// Every way the console writes cleans the text on the way: the terminal gets
// no control character but the line feed, whoever called.
TEST_F(ConsoleHooksTest, EveryWriteCleansControlCharacters) {
  // The four writing calls tested: a plain write, a line, an error line and a bar redraw.
  enum Way { kWrite, kLine, kErrorLine, kRedraw };
  const struct {
    const char* label;
    Way way;
    const char* text;
    std::string shown;  // what the (redirected) stream receives
  } cases[] = {
      {"window title (OSC ... BEL)", kWrite, "Setup\x1b]0;pwned\x07 now", "Setup?]0;pwned? now"},
      {"clear screen (CSI)", kLine, "\x1b[2J\x1b[HInstall?",
       std::string("?[2J?[HInstall?") + kLineEnd},
      {"error line", kErrorLine, "bad\x1b[1A\x1b[2Kok", std::string("bad?[1A?[2Kok") + kLineEnd},
      {"DEL and backspace", kWrite, "abc\b\b\bxyz\x7f", "abc???xyz?"},
      {"a lone CR would overwrite the line", kWrite, "fake\rreal", "fake?real"},
      {"CR LF is a line end", kWrite, "one\r\ntwo\n", "one\ntwo\n"},
      {"line feeds of a multi-line text stay", kLine, "Unpack?\nSure?",
       std::string("Unpack?\nSure?") + kLineEnd},
      {"a tab is one space", kWrite, "Name\tValue", "Name Value"},
      {"C1 controls of the code page", kWrite,
       "a\x81"
       "b\x8d"
       "c\x9d",
       "a?b?c?"},
      {"printable high bytes stay", kWrite, "caf\xe9 \x80", kCafeEuro},
      {"the redraw's own return stays", kRedraw, "[##..]\r\x1b[2J", "\r[##..]??[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Reset gives each case empty transcripts, so the comparison sees only this write.
    Reset();
    // Only the error line goes to standard error; the other ways write to standard output.
    const ConsoleStream stream = c.way == kErrorLine ? kConsoleErr : kConsoleOut;
    switch (c.way) {
      case kWrite:
        ConsoleWrite(stream, c.text);
        break;
      case kLine:
      case kErrorLine:
        ConsoleWriteLine(stream, c.text, c.way == kErrorLine);
        break;
      case kRedraw:
        ConsoleRedrawLine(stream, c.text);
        break;
    }
    const std::string shown = stream == kConsoleErr ? Err() : Out();
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(ConsoleHooksTest, RenameKeepsAtMost79Characters) {
  // A hundred characters are typed for the new name, but only 79 are kept.
  Feed("r\n" + std::string(100, 'x') + "\n");
  char name[kNameSize];
  CopyText(name, folder.Name("a.txt").c_str(), sizeof(name));
  char answer = '?';
  AskReplace(&answer, name, nullptr, 1, 0);
  EXPECT_EQ(answer, 'R');
  EXPECT_EQ(std::string(name), std::string(79, 'x'));
}

TEST_F(ConsoleHooksTest, AllAnswersHoldForLaterFiles) {
  char name[kNameSize];
  CopyText(name, folder.Name("a.txt").c_str(), sizeof(name));
  Feed("a\n");
  char answer = '?';
  AskReplace(&answer, name, nullptr, 1, 0);
  ASSERT_EQ(answer, 'Y');
  // The input has ended, so any second question would read end of input and cancel; 'Y' and
  // runState 0 show that "a" answers without asking.
  answer = '?';
  AskReplace(&answer, name, nullptr, 1, 0);  // the input has ended: no question may be read
  EXPECT_EQ(answer, 'Y');
  EXPECT_EQ(gServiceState.runState, 0);
  EXPECT_EQ(CountOf(Err(), "Replace it?"), 1u);

  Reset();
  Feed("l\n");
  // "l" is No to all, likewise answered without a second question.
  AskReplace(&answer, name, nullptr, 1, 0);
  ASSERT_EQ(answer, 'N');
  answer = '?';
  AskReplace(&answer, name, nullptr, 1, 0);
  EXPECT_EQ(answer, 'N');
  EXPECT_EQ(CountOf(Err(), "Replace it?"), 1u);
}

TEST_F(ConsoleHooksTest, PasswordIsReadOnceAndNeverShown) {
  Feed("s3cret pass\r\n");
  char buffer[kPasswordSize];
  EXPECT_TRUE(AskPassword("docs\\secret.txt", buffer));
  EXPECT_STREQ(buffer, "s3cret pass");
  // The answer is kept as the run's password.
  EXPECT_STREQ(gServiceState.password, "s3cret pass");
  // The second encrypted item gets the same password without a question.
  memset(buffer, 0, sizeof(buffer));
  EXPECT_TRUE(AskPassword("other.txt", buffer));
  EXPECT_STREQ(buffer, "s3cret pass");
  const std::string err = Err();
  EXPECT_EQ(CountOf(err, "Enter password"), 1u);
  EXPECT_NE(err.find("docs\\secret.txt"), std::string::npos);
  // Neither stream may contain the typed password.
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << "the password must not be echoed";
  EXPECT_EQ(Out().find("s3cret"), std::string::npos);
}

// Asked again, the question says why, on the line above it; the new answer
// is the run's password from then on.
TEST_F(ConsoleHooksTest, PasswordAskedAgainSaysTheFirstWasWrong) {
  Feed("wrong\nright\n");
  char buffer[kPasswordSize];
  ASSERT_TRUE(AskPassword("docs\\secret.txt", buffer));
  // A password that has not been confirmed may still be wrong, which is what allows
  // AskPasswordAgain.
  EXPECT_TRUE(PasswordMayBeWrong(buffer));
  EXPECT_EQ(AskPasswordAgain("docs\\secret.txt", buffer), PasswordRetry::kNewPassword);
  EXPECT_STREQ(buffer, "right");
  EXPECT_STREQ(gServiceState.password, "right");
  // After ConfirmPassword the password counts as passed and PasswordMayBeWrong turns false.
  ConfirmPassword(buffer);
  EXPECT_FALSE(PasswordMayBeWrong(buffer)) << "a password that passed is not asked again";
  const std::string err = Err();
  const std::string noteLine = std::string("Wrong password for docs\\secret.txt") + kLineEnd;
  EXPECT_EQ(CountOf(err, "Enter password"), 2u);
  const size_t note = err.find(noteLine);
  ASSERT_NE(note, std::string::npos) << err;
  EXPECT_GT(note, err.find("Enter password"));
  // The note comes after the first prompt and ends right where the second prompt starts, so it is
  // the line just above it.
  EXPECT_EQ(err.rfind("Enter password"), note + noteLine.size());
  EXPECT_EQ(err.find("right"), std::string::npos) << "the password must not be echoed";
}

TEST_F(ConsoleHooksTest, PasswordEndOfInputCancels) {
  char buffer[kPasswordSize] = "leftover";
  // With no input the buffer is cleared and runState becomes 1, the same as a Cancel.
  EXPECT_FALSE(AskPassword("a.txt", buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(gServiceState.runState, 1);
}

TEST_F(ConsoleHooksTest, LongPasswordIsCutTo127Characters) {
  // 200 characters are typed; 127 are kept.
  Feed(std::string(200, 'p') + "\n");
  char buffer[kPasswordSize];
  EXPECT_TRUE(AskPassword("a.txt", buffer));
  EXPECT_EQ(std::string(buffer), std::string(127, 'p'));
}

TEST_F(ConsoleHooksTest, NextVolumeAnswers) {
  struct Case {
    const char* input;
    bool confirmed;
    const char* name;
  };
  // An empty line keeps the expected name, any other path replaces it, and "c", "Cancel" or end of
  // input refuse the volume.
  const Case cases[] = {
      {"\n", true, "data.z01"},   {"other\\data.z01\n", true, "other\\data.z01"},
      {"c\n", false, "data.z01"}, {"Cancel\n", false, "data.z01"},
      {"", false, "data.z01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Reset();
    Feed(c.input);
    char name[kNameSize] = "data.z01";
    EXPECT_EQ(AskNextVolume(name), c.confirmed);
    EXPECT_STREQ(name, c.name);
    EXPECT_NE(Err().find("data.z01"), std::string::npos) << "the expected name is shown";
    EXPECT_EQ(gServiceState.runState, 0) << "refusing a volume is not a cancel of the run";
  }
}

TEST_F(ConsoleHooksTest, LinesErrorsAndSilentMode) {
  // NotifyFile returns true and writes "Extracting" or "Skipping" lines to standard output.
  EXPECT_TRUE(NotifyFile("a.txt", FileNotice::Extracting));
  EXPECT_TRUE(NotifyFile("b.txt", FileNotice::Skipping));
  // LogError writes to standard error and adds one to errorCount.
  LogError("Cannot create %s", "c.txt");
  ShowProgress(100, 50);  // standard error is a file: no bar
  EXPECT_EQ(Out(), std::string("Extracting a.txt") + kLineEnd + "Skipping b.txt" + kLineEnd);
  EXPECT_EQ(Err(), std::string("Cannot create c.txt") + kLineEnd) << "no colour codes in a file";
  EXPECT_EQ(gServiceState.errorCount, 1);

  Reset();
  // Silent mode hides notices and plain log lines but not errors, and questions are still asked.
  gSettings.silentMode = 1;
  EXPECT_TRUE(NotifyFile("a.txt", FileNotice::Extracting));
  LogPlain("Extracting from data.zev");
  LogError("Cannot create %s", "c.txt");
  EXPECT_EQ(Out(), "") << "silent mode shows no progress lines";
  EXPECT_NE(Err().find("Cannot create c.txt"), std::string::npos) << "errors are still shown";
  // Questions are still asked in silent mode.
  Feed("y\n");
  char name[kNameSize];
  CopyText(name, folder.Name("a.txt").c_str(), sizeof(name));
  char answer = '?';
  AskReplace(&answer, name, nullptr, 1, 0);
  EXPECT_EQ(answer, 'Y');
}

// Unattended: each question has its answer at once, nothing is written to
// the terminal and standard input (answers that would say yes) stays unread.
TEST_F(ConsoleHooksTest, UnattendedQuestionsReadNothing) {
  const std::string existing = folder.WriteFile("existing.txt", "old contents");
  struct Mode {
    const char* label;
    bool overwriteAll;
    bool skipExisting;
    char answer;
  };
  const Mode modes[] = {
      {"no Overwrite mode: kept", false, false, 'N'},
      {"Overwrite=1: replaced", true, false, 'Y'},
      {"Overwrite=2: kept", false, true, 'N'},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.label);
    Reset();
    gSettings.silentMode = 2;
    // kModuleUnattended sets unattended and brings silentMode from 2 down to 1.
    ApplyUnattendedOption(kModuleNoZoneMark | kModuleUnattended);
    EXPECT_TRUE(gSettings.unattended);
    EXPECT_EQ(gSettings.silentMode, 1) << "unattended is silent";
    // The front end is installed again after the option has been applied.
    InstallConsoleFrontEnd();
    Feed("y\nsecret\nr\n");
    gServiceState.overwriteAll = m.overwriteAll;
    gServiceState.skipExisting = m.skipExisting;

    char name[kNameSize];
    CopyText(name, existing.c_str(), sizeof(name));
    char answer = '?';
    // The answer follows overwriteAll and skipExisting, and is No when neither is set.
    AskReplace(&answer, name, nullptr, 1, 0);
    EXPECT_EQ(answer, m.answer);
    EXPECT_STREQ(name, existing.c_str());
    char volume[kNameSize] = "data.z01";
    EXPECT_FALSE(AskNextVolume(volume));
    EXPECT_STREQ(volume, "data.z01");
    // Volume and write-retry questions are refused without a cancel; only the password question
    // stops the run.
    EXPECT_FALSE(AskWriteRetry("x.bin"));
    EXPECT_EQ(gServiceState.runState, 0) << "none of these cancels the run";
    char password[kPasswordSize] = "leftover";
    EXPECT_FALSE(AskPassword("a.txt", password));
    EXPECT_STREQ(password, "");
    EXPECT_EQ(gServiceState.runState, 1) << "a password nobody gives stops the run";

    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), "") << "no question was put";
    char first[64];
    // The first line still waiting on standard input is "y", so no question read anything.
    EXPECT_EQ(ConsoleReadLine(first, sizeof(first), true), kConsoleLine);
    EXPECT_STREQ(first, "y") << "standard input was not read";
  }
  // Flags without kModuleUnattended leave the run as it was.
  Reset();
  // Flags without kModuleUnattended leave unattended off and silentMode at 0.
  ApplyUnattendedOption(kModuleNoZoneMark);
  EXPECT_FALSE(gSettings.unattended);
  EXPECT_EQ(gSettings.silentMode, 0);
}

TEST_F(ConsoleHooksTest, ColumnsWithoutATerminal) {
  // The streams are files here: COLUMNS when it is a width, otherwise 80.
  struct Case {
    const char* columns;  // null: not set
    int expected;
  } cases[] = {
      {nullptr, 80}, {"52", 52},  {"1", 1},    {"4096", 4096}, {"0", 80},
      {"4097", 80},  {"abc", 80}, {"12x", 80}, {"", 80},       {"-5", 80},
  };
  for (const Case& c : cases) {
    ScopedVariable columns("COLUMNS", c.columns);
    EXPECT_EQ(ConsoleColumns(kConsoleOut), c.expected) << (c.columns ? c.columns : "(unset)");
  }
}

TEST_F(ConsoleHooksTest, WriteRetryQuestion) {
  // "r" retries and the question names the file; an unknown answer asks again and "c" or end of
  // input cancel.
  Feed("r\n");
  EXPECT_TRUE(AskWriteRetry("x.bin"));
  EXPECT_NE(Err().find("Write error in the file x.bin"), std::string::npos);
  Reset();
  Feed("what\nc\n");
  EXPECT_FALSE(AskWriteRetry("x.bin"));
  Reset();
  EXPECT_FALSE(AskWriteRetry("x.bin")) << "end of input is Cancel";
}

#ifndef _WIN32
// ---- a real terminal: colours, the bar, the password without echo ----------

class Pty {
 public:
  // Opens a pseudo-terminal pair; the test side reads and types on the master, and the code under
  // test gets the slave's name.
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // On any failure the descriptors stay -1 and Ok() reports false.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    name_ = ptsname(master_);
    // Raw output processing off would change nothing we look at; keep the
    // defaults but stop the line discipline from turning "\n" into "\r\n".
    slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY);
    termios t;
    if (slave_ >= 0 && tcgetattr(slave_, &t) == 0) {
      // With OPOST off the bytes reach the master as written, so "\n" is not turned into "\r\n".
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(slave_, TCSANOW, &t);
    }
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& Name() const { return name_; }
  // What the terminal has shown so far.
  std::string Drain() {
    std::string shown;
    char buffer[4096];
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(master_, &set);
      timeval wait = {0, 100000};
      if (select(master_ + 1, &set, nullptr, nullptr, &wait) <= 0) break;
      ssize_t n = read(master_, buffer, sizeof(buffer));
      if (n <= 0) break;
      shown.append(buffer, static_cast<size_t>(n));
    }
    return shown;
  }
  void Type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  bool SetColumns(unsigned short columns) {
    // 24 rows and the given columns; the console asks the terminal for this width.
    winsize size = {24, columns, 0, 0};
    return ioctl(slave_, TIOCSWINSZ, &size) == 0;
  }
  // Reads the slave's ECHO flag, which AskPassword switches off while the answer is typed.
  bool EchoOn() {
    termios t;
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

TEST_F(ConsoleHooksTest, TerminalShowsColourAndBar) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  ASSERT_TRUE(ConsoleRedirect(kConsoleErr, pty.Name().c_str()));
  InstallConsoleFrontEnd();
  // 100 of 200 is half: the bar shows 15 '#' and 15 '.', drawn once after "\r[".
  ShowProgress(200, 100);
  // An unchanged value draws nothing, so "\r[" is counted once.
  ShowProgress(200, 100);  // unchanged: nothing drawn
  std::string shown = pty.Drain();
  EXPECT_EQ(CountOf(shown, "\r["), 1u) << shown;
  EXPECT_NE(shown.find("###############...............]  50%"), std::string::npos) << shown;
  // The end is drawn at once, however soon it follows the last draw.
  ShowProgress(200, 200);  // the end is drawn at once, however soon
  EXPECT_NE(pty.Drain().find("] 100%"), std::string::npos);

  LogError("Cannot create %s", "c.txt");
  shown = pty.Drain();
  // The bar is wiped first, then the bold red line.
  EXPECT_EQ(shown.rfind("\r", 0), 0u) << shown;
  EXPECT_NE(shown.find("\033[1;31mCannot create c.txt\033[0m\n"), std::string::npos) << shown;
  // The highlight is the console's own escape; the text's are shown as "?".
  ShowConsoleError("\"/opt/x\x1b[2J\x07\"\nfolder is not accessible");
  EXPECT_EQ(pty.Drain(), "\033[1;31m\"/opt/x?[2J?\"\nfolder is not accessible\033[0m\n");

  gSettings.silentMode = 1;
  ShowProgress(200, 50);
  EXPECT_EQ(pty.Drain(), "") << "silent mode draws no bar";
}

TEST_F(ConsoleHooksTest, ColumnsComeFromTheTerminal) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  ScopedVariable columns("COLUMNS", "52");
  // The terminal reports 33 while COLUMNS says 52.
  ASSERT_TRUE(pty.SetColumns(33));
  ASSERT_TRUE(ConsoleRedirect(kConsoleErr, pty.Name().c_str()));
  EXPECT_EQ(ConsoleColumns(kConsoleErr), 33) << "the terminal's width before COLUMNS";
  EXPECT_EQ(ConsoleColumns(kConsoleOut), 52) << "a file: COLUMNS";
  // A terminal that does not know its width: COLUMNS.
  ASSERT_TRUE(pty.SetColumns(0));
  EXPECT_EQ(ConsoleColumns(kConsoleErr), 52);
}

TEST_F(ConsoleHooksTest, TerminalPasswordIsNotEchoed) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  ASSERT_TRUE(ConsoleRedirect(kConsoleIn, pty.Name().c_str()));
  ASSERT_TRUE(ConsoleRedirect(kConsoleErr, pty.Name().c_str()));
  ASSERT_TRUE(pty.EchoOn());
  char buffer[kPasswordSize] = "";
  bool result = false;
  // AskPassword blocks on the terminal, so it runs on its own thread while this one types.
  std::thread asker([&] { result = AskPassword("a.txt", buffer); });
  // Type only once echo is off, as a user would, after the prompt.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pty.EchoOn() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pty.Type("hidden word\n");
  asker.join();
  EXPECT_TRUE(result);
  EXPECT_STREQ(buffer, "hidden word");
  std::string shown = pty.Drain();
  EXPECT_NE(shown.find("Enter password for the encrypted file a.txt"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("hidden"), std::string::npos) << shown;
  // Echo is switched back on once the answer has been read.
  EXPECT_TRUE(pty.EchoOn()) << "echo is restored after the question";
}
#endif

// ============================================================================
// The built module as a self-extractor
// ============================================================================

struct Payload {
  std::u16string name;  // '\' between folders
  std::string data;     // a folder when name ends with '\'
};

// Three files and one folder; b.txt is 70000 bytes.
const std::vector<Payload> kPayload = {
    {u"a.txt", "first file\n"},
    {u"sub\\", ""},
    {u"sub\\b.txt", std::string(70000, 'b')},
    {u"z.txt", "last file\n"},
};

#ifdef _WIN32
constexpr const char* kSfxName = "setup.exe";
#else
constexpr const char* kSfxName = "setup";
#endif

// What a self-extractor of kPayload is made with beyond the defaults.
struct SfxRecipe {
  // Extra module flags passed to MakeSelfExtractor, such as kModuleUnattended.
  uint32_t moduleFlags = 0;  // module_options.h
  std::string password;      // entries encrypted with it
  std::string comment;       // the script
};

// The module followed by an archive of kPayload, made by the packer's "sfx"
// step (which refuses a module that readers could not see past).
fs::path BuildSelfExtractor(const TempFolder& folder, const SfxRecipe& recipe = {}) {
  const fs::path archive = folder.Path() / "payload.zev";
  const fs::path sfx = folder.Path() / kSfxName;
  // A writer or packer exception becomes a test failure and an empty path, which callers check.
  try {
    zev::WriterOptions options;
    options.password = recipe.password;
    zev::ArchiveWriter writer(archive, options, true);
    zev::LocalStamp when;
    // A fixed time stamp for every entry.
    when.year = 2021;
    when.month = 3;
    when.day = 4;
    when.hour = 5;
    when.minute = 6;
    // An empty script means no comment block is written.
    if (!recipe.comment.empty()) {
      writer.AddComment(std::vector<uint8_t>(recipe.comment.begin(), recipe.comment.end()), false,
                        when);
    }
    for (const Payload& p : kPayload) {
      zev::EntryInfo entry;
      entry.modified = when;
      // A trailing backslash marks a folder; it is added under the name without it.
      if (!p.name.empty() && p.name.back() == u'\\') {
        entry.name = p.name.substr(0, p.name.size() - 1);
        writer.AddFolder(entry);
        continue;
      }
      entry.name = p.name;
      entry.size = p.data.size();
      zev::MemoryDataSource source(std::vector<uint8_t>(p.data.begin(), p.data.end()));
      writer.AddFile(entry, source);
    }
    writer.Commit();
    // The built module at KESTRIN_SFX_MODULE is joined with the archive into the runnable file
    // `sfx`.
    zev::MakeSelfExtractor(KESTRIN_SFX_MODULE, archive, sfx, true, {}, recipe.moduleFlags);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "no self-extractor: " << e.what();
    return fs::path();
  }
  return sfx;
}

#ifdef _WIN32
const char* const kNullInput = "NUL";
#else
const char* const kNullInput = "/dev/null";
#endif

// Each test gets a default self-extractor in a scratch folder and runs it with an empty "dest"
// folder as its working directory.
class ConsoleModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sfx = BuildSelfExtractor(scratch);
    ASSERT_FALSE(sfx.empty());
    fs::create_directory(destination);
  }
  RunResult Run(const std::vector<std::string>& args, const std::string& input) {
    // The program runs in `destination` with `input` as its standard input.
    return RunProgram(sfx, args, destination, input, scratch.Path() / "run");
  }
  // Every file below the destination, relative name to contents.
  std::vector<std::pair<std::string, std::string>> Extracted() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::recursive_directory_iterator(destination)) {
      if (!e.is_regular_file()) continue;
      files.emplace_back(fs::relative(e.path(), destination).generic_string(),
                         ReadWholeFile(e.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  std::string Contents(const std::string& relative) const {
    return ReadWholeFile(destination / relative);
  }

  TempFolder scratch;
  fs::path destination = scratch.Path() / "dest";
  fs::path sfx;
};

TEST_F(ConsoleModuleTest, ModuleIsSmallAndHoldsNoSignature) {
  const std::string module = ReadWholeFile(KESTRIN_SFX_MODULE);
  EXPECT_GT(module.size(), 0u);
  // The module must be under 512 KiB.
  EXPECT_LT(module.size(), 512u * 1024);
  // A signature inside the module would be taken for the archive's start.
  const std::string signature("Zev!\x1A\x07\x00", 7);
  EXPECT_EQ(module.find(signature), std::string::npos);
}

TEST_F(ConsoleModuleTest, SilentRunExtractsEverything) {
  // Standard input comes from the null device, so any question would read end of input.
  RunResult run = RunProgramFrom(sfx, {"-s"}, destination, kNullInput, scratch.Path() / "run");
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "") << "silent mode prints no progress lines";
  EXPECT_EQ(run.err, "");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a.txt", kPayload[0].data}, {"sub/b.txt", kPayload[2].data}, {"z.txt", kPayload[3].data}};
  EXPECT_EQ(Extracted(), expected);
  EXPECT_TRUE(fs::is_directory(destination / "sub"));
}

TEST_F(ConsoleModuleTest, InteractiveRunListsTheFiles) {
  // Empty input: there is no existing file, so no question is needed.
  RunResult run = Run({}, "");
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Extracting a.txt"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Extracting z.txt"), std::string::npos) << run.out;
  EXPECT_EQ(Extracted().size(), 3u);
}

struct ExistingCase {
  const char* label;
  const char* input;
  int code;
  const char* aContents;  // a.txt afterwards
  const char* renamed;    // the file a rename made, or null
  bool laterExtracted;    // the entries after a.txt
};

// a.txt, the first entry, exists already; the answer decides its fate and,
// on Cancel, that of everything after it.
TEST_F(ConsoleModuleTest, ExistingFileAnswersFromStandardInput) {
  // Cancel and end of input both end the run with 255, and nothing after a.txt is extracted.
  const ExistingCase cases[] = {
      {"yes", "y\n", 0, "first file\n", nullptr, true},
      {"no", "n\n", 0, "old a", nullptr, true},
      {"rename", "r\na-new.txt\n", 0, "old a", "a-new.txt", true},
      {"cancel", "c\n", 255, "old a", nullptr, false},
      {"end of input", "", 255, "old a", nullptr, false},
  };
  for (const ExistingCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(destination);
    fs::create_directory(destination);
    // a.txt exists before each run, so the first entry always asks.
    std::ofstream(destination / "a.txt", std::ios::binary) << "old a";
    RunResult run = Run({"-s"}, c.input);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(Contents("a.txt"), c.aContents);
    if (c.renamed != nullptr) {
      EXPECT_EQ(Contents(c.renamed), kPayload[0].data);
    }
    EXPECT_EQ(fs::exists(destination / "sub" / "b.txt"), c.laterExtracted);
    EXPECT_EQ(fs::exists(destination / "z.txt"), c.laterExtracted);
    // Rename, for instance: 1 + 1 + 2 = 4 files.
    size_t files = 1 + (c.renamed != nullptr ? 1 : 0) + (c.laterExtracted ? 2 : 0);
    EXPECT_EQ(Extracted().size(), files) << "nothing partial or temporary is left";
    // "-s" makes the run silent, yet the question is still put, once.
    EXPECT_EQ(CountOf(run.err, "Replace it?"), 1u) << "asked once, even in silent mode";
  }
}

// A module packed for deployment tools (zev sfx --unattended), started
// without "-s" and with answers on standard input that would accept, replace
// and give a password: none of them is read. The run is silent, every
// question gets its unattended answer, and the errors, the summary and the
// exit code tell what happened.
TEST_F(ConsoleModuleTest, UnattendedRunNeverAsks) {
  struct UnattendedCase {
    const char* label;
    const char* comment;   // the script
    const char* password;  // entries encrypted with it
    bool damaged;          // a byte of sub/b.txt changed in the module's file
    bool aExists;          // a.txt is there before the run ("old a")
    int code;
    const char* aContents;  // a.txt afterwards; null: absent
    bool bExtracted;
    const char* error;    // on standard error; null: nothing is written there
    const char* summary;  // after it; may be null
  };
  const UnattendedCase cases[] = {
      {"a license and a destination are not asked", "License=Terms\n{\nAccept them.\n}\n", "",
       false, false, 0, "first file\n", true, nullptr, nullptr},
      {"an existing file is kept", "", "", false, true, 0, "old a", true, nullptr, nullptr},
      {"the script's Overwrite replaces it", "Overwrite=1\n", "", false, true, 0, "first file\n",
       true, nullptr, nullptr},
      // As after Cancel in the question; with nothing extracted that is a warning.
      {"no password: nothing extracted", "", "pw", false, false, 1, nullptr, false,
       "Wrong password for a.txt", nullptr},
      {"a damaged file: the error and the summary", "", "", true, false, 3, "first file\n", false,
       "CRC failed in sub", "Some installation files are corrupt."},
  };
  for (const UnattendedCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The self-extractor is rebuilt for each case, with the unattended flag, that case's password
    // and its script.
    sfx = BuildSelfExtractor(scratch, {kModuleUnattended, c.password, c.comment});
    ASSERT_FALSE(sfx.empty());
    if (c.damaged) {
      std::string image = ReadWholeFile(sfx);
      // The first 64 bytes of b.txt's data are found in the file, and a byte 1000 further into it
      // is flipped, so that entry fails its CRC.
      const size_t at = image.find(kPayload[2].data.substr(0, 64));
      ASSERT_NE(at, std::string::npos);
      image[at + 1000] ^= 0x55;
      std::ofstream(sfx, std::ios::binary | std::ios::trunc) << image;
    }
    fs::remove_all(destination);
    fs::create_directory(destination);
    if (c.aExists) std::ofstream(destination / "a.txt", std::ios::binary) << "old a";
    // Every line of this input would accept, replace or give the password; none of it may be read.
    RunResult run = Run({}, "y\ny\ny\npw\n");
    EXPECT_EQ(run.code, c.code) << run;
    EXPECT_EQ(run.out, "") << "silent: no progress lines";
    // None of these question texts may appear on standard error.
    for (const char* question : {"Replace it?", "Enter password", "[y/n]", "Extract to"}) {
      EXPECT_EQ(run.err.find(question), std::string::npos) << question << " asked:\n" << run.err;
    }
    if (c.error == nullptr) {
      EXPECT_EQ(run.err, "");
    }
    for (const char* text : {c.error, c.summary}) {
      if (text != nullptr) {
        EXPECT_NE(run.err.find(text), std::string::npos) << text << " missing:\n" << run.err;
      }
    }
    EXPECT_EQ(fs::exists(destination / "a.txt"), c.aContents != nullptr);
    if (c.aContents != nullptr) {
      EXPECT_EQ(Contents("a.txt"), c.aContents);
    }
    EXPECT_EQ(fs::exists(destination / "sub" / "b.txt"), c.bExtracted);
  }
}

// A hostile archive's names through the whole module: control characters,
// a device name and a decoy narrow name. Nothing raw reaches the terminal,
// nothing is created with a control character or as a device, and the
// question names the file that is replaced, with its own size.
TEST_F(ConsoleModuleTest, HostileNamesAreShownAndWrittenSafely) {
  // Starts from an ordinary entry's fields, then sets the raw name bytes, the wide flag, sizes and
  // CRC directly, so names no writer would choose can be placed; the data is stored as it is.
  auto fields = [](const std::string& field, bool wide, const std::string& data) {
    zev::EntryInfo entry;
    entry.name = u"x";
    entry.size = data.size();
    zev::BlockFields f = zev::FieldsForEntry(entry, zev::WriterOptions{});
    f.name.assign(field.begin(), field.end());
    f.wideName = wide;
    f.packSize = f.unpSize = data.size();
    f.fileCrc = zev::Crc32(data.data(), data.size());
    return f;
  };
  const std::u16string realName = u"\u043f\u0430\u0440\u043e\u043b\u044c.txt";
  std::string decoyField = "readme.txt";
  // The field holds the narrow name "readme.txt", a zero byte, then the packed wide name, so the
  // two names point at different files.
  decoyField.push_back('\0');
  for (uint8_t b : zev::PackWideName(realName, "readme.txt"))
    decoyField.push_back(static_cast<char>(b));
  struct Entry {
    zev::BlockFields fields;
    std::string data;
  };
  const std::vector<Entry> entries = {
      {fields("esc\x1b]0;pwned\x07.txt", false, "one"), "one"},
      {fields("csi\xC2\x9B"
              "2J.txt",
              true, "two"),
       "two"},
      {fields("CON", false, "three"), "three"},
      {fields(decoyField, true, "new data"), "new data"},
  };
  // The archive is put together by hand: signature, main header, each file header followed by its
  // data, then the end header.
  std::vector<uint8_t> bytes(zev::kSignature.begin(), zev::kSignature.end());
  auto append = [&](const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
  };
  append(zev::EncodeMainHeader(0));
  for (const Entry& e : entries) {
    append(zev::EncodeFileHeader(e.fields));
    bytes.insert(bytes.end(), e.data.begin(), e.data.end());
  }
  append(zev::EncodeEndHeader(0));
  const fs::path archive = scratch.Path() / "hostile.zev";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const fs::path hostile = scratch.Path() / (std::string("hostile-") + kSfxName);
  zev::MakeSelfExtractor(KESTRIN_SFX_MODULE, archive, hostile, false);

  // Both files exist; only the Cyrillic one, whose "real old" is 8 bytes, may be named in the
  // question and replaced.
  std::ofstream(destination / "readme.txt", std::ios::binary) << "decoy file";
  std::ofstream(destination / fs::path(realName), std::ios::binary) << "real old";
  RunResult run = RunProgram(hostile, {}, destination, "y\n", scratch.Path() / "hostile-run");

  EXPECT_EQ(run.code, 0) << run;
  EXPECT_EQ(RawControls(run.out), "") << run.out;
  EXPECT_EQ(RawControls(run.err), "") << run.err;
  // On disk each control becomes '_', and the notice shows that name.
  EXPECT_NE(run.out.find("Extracting esc_]0;pwned_.txt"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("CON is a device name on Windows: extracted as _CON"), std::string::npos)
      << run.out;
  EXPECT_EQ(CountOf(run.err, "Replace it?"), 1u) << run.err;
  EXPECT_NE(run.err.find("existing: 8 bytes"), std::string::npos) << run.err;
  EXPECT_EQ(run.All().find("readme"), std::string::npos) << run;
  EXPECT_EQ(Contents("esc_]0;pwned_.txt"), "one");
  EXPECT_EQ(Contents("csi_2J.txt"), "two");
  EXPECT_EQ(Contents("_CON"), "three");
  EXPECT_EQ(ReadWholeFile(destination / fs::path(realName)), "new data");
  // The decoy keeps its contents: the narrow twin was never written.
  EXPECT_EQ(Contents("readme.txt"), "decoy file");
  // The three new files, the replaced Cyrillic file and the decoy make five.
  EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 5)
      << "nothing beside the five files";
}

#ifndef _WIN32
// Ctrl+C while a question waits on a pipe is that question's Cancel.
TEST_F(ConsoleModuleTest, InterruptAtAQuestionCancels) {
  std::ofstream(destination / "a.txt", std::ios::binary) << "old a";
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const std::string errName = scratch.Name("int-err.txt");
  pid_t pid = fork();
  if (pid == 0) {
    // The child writes errors to a file the parent can poll, sends standard output to /dev/null,
    // and exits with 120 or 121 if its setup or exec fails.
    int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    if (err < 0 || null < 0 || chdir(destination.c_str()) != 0) _exit(120);
    dup2(input[0], 0);
    // The child closes its copy of the write end; only the parent's copy keeps the pipe open.
    close(input[1]);
    dup2(null, 1);
    dup2(err, 2);
    std::string path = sfx.string();
    char* argv[] = {path.data(), nullptr};
    execv(path.c_str(), argv);
    _exit(121);
  }
  // The parent keeps the write end open, so the child never sees end of input at the question.
  close(input[0]);
  int status = 0;
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls the error file for the question for up to 30 seconds; if the child ends or the time runs
  // out, the test fails.
  while (ReadWholeFile(errName).find("Replace it?") == std::string::npos) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (ended || std::chrono::steady_clock::now() > deadline) {
      if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      close(input[1]);
      FAIL() << "the question was never asked: " << ReadWholeFile(errName);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGINT);
  // The writer end stays open: only the interrupt can end the question.
  for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After waitpid has reaped the child, kill with signal 0 fails; success means it is still
  // running.
  if (kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "Ctrl+C did not end the question";
  }
  close(input[1]);
  ASSERT_TRUE(WIFEXITED(status));
  // 255 is the same exit code a Cancel answer gives.
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(Contents("a.txt"), "old a");
  // Only the old a.txt is left; nothing after it was extracted.
  EXPECT_EQ(Extracted().size(), 1u);
}
#endif

}  // namespace
