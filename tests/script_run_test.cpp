// Scripts run end to end: a payload packed by the zev command line with a
// script as its comment, into a self-extractor made with the console module,
// run as its own process the way a user runs it (arguments, answers on
// standard input, the exit code). Programs the script starts are the launch
// helper, which writes down its working folder and arguments.
//
// The Windows build runs the same cases under Wine, where the registry, the
// special folders, the shell's program start and the temporary folder are
// Wine's real ones; what a case leaves there (a stored path, a shortcut) it
// removes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <shlobj.h>
#endif

#include "support/byte_text.h"
#include "support/environment.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string ToU8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

fs::path Program(const char* built) { return fs::absolute(fs::path(built)).make_preferred(); }

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One start of the launch helper: where it ran and what it was given.
struct Launch {
  std::string cwd;
  std::string mode;  // the working folder's permission bits, octal
  std::vector<std::string> args;
};

std::vector<Launch> ReadLaunches(const fs::path& report) {
  std::vector<Launch> launches;
  std::istringstream in(Slurp(report));
  std::string line;
  Launch current;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("cwd=", 0) == 0) {
      current = Launch{line.substr(4), {}, {}};
    } else if (line.rfind("mode=", 0) == 0) {
      current.mode = line.substr(5);
    } else if (line.rfind("arg=", 0) == 0) {
      current.args.push_back(line.substr(4));
    } else if (line == "end") {
      launches.push_back(current);
    }
  }
  return launches;
}

// Line ends as a POSIX terminal shows them, whichever host wrote them.
std::string NoCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

bool SameFolder(const std::string& reported, const fs::path& expected) {
  std::error_code ec;
  return fs::equivalent(fs::u8path(reported), expected, ec);
}

class ScriptRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    payload_ = scratch_.Path() / "payload";
    WriteText(payload_ / "readme.txt", "read me\n");
    WriteText(payload_ / "docs" / "guide.txt", "the guide\n");
    fs::copy_file(Program(LAUNCH_HELPER), payload_ / "launch_helper.exe");
    fs::create_directories(work_);
    // The temporary folder, the per-user folders and what the helper reports
    // all stay inside the test's own folder.
    fs::create_directories(temp_);
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      variables_.emplace_back(std::make_unique<ScopedVariable>(name, ToU8(temp_).c_str()));
    }
#ifndef _WIN32
    variables_.emplace_back(std::make_unique<ScopedVariable>("HOME", ToU8(home_).c_str()));
    variables_.emplace_back(std::make_unique<ScopedVariable>("XDG_CONFIG_HOME", nullptr));
    variables_.emplace_back(std::make_unique<ScopedVariable>("XDG_DATA_HOME", nullptr));
#endif
    variables_.emplace_back(
        std::make_unique<ScopedVariable>("KESTRIN_LAUNCH_REPORT", ToU8(report_).c_str()));
  }

  // The self-extractor with `script` as its comment.
  fs::path Make(const std::string& script) {
    const fs::path comment = scratch_.Path() / "comment.txt";
    WriteText(comment, script);
    const fs::path sfx = scratch_.Path() / "setup.exe";
    RunResult packed =
        RunProgram(Program(ZEV_EXECUTABLE),
                   {"a", "-y", "-m0", "-e", "-z", ToU8(comment), "--sfx",
                    ToU8(Program(KESTRIN_SFX_MODULE)), ToU8(sfx), ToU8(payload_)},
                   scratch_.Path(), "", scratch_.Path() / ("pack" + std::to_string(runs_++)));
    EXPECT_EQ(packed.code, 0) << packed;
    return sfx;
  }

  RunResult Run(const fs::path& sfx, const std::vector<std::string>& args,
                const std::string& input = "") {
    return RunProgram(sfx, args, work_, input, scratch_.Path() / ("io" + std::to_string(runs_++)));
  }

  // The helper's reports once `expected` of them are there. A Setup without
  // TempMode is not waited for, so the module may end before its program
  // has written anything: the report is polled for a while. Expecting none
  // waits a second for a start that should not come.
  std::vector<Launch> Launches(size_t expected) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(expected == 0 ? 1 : 30);
    std::vector<Launch> launches = ReadLaunches(report_);
    while (launches.size() < expected || expected == 0) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      launches = ReadLaunches(report_);
    }
    return launches;
  }

  TempFolder scratch_;
  fs::path payload_;
  fs::path work_ = scratch_.Path() / "work";
  fs::path temp_ = scratch_.Path() / "temp";
  fs::path home_ = scratch_.Path() / "home";
  fs::path report_ = scratch_.Path() / "launches.txt";
  std::vector<std::unique_ptr<ScopedVariable>> variables_;
  int runs_ = 0;
};

// ============================================================================
// Destination, overwrite and silent modes
// ============================================================================

TEST_F(ScriptRunTest, PathOverwriteAndSilentModes) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> args;
    const char* input;
    const char* readme;  // readme.txt in out/ afterwards
    bool listed;         // the files were listed on standard output
  } cases[] = {
      {"silent switch, replace all",
       "Path=.\\out\r\nOverwrite=1\r\n",
       {"-s"},
       "",
       "read me\n",
       false},
      {"Silent=1, keep existing",
       "Path=.\\out\r\nSilent=1\r\nOverwrite=2\r\n",
       {},
       "",
       "old",
       false},
      {"Silent=2 starts by itself and lists",
       "Path=\".\\out\"\r\nSilent\r\nOverwrite\r\n",
       {},
       "",
       "read me\n",
       true},
      // Interactive: the default destination taken with Enter, the existing
      // file's question answered on standard input.
      {"asks the destination and the question", "Path=.\\out\r\n", {}, "\ny\n", "read me\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_);
    WriteText(work_ / "out" / "readme.txt", "old");
    const RunResult run = Run(Make(c.script), c.args, c.input);
    EXPECT_EQ(run.code, 0) << run;
    EXPECT_EQ(Slurp(work_ / "out" / "readme.txt"), c.readme) << run;
    EXPECT_EQ(Slurp(work_ / "out" / "docs" / "guide.txt"), "the guide\n") << run;
    EXPECT_EQ(run.out.find("guide.txt") != std::string::npos, c.listed) << run;
  }
}

TEST_F(ScriptRunTest, InteractiveRunShowsTheTextAndTakesAnotherDestination) {
  const fs::path sfx = Make(
      "Title=Demo setup\r\nText\r\n{\r\n<b>Welcome</b> to the demo.<br>Second "
      "line</p>\r\n}\r\nPath=.\\default\r\n");
  const RunResult run = Run(sfx, {}, "elsewhere\n");
  EXPECT_EQ(run.code, 0) << run;
  EXPECT_NE(run.out.find("Demo setup"), std::string::npos) << run;
  EXPECT_NE(NoCr(run.out).find("Welcome to the demo.\nSecond line"), std::string::npos) << run;
  EXPECT_EQ(run.out.find("<b>"), std::string::npos) << run;
  EXPECT_NE(run.err.find("default"), std::string::npos) << run;  // the offered default
  EXPECT_TRUE(fs::exists(work_ / "elsewhere" / "readme.txt")) << run;
  EXPECT_FALSE(fs::exists(work_ / "default")) << run;
}

TEST_F(ScriptRunTest, DestinationUnderTheProgramsFolder) {
  const fs::path sfx = Make("Path=KestrinTestApp\r\nSilent=1\r\n");
#ifdef _WIN32
  char buffer[MAX_PATH] = "";
  DWORD size = sizeof(buffer);
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                         "ProgramFilesDir", RRF_RT_REG_SZ, nullptr, buffer, &size),
            ERROR_SUCCESS);
  const fs::path expected = fs::path(buffer) / "KestrinTestApp";
#else
  const fs::path expected = home_ / ".local" / "opt" / "KestrinTestApp";
#endif
  fs::remove_all(expected);
  const RunResult run = Run(sfx, {});
  EXPECT_EQ(run.code, 0) << run;
  EXPECT_EQ(Slurp(expected / "readme.txt"), "read me\n") << run;
  fs::remove_all(expected);
}

// The lines of `text`, line ends without CR.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(NoCr(text));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// What a terminal shows for the console's bytes, as UTF-8: a POSIX module
// writes UTF-8; a Windows one writes its ANSI code page to a pipe, whose
// accented letters here are the Latin-1 ones.
std::string ShownUtf8(const std::string& bytes) {
#ifdef _WIN32
  std::string text;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
#else
  return bytes;
#endif
}

// Columns of a UTF-8 line: one per character.
size_t Columns(const std::string& line) {
  return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A person's run of an installer: the texts as lines no wider than the
// output (COLUMNS, as the pipes are no terminal), each part of the run set
// apart by one blank line, the destination under the programs folder in the
// host's form, and a last line that says how many files went where.
TEST_F(ScriptRunTest, ConsoleRunIsLaidOutAndSaysWhatWentWhere) {
  const fs::path sfx = Make(
      "Title=Acme Notes Setup\r\n"
      "Text\r\n{\r\n<h2>Welcome to Acme Notes</h2><p>This program will install Acme Notes on your "
      "computer: caf\xC3\xA9, cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
      "e and d\xC3\xA9j\xC3\xA0 vu "
      "included. Press Install to continue or Cancel to quit.</p><ul><li>Fast note "
      "taking</li><li>Sync across devices &amp; backups</li></ul>\r\n}\r\n"
      "License=Acme Notes License\r\n{\r\n<p>END USER LICENSE</p><ol><li>You may install the "
      "software on any number of computers you own.</li><li>You may not sell it.</li></ol>\r\n}\r\n"
      "Path=KestrinTestAcme\\Acme Notes\r\n");
#ifdef _WIN32
  char buffer[MAX_PATH] = "";
  DWORD size = sizeof(buffer);
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                         "ProgramFilesDir", RRF_RT_REG_SZ, nullptr, buffer, &size),
            ERROR_SUCCESS);
  const fs::path top = fs::path(buffer) / "KestrinTestAcme";
  const std::string destination = ToU8(top) + "\\Acme Notes";
#else
  const fs::path top = home_ / ".local" / "opt" / "KestrinTestAcme";
  const std::string destination = ToU8(top) + "/Acme Notes";
#endif
  fs::remove_all(top);
  ScopedVariable columns("COLUMNS", "40");
  const RunResult run = Run(sfx, {}, "y\n\n");
  EXPECT_EQ(run.code, 0) << run;
  EXPECT_EQ(Slurp(fs::u8path(destination) / "docs" / "guide.txt"), "the guide\n") << run;
  fs::remove_all(top);

  const std::vector<std::string> out = LinesOf(ShownUtf8(run.out));
  const std::vector<std::string> shownText = {
      "Acme Notes Setup",
      "",
      "Welcome to Acme Notes",
      "",
      "This program will install Acme Notes on",
      "your computer: caf\xC3\xA9, cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
      "e and",
      "d\xC3\xA9j\xC3\xA0 vu included. Press Install to",
      "continue or Cancel to quit.",
      "",
      "- Fast note taking",
      "- Sync across devices & backups",
      "",
  };
  ASSERT_GT(out.size(), shownText.size() + 2) << run;
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + shownText.size()), shownText)
      << run;
  // A line of 40 columns takes more bytes: the width counts characters.
  EXPECT_GT(out[5].size(), Columns(out[5]));
  // The progress, then one blank line and the result.
  EXPECT_EQ(out[shownText.size()].rfind("Extracting ", 0), 0u) << run;
  EXPECT_EQ(out[out.size() - 2], "") << run;
  EXPECT_EQ(out.back(), "Extracted 3 files to " + destination) << run;
  EXPECT_EQ(std::count(out.begin(), out.end(), std::string()), 5) << run;

  // Standard error: the license part (apart from the text on the terminal),
  // its question, and the destination question, a blank line before each.
  const std::vector<std::string> err = LinesOf(ShownUtf8(run.err));
  const std::vector<std::string> shownLicense = {
      "",
      "Acme Notes License",
      "END USER LICENSE",
      "",
      "1. You may install the software on any",
      "   number of computers you own.",
      "2. You may not sell it.",
      "",
      "Do you accept the license? [y/n]: y",
      "",
      "Extract to [" + destination + "]: ",
  };
  EXPECT_EQ(err, shownLicense) << run;
  for (const std::string& line : out) {
    if (line.rfind("Extract", 0) != 0) {
      EXPECT_LE(Columns(line), 40u) << line;
    }
  }
}

TEST_F(ScriptRunTest, DestinationThatCannotBeEnteredEndsWithOne) {
  WriteText(work_ / "blocker", "a file where the folder should be");
  const RunResult run = Run(Make("Path=.\\blocker\\inner\r\nSetup=launch_helper.exe\r\n"), {"-s"});
  EXPECT_EQ(run.code, 1) << run;
  EXPECT_NE(run.err.find("folder is not accessible"), std::string::npos) << run;
  EXPECT_TRUE(Launches(0).empty());
}

// Asked for, a destination that cannot be entered is asked for again:
// nothing has been done yet. The end of input then cancels the run.
TEST_F(ScriptRunTest, DestinationThatCannotBeEnteredIsAskedForAgain) {
  WriteText(work_ / "blocker", "a file where the folder should be");
  const fs::path sfx = Make("Path=.\\blocker\\inner\r\nSetup=launch_helper.exe\r\n");
  const std::string chosen = ToU8(work_ / "chosen");
  const struct {
    const char* label;
    std::string input;
    int code;
    bool extracted;
    size_t launches;
  } cases[] = {
      // First, as it leaves nothing behind: on Windows the folder the Setup
      // program runs in cannot be removed while it runs.
      {"then the end of input", "\n", 255, false, 0},
      {"another folder", "\n" + chosen + "\n", 0, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult run = Run(sfx, {}, c.input);
    EXPECT_EQ(run.code, c.code) << run;
    EXPECT_EQ(CountOf(run.err, "folder is not accessible"), 1u) << run;
    EXPECT_EQ(CountOf(run.err, "Extract to ["), 2u) << run;
    EXPECT_EQ(fs::exists(work_ / "chosen" / "readme.txt"), c.extracted) << run;
    EXPECT_EQ(Launches(c.launches).size(), c.launches) << run;
  }
}

// ============================================================================
// License and the temporary-folder question
// ============================================================================

TEST_F(ScriptRunTest, LicenseMustBeAccepted) {
  const std::string script =
      "Path=.\\out\r\nLicense=Terms of use\r\n{\r\nYou agree to <i>everything</i>.\r\n}\r\n";
  struct Case {
    const char* input;
    int code;
    bool extracted;
  } cases[] = {
      {"n\n", 255, false},
      {"", 255, false},           // the end of input declines
      {"maybe\ny\n\n", 0, true},  // asked again until yes or no; then the destination
  };
  const fs::path sfx = Make(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    fs::remove_all(work_);
    fs::create_directories(work_);
    const RunResult run = Run(sfx, {}, c.input);
    EXPECT_EQ(run.code, c.code) << run;
    EXPECT_NE(run.err.find("Terms of use"), std::string::npos) << run;
    EXPECT_NE(run.err.find("You agree to everything."), std::string::npos) << run;
    EXPECT_EQ(fs::exists(work_ / "out" / "readme.txt"), c.extracted) << run;
    if (!c.extracted) {
      EXPECT_TRUE(fs::is_empty(work_)) << run;
    }
  }
}

// Every text a script gives the console reaches the terminal without its
// control characters, whichever question or message shows it: escapes that
// set the window title, clear the screen or move the cursor up to forge a
// prompt are shown as "?".
TEST_F(ScriptRunTest, HostileScriptTextsReachTheTerminalClean) {
  WriteText(work_ / "blocker", "a file where the folder should be");
  const struct {
    const char* label;
    std::string script;
    const char* input;
    int code;
    std::vector<std::string> shown;  // the hostile texts as the terminal shows them
  } cases[] = {
      {"License title",
       "Path=.\\out\r\nLicense=Terms\x1b]0;pwned\x07 of use\x1b[2J\r\n{\r\nYou\x1b[8m "
       "agree.\r\n}\r\n",
       "n\n",
       255,
       {"Terms?]0;pwned? of use?[2J", "You?[8m agree."}},
      {"TempMode question and title",
       "TempMode=Unpack\x1b[1A\x1b[2K here?\\nSure\x07?@Demo\x1b]2;owned\x07\r\n",
       "n\n",
       255,
       {"Unpack?[1A?[2K here?\nSure?? [y/n]", "Demo?]2;owned?"}},
      {"Path of a folder that is not accessible",
       "Path=.\\blocker\\in\x1b[2J\x07side\r\nSilent=1\r\n",
       "",
       1,
       {"in?[2J?side\"\nfolder is not accessible"}},
      {"Title and Text",
       "Title=Setup\x1b]0;t\x07\r\nText\r\n{\r\nHello\x1b[31m\tred\r\n}\r\n",
       "\n",
       0,
       {"Setup?]0;t?", "Hello?[31m red"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult run = Run(Make(c.script), {}, c.input);
    EXPECT_EQ(run.code, c.code) << run;
    const std::string shown = NoCr(run.out + run.err);
    for (const std::string& text : c.shown) {
      EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << run;
    }
    EXPECT_EQ(RawControls(run.out), "") << run;
    EXPECT_EQ(RawControls(run.err), "") << run;
  }
}

TEST_F(ScriptRunTest, SilentSwitchSkipsTheLicense) {
  const RunResult run =
      Run(Make("Path=.\\out\r\nLicense\r\n{\r\nTerms\r\n}\r\nSilent=1\r\n"), {}, "");
  EXPECT_EQ(run.code, 0) << run;
  EXPECT_TRUE(fs::exists(work_ / "out" / "readme.txt")) << run;
  EXPECT_EQ(run.err.find("Terms"), std::string::npos) << run;
}

// ============================================================================
// Programs: Setup, Presetup, TempMode
// ============================================================================

TEST_F(ScriptRunTest, SetupGetsItsArgumentsAndTheModulesAfterExtraction) {
  const fs::path sfx =
      Make("Path=.\\out\r\nSetup=launch_helper.exe first \"two words\" ;touch pwned\r\n");
  const RunResult run = Run(sfx, {"-s", "x y"});
  ASSERT_EQ(run.code, 0) << run;
  const std::vector<Launch> launches = Launches(1);
  ASSERT_EQ(launches.size(), 1u) << run;
  EXPECT_TRUE(SameFolder(launches[0].cwd, work_ / "out")) << launches[0].cwd;
  EXPECT_EQ(launches[0].args,
            (std::vector<std::string>{"first", "two words", ";touch", "pwned", "-s", "x y"}));
  EXPECT_FALSE(fs::exists(work_ / "out" / "pwned"));
}

TEST_F(ScriptRunTest, SetupIsNotStartedAfterAnError) {
  const fs::path sfx = Make("Path=.\\out\r\nSetup=launch_helper.exe\r\n");
  // Damage the stored readme's text: its CRC fails.
  std::string bytes = Slurp(sfx);
  const size_t at = bytes.rfind("read me");
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 0x20;
  WriteText(sfx, bytes);
  const RunResult run = Run(sfx, {"-s"});
  EXPECT_EQ(run.code, 3) << run;
  EXPECT_TRUE(Launches(0).empty()) << run;
  EXPECT_NE(run.err.find("corrupt"), std::string::npos) << run;
}

TEST_F(ScriptRunTest, PresetupRunsBeforeExtractionByItsBaseName) {
  // A Presetup program must be there before anything is extracted: it is put
  // in the destination first. A Presetup that does not exist is skipped.
  fs::create_directories(work_ / "out");
  fs::copy_file(Program(LAUNCH_HELPER), work_ / "out" / "launch_helper.exe");
  const RunResult run = Run(Make("Path=.\\out\r\nOverwrite=2\r\nPresetup=no_such_program\r\n"
                                 "Presetup=launch_helper pre\r\n"),
                            {"-s"});
  ASSERT_EQ(run.code, 0) << run;
  const std::vector<Launch> launches = Launches(1);
  ASSERT_EQ(launches.size(), 1u) << run;
  EXPECT_TRUE(SameFolder(launches[0].cwd, work_ / "out")) << launches[0].cwd;
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"pre", "-s"}));
}

TEST_F(ScriptRunTest, TempModeExtractsRunsAndRemovesItsFolder) {
  fs::create_directories(temp_ / "ZevSFX0");  // taken: the next number is used
  const RunResult run = Run(Make("TempMode\r\nSetup=launch_helper.exe\r\n"), {});
  ASSERT_EQ(run.code, 0) << run;
  const std::vector<Launch> launches = Launches(1);
  ASSERT_EQ(launches.size(), 1u) << run;
  // The folder is gone by now: its name and place are compared.
  const fs::path ran = fs::u8path(launches[0].cwd);
  EXPECT_EQ(ran.filename(), "ZevSFX1") << launches[0].cwd;
  EXPECT_TRUE(SameFolder(ToU8(ran.parent_path()), temp_)) << launches[0].cwd;
  EXPECT_FALSE(fs::exists(temp_ / "ZevSFX1")) << run;
  EXPECT_TRUE(fs::exists(temp_ / "ZevSFX0")) << run;
#ifndef _WIN32
  // While Setup ran, no other user could reach what was extracted.
  EXPECT_EQ(launches[0].mode, "700");
#endif
}

// A TempMode run removes the folder it made and nothing else: one that ends
// before its folder was made leaves the folder it was started from alone,
// whatever that folder's name.
TEST_F(ScriptRunTest, TempModeRemovesOnlyTheFolderItMade) {
  const std::string license = "License\r\n{\r\nTerms\r\n}\r\n";
  const struct {
    const char* name;
    std::string script;
    std::vector<std::string> args;
    const char* input;
    bool creatable;  // the temporary folder can be made
    int code;
  } cases[] = {
      {"license declined", "TempMode\r\n" + license, {}, "n\n", true, 255},
      {"end of input at the license", "TempMode\r\n" + license, {}, "", true, 255},
      {"end of input at the question", "TempMode=Unpack?@Demo\r\n", {}, "", true, 255},
      {"folder not creatable", "TempMode\r\n", {}, "", false, 1},
      {"folder not creatable, silent", "TempMode\r\n", {"-s"}, "", false, 1},
      {"extracted, Setup run", "TempMode\r\n", {}, "", true, 0},
      {"license accepted", "TempMode\r\n" + license, {}, "y\n", true, 0},
  };
  for (const char* from : {"zevsfx-notes", "ZevSFX0"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(from) + ": " + c.name);
      fs::remove_all(temp_);
      fs::create_directories(temp_);
      fs::remove(report_);
      const fs::path start = work_ / from;
      WriteText(start / "notes.txt", "mine");
      // The place a temporary folder would go, when it cannot be made there:
      // under a file.
      const fs::path place = c.creatable ? temp_ : temp_ / "a file";
      if (!c.creatable) WriteText(place, "no folder");
      const fs::path sfx = Make(c.script + "Setup=launch_helper.exe\r\n");
      std::vector<std::unique_ptr<ScopedVariable>> tmp;
      for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        tmp.emplace_back(std::make_unique<ScopedVariable>(name, ToU8(place).c_str()));
      }
      const RunResult run = RunProgram(sfx, c.args, start, c.input,
                                       scratch_.Path() / ("io" + std::to_string(runs_++)));
      EXPECT_EQ(run.code, c.code) << run;
      EXPECT_EQ(Slurp(start / "notes.txt"), "mine") << run;
      EXPECT_EQ(Launches(c.code == 0 ? 1 : 0).size(), c.code == 0 ? 1u : 0u) << run;
      if (c.creatable) {
        EXPECT_TRUE(fs::is_empty(temp_)) << run;  // its own folder gone, or never made
      }
      fs::remove_all(start);
    }
  }
}

TEST_F(ScriptRunTest, TempModeQuestion) {
  const fs::path sfx = Make(
      "TempMode=Unpack into a temporary folder?@Demo\r\n"
      "Setup=launch_helper.exe\r\n");
  {
    const RunResult run = Run(sfx, {}, "n\n");
    EXPECT_EQ(run.code, 255) << run;
    EXPECT_NE(run.err.find("Unpack into a temporary folder?"), std::string::npos) << run;
    EXPECT_TRUE(Launches(0).empty()) << run;
    EXPECT_TRUE(fs::is_empty(temp_)) << run;
  }
  {
    const RunResult run = Run(sfx, {}, "y\n");
    EXPECT_EQ(run.code, 0) << run;
    EXPECT_EQ(Launches(1).size(), 1u) << run;
    EXPECT_TRUE(fs::is_empty(temp_)) << run;
  }
  {
    // The silent switch asks nothing and still uses the temporary folder.
    const RunResult run = Run(sfx, {"-s"}, "");
    EXPECT_EQ(run.code, 0) << run;
    EXPECT_EQ(run.err.find("temporary folder?"), std::string::npos) << run;
    EXPECT_EQ(Launches(2).size(), 2u) << run;
    EXPECT_TRUE(fs::is_empty(temp_)) << run;
  }
}

// ============================================================================
// Delete, SavePath, Shortcut
// ============================================================================

TEST_F(ScriptRunTest, DeleteBeforeExtraction) {
  const fs::path out = work_ / "out";
  WriteText(out / "old1.tmp", "x");
  WriteText(out / "old2.TMP", "x");
  WriteText(out / "keep.txt", "x");
  WriteText(out / "cache" / "deep" / "file", "x");
  WriteText(work_ / "outside.tmp", "x");
  const RunResult run = Run(
      Make("Path=.\\out\r\nDelete=*.tmp\r\nDelete=cache\r\nDelete=..\\*.tmp\r\nSilent=1\r\n"), {});
  ASSERT_EQ(run.code, 0) << run;
  EXPECT_FALSE(fs::exists(out / "old1.tmp"));
#ifdef _WIN32
  EXPECT_FALSE(fs::exists(out / "old2.TMP"));  // names match without case on Windows
#endif
  EXPECT_TRUE(fs::exists(out / "keep.txt"));
  EXPECT_FALSE(fs::exists(out / "cache"));
  EXPECT_TRUE(fs::exists(work_ / "outside.tmp")) << "Delete reached above the destination";
  EXPECT_TRUE(fs::exists(out / "readme.txt"));
}

TEST_F(ScriptRunTest, SavedPathIsOfferedOnTheNextRun) {
  // A default path of its own, so that a value a run leaves in the registry
  // is never read by another.
  const std::string name =
      "saved" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const fs::path sfx = Make("SavePath\r\nPath=.\\" + name + "\r\n");
  const RunResult first = Run(sfx, {}, "chosen\n");
  ASSERT_EQ(first.code, 0) << first;
  EXPECT_TRUE(fs::exists(work_ / "chosen" / "readme.txt")) << first;
  fs::remove_all(work_ / "chosen");

  const RunResult second = Run(sfx, {}, "\n");
  EXPECT_EQ(second.code, 0) << second;
  EXPECT_NE(second.err.find("[chosen]"), std::string::npos) << second;
  EXPECT_TRUE(fs::exists(work_ / "chosen" / "readme.txt")) << second;
  EXPECT_FALSE(fs::exists(work_ / name)) << second;
#ifdef _WIN32
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kestrin SFX", 0, KEY_SET_VALUE, &key) ==
      ERROR_SUCCESS) {
    RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
  }
#else
  EXPECT_TRUE(fs::exists(home_ / ".config" / "kestrin-sfx" / "saved-paths"));
#endif
}

TEST_F(ScriptRunTest, ShortcutToAnExtractedFile) {
  const std::string link =
      "KestrinTest" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const RunResult run =
      Run(Make("Path=.\\out\r\nSilent=1\r\nShortcut=P, readme.txt, Kestrin Tests, Read me, " +
               link + "\r\n"),
          {});
  ASSERT_EQ(run.code, 0) << run;
#ifdef _WIN32
  char programs[MAX_PATH] = "";
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, programs, CSIDL_PROGRAMS, FALSE));
  const fs::path file = fs::path(programs) / "Kestrin Tests" / (link + ".lnk");
  EXPECT_TRUE(fs::exists(file)) << file;
  fs::remove_all(fs::path(programs) / "Kestrin Tests");
#else
  const fs::path file =
      home_ / ".local" / "share" / "applications" / "Kestrin Tests" / (link + ".desktop");
  ASSERT_TRUE(fs::exists(file)) << file;
  const std::string entry = Slurp(file);
  EXPECT_NE(entry.find("Comment=Read me"), std::string::npos) << entry;
  // A document: the desktop's opener shows it.
  EXPECT_NE(
      entry.find("Exec=xdg-open \"" + ToU8(fs::canonical(work_ / "out" / "readme.txt")) + "\"\n"),
      std::string::npos)
      << entry;
#endif
}

}  // namespace
