// The script's work on files and folders: Delete and its limits, the
// temporary folder's name and removal, the destinations SavePath keeps, and
// the folder primitives under them (platform/folders.h). Natively these run
// on the POSIX layer; in the Windows build under Wine, on Wine's own file
// system, registry and shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "frontend/script_files.h"
#include "frontend/settings.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/types.h"
#include "support/environment.h"
#include "support/host_link.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A path the folder layer answered, which on POSIX has the Windows form.
fs::path ToPath(std::string path) {
#ifndef _WIN32
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#endif
  return fs::path(path);
}

// Each test works in a scratch folder, made the current one, with fresh
// settings; the old current folder and settings come back at the end.
class ScriptFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    memset(&gSettings, 0, sizeof gSettings);
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(old_, ec);
    memset(&gSettings, 0, sizeof gSettings);
  }
  void Enter(const fs::path& folder) {
    ASSERT_TRUE(OsSetCurrentDirectory(folder.string().c_str()));
  }
  void MakeFile(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // remove_all, after giving back the write permission a case took away.
  static void Remove(const fs::path& path) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
  }

  TempFolder scratch_;
  fs::path old_;
};

// ---- Delete ----------------------------------------------------------------------------

struct DeleteCase {
  const char* value;
  std::vector<const char*> gone;  // relative to the destination
  std::vector<const char*> kept;  // "../x" is beside the destination
};

TEST_F(ScriptFilesTest, DeleteRemovesMatchesBelowTheDestinationOnly) {
  const std::string outsideFull = (scratch_.Path() / "outside.txt").string();
  const DeleteCase cases[] = {
      {"*.txt", {"a.txt", "b.txt", "ro.txt"}, {"c.log", "sub/d.txt", "../outside.txt"}},
      {"sub\\*.txt", {"sub/d.txt"}, {"sub/e.log", "a.txt"}},
      {"sub/e.log", {"sub/e.log"}, {"sub/d.txt"}},
      {"dir1", {"dir1"}, {"a.txt", "sub"}},      // a folder goes with its contents
      {"d*", {"dir1"}, {"a.txt", "sub/d.txt"}},  // found by a wildcard too
      {"sub\\nothing*", {}, {"sub/d.txt", "sub/e.log"}},
      // Nothing above the destination, however it is spelt.
      {"..\\outside.txt", {}, {"../outside.txt"}},
      {"../*", {}, {"../outside.txt", "a.txt"}},
      {"sub\\..\\..\\outside.txt", {}, {"../outside.txt", "sub/d.txt"}},
      {"...\\outside.txt", {}, {"../outside.txt"}},
      {outsideFull.c_str(), {}, {"../outside.txt"}},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.value);
    fs::path dest = scratch_.Path() / "dest";
    Remove(dest);
    for (const char* name : {"a.txt", "b.txt", "ro.txt", "c.log", "sub/d.txt", "sub/e.log",
                             "dir1/f.txt", "dir1/inner/g.txt"}) {
      MakeFile(dest / name);
    }
    // A read-only file goes too: its attributes are cleared first.
    fs::permissions(dest / "ro.txt",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    MakeFile(scratch_.Path() / "outside.txt");
    Enter(dest);

    DeleteMatches(c.value);

    for (const char* name : c.gone) EXPECT_FALSE(fs::exists(dest / name)) << name;
    for (const char* name : c.kept) EXPECT_TRUE(fs::exists(dest / name)) << name;
    // Removed, not moved aside as a file in use would be.
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    fs::current_path(scratch_.Path());
  }
}

TEST(ScriptDeleteGuards, ValuesThatStayBelow) {
  const struct {
    const char* value;
    bool below;
  } cases[] = {
      {"*.txt", true},        {"sub\\x.txt", true}, {"a/b/c", true},   {".\\x", true},
      {"x..y", true},         {"..x", true},        {"..", false},     {"a\\..\\b", false},
      {"a/../b", false},      {"...", false},       {".. \\x", false}, {"\\x", false},
      {"/etc/passwd", false}, {"C:\\x", false},     {"C:x", false},    {"\\\\srv\\s\\x", false},
      {"file:stream", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeleteValueStaysBelow(c.value), c.below) << c.value;
  }
}

TEST(ScriptDeleteGuards, FolderMatchInARootWithWildcardsStops) {
  const struct {
    const char* current;
    const char* value;
    bool stops;
  } cases[] = {
      {"C:\\", "*", true},
      {"C:\\", "*.old", true},
      {"C:\\", "old", false},  // a named folder may go even in a root
      {"C:\\dir", "*", false},
      {"C:\\dir\\", "temp?", false},
      {"\\\\server\\share", "*", true},
      {"\\\\server\\share\\", "*", true},
      {"\\\\server\\share\\dir", "*", false},
      {"\\", "*", true},  // the POSIX root, in the Windows form the layer answers
      {"\\home\\user\\app", "*", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeleteStopsAtRoot(c.current, c.value), c.stops) << c.current << " " << c.value;
  }
}

#ifndef _WIN32
// Nothing outside the destination is reached through a link: a tree is
// emptied without entering a link inside it, a link that matches is removed
// as a link, and a link among the value's folders stops the command.
TEST_F(ScriptFilesTest, DeleteNeverFollowsALink) {
  fs::path dest = scratch_.Path() / "dest";
  fs::path outside = scratch_.Path() / "outside";
  MakeFile(outside / "keep.txt");
  MakeFile(outside / "keep.log");
  fs::permissions(outside / "keep.log", fs::perms::owner_write, fs::perm_options::remove);
  MakeFile(dest / "tree" / "own.txt");
  fs::create_directory_symlink(outside, dest / "tree" / "inner-link");
  fs::create_directory_symlink(outside, dest / "folder-link");
  fs::create_symlink(outside / "keep.log", dest / "file-link.log");
  fs::create_directory_symlink(outside, dest / "via");
  Enter(dest);

  DeleteMatches("tree");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "tree")));
  DeleteMatches("folder-link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "folder-link")));
  DeleteMatches("*.log");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "file-link.log")));
  DeleteMatches("via\\*.txt");
  EXPECT_TRUE(fs::exists(fs::symlink_status(dest / "via")));

  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "keep.log"));
  // Not even the attributes of what the link led to were touched.
  EXPECT_EQ(fs::status(outside / "keep.log").permissions() & fs::perms::owner_write,
            fs::perms::none);
}

TEST_F(ScriptFilesTest, DeleteTreeRemovesOnlyTheLinkAndEmptiesLockedFolders) {
  fs::path target = scratch_.Path() / "target";
  MakeFile(target / "inside.txt");
  fs::create_directory_symlink(target, scratch_.Path() / "link");
  EXPECT_TRUE(OsDeleteTree((scratch_.Path() / "link").string().c_str()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_.Path() / "link")));
  EXPECT_TRUE(fs::exists(target / "inside.txt"));

  // Read-only files and a folder without write permission inside.
  fs::path tree = scratch_.Path() / "tree";
  MakeFile(tree / "a" / "b" / "ro.txt");
  chmod((tree / "a" / "b" / "ro.txt").c_str(), 0444);
  chmod((tree / "a" / "b").c_str(), 0555);
  EXPECT_TRUE(OsDeleteTree((tree.string() + "\\").c_str()));
  EXPECT_FALSE(fs::exists(tree));
}
#endif

#ifdef _WIN32
// Takes the restart-time removals of names ending in `tail` out of the
// system's list; returns how many there were.
int TakePendingRemovals(const std::wstring& tail) {
  const wchar_t* kKey = L"System\\CurrentControlSet\\Control\\Session Manager";
  const wchar_t* kValue = L"PendingFileRenameOperations";
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    return 0;
  }
  std::vector<wchar_t> data(1 << 16);
  DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  DWORD type = 0;
  int taken = 0;
  if (RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
          ERROR_SUCCESS &&
      type == REG_MULTI_SZ) {
    // Pairs of strings: the name, then the new name (empty: remove).
    std::vector<std::wstring> kept;
    std::vector<std::wstring> strings;
    for (size_t i = 0; i < bytes / sizeof(wchar_t) && data[i] != 0;) {
      std::wstring one(&data[i]);
      i += one.size() + 1;
      std::wstring target(i < bytes / sizeof(wchar_t) ? &data[i] : L"");
      i += target.size() + 1;
      bool ours = one.size() >= tail.size() &&
                  one.compare(one.size() - tail.size(), tail.size(), tail) == 0;
      if (ours) {
        ++taken;
      } else {
        kept.push_back(one);
        kept.push_back(target);
      }
    }
    std::wstring joined;
    for (const std::wstring& one : kept) joined += one + L'\0';
    joined += L'\0';
    if (kept.empty()) {
      RegDeleteValueW(key, kValue);
    } else {
      RegSetValueExW(key, kValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(joined.data()),
                     static_cast<DWORD>(joined.size() * sizeof(wchar_t)));
    }
  }
  RegCloseKey(key);
  return taken;
}

// A file the system will not delete - a program image that is mapped - is
// moved aside to the first free "<name>.<n>.tmp" instead (and scheduled for
// removal at the next restart).
TEST_F(ScriptFilesTest, DeleteMovesAFileInUseAside) {
  fs::path dest = scratch_.Path() / "dest";
  fs::create_directories(dest);
  char self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  fs::copy_file(self, dest / "busy.exe");
  MakeFile(dest / "busy.exe.0.tmp");
  HMODULE image =
      LoadLibraryExA((dest / "busy.exe").string().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(image, nullptr);
  if (DeleteFileA((dest / "busy.exe").string().c_str())) {
    FreeLibrary(image);
    GTEST_SKIP() << "this system deletes a mapped image";
  }
  Enter(dest);

  DeleteMatches("busy.*");

  EXPECT_FALSE(fs::exists(dest / "busy.exe"));
  EXPECT_TRUE(fs::exists(dest / "busy.exe.1.tmp"));
  EXPECT_EQ(TakePendingRemovals((dest / "busy.exe.1.tmp").wstring()), 1);
  FreeLibrary(image);
}
#endif

// ---- the temporary folder ----------------------------------------------------------

TEST_F(ScriptFilesTest, TempFolderNameSkipsNamesInUse) {
  fs::path temp = scratch_.Path() / "tmp";
  fs::create_directories(temp / "ZevSFX0");
  MakeFile(temp / "ZevSFX1");  // a file blocks the name as well
  ScopedVariable tmp("TMP", temp.string().c_str());
  ScopedVariable tmpdir("TMPDIR", temp.string().c_str());
  ScopedVariable tempVariable("TEMP", temp.string().c_str());

  char name[kNameSize];
  ASSERT_TRUE(TempFolderName(name, kNameSize));
  EXPECT_EQ(fs::path(name), temp / "ZevSFX2");
  EXPECT_FALSE(fs::exists(temp / "ZevSFX2"));  // named, not made
  char small[8];
  EXPECT_FALSE(TempFolderName(small, sizeof small));
}

// The end of a TempMode run removes the folder the run made and nothing
// else: not the current folder whatever its name, not a folder or a link
// put in the place of the one it made.
TEST_F(ScriptFilesTest, RemoveTempFolderRemovesOnlyTheFolderThisRunMade) {
  enum class Made {
    kNone,             // the run ended before Install (declined, end of input)
    kMade,             // made by Install and entered
    kMadeNotEntered,   // made, but the run is elsewhere
    kReplacedByOther,  // made, moved aside, and another folder made under its name
    kReplacedByLink,   // made, moved aside, and a link to a user's folder put there
  };
  const struct {
    const char* name;
    const char* current;  // where the run is at its end ("" the folder it made)
    Made made;
    bool removed;
  } cases[] = {
      {"nothing made, run from zevsfx-notes", "zevsfx-notes", Made::kNone, false},
      {"nothing made, run from ZevSFX0", "ZevSFX0", Made::kNone, false},
      {"nothing made, declined, run from ZEVSFX7", "ZEVSFX7", Made::kNone, false},
      {"made and entered", "", Made::kMade, true},
      {"made, run from zevsfx-notes", "zevsfx-notes", Made::kMadeNotEntered, true},
#ifndef _WIN32
      // The name alone is the folder on Windows (the user's own temporary folder).
      {"another folder under its name", "", Made::kReplacedByOther, false},
#endif
      {"a link under its name", "zevsfx-notes", Made::kReplacedByLink, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memset(&gSettings, 0, sizeof gSettings);
    const fs::path temp = scratch_.Path() / "tmp";
    const fs::path made = temp / "ZevSFX1";
    const fs::path user = scratch_.Path() / c.current;
    MakeFile(user / "notes.txt", "mine");
    fs::create_directories(temp);
    if (c.made != Made::kNone) {
      ASSERT_TRUE(MakeTempFolder(made.string().c_str()));
      MakeFile(made / "setup.exe");
      MakeFile(made / "data" / "file.bin");
    }
    if (c.made == Made::kReplacedByOther || c.made == Made::kReplacedByLink) {
      // Moved, not removed: a removed folder's inode may be given to the next.
      fs::rename(made, temp / "aside");
      if (c.made == Made::kReplacedByOther) {
        MakeFile(made / "theirs.txt", "theirs");
      } else if (!MakeHostLink(user, made)) {
        continue;  // no links on this host
      }
    }
    if (c.made == Made::kNone) gSettings.tempDeclined = std::string(c.current) == "ZEVSFX7";
    Enter(c.current[0] == 0 ? made : user);

    RemoveTempFolder();

    EXPECT_EQ(fs::exists(fs::symlink_status(made)), c.made != Made::kNone && !c.removed);
    EXPECT_EQ(ReadText(user / "notes.txt"), "mine");
    if (c.made == Made::kReplacedByOther) {
      EXPECT_EQ(ReadText(made / "theirs.txt"), "theirs");
    }
    // Out of the folder before it goes: into the folder it was made in.
    EXPECT_TRUE(fs::equivalent(fs::current_path(), c.made == Made::kNone ? user : temp));
    EXPECT_EQ(gSettings.tempFolder[0], 0);  // at most once
    fs::current_path(scratch_.Path());
    Remove(temp);
    Remove(user);
  }
}

// The folder is the user's alone, whatever the umask: nothing extracted into
// it, whatever its own mode, can be reached by another user. A name that is
// taken (a folder, a file, a link) is never made or recorded.
TEST_F(ScriptFilesTest, MakeTempFolderMakesANewPrivateFolderOnly) {
#ifndef _WIN32
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    memset(&gSettings, 0, sizeof gSettings);
    const fs::path folder = scratch_.Path() / "ZevSFX0";
    mode_t old = umask(mask);
    bool made = MakeTempFolder(folder.string().c_str());
    umask(old);
    ASSERT_TRUE(made);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(gSettings.tempFolderIdentity.device, static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(gSettings.tempFolderIdentity.inode, static_cast<uint64_t>(st.st_ino));
    fs::remove_all(folder);
  }
#endif
  // A relative name is recorded as the full path it had when it was made.
  memset(&gSettings, 0, sizeof gSettings);
  Enter(scratch_.Path());
  ASSERT_TRUE(MakeTempFolder("ZevSFX5"));
  EXPECT_TRUE(ToPath(gSettings.tempFolder).is_absolute()) << gSettings.tempFolder;
  EXPECT_TRUE(fs::equivalent(ToPath(gSettings.tempFolder), scratch_.Path() / "ZevSFX5"));

  const fs::path target = scratch_.Path() / "elsewhere";
  fs::create_directories(target);
  fs::create_directories(scratch_.Path() / "taken");
  MakeFile(scratch_.Path() / "file");
  std::vector<std::string> names = {"taken", "file", "missing/inner"};
  if (MakeHostLink(target, scratch_.Path() / "link")) names.push_back("link");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    memset(&gSettings, 0, sizeof gSettings);
    EXPECT_FALSE(MakeTempFolder((scratch_.Path() / name).string().c_str()));
    EXPECT_EQ(gSettings.tempFolder[0], 0);
  }
  EXPECT_TRUE(fs::is_empty(target));
  // The link goes first, alone: the scratch folder's removal under Wine
  // does not return from a tree that still holds a link to a folder.
  std::error_code ec;
  fs::remove(scratch_.Path() / "link", ec);
}

TEST_F(ScriptFilesTest, CurrentDirectoryRoundTripAndSmallBuffer) {
  Enter(scratch_.Path());
  char buffer[kNameSize];
  uint32_t length = OsGetCurrentDirectory(buffer, kNameSize);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(length, strlen(buffer));
  std::string current = buffer;
#ifndef _WIN32
  for (char& c : current) {
    if (c == '\\') c = '/';  // the layer answers in the Windows form
  }
  EXPECT_EQ(current.find('/'), 0u);
#endif
  EXPECT_EQ(fs::canonical(fs::path(current)).generic_string(),
            fs::canonical(scratch_.Path()).generic_string());
  char small[2];
  EXPECT_EQ(OsGetCurrentDirectory(small, sizeof small), length + 1);
  EXPECT_FALSE(OsSetCurrentDirectory((scratch_.Path() / "missing").string().c_str()));
}

// ---- SavePath ----------------------------------------------------------------------------

// Each path has a name of its own: the paths of each row once shared one.
TEST(ScriptSavePath, ValueNamesAreOnePerPath) {
  const struct {
    const char* path;
    const char* name;
    const char* earlier;  // the name earlier versions gave it
  } cases[] = {
      {"/opt/a:b", "%2Fopt%2Fa%3Ab", "%opt%a%b"},
      {"/opt/a/b", "%2Fopt%2Fa%2Fb", "%opt%a%b"},
      {"/opt/a\\b", "%2Fopt%2Fa%5Cb", "%opt%a%b"},
      {"/opt/a%b", "%2Fopt%2Fa%25b", "%opt%a%b"},
      {"C:\\Program Files/App", "C%3A%5CProgram Files%2FApp", "C%%Program Files%App"},
      {"C:\\50%3A", "C%3A%5C50%253A", "C%%50%3A"},
      {"C:\\50::", "C%3A%5C50%3A%3A", "C%%50%%"},
      {"plain name", "plain name", "plain name"},
      {"", "", ""},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char name[kSavedPathNameSize];
    ASSERT_TRUE(SavedPathValueName(c.path, name, sizeof name));
    EXPECT_STREQ(name, c.name);
    char earlier[kNameSize];
    EarlierSavedPathValueName(c.path, earlier, sizeof earlier);
    EXPECT_STREQ(earlier, c.earlier);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

  // Never cut: a name that does not fit is no name (a cut one could be
  // another path's), while the longest path fits the buffer made for it.
  char small[8];
  EXPECT_FALSE(SavedPathValueName("C:\\a", small, sizeof small));
  EXPECT_TRUE(SavedPathValueName("C:\\", small, sizeof small));  // exactly full
  EXPECT_STREQ(small, "C%3A%5C");
  const std::string longest(kNameSize - 1, '/');
  char name[kSavedPathNameSize];
  ASSERT_TRUE(SavedPathValueName(longest.c_str(), name, sizeof name));
  EXPECT_EQ(strlen(name), 3u * (kNameSize - 1));
}

// The stored values live in the user's configuration (the registry under
// Wine); the names used here are unique to the run and removed afterwards.
class SavePathTest : public ScriptFilesTest {
 protected:
  void SetUp() override {
    ScriptFilesTest::SetUp();
#ifndef _WIN32
    config_ = scratch_.Path() / "config" / "deeper";
    xdg_ = std::make_unique<ScopedVariable>("XDG_CONFIG_HOME", config_.string().c_str());
#endif
    stamp_ = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  void TearDown() override {
#ifdef _WIN32
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kestrin SFX", 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
      for (const std::string& name : written_) RegDeleteValueA(key, name.c_str());
      RegCloseKey(key);
    }
#endif
    xdg_.reset();
    ScriptFilesTest::TearDown();
  }
  std::string Default(const char* tail) {
    std::string path = std::string("C:\\Kestrin test ") + stamp_ + "\\" + tail;
    char name[kSavedPathNameSize];
    EXPECT_TRUE(SavedPathValueName(path.c_str(), name, sizeof name));
    written_.push_back(name);
    EarlierSavedPathValueName(path.c_str(), name, sizeof name);
    written_.push_back(name);
    return path;
  }
  void Write(const std::string& defaultPath, const char* destination) {
    CopyText(gSettings.defaultPath, defaultPath.c_str(), kNameSize);
    WriteSavedPath(destination);
  }
  std::string Read(const std::string& path) {
    char buffer[kNameSize];
    CopyText(buffer, path.c_str(), kNameSize);
    ReadSavedPath(buffer);
    return buffer;
  }

  fs::path config_;
  std::unique_ptr<ScopedVariable> xdg_;
  std::string stamp_;
  std::vector<std::string> written_;
};

TEST_F(SavePathTest, WrittenThenReadBackOthersKept) {
  gSettings.savePath = true;
  const std::string first = Default("App");
  const std::string second = Default("Other");
  const std::string never = Default("Never");

  Write(first, "D:\\Chosen");
  Write(second, "E:\\Second");
  EXPECT_EQ(Read(first), "D:\\Chosen");
  EXPECT_EQ(Read(second), "E:\\Second");
  Write(first, "F:\\Again");  // a later choice replaces the earlier one
  EXPECT_EQ(Read(first), "F:\\Again");
  EXPECT_EQ(Read(second), "E:\\Second");
  EXPECT_EQ(Read(never), never);  // nothing stored: unchanged

  // Without SavePath nothing is read or written.
  gSettings.savePath = false;
  EXPECT_EQ(Read(first), first);
  Write(second, "G:\\Ignored");
  gSettings.savePath = true;
  EXPECT_EQ(Read(second), "E:\\Second");
  // An empty default stores nothing.
  gSettings.defaultPath[0] = 0;
  WriteSavedPath("H:\\Nowhere");
  EXPECT_EQ(Read(""), "");

  // Any bytes of a name and a value survive the store.
  std::string odd = Default("a=b%41#\t\xE9\x81");
  Write(odd, "v=%0A\n\r\xFF end ");
  EXPECT_EQ(Read(odd), "v=%0A\n\r\xFF end ");
  EXPECT_EQ(Read(second), "E:\\Second");

#ifndef _WIN32
  fs::path file = config_ / "kestrin-sfx" / "saved-paths";
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::status(config_ / "kestrin-sfx").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Nothing left behind by the rewrites.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(config_ / "kestrin-sfx")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
#endif
}

// Paths that once shared a stored destination keep their own; one stored
// by an earlier version under the older name is still found, until a
// choice stored under the new name replaces it.
TEST_F(SavePathTest, EachPathKeepsItsOwnAndEarlierNamesAreRead) {
  gSettings.savePath = true;
  const std::string colon = Default("a:b");
  const std::string slash = Default("a/b");
  const std::string backslash = Default("a\\b");
  const std::string percent = Default("a%b");
  const std::string earlier = Default("earlier");
  const std::pair<const std::string*, const char*> chosen[] = {{&colon, "D:\\Colon"},
                                                               {&slash, "D:\\Slash"},
                                                               {&backslash, "D:\\Backslash"},
                                                               {&percent, "D:\\Percent"}};
  for (const auto& [path, destination] : chosen) Write(*path, destination);
  for (const auto& [path, destination] : chosen) {
    SCOPED_TRACE(*path);
    EXPECT_EQ(Read(*path), destination);
  }

  char name[kSavedPathNameSize];
  EarlierSavedPathValueName(earlier.c_str(), name, sizeof name);
  ASSERT_TRUE(OsWriteSavedValue(name, "E:\\Before"));
  EXPECT_EQ(Read(earlier), "E:\\Before");
  Write(earlier, "E:\\Now");
  EXPECT_EQ(Read(earlier), "E:\\Now");
  // The new names win over the older one all these paths share.
  ASSERT_TRUE(OsWriteSavedValue(name, "E:\\Before"));
  EarlierSavedPathValueName(colon.c_str(), name, sizeof name);
  ASSERT_TRUE(OsWriteSavedValue(name, "E:\\Shared"));
  for (const auto& [path, destination] : chosen) {
    SCOPED_TRACE(*path);
    EXPECT_EQ(Read(*path), destination);
  }
  EXPECT_EQ(Read(earlier), "E:\\Now");
}

#ifndef _WIN32
TEST_F(SavePathTest, ConfigurationFolderFallsBackToHome) {
  ScopedVariable noXdg("XDG_CONFIG_HOME", nullptr);
  ScopedVariable home("HOME", scratch_.Path().string().c_str());
  gSettings.savePath = true;
  const std::string path = Default("Home");
  Write(path, "/opt/chosen");
  EXPECT_TRUE(fs::is_regular_file(scratch_.Path() / ".config" / "kestrin-sfx" / "saved-paths"));
  EXPECT_EQ(Read(path), "/opt/chosen");

  // A relative XDG_CONFIG_HOME is not a configuration folder.
  ScopedVariable relative("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(Read(path), "/opt/chosen");
}
#endif

// ---- Path --------------------------------------------------------------------------------

TEST_F(ScriptFilesTest, ProgramFilesFolder) {
  char buffer[kNameSize];
#ifdef _WIN32
  ASSERT_TRUE(ProgramFilesFolder(buffer, kNameSize));
  DWORD attributes = GetFileAttributesA(buffer);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << buffer;
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
#else
  {
    ScopedVariable home("HOME", "/home/someone/");
    ASSERT_TRUE(ProgramFilesFolder(buffer, kNameSize));
    EXPECT_STREQ(buffer, "/home/someone/.local/opt");
    char small[4];
    EXPECT_FALSE(ProgramFilesFolder(small, sizeof small));
  }
  ScopedVariable noHome("HOME", nullptr);
  EXPECT_FALSE(ProgramFilesFolder(buffer, kNameSize));
#endif
}

}  // namespace
