// The script's work on files and folders: Delete and its limits, the
// temporary folder's name and removal, the destinations SavePath keeps, and
// the folder primitives under them (platform/folders.h). Natively these run
// on the POSIX layer; in the Windows build under Wine, on Wine's own file
// system, registry and shell.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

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

TEST_F(ScriptFilesTest, RemoveTempFolderRemovesOnlyAnAcceptedZevSfxFolder) {
  const struct {
    const char* name;
    bool declined;
    bool removed;
  } cases[] = {
      {"ZevSFX3", false, true}, {"zevsfx12", false, true}, {"ZevSFX3", true, false},
      {"Other", false, false},  {"ZevSF", false, false},   {"MyZevSFX", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = scratch_.Path() / c.name;
    MakeFile(folder / "setup.exe");
    MakeFile(folder / "data" / "file.bin");
    Enter(folder);
    gSettings.tempDeclined = c.declined;

    RemoveTempFolder();

    EXPECT_EQ(fs::exists(folder), !c.removed);
    if (c.removed) {
      EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(scratch_.Path()));
    }
    fs::current_path(scratch_.Path());
    Remove(folder);
  }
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

TEST(ScriptSavePath, ValueNameReplacesSeparatorsAndColons) {
  char name[kNameSize];
  SavedPathValueName("C:\\Program Files/App", name, sizeof name);
  EXPECT_STREQ(name, "C%%Program Files%App");
  char small[4];
  SavedPathValueName("C:\\abc", small, sizeof small);
  EXPECT_STREQ(small, "C%%");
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
    char name[kNameSize];
    SavedPathValueName(path.c_str(), name, sizeof name);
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
