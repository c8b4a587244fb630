// Program launch and shortcuts: how a command is split into a file and its
// parameters, how parameters become a program's arguments, real programs
// started and waited for, and the links the Shortcut command leaves behind
// (desktop entries on POSIX hosts, shell links under Windows and Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// The shell headers need windows.h first.
#include <objbase.h>
#include <shlobj.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "frontend/settings.h"
#include "frontend/setup_launch.h"
#include "platform/launch.h"
#include "platform/text.h"
#include "support/environment.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// ---- helpers ------------------------------------------------------------------------------

// Makes a folder the current one for the test's duration.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& folder) : old_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedCurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Ends the whole test program when a launch has not returned in time: a
// launcher that waits for a process that never ends, or a shell error box
// nobody can answer, must fail the run rather than hang it.
class Watchdog {
 public:
  explicit Watchdog(int seconds) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished_; })) {
        std::fprintf(stderr, "launch test: no return after %d s, giving up\n", seconds);
        std::fflush(stderr);
        std::_Exit(3);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

fs::path HelperProgram() { return fs::absolute(fs::path(LAUNCH_HELPER)).make_preferred(); }

struct Report {
  bool present = false;
  std::string cwd;
  std::vector<std::string> args;
};

// Reads the helper's report (the first run in it).
Report ReadReport(const fs::path& file) {
  Report report;
  std::string text = ReadWholeFile(file);
  if (text.empty()) return report;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "end") {
      report.present = true;
      break;
    }
    if (line.rfind("cwd=", 0) == 0) report.cwd = line.substr(4);
    if (line.rfind("arg=", 0) == 0) report.args.push_back(line.substr(4));
  }
  return report;
}

// Settings the launcher reads, set for one test and cleared after it.
class LaunchSettings {
 public:
  LaunchSettings(const char* setupArgs, bool tempMode) {
    CopyText(gSettings.setupArgs, setupArgs, sizeof gSettings.setupArgs);
    gSettings.tempMode = tempMode;
  }
  ~LaunchSettings() {
    gSettings.setupArgs[0] = 0;
    gSettings.tempMode = false;
  }
};

// ---- the command's file and parameters ---------------------------------------------------

struct SplitCase {
  const char* command;
  const char* setupArgs;
  const char* file;
  const char* parameters;  // null: none
};

TEST(LaunchCommandSplit, FileAndParametersFollowTheQuotes) {
  const SplitCase cases[] = {
      // A quoted path with spaces: the file is inside the quotes, the
      // arguments follow the closing quote (which is where the split is).
      {"\"C:\\Program Files\\App\\setup.exe\" /q x", "", "C:\\Program Files\\App\\setup.exe",
       " /q x"},
      // An unquoted program ends at the first space.
      {"setup.exe -a b c", "", "setup.exe", "-a b c"},
      {"setup.exe", "", "setup.exe", nullptr},
      // The module's arguments are appended after a space, the silent switch too.
      {"setup.exe", "/s", "setup.exe", "/s"},
      {"setup.exe -a", "-s extra", "setup.exe", "-a -s extra"},
      // ...without a second space when they bring their own.
      {"setup.exe -a", " /s", "setup.exe", "-a /s"},
      // The closing quote becomes the split point, so what follows keeps its space.
      {"\"C:\\A B\\x.exe\"", "/S", "C:\\A B\\x.exe", " /S"},
      {"\"C:\\A B\\x.exe\"", "", "C:\\A B\\x.exe", ""},
      // No closing quote: the whole rest is the file, there are no parameters.
      {"\"C:\\no close\\setup.exe -x", "", "C:\\no close\\setup.exe -x", nullptr},
      // A quote inside the name groups up to its partner.
      {"a\"b c\"d e", "", "a\"b c", "d e"},
      // A slash is part of the name (a separator on POSIX hosts).
      {"bin/setup -x", "", "bin/setup", "-x"},
      {"", "", "", nullptr},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " + " + c.setupArgs);
    char buffer[kScriptLineSize];
    BuildProgramCommand(c.command, c.setupArgs, buffer);
    ProgramCommand parts;
    SplitProgramCommand(buffer, &parts);
    EXPECT_STREQ(parts.file, c.file);
    if (c.parameters == nullptr) {
      EXPECT_EQ(parts.parameters, nullptr) << parts.parameters;
    } else {
      ASSERT_NE(parts.parameters, nullptr);
      EXPECT_STREQ(parts.parameters, c.parameters);
    }
  }
}

TEST(LaunchCommandSplit, ArgumentsThatDoNotFitAreLeftOffWhole) {
  // " /s" and the terminator need four characters more than the command.
  std::string fits(kScriptLineSize - 4, 'x');
  std::string tooLong(kScriptLineSize - 3, 'x');
  char buffer[kScriptLineSize];
  BuildProgramCommand(tooLong.c_str(), "/s", buffer);
  EXPECT_TRUE(std::string(buffer) == tooLong);
  BuildProgramCommand(fits.c_str(), "/s", buffer);
  EXPECT_TRUE(std::string(buffer) == fits + " /s");
}

// ---- parameters as arguments --------------------------------------------------------------

struct ArgumentCase {
  const char* tail;
  std::vector<std::string> arguments;
};

TEST(LaunchArguments, SplitByTheWindowsCommandLineRules) {
  const ArgumentCase cases[] = {
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {"\"two words\" x", {"two words", "x"}},
      {"pre\"mid dle\"post", {"premid dlepost"}},
      // Backslashes are literal unless a quote follows them.
      {"C:\\dir\\ a\\\\b", {"C:\\dir\\", "a\\\\b"}},
      {"\\\"x\\\"", {"\"x\""}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"\"a\\\\\\\"b\"", {"a\\\"b"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"\" x", {"", "x"}},
      {"\"open to the end", {"open to the end"}},
      // Shell syntax means nothing here.
      {"; touch pwned $(id) `id` | cat > f &",
       {";", "touch", "pwned", "$(id)", "`id`", "|", "cat", ">", "f", "&"}},
      {"", {}},
      {"   ", {}},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.tail);
    std::vector<std::string> got;
    std::vector<char> argument(std::strlen(c.tail) + 1);
    const char* position = c.tail;
    while ((position = NextCommandArgument(position, argument.data())) != nullptr) {
      got.emplace_back(argument.data());
      ASSERT_LE(got.size(), 64u);
    }
    EXPECT_EQ(got, c.arguments);
  }
}

// ---- real programs ----------------------------------------------------------------------

class LaunchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    report_ = scratch_.Path() / "report.txt";
    work_ = scratch_.Path() / "work";
    fs::create_directories(work_);
  }

  // The helper copied to `relative` below the work folder.
  fs::path PlaceHelper(const fs::path& relative) {
    fs::path destination = work_ / relative;
    fs::create_directories(destination.parent_path());
    fs::copy_file(HelperProgram(), destination, fs::copy_options::overwrite_existing);
    return destination;
  }

  void Run(const std::string& command, bool presetup) {
    ScopedVariable reportVariable("KESTRIN_LAUNCH_REPORT", report_.string().c_str());
    ScopedCurrentFolder here(work_);
    Watchdog watchdog(120);
    RunProgram(command.c_str(), presetup);
  }

  TempFolder scratch_;
  fs::path report_;
  fs::path work_;
};

TEST_F(LaunchRun, SetupWithTempModeIsWaitedForAndGetsPlainArguments) {
  fs::path helper = PlaceHelper(fs::path("my tools") / "launch_helper.exe");
  LaunchSettings settings("/s extra", true);
  // Quoted path with spaces, arguments with shell syntax in them, and the
  // module's arguments appended.
  Run("\"" + helper.string() +
          "\" one \"two words\" ; touch pwned $(touch pwned2) `touch pwned3` \"a\\\"b\"",
      false);

  // TempMode waits: the report is complete when RunProgram returns.
  Report report = ReadReport(report_);
  ASSERT_TRUE(report.present) << "the helper did not run (or was not waited for)";
  const std::vector<std::string> expected = {"one",     "two words", ";",       "touch",
                                             "pwned",   "$(touch",   "pwned2)", "`touch",
                                             "pwned3`", "a\"b",      "/s",      "extra"};
  EXPECT_EQ(report.args, expected);
  // The child runs in the extracted folder.
  EXPECT_TRUE(fs::equivalent(fs::path(report.cwd), work_)) << report.cwd;
  // Nothing read the parameters as shell syntax.
  for (const char* name : {"pwned", "pwned2", "pwned3", "pwned2)", "pwned3`"}) {
    EXPECT_FALSE(fs::exists(work_ / name)) << name;
  }
}

TEST_F(LaunchRun, PresetupByBaseNameRunsTheExeAndWaits) {
  PlaceHelper("launch_helper.exe");
  LaunchSettings settings("", false);
  // Named without ".exe": runs because the name with ".exe" exists; POSIX
  // hosts look for that name as the Windows shell's search does. A Presetup
  // is always waited for.
  Run("launch_helper presetup-ran", true);
  Report report = ReadReport(report_);
  ASSERT_TRUE(report.present) << "the Presetup program did not run";
  EXPECT_EQ(report.args, std::vector<std::string>{"presetup-ran"});
}

TEST_F(LaunchRun, MissingPresetupIsNotStartedEvenWhenTheSearchWouldFindIt) {
  // The program is on PATH, not in the current folder: the shell's search
  // would find it, but a Presetup runs only what is there.
  fs::path bin = scratch_.Path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(HelperProgram(), bin / "path_helper.exe");
#ifdef _WIN32
  const char separator = ';';
#else
  const char separator = ':';
#endif
  std::string path = bin.string() + separator + GetVariable("PATH");
  ScopedVariable pathVariable("PATH", path.c_str());
  LaunchSettings settings("", true);
  Run("path_helper presetup", true);
  EXPECT_FALSE(fs::exists(report_)) << "a Presetup missing from the folder was started";
#ifndef _WIN32
  // The same command as Setup is handed to the search and runs. (Not under
  // Wine: should its search miss, the second attempt may show an error box.)
  Run("path_helper.exe setup", false);
  Report report = ReadReport(report_);
  ASSERT_TRUE(report.present) << "the Setup program was not found on PATH";
  EXPECT_EQ(report.args, std::vector<std::string>{"setup"});
#endif
}

#ifndef _WIN32
TEST_F(LaunchRun, DocumentGoesToTheOpenerAsOneArgumentWithoutParameters) {
  // The opener found on PATH is the helper under that name, so it reports
  // what it was given.
  fs::path bin = scratch_.Path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(HelperProgram(), bin / "xdg-open");
  ScopedVariable pathVariable("PATH", bin.c_str());
  std::ofstream(work_ / "read me; $(id).txt") << "text";
  LaunchSettings settings("/s", false);
  Run("\"read me; $(id).txt\" --dropped", true);
  Report report = ReadReport(report_);
  ASSERT_TRUE(report.present) << "the opener was not started";
  EXPECT_EQ(report.args, std::vector<std::string>{(work_ / "read me; $(id).txt").string()});
}

TEST_F(LaunchRun, ExtractedProgramWithoutItsExecuteBitRuns) {
  // Archives keep no Unix permissions: an extracted program has none. A file
  // that is plainly a program gets the owner's execute bit; the document in
  // the test above did not.
  fs::path helper = PlaceHelper("setup.exe");
  fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  LaunchSettings settings("", true);
  Run("setup.exe installed", false);
  Report report = ReadReport(report_);
  ASSERT_TRUE(report.present) << "the program without an execute bit was not started";
  EXPECT_EQ(report.args, std::vector<std::string>{"installed"});
  EXPECT_EQ(fs::status(helper).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::owner_exec | fs::perms::group_read);
}

TEST(LaunchPosix, NothingStartsForAnInstallVerbOrAMissingProgram) {
  TempFolder scratch;
  fs::path inf = scratch.Path() / "driver.inf";
  scratch.WriteFile("driver.inf", "[Version]\n");
  OsLaunch launch = {inf.c_str(), nullptr, "Install", false};
  OsHandle process = reinterpret_cast<OsHandle>(1);
  EXPECT_FALSE(OsStartProgram(&launch, &process));
  EXPECT_EQ(process, nullptr);
  std::string missing = (scratch.Path() / "no such program").string();
  launch = {missing.c_str(), "-x", nullptr, true};
  EXPECT_FALSE(OsStartProgram(&launch, &process));
  EXPECT_EQ(process, nullptr);
  // A waiting or closing of no process returns at once.
  OsWaitForProgram(nullptr);
  OsCloseProgram(nullptr);
}
#endif

// ---- shortcut sources --------------------------------------------------------------------

struct SourceCase {
  const char* source;
  const char* target;
  const char* arguments;
};

TEST(ShortcutSource, TargetAndArgumentsByQuotesAndExistence) {
  TempFolder scratch;
  fs::create_directories(scratch.Path() / "tools");
  scratch.WriteFile("tools/app.exe", "x");
  ScopedCurrentFolder here(scratch.Path());
  const SourceCase cases[] = {
      // Quoted: the arguments are the rest as it stands.
      {"\"C:\\P F\\app.exe\" -a \"b c\"", "C:\\P F\\app.exe", " -a \"b c\""},
      {"\"C:\\P F\\app.exe", "C:\\P F\\app.exe", ""},
      // Unquoted and existing as a whole: no arguments.
      {"tools\\app.exe", "tools\\app.exe", ""},
      // Cut at the last space before which something exists; the spaces go.
      {"tools\\app.exe --flag  x", "tools\\app.exe", "--flag  x"},
#ifndef _WIN32
      // Several spaces: all of them go. (Windows finds "app.exe  " too, as it
      // drops a name's trailing spaces, so the last cut comes later there.)
      {"tools\\app.exe   --flag", "tools\\app.exe", "--flag"},
#endif
      {"tools -x", "tools", "-x"},
      // A slash cut keeps the slash with the arguments; the last cut wins.
      {"tools\\app.exe/q", "tools\\app.exe", "/q"},
      {"tools/app.exe/q /r", "tools/app.exe", "/q /r"},
      // Nothing exists: the source unchanged, without arguments.
      {"nothing here -x", "nothing here -x", ""},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.source);
    char target[kScriptLineSize];
    char arguments[kScriptLineSize];
    SplitShortcutSource(c.source, target, arguments);
    EXPECT_STREQ(target, c.target);
    EXPECT_STREQ(arguments, c.arguments);
  }
}

// ---- shortcuts --------------------------------------------------------------------------

#ifndef _WIN32

struct FolderCase {
  int csidl;
  const char* dataHome;    // null: unset
  const char* configHome;  // null: unset
  const char* expected;    // null: not found
};

TEST(ShortcutFolderPosix, SpecialFoldersComeFromHomeAndXdg) {
  ScopedVariable home("HOME", "/home/ann");
  const FolderCase cases[] = {
      {kFolderDesktop, nullptr, nullptr, "\\home\\ann\\Desktop"},
      {kFolderPrograms, nullptr, nullptr, "\\home\\ann\\.local\\share\\applications"},
      {kFolderStartMenu, "/data/", nullptr, "\\data\\applications"},
      {kFolderPrograms, "relative/ignored", nullptr, "\\home\\ann\\.local\\share\\applications"},
      {kFolderStartup, nullptr, nullptr, "\\home\\ann\\.config\\autostart"},
      {kFolderStartup, nullptr, "/cfg", "\\cfg\\autostart"},
      {99, nullptr, nullptr, nullptr},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.csidl);
    ScopedVariable data("XDG_DATA_HOME", c.dataHome);
    ScopedVariable config("XDG_CONFIG_HOME", c.configHome);
    char buffer[kNameSize];
    bool found = OsSpecialFolderPath(c.csidl, buffer, sizeof buffer);
    ASSERT_EQ(found, c.expected != nullptr);
    if (found) {
      EXPECT_STREQ(buffer, c.expected);
    }
  }
  // A home with a trailing slash gives no doubled separator.
  {
    ScopedVariable slashed("HOME", "/home/ann/");
    char buffer[kNameSize];
    ASSERT_TRUE(OsSpecialFolderPath(kFolderDesktop, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "\\home\\ann\\Desktop");
  }
  // No home, no folder.
  ScopedVariable noHome("HOME", nullptr);
  char buffer[kNameSize];
  EXPECT_FALSE(OsSpecialFolderPath(kFolderDesktop, buffer, sizeof buffer));
}

// The keys of a desktop entry, each with the lines that set it.
std::map<std::string, std::vector<std::string>> EntryKeys(const std::string& text) {
  std::map<std::string, std::vector<std::string>> keys;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    keys[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return keys;
}

TEST(ShortcutPosix, DesktopEntryQuotesEveryValueAndKeepsItOnItsLine) {
  TempFolder scratch;
  fs::path data = scratch.Path() / "data";
  fs::path work = scratch.Path() / "work";
  fs::create_directories(work / "tools");
  // A program: the entry runs it with the arguments (a document would go to
  // the opener, see the end-to-end tests).
  fs::copy_file(HelperProgram(), work / "tools" / "app.exe");
  ScopedVariable home("HOME", (scratch.Path() / "home").c_str());
  ScopedVariable dataHome("XDG_DATA_HOME", data.c_str());
  ScopedCurrentFolder here(work);
  std::string tools = (work / "tools").string();
  std::string source = "\"" + tools + "/app.exe\" --flag \"a b\" 100% $HOME back\\slash";
  std::string description = "line one\nExec=evil %f\r\x1b[2J";
  ShortcutRequest request = {kFolderPrograms,     source.c_str(), "Kestrin Test",
                             description.c_str(), "My App",       "tools\\app.ico"};
  CreateScriptShortcut(&request);

  fs::path entry = data / "applications" / "Kestrin Test" / "My App.desktop";
  ASSERT_TRUE(fs::exists(entry)) << entry;
  struct stat st;
  ASSERT_EQ(stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  std::string text = ReadWholeFile(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  auto keys = EntryKeys(text);
  for (const auto& [key, values] : keys) EXPECT_EQ(values.size(), 1u) << key;
  EXPECT_EQ(keys["Type"], std::vector<std::string>{"Application"});
  EXPECT_EQ(keys["Name"], std::vector<std::string>{"My App"});
  // Every argument quoted; "%" doubled (no field code); "$" and "\" escaped
  // for the quoting and once more for the string value.
  EXPECT_EQ(keys["Exec"], std::vector<std::string>{"\"" + tools +
                                                   "/app.exe\" \"--flag\" \"a b\" \"100%%\" "
                                                   "\"\\\\$HOME\" \"back\\\\\\\\slash\""});
  EXPECT_EQ(keys["Path"], std::vector<std::string>{tools});
  // The line ends and the escape are gone: the description adds no key.
  EXPECT_EQ(keys["Comment"], std::vector<std::string>{"line oneExec=evil %f[2J"});
  EXPECT_EQ(keys["Icon"], std::vector<std::string>{"tools/app.ico"});
  EXPECT_EQ(keys.size(), 6u) << text;
  // Nothing else was left beside it (the temporary file was moved over).
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);
}

TEST(ShortcutPosix, NoEntryOutsideTheSpecialFolderOrWithoutOne) {
  TempFolder scratch;
  fs::path data = scratch.Path() / "a" / "b" / "data";
  fs::create_directories(data);
  ScopedVariable home("HOME", (scratch.Path() / "home").c_str());
  ScopedVariable dataHome("XDG_DATA_HOME", data.c_str());
  ScopedCurrentFolder here(scratch.Path());
  for (const char* subfolder : {"..\\..\\..", "../up", "x\\..\\..\\..", "/abs"}) {
    SCOPED_TRACE(subfolder);
    ShortcutRequest request = {kFolderPrograms, "app", subfolder, "", "escape", ""};
    CreateScriptShortcut(&request);
  }
  // With no home at all, the desktop cannot be found: no shortcut.
  {
    ScopedVariable noHome("HOME", nullptr);
    ShortcutRequest request = {kFolderDesktop, "app", "", "", "nowhere", ""};
    CreateScriptShortcut(&request);
  }
  for (auto it = fs::recursive_directory_iterator(scratch.Path());
       it != fs::recursive_directory_iterator(); ++it) {
    EXPECT_NE(it->path().extension(), ".desktop") << it->path();
  }
  EXPECT_FALSE(fs::exists(fs::path("/abs")));
}

#else  // _WIN32

TEST(ShortcutWindows, ShellLinkOnTheDesktopReadsBack) {
  TempFolder scratch;
  fs::path tools = scratch.Path() / "tools";
  fs::create_directories(tools);
  scratch.WriteFile("tools/app.exe", "x");
  ScopedCurrentFolder here(scratch.Path());

  char desktop[kNameSize];
  ASSERT_TRUE(OsSpecialFolderPath(kFolderDesktop, desktop, sizeof desktop));
  std::string subfolder = "KestrinLaunchTest" + std::to_string(GetCurrentProcessId());
  fs::path folder = fs::path(desktop) / subfolder;
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{folder};

  std::string source = "\"" + (tools / "app.exe").string() + "\" --flag \"a b\"";
  ShortcutRequest request = {kFolderDesktop, source.c_str(), subfolder.c_str(),
                             "A test link",  "My App",       ""};
  CreateScriptShortcut(&request);
  fs::path linkFile = folder / "My App.lnk";
  ASSERT_TRUE(fs::exists(linkFile)) << linkFile;

  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  IShellLinkA* link = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkA, reinterpret_cast<void**>(&link))));
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  EXPECT_TRUE(SUCCEEDED(file->Load(linkFile.wstring().c_str(), STGM_READ)));
  char text[MAX_PATH];
  ASSERT_TRUE(SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0)));
  EXPECT_TRUE(fs::equivalent(fs::path(text), tools / "app.exe")) << text;
  ASSERT_TRUE(SUCCEEDED(link->GetArguments(text, MAX_PATH)));
  EXPECT_STREQ(text, " --flag \"a b\"");
  ASSERT_TRUE(SUCCEEDED(link->GetDescription(text, MAX_PATH)));
  EXPECT_STREQ(text, "A test link");
  ASSERT_TRUE(SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH)));
  EXPECT_TRUE(fs::equivalent(fs::path(text), tools)) << text;
  file->Release();
  link->Release();
  CoUninitialize();
}

#endif

}  // namespace
