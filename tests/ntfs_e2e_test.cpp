// End to end on Windows (under Wine): a tree with alternate data streams and
// a security descriptor of its own, packed by `zev.exe a --ntfs` into a
// self-extractor with the console module, run silently in an empty folder,
// and compared item by item with the tree: contents, every stream's bytes,
// owner, group and DACL, the read-only attribute, and the modification time
// of a read-only file whose stream was written after it.
//
// Descriptors are compared by their parts in string form, not as bytes: a
// system may order or pad the self-relative form differently from how it was
// set. The folder listings are compared too, so that nothing appears in the
// destination that the source does not have (a host that keeps streams as
// "file:stream" files lists them in both).
#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/host_times.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/whole_file.h"

namespace fs = std::filesystem;

namespace {

constexpr SECURITY_INFORMATION kStoredSecurity =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

fs::path Program(const char* built) { return fs::absolute(fs::path(built)).make_preferred(); }

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// ---- Win32 helpers -----------------------------------------------------------

// A file or a stream ("path:name") written whole; false when it cannot be.
bool WriteWhole(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(h);
  return ok;
}

// Owner, group and DACL as text; the call's error number when they cannot be
// read.
std::string SecurityText(const fs::path& path) {
  DWORD need = 0;
  GetFileSecurityW(path.c_str(), kStoredSecurity, nullptr, 0, &need);
  std::vector<uint8_t> descriptor(need);
  if (need == 0 ||
      !GetFileSecurityW(path.c_str(), kStoredSecurity, descriptor.data(), need, &need)) {
    return "error " + std::to_string(GetLastError());
  }
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                            kStoredSecurity, &text, nullptr)) {
    return "error " + std::to_string(GetLastError());
  }
  const std::string result = Narrow(text);
  LocalFree(text);
  return result;
}

// The owner's SID of `path` as text ("S-1-5-...").
std::string OwnerSid(const fs::path& path) {
  DWORD need = 0;
  GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &need);
  std::vector<uint8_t> descriptor(need);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  LPWSTR text = nullptr;
  if (need == 0 ||
      !GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor.data(), need, &need) ||
      !GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) || owner == nullptr ||
      !ConvertSidToStringSidW(owner, &text)) {
    return "";
  }
  const std::string result = Narrow(text);
  LocalFree(text);
  return result;
}

bool SetDacl(const fs::path& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring wide(sddl.begin(), sddl.end());
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  const bool ok = SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return ok;
}

using hosttimes::ModifiedTicks;
using hosttimes::SetModifiedTicks;

DWORD Attributes(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

// Every name below `root` as the folder search gives it, relative, with '/'.
std::vector<std::string> Listing(const fs::path& root, const std::string& prefix = "") {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE h = FindFirstFileW((root / L"*").c_str(), &entry);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(prefix + Narrow(name));
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      for (const std::string& inner : Listing(root / name, prefix + Narrow(name) + "/")) {
        names.push_back(inner);
      }
    }
  } while (FindNextFileW(h, &entry));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// Empties `root` with the system's own calls: the library's folder walk joins
// a name such as "a:s" (a stream kept as a file) as a path on drive "a:",
// and its removal never gets past such an entry.
void RemoveContents(const fs::path& root) {
  const std::wstring base = root.native() + L"\\";
  WIN32_FIND_DATAW entry;
  HANDLE h = FindFirstFileW((base + L"*").c_str(), &entry);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = base + name;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveContents(fs::path(path));
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(h, &entry));
  FindClose(h);
}

std::string RandomText(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// ---- the tree ---------------------------------------------------------------

struct Item {
  const char* name;  // relative to the tree, '\' between folders
  bool folder;
  std::string contents;
  std::map<std::wstring, std::string> streams;  // ":name" -> bytes
};

const std::string kZone = "[ZoneTransfer]\r\nZoneId=3\r\n";

std::vector<Item> TreeItems() {
  return {
      {"a", false, "one letter", {{L":s", "stream of a"}}},
      {"dir", true, "", {{L":ds", "a folder's stream"}}},
      {"dir\\inner.txt", false, "inside", {}},
      {"doc.txt",
       false,
       "document",
       {{L":Zone.Identifier", kZone}, {L":data", RandomText(100 * 1024, 5)}}},
      {"locked.txt", false, "owner only", {}},
      {"ro.txt", false, "read only", {{L":note", "written after the file"}}},
  };
}

constexpr int64_t kReadOnlyTicks = 15555264000000000LL + 1234567;  // a time in 2019

class NtfsEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new TempFolder;
    const fs::path tree = shared_->Path() / "tree";
    fs::create_directories(tree);
    for (const Item& item : TreeItems()) {
      const fs::path path = tree / item.name;
      if (item.folder) {
        fs::create_directories(path);
      } else {
        ASSERT_TRUE(WriteWhole(path.wstring(), item.contents)) << item.name;
      }
      for (const auto& [name, bytes] : item.streams) {
        ASSERT_TRUE(WriteWhole(path.wstring() + name, bytes)) << item.name << Narrow(name);
      }
    }
    // Owner full control and nobody else: unlike what a new file gets.
    const fs::path locked = tree / "locked.txt";
    defaultSecurity_ = new std::string(SecurityText(locked));
    ASSERT_TRUE(SetDacl(locked, "D:P(A;;FA;;;" + OwnerSid(locked) + ")"));
    ASSERT_NE(SecurityText(locked), *defaultSecurity_) << "the DACL did not change";
    const fs::path readOnly = tree / "ro.txt";
    ASSERT_TRUE(SetModifiedTicks(readOnly, kReadOnlyTicks));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  static void TearDownTestSuite() {
    RemoveContents(shared_->Path());
    delete shared_;
    shared_ = nullptr;
    delete defaultSecurity_;
    defaultSecurity_ = nullptr;
  }

  void TearDown() override { RemoveContents(scratch_.Path()); }

  static fs::path Tree() { return shared_->Path() / "tree"; }

  // `zev a --ntfs -e` of the tree into the self-extractor `name`.
  static RunResult Pack(const fs::path& sfx, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"a", "--ntfs", "-e"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(),
                {"--sfx", Program(KESTRIN_SFX_MODULE).string(), sfx.string(), Tree().string()});
    return RunProgram(Program(ZEV_EXECUTABLE), args, shared_->Path(), "",
                      sfx.parent_path() / "io-pack");
  }

  static TempFolder* shared_;
  static std::string* defaultSecurity_;
  TempFolder scratch_;
};

TempFolder* NtfsEndToEndTest::shared_ = nullptr;
std::string* NtfsEndToEndTest::defaultSecurity_ = nullptr;

TEST_F(NtfsEndToEndTest, StreamsAndSecurityComeBackWithTheFiles) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string input;  // standard input of the self-extractor
  };
  const std::vector<Case> cases = {
      {"plain", {}, ""},
      {"password", {"-p", "secret"}, "secret\n"},
  };
  const std::vector<Item> items = TreeItems();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = scratch_.Path() / c.label;
    const fs::path dest = folder / "dest";
    fs::create_directories(dest);
    const fs::path sfx = folder / "setup.exe";
    const RunResult packed = Pack(sfx, c.options);
    ASSERT_EQ(packed.code, 0) << packed;
    // Every item's descriptor; the streams of a, dir, doc.txt (two) and ro.txt.
    EXPECT_NE(packed.out.find("6 security descriptors, 5 streams"), std::string::npos) << packed;
    EXPECT_NE(packed.out.find("5 files, 1 folder,"), std::string::npos)
        << "no stream packed as a file of its own: " << packed;

    const RunResult run = RunProgram(sfx, {"-s"}, dest, c.input, folder / "io-run");
    EXPECT_EQ(run.code, 0) << run;

    EXPECT_EQ(Listing(dest), Listing(Tree())) << "nothing more, nothing less";
    for (const Item& item : items) {
      SCOPED_TRACE(item.name);
      const fs::path source = Tree() / item.name;
      const fs::path out = dest / item.name;
      if (!item.folder) {
        EXPECT_EQ(ReadWholeW(out.wstring()), item.contents);
      }
      for (const auto& [name, bytes] : item.streams) {
        SCOPED_TRACE(Narrow(name));
        EXPECT_EQ(ReadWholeW(source.wstring() + name), bytes) << "the source has it";
        EXPECT_EQ(ReadWholeW(out.wstring() + name), bytes);
      }
      EXPECT_EQ(SecurityText(out), SecurityText(source));
      EXPECT_EQ(Attributes(out) & FILE_ATTRIBUTE_READONLY,
                Attributes(source) & FILE_ATTRIBUTE_READONLY);
    }
    EXPECT_NE(SecurityText(dest / "locked.txt"), *defaultSecurity_);
    // The stream was written into the read-only file after it was finished:
    // it is read-only again, with the time it was packed with.
    EXPECT_NE(Attributes(dest / "ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(ModifiedTicks(dest / "ro.txt"), kReadOnlyTicks);
  }
}

TEST_F(NtfsEndToEndTest, ListingShowsTheStreamsUnderTheirEntry) {
  const fs::path sfx = scratch_.Path() / "setup.exe";
  ASSERT_EQ(Pack(sfx, {"-m0"}).code, 0);
  const RunResult list = RunProgram(Program(ZEV_EXECUTABLE), {"l", sfx.string()}, scratch_.Path(),
                                    "", scratch_.Path() / "io-list");
  EXPECT_EQ(list.code, 0) << list;
  std::string out = list.out;  // the console writes "\r\n"
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  const size_t doc = out.find("doc.txt\n");
  const size_t zone = out.find("  :Zone.Identifier  " + std::to_string(kZone.size()) + " bytes\n");
  const size_t data = out.find("  :data  102400 bytes\n");
  const size_t next = out.find("locked.txt\n");
  ASSERT_NE(doc, std::string::npos) << list;
  EXPECT_TRUE(doc < zone && zone < data && data < next) << list;
}

}  // namespace
