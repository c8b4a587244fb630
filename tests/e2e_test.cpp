// End to end: a tree on disk, packed by the zev command line into a
// self-extractor, run as its own process (the console module, silent, with
// its answers on standard input) in an empty folder, and the result compared
// file by file with the tree: contents, modification times to the 100 ns the
// extended times keep, and the read-only attribute.
//
// Everything here crosses process boundaries the way a user's run does: the
// module finds the archive in its own file and the next volumes beside it,
// asks its questions on the console and ends with an exit code. The Windows
// build runs the same cases with zev.exe and kestrin-sfx-con.exe, started
// from this test process, which itself runs under Wine.
//
// The source tree and the self-extractors made from it are built once per
// suite; a case that damages a self-extractor works on its own copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "frontend/module_options.h"
#include "platform/endian.h"
#include "support/host_link.h"
#include "support/host_times.h"
#include "support/packed_entries.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/whole_file.h"
#include "tools/zev/filters/filter_plan.h"
#include "tools/zev/mixed/stream_encoder.h"
#include "tools/zev/ppm/ppm_encoder.h"
#include "tools/zev/zev_host.h"
#include "tools/zev/zev_module_options.h"
#include "tools/zev/zev_writer.h"

namespace fs = std::filesystem;

namespace {

// A path from UTF-8 text, whatever the host's narrow encoding.
fs::path U8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string ToU8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// ============================================================================
// File times and attributes as the host keeps them
// ============================================================================

using hosttimes::ModifiedTicks;

void SetModifiedTicks(const fs::path& path, int64_t ticks) {
  ASSERT_TRUE(hosttimes::SetModifiedTicks(path, ticks)) << path;
  ASSERT_EQ(ModifiedTicks(path), ticks) << path;
}

constexpr fs::perms kWriteBits =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

bool IsReadOnly(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Removes a tree with read-only files in it, which Windows refuses to delete.
void RemoveTree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  fs::remove_all(root);
}

// ============================================================================
// The source tree
// ============================================================================

struct SourceItem {
  const char* name;  // UTF-8, '/' between folders; a folder ends with '/'
  size_t size;       // bytes of pseudo-random content (a file)
  bool readOnly;
  // Words rather than noise, so that the packer's default level really
  // compresses it and every case takes a compressed entry through the
  // decoder; noise is stored.
  bool text = false;
};

// In the order the packer stores them: depth first, names sorted. Cases that
// cut the archive short rely on it: large.bin has files before and after it.
const SourceItem kSourceItems[] = {
    {"docs/", 0, false},
    {"docs/guide/", 0, false},
    {"docs/guide/deep/", 0, false},
    {"docs/guide/deep/notes.txt", 300, false},
    {"docs/manual.txt", 200000, false, true},
    {"docs/readme.txt", 5000, false},
    {"empty/", 0, false},
    {"empty.dat", 0, false},
    {"large.bin", 1048576 + 1234, false},
    {"readonly.txt", 77, true},
    {"r\xC3\xA9sum\xC3\xA9.txt", 123, false},
    {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 456, false},
};
const char* const kLarge = "large.bin";
// Every file and folder sits below this folder in the archive.
const char* const kRoot = "tree";

bool IsFolder(const SourceItem& item) { return std::string(item.name).back() == '/'; }

std::string ContentsOf(const SourceItem& item, uint32_t seed) {
  std::mt19937 random(seed);
  if (item.text) {
    static const char* const kWords[] = {"archive ", "folder ", "setup ",     "the ",    "of ",
                                         "extract ", "volume ", "password\n", "module ", "a "};
    std::string text;
    while (text.size() < item.size) text += kWords[random() % 10];
    text.resize(item.size);
    return text;
  }
  std::string data(item.size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// Distinct odd seconds with a part below the second: neither survives a
// plain DOS time, so both show whether the extended times were applied.
int64_t TicksOf(size_t index) {
  const int64_t seconds = 1560592801 + 3602 * static_cast<int64_t>(index);  // 2019-06-15 on
  return seconds * 10000000 + (1234567 * static_cast<int64_t>(index + 1)) % 10000000;
}

void BuildSourceTree(const fs::path& root) {
  fs::create_directories(root);
  size_t index = 0;
  for (const SourceItem& item : kSourceItems) {
    const fs::path path = root / U8(item.name);
    if (IsFolder(item)) {
      fs::create_directories(path);
    } else {
      WriteBytes(path, ContentsOf(item, static_cast<uint32_t>(index + 1)));
    }
    ++index;
  }
  // Times last: writing a file changes its folder's time. Only folders that
  // stay empty keep theirs through an extraction, so only those are compared.
  index = 0;
  for (const SourceItem& item : kSourceItems) {
    const fs::path path = root / U8(item.name);
    SetModifiedTicks(path, TicksOf(index));
    if (item.readOnly) fs::permissions(path, kWriteBits, fs::perm_options::remove);
    ++index;
  }
}

// ============================================================================
// Looking at a tree
// ============================================================================

struct Node {
  bool folder = false;
  bool emptyFolder = false;
  std::string data;
  int64_t modified = 0;
  bool readOnly = false;

  bool operator==(const Node& other) const {
    if (folder != other.folder || emptyFolder != other.emptyFolder) return false;
    if (folder) return !emptyFolder || modified == other.modified;
    return data == other.data && modified == other.modified && readOnly == other.readOnly;
  }
};

void PrintTo(const Node& node, std::ostream* os) {
  if (node.folder) {
    *os << (node.emptyFolder ? "empty folder, time " + std::to_string(node.modified) : "folder");
  } else {
    *os << node.data.size() << " bytes, time " << node.modified
        << (node.readOnly ? ", read-only" : "");
  }
}

using Tree = std::map<std::string, Node>;

// Everything below `root`, by UTF-8 name relative to it.
Tree Snapshot(const fs::path& root, bool filesOnly = false) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    Node node;
    node.folder = it->is_directory();
    if (filesOnly && node.folder) continue;
    node.modified = ModifiedTicks(path);
    node.readOnly = IsReadOnly(path);
    if (node.folder) {
      node.emptyFolder = fs::is_empty(path);
    } else {
      node.data = ReadWholeFile(path);
    }
    tree[ToU8(fs::relative(path, root))] = node;
  }
  return tree;
}

// The files of `tree` whose names pass `keep`.
template <typename Keep>
Tree FilesOf(const Tree& tree, Keep keep) {
  Tree out;
  for (const auto& [name, node] : tree) {
    if (!node.folder && keep(name)) out[name] = node;
  }
  return out;
}

size_t IndexOf(const std::string& name) {
  size_t index = 0;
  for (const SourceItem& item : kSourceItems) {
    if (name == item.name) return index;
    ++index;
  }
  ADD_FAILURE() << "not in the source tree: " << name;
  return 0;
}

// ============================================================================
// Running programs
// ============================================================================

// The built programs by absolute names: under Wine a host path becomes one on
// the drive of the working folder.
fs::path Program(const char* built) { return fs::absolute(fs::path(built)).make_preferred(); }

// ============================================================================
// The fixture
// ============================================================================

// The self-extractor's file name: the same on both builds, so that volume
// names are too.
const char* const kSfx = "setup.exe";
const char* const kSfxNew = "setup.part1.exe";  // first volume of a set in new numbering

using lztest::FolderEntry;
using lztest::PackedFile;
using lztest::StoredFile;
using lztest::WrittenEntry;

// The files of `entries` as the destination should hold them.
Tree FilesOfEntries(const std::vector<WrittenEntry>& entries) {
  Tree tree;
  for (const WrittenEntry& e : entries) {
    if (e.folder) continue;
    std::string name = e.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    tree[name].data = e.data;
  }
  return tree;
}

// The files below `root` by name, with their contents only.
Tree ContentsBelow(const fs::path& root) {
  Tree tree;
  for (auto& [name, node] : Snapshot(root, true)) tree[name].data = node.data;
  return tree;
}

class EndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new TempFolder;
    BuildSourceTree(shared_->Path() / kRoot);
    source_ = new Tree(Snapshot(shared_->Path() / kRoot));
    sets_ = new std::map<std::string, fs::path>;
  }
  static void TearDownTestSuite() {
    delete sets_;
    sets_ = nullptr;
    delete source_;
    source_ = nullptr;
    delete shared_;
    shared_ = nullptr;
  }

  // The source tree as it was packed.
  static const Tree& SourceTree() { return *source_; }

  void SetUp() override {
    ASSERT_FALSE(scratch_.Path().empty());
    fs::create_directories(dest_);
  }

  // Runs zev in the suite folder, where the tree is "tree".
  static RunResult Zev(const std::vector<std::string>& args, const fs::path& io) {
    return RunProgram(Program(ZEV_EXECUTABLE), args, shared_->Path(), "", io);
  }

  // The self-extractor `sfxName` made from the tree by `zev a <options>
  // --sfx MODULE` (or by `zev a` and then `zev sfx` when `sfxCommand`), made
  // once per suite; its volumes lie beside it. Empty on failure.
  static fs::path Packed(const std::vector<std::string>& options, const char* sfxName,
                         bool sfxCommand = false) {
    std::string key = sfxName;
    for (const std::string& o : options) key += " " + o;
    if (sfxCommand) key += " (sfx)";
    auto found = sets_->find(key);
    if (found != sets_->end()) return found->second;

    const fs::path folder = shared_->Path() / ("set" + std::to_string(sets_->size()));
    fs::create_directories(folder);
    const fs::path sfx = folder / sfxName;
    const std::string module = Program(KESTRIN_SFX_MODULE).string();
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), options.begin(), options.end());
    if (sfxCommand) {
      args.push_back(ToU8(folder / "payload.zev"));
    } else {
      args.insert(args.end(), {"--sfx", module, ToU8(sfx)});
    }
    args.push_back(kRoot);
    RunResult packed = Zev(args, folder / "io");
    EXPECT_EQ(packed.code, 0) << packed;
    if (sfxCommand && packed.code == 0) {
      packed = Zev({"sfx", module, ToU8(folder / "payload.zev"), ToU8(sfx)}, folder / "io");
      EXPECT_EQ(packed.code, 0) << packed;
    }
    if (packed.code != 0 || !fs::exists(sfx)) return fs::path();
    (*sets_)[key] = sfx;
    return sfx;
  }

  // A copy of a packed set (the self-extractor and the volumes beside it) in
  // this test's own folder, free to be damaged.
  fs::path CopyOf(const fs::path& sfx) {
    if (sfx.empty()) return sfx;
    const fs::path folder = scratch_.Path() / "set";
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(sfx.parent_path())) {
      if (e.is_regular_file()) fs::copy_file(e.path(), folder / e.path().filename());
    }
    return folder / sfx.filename();
  }

  // Runs a self-extractor silently in the destination folder.
  RunResult Extract(const fs::path& sfx, const std::string& input, uint64_t fileSizeLimit = 0) {
    return RunProgram(sfx, {"-s"}, dest_, input, scratch_.Path() / ("io" + std::to_string(runs_++)),
                      fileSizeLimit);
  }

  // The extracted tree below the archive's root folder.
  Tree Extracted(bool filesOnly = false) const { return Snapshot(dest_ / kRoot, filesOnly); }

  // The source's files that come before (or after) large.bin in the archive.
  static Tree FilesBeforeLarge() {
    return FilesOf(SourceTree(), [](const std::string& n) { return IndexOf(n) < IndexOf(kLarge); });
  }
  static Tree FilesAfterLarge() {
    return FilesOf(SourceTree(), [](const std::string& n) { return IndexOf(n) > IndexOf(kLarge); });
  }
  static Tree FilesBut(const std::string& name) {
    return FilesOf(SourceTree(), [&](const std::string& n) { return n != name; });
  }

  // `entries` written as a solid self-extractor: the module and zev x both
  // extract exactly their files.
  void ExpectSolidSetExtracts(const std::vector<WrittenEntry>& entries) {
    zev::WriterOptions options;
    options.solid = true;
    options.sfxModule = Program(KESTRIN_SFX_MODULE);
    const fs::path sfx = scratch_.Path() / "set" / kSfx;
    fs::create_directories(sfx.parent_path());
    lztest::WriteEntries(sfx, entries, options);

    const RunResult module = Extract(sfx, "");
    EXPECT_EQ(module.code, 0) << module;
    EXPECT_EQ(ContentsBelow(dest_), FilesOfEntries(entries));

    const fs::path into = scratch_.Path() / "zev-x";
    const RunResult x = Zev({"x", ToU8(sfx), "-o", ToU8(into)}, scratch_.Path() / "io-x");
    EXPECT_EQ(x.code, 0) << x;
    EXPECT_EQ(ContentsBelow(into), FilesOfEntries(entries));
  }

  static TempFolder* shared_;
  static Tree* source_;
  static std::map<std::string, fs::path>* sets_;

  TempFolder scratch_;
  fs::path dest_ = scratch_.Path() / "dest";
  int runs_ = 0;
};

TempFolder* EndToEndTest::shared_ = nullptr;
Tree* EndToEndTest::source_ = nullptr;
std::map<std::string, fs::path>* EndToEndTest::sets_ = nullptr;

Tree Merge(Tree a, const Tree& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// ============================================================================
// Whole trees
// ============================================================================

struct PackCase {
  const char* label;
  std::vector<std::string> options;
  const char* sfxName;
  bool sfxCommand;
  std::string input;                 // answers on standard input
  std::vector<std::string> volumes;  // the files of the set; empty: one file
};

const char* const kPassword = "pass word";

const std::vector<PackCase> kPackCases = {
    {"plain", {}, kSfx, false, "", {}},
    {"sfx command", {}, kSfx, true, "", {}},
    {"solid", {"-s"}, kSfx, false, "", {}},
    {"ppm", {"-mp"}, kSfx, false, "", {}},
    // A small model for many files: it restarts, and goes on across entries.
    {"ppm solid", {"-mp", "-s", "--ppm-order=16", "--ppm-mem=1"}, kSfx, false, "", {}},
    {"encrypted data", {"-p", kPassword}, kSfx, false, std::string(kPassword) + "\n", {}},
    {"encrypted headers", {"-hp", kPassword}, kSfx, false, std::string(kPassword) + "\n", {}},
    {"volumes, new numbering",
     {"-v", "300k"},
     kSfxNew,
     false,
     "",
     {kSfxNew, "setup.part2.zev", "setup.part3.zev", "setup.part4.zev"}},
    {"volumes, old numbering",
     {"-v", "300k", "--old-volume-names"},
     kSfx,
     false,
     "",
     {kSfx, "setup.z00", "setup.z01", "setup.z02"}},
    {"volumes with encrypted headers",
     {"-hp", kPassword, "-v", "300k"},
     kSfxNew,
     false,
     std::string(kPassword) + "\n",
     {kSfxNew, "setup.part2.zev", "setup.part3.zev", "setup.part4.zev"}},
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.label; }

class PackedTreeTest : public EndToEndTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(PackedTreeTest, ExtractsTheTreeFileByFile) {
  const PackCase& c = GetParam();
  const fs::path sfx = Packed(c.options, c.sfxName, c.sfxCommand);
  ASSERT_FALSE(sfx.empty());
  if (!c.volumes.empty()) {
    // 300 KB volumes: large.bin is cut over all of them.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(sfx.parent_path())) {
      if (e.path().filename() != "io") files.push_back(e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = c.volumes;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
  }

  const RunResult run = Extract(sfx, c.input);

  EXPECT_EQ(run.code, 0) << run;
  EXPECT_EQ(run.out, "") << "silent: no progress lines";
  EXPECT_EQ(CountOf(run.err, "Enter password"), c.input.empty() ? 0u : 1u) << run;
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(dest_)) top.push_back(ToU8(e.path().filename()));
  EXPECT_EQ(top, std::vector<std::string>{kRoot}) << "nothing beside the archive's folder";
  EXPECT_EQ(Extracted(), SourceTree());
}

INSTANTIATE_TEST_SUITE_P(Packings, PackedTreeTest, ::testing::ValuesIn(kPackCases),
                         [](const ::testing::TestParamInfo<PackCase>& info) {
                           std::string name;
                           for (const char* p = info.param.label; *p != 0; ++p) {
                             if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// ============================================================================
// Damaged data
// ============================================================================

TEST_F(EndToEndTest, DamagedStoredDataFailsThatFileOnly) {
  const fs::path sfx = CopyOf(Packed({}, kSfx));
  ASSERT_FALSE(sfx.empty());
  std::string bytes = ReadWholeFile(sfx);
  const std::string large = SourceTree().at(kLarge).data;
  const size_t at = bytes.find(large.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  bytes[at + large.size() / 2] ^= 0x20;
  WriteBytes(sfx, bytes);

  const RunResult run = Extract(sfx, "");

  EXPECT_EQ(run.code, 3) << run;
  EXPECT_NE(run.All().find("CRC failed in tree\\large.bin"), std::string::npos) << run;
  EXPECT_EQ(CountOf(run.All(), "CRC failed"), 1u) << run;
  EXPECT_EQ(Extracted(true), FilesBut(kLarge)) << "the damaged file is gone, the others are whole";
}

// The 100 x 99.99 MB case: a small archive of stored entries whose headers
// claim far more than their data (with a right CRC of what is there). Each
// entry fails like damaged data and no file is left, nor space taken for it.
TEST_F(EndToEndTest, DeclaredSizesBeyondTheDataFailAndLeaveNothing) {
  constexpr int kEntries = 100;
  constexpr uint64_t kClaimed = 99990000;
  std::vector<uint8_t> archive(zev::kSignature.begin(), zev::kSignature.end());
  auto append = [&archive](const std::vector<uint8_t>& bytes) {
    archive.insert(archive.end(), bytes.begin(), bytes.end());
  };
  append(zev::EncodeMainHeader(0));
  for (int i = 0; i < kEntries; ++i) {
    const std::string data(1000, static_cast<char>('a' + i % 26));
    zev::EntryInfo entry;
    const std::string name = "big" + std::to_string(i) + ".bin";
    entry.name.assign(name.begin(), name.end());
    entry.size = data.size();
    zev::BlockFields fields = zev::FieldsForEntry(entry, zev::WriterOptions{});
    fields.packSize = data.size();
    fields.unpSize = kClaimed;
    fields.fileCrc = zev::Crc32(data.data(), data.size());
    append(zev::EncodeFileHeader(fields));
    append(std::vector<uint8_t>(data.begin(), data.end()));
  }
  append(zev::EncodeEndHeader(0));
  const fs::path sfx = scratch_.Path() / kSfx;
  WriteBytes(sfx, ReadWholeFile(Program(KESTRIN_SFX_MODULE)) +
                      std::string(archive.begin(), archive.end()));
  fs::permissions(sfx, fs::perms::owner_exec, fs::perm_options::add);

  const RunResult run = Extract(sfx, "");

  EXPECT_EQ(run.code, 3) << run;
  EXPECT_EQ(CountOf(run.All(), "CRC failed in big"), static_cast<size_t>(kEntries)) << run;
  EXPECT_TRUE(fs::is_empty(dest_)) << "no file, of any size, is left";
}

// ============================================================================
// Existing files
// ============================================================================

// A small tree of its own: the clashing files are the second and the fourth.
const char* const kReplaceFiles[] = {"1-first.txt", "2-clash.txt", "3-middle.txt", "4-clash.txt",
                                     "5-last.txt"};

struct ReplaceCase {
  const char* label;
  std::string input;
  int code;
  bool secondReplaced;  // 2-clash.txt has the archive's contents afterwards
  bool fourthReplaced;  // 4-clash.txt likewise
  const char* renamed;  // where a rename put 2-clash.txt's entry, or null
  bool restExtracted;   // 3-middle.txt and 5-last.txt
  size_t questions;
};

const ReplaceCase kReplaceCases[] = {
    {"yes", "y\ny\n", 0, true, true, nullptr, true, 2},
    {"no", "n\nn\n", 0, false, false, nullptr, true, 2},
    {"yes to all", "a\n", 0, true, true, nullptr, true, 1},
    {"no to all", "l\n", 0, false, false, nullptr, true, 1},
    {"rename", "r\n2-renamed.txt\nn\n", 0, false, false, "2-renamed.txt", true, 2},
    {"cancel", "c\n", 255, false, false, nullptr, false, 1},
    {"end of input", "", 255, false, false, nullptr, false, 1},
};

TEST_F(EndToEndTest, ExistingFilesTakeEachReplaceAnswer) {
  // Packed from a tree of its own beside the main one.
  const fs::path small = shared_->Path() / "small";
  const fs::path sfx = shared_->Path() / "small-setup.exe";
  if (!fs::exists(sfx)) {
    for (const char* name : kReplaceFiles) {
      fs::create_directories(small / kRoot);
      WriteBytes(small / kRoot / name, std::string("new ") + name);
    }
    const RunResult packed =
        RunProgram(Program(ZEV_EXECUTABLE),
                   {"a", "--sfx", Program(KESTRIN_SFX_MODULE).string(), ToU8(sfx), kRoot}, small,
                   "", scratch_.Path() / "pack");
    ASSERT_EQ(packed.code, 0) << packed;
  }

  for (const ReplaceCase& c : kReplaceCases) {
    SCOPED_TRACE(c.label);
    RemoveTree(dest_);
    fs::create_directories(dest_ / kRoot);
    const fs::path second = dest_ / kRoot / "2-clash.txt";
    const fs::path fourth = dest_ / kRoot / "4-clash.txt";
    WriteBytes(second, "old 2");
    WriteBytes(fourth, "old 4");
    // A read-only file is replaced all the same on Yes.
    fs::permissions(fourth, kWriteBits, fs::perm_options::remove);

    const RunResult run = Extract(sfx, c.input);

    EXPECT_EQ(run.code, c.code) << run;
    EXPECT_EQ(CountOf(run.err, "Replace it?"), c.questions) << run;
    std::map<std::string, std::string> expected = {
        {"1-first.txt", "new 1-first.txt"},
        {"2-clash.txt", c.secondReplaced ? "new 2-clash.txt" : "old 2"},
        {"4-clash.txt", c.fourthReplaced ? "new 4-clash.txt" : "old 4"},
    };
    if (c.renamed != nullptr) expected[c.renamed] = "new 2-clash.txt";
    if (c.restExtracted) {
      expected["3-middle.txt"] = "new 3-middle.txt";
      expected["5-last.txt"] = "new 5-last.txt";
    }
    std::map<std::string, std::string> found;
    for (const auto& [name, node] : Extracted(true)) found[name] = node.data;
    EXPECT_EQ(found, expected) << "nothing partial or temporary is left";
    EXPECT_EQ(IsReadOnly(fourth), !c.fourthReplaced);
  }
}

// ============================================================================
// Replacements that fail
// ============================================================================

// How a run is stopped from outside while it waits at a question.
enum class Stop {
  kCtrlC,  // SIGINT (POSIX)
  kKill,   // SIGKILL, or TerminateProcess: nothing in the process runs any more
};

// The exit code a killed run is given: what a shell reports for SIGKILL, and
// the code TerminateProcess is called with.
constexpr int kKilledCode = 137;

// Runs a self-extractor silently in `dir` with `input` on a pipe that stays
// open, waits until its standard error shows `waitFor`, calls `atWait` with
// the child's process id, and then stops it as `stop` says.
RunResult RunAndStopAt(const fs::path& sfx, const fs::path& dir, const std::string& input,
                       const fs::path& io, const std::string& waitFor,
                       const std::function<void(long)>& atWait, Stop stop) {
  RunResult result;
  fs::create_directories(io);
  const fs::path errName = io / "stderr.txt";
  const fs::path outName = io / "stdout.txt";
#ifdef _WIN32
  if (stop != Stop::kKill) {
    ADD_FAILURE() << "only a kill stops a run from outside here";
    return result;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    ADD_FAILURE() << "no pipe";
    return result;
  }
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE out = CreateFileW(outName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileW(errName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = readEnd;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  std::wstring commandLine = L"\"" + sfx.wstring() + L"\" -s";
  const std::wstring workDir = dir.wstring();
  const bool started = CreateProcessW(sfx.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, workDir.c_str(), &startup, &process);
  CloseHandle(readEnd);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) {
    ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
    CloseHandle(writeEnd);
    return result;
  }
  DWORD written = 0;
  if (!input.empty() &&
      !WriteFile(writeEnd, input.data(), static_cast<DWORD>(input.size()), &written, nullptr)) {
    ADD_FAILURE();
  }
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadWholeFile(errName).find(waitFor) == std::string::npos) {
    ended = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    if (ended || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    atWait(static_cast<long>(process.dwProcessId));
    TerminateProcess(process.hProcess, kKilledCode);
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the killed run did not end";
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.code = static_cast<int>(code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(writeEnd);
#else
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    ADD_FAILURE() << "no pipe";
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int outFd = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errFd = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outFd < 0 || errFd < 0 || chdir(dir.c_str()) != 0) _exit(120);
    dup2(pipeFds[0], 0);
    close(pipeFds[1]);
    dup2(outFd, 1);
    dup2(errFd, 2);
    const std::string path = sfx.string();
    char silent[] = "-s";
    char* argv[] = {const_cast<char*>(path.c_str()), silent, nullptr};
    execv(path.c_str(), argv);
    _exit(121);
  }
  close(pipeFds[0]);
  if (!input.empty() && write(pipeFds[1], input.data(), input.size()) < 0) ADD_FAILURE();
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadWholeFile(errName).find(waitFor) == std::string::npos) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (ended || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    atWait(static_cast<long>(pid));
    kill(pid, stop == Stop::kKill ? SIGKILL : SIGINT);
    for (int i = 0; i < 6000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (kill(pid, 0) == 0) {
      ADD_FAILURE() << "the run did not end";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  close(pipeFds[1]);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  result.out = ReadWholeFile(outName);
  result.err = ReadWholeFile(errName);
  return result;
}

#ifndef _WIN32
// Files the process `pid` holds open in `folder` that have no name there:
// a replacement that goes with the process.
size_t UnnamedFilesHeldIn(long pid, const fs::path& folder) {
  size_t count = 0;
  const std::string prefix = folder.string() + "/";
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    const std::string deleted = " (deleted)";
    if (!ec && target.rfind(prefix, 0) == 0 && target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      ++count;
    }
  }
  return count;
}
#endif

enum class Spoiler {
  kDamagedData,    // a byte of large.bin's data flipped
  kWrongPassword,  // encrypted data, a wrong password
  kMissingVolume,  // large.bin's third volume gone, the question refused
  kCutShort,       // the self-extractor cut inside large.bin's data
  kNotAVolume,     // large.bin's second volume is no archive: the run ends (Fatal)
  kCtrlC,          // Ctrl+C at the question for large.bin's third volume (POSIX)
  kKilled,         // killed (SIGKILL, TerminateProcess) at that question
  kFullDisk,       // large.bin cannot be written: the run ends (WriteFailed, POSIX)
};

struct KeptCase {
  const char* label;
  Spoiler spoiler;
  std::string input;
  int code;
};

// Old files stand where every file of the tree goes (large.bin among them
// read-only), and every question is answered Yes to All. Whatever makes a
// replacement fail - a process killed while it writes one included - the
// file it was to replace stays exactly as it was (contents, time, read-only
// bit) and nothing temporary is left beside it; the replacements that
// succeed take their files' places.
TEST_F(EndToEndTest, AFailedReplacementLeavesTheOldFileAsItWas) {
  const std::vector<KeptCase> cases = {
      {"damaged data", Spoiler::kDamagedData, "a\n", 3},
      // The same wrong password twice: taken as right, so every file fails.
      {"wrong password, yes to all", Spoiler::kWrongPassword, "wrong\na\nwrong\n", 3},
      {"missing volume", Spoiler::kMissingVolume, "a\n", 3},
      {"cut short", Spoiler::kCutShort, "a\n", 3},
      {"next volume no archive", Spoiler::kNotAVolume, "a\n", 2},
      {"killed while waiting for a volume", Spoiler::kKilled, "a\n", kKilledCode},
#ifndef _WIN32
      {"Ctrl+C while waiting for a volume", Spoiler::kCtrlC, "a\n", 3},
      {"full disk", Spoiler::kFullDisk, "a\n", 5},
#endif
  };
  const std::string large = SourceTree().at(kLarge).data;
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveTree(scratch_.Path() / "set");
    RemoveTree(dest_);
    fs::create_directories(dest_);

    fs::path sfx;
    switch (c.spoiler) {
      case Spoiler::kWrongPassword:
        sfx = Packed({"-p", kPassword}, kSfx);
        break;
      case Spoiler::kMissingVolume:
      case Spoiler::kNotAVolume:
      case Spoiler::kCtrlC:
      case Spoiler::kKilled:
        sfx = CopyOf(Packed({"-v", "300k"}, kSfxNew));
        break;
      default:
        sfx = CopyOf(Packed({}, kSfx));
        break;
    }
    ASSERT_FALSE(sfx.empty());
    if (c.spoiler == Spoiler::kDamagedData || c.spoiler == Spoiler::kCutShort) {
      std::string bytes = ReadWholeFile(sfx);
      const size_t at = bytes.find(large.substr(0, 64));
      ASSERT_NE(at, std::string::npos);
      if (c.spoiler == Spoiler::kDamagedData) {
        bytes[at + large.size() / 2] ^= 0x20;
      } else {
        bytes.resize(at + large.size() / 2);
      }
      WriteBytes(sfx, bytes);
    } else if (c.spoiler == Spoiler::kMissingVolume || c.spoiler == Spoiler::kCtrlC ||
               c.spoiler == Spoiler::kKilled) {
      ASSERT_TRUE(fs::remove(sfx.parent_path() / "setup.part3.zev"));
    } else if (c.spoiler == Spoiler::kNotAVolume) {
      WriteBytes(sfx.parent_path() / "setup.part2.zev", std::string(4000, 'x'));
    }

    // The old tree: other contents, other times, large.bin read-only.
    size_t index = 0;
    for (const SourceItem& item : kSourceItems) {
      const fs::path path = dest_ / kRoot / U8(item.name);
      if (IsFolder(item)) {
        fs::create_directories(path);
      } else {
        WriteBytes(path, std::string("old ") + item.name);
        SetModifiedTicks(path, TicksOf(index) - 86400LL * 10000000 * 400);
        if (std::string(item.name) == kLarge) {
          fs::permissions(path, kWriteBits, fs::perm_options::remove);
        }
      }
      ++index;
    }
    const Tree old = Extracted(true);
    ASSERT_TRUE(IsReadOnly(dest_ / kRoot / kLarge));

    RunResult run;
    if (c.spoiler == Spoiler::kCtrlC || c.spoiler == Spoiler::kKilled) {
      const Stop stop = c.spoiler == Spoiler::kKilled ? Stop::kKill : Stop::kCtrlC;
      run = RunAndStopAt(
          sfx, dest_, c.input, scratch_.Path() / ("io-stopped-" + std::to_string(runs_++)),
          "setup.part3.zev",
          [&](long child) {
            // Half of large.bin is written, beside the old file: on Linux to
            // a file without a name, on Windows to one marked for deletion.
            size_t temporary = 0;
            for (const auto& e : fs::directory_iterator(dest_ / kRoot)) {
              temporary += e.path().extension() == ".tmp" ? 1 : 0;
            }
#ifdef _WIN32
            EXPECT_EQ(temporary, 1u) << "the replacement is being written";
            (void)child;
#else
            EXPECT_EQ(temporary, 0u) << "the replacement has no name while it is written";
            EXPECT_EQ(UnnamedFilesHeldIn(child, dest_ / kRoot), 1u)
                << "the replacement is being written";
#endif
            EXPECT_TRUE(ReadWholeFile(dest_ / kRoot / kLarge) == "old large.bin")
                << "the old file is untouched meanwhile";
          },
          stop);
    } else {
      run = Extract(sfx, c.input, c.spoiler == Spoiler::kFullDisk ? 256 * 1024 : 0);
    }

    EXPECT_EQ(run.code, c.code) << run;
    // Which replacements failed, or were never reached, and keep the old file.
    auto kept = [&](const std::string& name) {
      switch (c.spoiler) {
        case Spoiler::kDamagedData:
          return name == kLarge;
        case Spoiler::kWrongPassword:
          return !SourceTree().at(name).data.empty();
        default:
          return IndexOf(name) >= IndexOf(kLarge);
      }
    };
    Tree expected;
    for (const auto& [name, node] : old) expected[name] = kept(name) ? node : SourceTree().at(name);
    EXPECT_EQ(Extracted(true), expected);
  }
}

// ============================================================================
// Links in the destination
// ============================================================================

enum class Planted {
  kFolderLink,       // tree/docs: a link to the outside folder
  kLinkToNothing,    // tree/empty.dat: a link to outside/made.txt, which does not exist
  kLinkToFile,       // tree/readonly.txt: a link to outside/target.txt
  kFolderEntryLink,  // tree/empty (a folder entry): a link to the outside folder
};

struct LinkCase {
  const char* label;
  Planted planted;
  std::string input;
  int code;
  std::vector<std::string> refused;  // entries refused for a link on their path
  const char* replaced;              // the file the link was named like, now written; or null
};

// Links already in the destination are never followed: a folder link on an
// entry's path refuses the entry with a warning (and a folder entry through a
// link touches nothing), a link where a file goes is an existing file for the
// question, and Yes replaces the link itself. Whatever a link leads to stays
// as it was: its files, their times and modes, the folder's own time and mode.
TEST_F(EndToEndTest, LinksInTheDestinationAreNeverFollowed) {
  const std::vector<LinkCase> cases = {
      {"folder link on the path",
       Planted::kFolderLink,
       "",
       1,
       {"tree\\docs", "tree\\docs\\guide", "tree\\docs\\guide\\deep",
        "tree\\docs\\guide\\deep\\notes.txt", "tree\\docs\\manual.txt", "tree\\docs\\readme.txt"},
       nullptr},
      {"link to nothing, kept", Planted::kLinkToNothing, "n\n", 0, {}, nullptr},
      {"link to nothing, replaced", Planted::kLinkToNothing, "y\n", 0, {}, "empty.dat"},
      {"link to an outside file, replaced", Planted::kLinkToFile, "y\n", 0, {}, "readonly.txt"},
      {"folder entry through a link", Planted::kFolderEntryLink, "", 1, {"tree\\empty"}, nullptr},
  };
  const fs::path sfx = Packed({}, kSfx);
  ASSERT_FALSE(sfx.empty());
  int number = 0;
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Folders of its own for each case: nothing with a link in it is removed
    // (Wine removes what a link leads to).
    const std::string suffix = std::to_string(number++);
    dest_ = scratch_.Path() / ("dest-" + suffix);
    const fs::path outside = scratch_.Path() / ("outside-" + suffix);
    fs::create_directories(dest_ / kRoot);
    fs::create_directories(outside);
    WriteBytes(outside / "target.txt", "outside");
    SetModifiedTicks(outside / "target.txt", TicksOf(0) - 10000000);
    SetModifiedTicks(outside, TicksOf(0) - 20000000);
    const fs::perms outsideMode = fs::status(outside).permissions();

    fs::path link;
    fs::path target = outside;
    switch (c.planted) {
      case Planted::kFolderLink:
        link = dest_ / kRoot / "docs";
        break;
      case Planted::kLinkToNothing:
        link = dest_ / kRoot / "empty.dat";
        target = outside / "made.txt";
        break;
      case Planted::kLinkToFile:
        link = dest_ / kRoot / "readonly.txt";
        target = outside / "target.txt";
        break;
      case Planted::kFolderEntryLink:
        link = dest_ / kRoot / "empty";
        break;
    }
    if (!MakeHostLink(target, link)) GTEST_SKIP() << "this host makes no links";
    const Tree outsideBefore = Snapshot(outside);

    const RunResult run = Extract(sfx, c.input);

    EXPECT_EQ(run.code, c.code) << run;
    EXPECT_EQ(CountOf(run.All(), "a folder on its path is a link"), c.refused.size()) << run;
    for (const std::string& name : c.refused) {
      EXPECT_EQ(CountOf(run.All(), "Cannot extract " + name + ": a folder on its path is a link"),
                1u)
          << run;
    }
    const size_t questions =
        c.planted == Planted::kLinkToNothing || c.planted == Planted::kLinkToFile ? 1 : 0;
    EXPECT_EQ(CountOf(run.err, "Replace it?"), questions) << run;

    // Outside: exactly as it was.
    EXPECT_EQ(Snapshot(outside), outsideBefore);
    EXPECT_EQ(ModifiedTicks(outside), TicksOf(0) - 20000000);
    EXPECT_EQ(fs::status(outside).permissions(), outsideMode);
    EXPECT_FALSE(fs::exists(outside / "made.txt"));

    // Inside: every file the links did not stand in the way of, and the
    // replaced link now a file of the archive.
    const std::string linkName = ToU8(link.filename());
    Tree expected = FilesOf(SourceTree(), [&](const std::string& name) {
      if (c.planted == Planted::kFolderLink) return name.rfind("docs/", 0) != 0;
      return c.replaced != nullptr || name != linkName;
    });
    Tree found;
    for (const auto& [name, node] : Snapshot(dest_ / kRoot, true)) {
      // The link, still there, and what a walk through it finds.
      if (c.replaced == nullptr && name == linkName) continue;
      if (name.rfind(linkName + "/", 0) == 0) continue;
      found[name] = node;
    }
    EXPECT_EQ(found, expected);
    if (c.replaced != nullptr) {
      EXPECT_FALSE(LooksLikeLink(link));
      EXPECT_EQ(ReadWholeFile(link), SourceTree().at(c.replaced).data);
    } else if (c.planted == Planted::kFolderLink || c.planted == Planted::kFolderEntryLink) {
      EXPECT_TRUE(LooksLikeLink(link)) << "the link stays";
    }
#ifndef _WIN32
    if (c.replaced == nullptr) {
      EXPECT_TRUE(LooksLikeLink(link)) << "the link stays";
    }
#endif
  }
}

// ============================================================================
// Hostile names
// ============================================================================

struct HostileCase {
  const char16_t* name;  // as stored in the archive
  const char* lands;     // where it must land, relative to the destination
};

const HostileCase kHostileCases[] = {
    {u"..\\..\\e2e-up.txt", "e2e-up.txt"},
    {u"C:\\e2e-drive.txt", "e2e-drive.txt"},
    {u"\\\\srv\\share\\e2e-unc.txt", "e2e-unc.txt"},
    {u"/etc/e2e-etc.txt", "etc/e2e-etc.txt"},
    {u"inner\\..\\..\\..\\e2e-climb.txt", "e2e-climb.txt"},
};

// ============================================================================
// The zone of a downloaded self-extractor
// ============================================================================

// The modules as built hold their options record once, with no flag set, and
// both commands set the flags their options name in the module they put in
// front of the archive (and only there).
TEST_F(EndToEndTest, BothCommandsSetTheModuleOptionsInTheBuiltModule) {
  struct OptionCase {
    const char* label;
    std::vector<std::string> options;
    uint32_t flags;
  };
  const OptionCase cases[] = {
      {"zone mark off", {"--no-zone-mark"}, kModuleNoZoneMark},
      {"unattended", {"--unattended"}, kModuleUnattended},
      {"both", {"--unattended", "--no-zone-mark"}, kModuleNoZoneMark | kModuleUnattended},
  };
  std::vector<fs::path> modules = {Program(KESTRIN_SFX_MODULE)};
#ifdef KESTRIN_DIALOG_MODULE
  modules.push_back(Program(KESTRIN_DIALOG_MODULE));
#endif
  const fs::path payload = Packed({}, kSfx, true).parent_path() / "payload.zev";
  for (const fs::path& module : modules) {
    SCOPED_TRACE(module.string());
    const std::string bytes = ReadWholeFile(module);
    const std::vector<uint8_t> image(bytes.begin(), bytes.end());
    size_t at = 0;
    ASSERT_NO_THROW(at = zev::FindModuleOptions(image, module.string()));
    EXPECT_EQ(LoadLittle32(image.data() + at + kModuleOptionsFlagsOffset), 0u);

    for (const OptionCase& c : cases) {
      SCOPED_TRACE(c.label);
      const fs::path bySfx = scratch_.Path() / "by-sfx.exe";
      std::vector<std::string> sfxArgs = {"sfx", "-y"};
      sfxArgs.insert(sfxArgs.end(), c.options.begin(), c.options.end());
      sfxArgs.insert(sfxArgs.end(), {ToU8(module), ToU8(payload), ToU8(bySfx)});
      const RunResult made = Zev(sfxArgs, scratch_.Path() / "io-sfx");
      ASSERT_EQ(made.code, 0) << made;
      const fs::path byAdd = scratch_.Path() / "by-add.exe";
      std::vector<std::string> addArgs = {"a", "-y"};
      addArgs.insert(addArgs.end(), c.options.begin(), c.options.end());
      addArgs.insert(addArgs.end(), {"--sfx", ToU8(module), ToU8(byAdd), kRoot});
      const RunResult added = Zev(addArgs, scratch_.Path() / "io-add");
      ASSERT_EQ(added.code, 0) << added;
      for (const fs::path& sfx : {bySfx, byAdd}) {
        std::string written = ReadWholeFile(sfx);
        ASSERT_GT(written.size(), image.size());
        uint8_t* flags =
            reinterpret_cast<uint8_t*>(written.data()) + at + kModuleOptionsFlagsOffset;
        EXPECT_EQ(LoadLittle32(flags), c.flags) << sfx;
        StoreLittle32(flags, 0);
        EXPECT_EQ(written.substr(0, image.size()), bytes) << sfx << ": more than the flags changed";
      }
    }
  }
}

#ifdef _WIN32
std::wstring ZoneStreamOf(const fs::path& file) { return file.wstring() + L":Zone.Identifier"; }

// The file's zone; nullopt when it has none.
std::optional<std::string> ReadZone(const fs::path& file) { return ReadWholeW(ZoneStreamOf(file)); }

// Marks `file` as a browser marks a download.
void WriteZone(const fs::path& file, const std::string& zone) {
  HANDLE h = CreateFileW(ZoneStreamOf(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << file;
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, zone.data(), static_cast<DWORD>(zone.size()), &done, nullptr));
  ASSERT_EQ(done, zone.size());
  CloseHandle(h);
}

// Wine keeps a stream as a host file beside its file and does not remove it
// with the file: every zone goes before its folder is listed or removed.
void RemoveZone(const fs::path& file) { DeleteFileW(ZoneStreamOf(file).c_str()); }

// A downloaded self-extractor passes its zone to every file it extracts,
// unless the packer turned that off; folders get none, and the files keep
// their times and read-only attribute.
TEST_F(EndToEndTest, ExtractedFilesGetTheZoneOfTheDownloadedSelfExtractor) {
  const std::string downloaded =
      "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.invalid/\r\n"
      "HostUrl=https://example.invalid/setup.exe\r\n";
  const std::string internet = "[ZoneTransfer]\r\nZoneId=3\r\n";
  const fs::path marked = Packed({}, kSfx, true);
  const fs::path unmarkedByAdd = Packed({"--no-zone-mark"}, kSfx);
  ASSERT_FALSE(marked.empty());
  ASSERT_FALSE(unmarkedByAdd.empty());
  const fs::path unmarkedBySfx = scratch_.Path() / "nz" / kSfx;
  fs::create_directories(unmarkedBySfx.parent_path());
  const RunResult made = Zev({"sfx", "--no-zone-mark", Program(KESTRIN_SFX_MODULE).string(),
                              ToU8(marked.parent_path() / "payload.zev"), ToU8(unmarkedBySfx)},
                             scratch_.Path() / "io-nz");
  ASSERT_EQ(made.code, 0) << made;

  struct ZoneCase {
    const char* label;
    fs::path sfx;
    std::optional<std::string> moduleZone;
    std::optional<std::string> filesGet;
  };
  const ZoneCase cases[] = {
      {"a downloaded module", marked, downloaded, downloaded},
      {"a zone too large to copy", marked, downloaded + std::string(70000, '#'), internet},
      {"a module that was not downloaded", marked, std::nullopt, std::nullopt},
      {"zev sfx --no-zone-mark", unmarkedBySfx, downloaded, std::nullopt},
      {"zev a --sfx --no-zone-mark", unmarkedByAdd, downloaded, std::nullopt},
  };
  int n = 0;
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path sfx = scratch_.Path() / ("case" + std::to_string(n++)) / kSfx;
    fs::create_directories(sfx.parent_path());
    fs::copy_file(c.sfx, sfx);
    if (c.moduleZone) WriteZone(sfx, *c.moduleZone);

    const RunResult run = Extract(sfx, "");
    EXPECT_EQ(run.code, 0) << run;
    EXPECT_EQ(ReadZone(dest_ / kRoot), std::nullopt);
    for (const SourceItem& item : kSourceItems) {
      const fs::path path = dest_ / kRoot / U8(item.name);
      const std::optional<std::string> zone = ReadZone(path);
      if (IsFolder(item)) {
        EXPECT_EQ(zone, std::nullopt) << item.name;
      } else {
        EXPECT_EQ(zone, c.filesGet) << item.name;
      }
      RemoveZone(path);
    }
    // Contents, times and the read-only attribute as they were packed.
    EXPECT_EQ(Extracted(), SourceTree());

    RemoveZone(sfx);
    RemoveTree(dest_);
    fs::create_directories(dest_);
  }
}
#endif

// Names the packer would never write (it makes every path relative), so the
// archive comes from the writer library and the self-extractor is the
// module's bytes followed by it.
TEST_F(EndToEndTest, HostileNamesAllLandInsideTheDestination) {
  const fs::path archive = scratch_.Path() / "hostile.zev";
  try {
    zev::ArchiveWriter writer(archive, zev::WriterOptions{}, false);
    int n = 0;
    for (const HostileCase& h : kHostileCases) {
      const std::string data = "hostile " + std::to_string(n++);
      zev::EntryInfo entry;
      entry.name = h.name;
      entry.size = data.size();
      zev::MemoryDataSource source(std::vector<uint8_t>(data.begin(), data.end()));
      writer.AddFile(entry, source);
    }
    writer.Commit();
  } catch (const std::exception& e) {
    FAIL() << "no archive: " << e.what();
  }
  const fs::path sfx = scratch_.Path() / kSfx;
  WriteBytes(sfx, ReadWholeFile(Program(KESTRIN_SFX_MODULE)) + ReadWholeFile(archive));
  fs::permissions(sfx, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  // Two levels below the scratch folder, so that "..\..\" would still land
  // inside it, where it can be seen.
  const fs::path dest = scratch_.Path() / "outer" / "dest";
  fs::create_directories(dest);
  const bool etcExisted = fs::exists("/etc/e2e-etc.txt");
#ifdef _WIN32
  const bool driveExisted = fs::exists("C:\\e2e-drive.txt");
#endif

  const RunResult run = RunProgram(sfx, {"-s"}, dest, "", scratch_.Path() / "io");

  EXPECT_EQ(run.code, 0) << run;
  for (const auto& e : fs::recursive_directory_iterator(scratch_.Path())) {
    const std::string name = ToU8(fs::relative(e.path(), scratch_.Path()));
    const bool expected = name == "hostile.zev" || name == kSfx || name.rfind("io", 0) == 0 ||
                          name == "dest" || name == "outer" || name.rfind("outer/dest", 0) == 0;
    EXPECT_TRUE(expected) << name << " is outside the destination";
  }
  int n = 0;
  for (const HostileCase& h : kHostileCases) {
    EXPECT_EQ(ReadWholeFile(dest / U8(h.lands)), "hostile " + std::to_string(n++)) << h.lands;
  }
  if (!etcExisted) {
    EXPECT_FALSE(fs::exists("/etc/e2e-etc.txt"));
  }
#ifdef _WIN32
  if (!driveExisted) {
    EXPECT_FALSE(fs::exists("C:\\e2e-drive.txt"));
  }
#endif
}

// ============================================================================
// Bad input: volumes
// ============================================================================

struct MissingVolumeCase {
  const char* label;
  bool oldNumbering;
  std::string input;  // %M: where the missing volume was moved to
};

// The second volume's neighbour is gone and the question is refused: the
// split large.bin fails its check ("CRC failed", code 3, no part of it left)
// and the archive ends there.
TEST_F(EndToEndTest, MissingVolumeRefusedFailsTheSplitFileAndEndsTheArchive) {
  const MissingVolumeCase cases[] = {
      {"new numbering, end of input", false, ""},
      {"old numbering, cancel", true, "c\n"},
  };
  for (const MissingVolumeCase& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveTree(scratch_.Path() / "set");
    RemoveTree(dest_);
    fs::create_directories(dest_);
    const fs::path sfx = c.oldNumbering ? CopyOf(Packed({"-v", "300k", "--old-volume-names"}, kSfx))
                                        : CopyOf(Packed({"-v", "300k"}, kSfxNew));
    ASSERT_FALSE(sfx.empty());
    const fs::path missing = sfx.parent_path() / (c.oldNumbering ? "setup.z01" : "setup.part3.zev");
    ASSERT_TRUE(fs::remove(missing));

    const RunResult run = Extract(sfx, c.input);

    EXPECT_EQ(run.code, 3) << run;
    EXPECT_NE(run.err.find(missing.filename().string()), std::string::npos)
        << "the question names the volume: " << run;
    EXPECT_NE(run.All().find("The required volume is absent"), std::string::npos) << run;
    EXPECT_NE(run.All().find("CRC failed in tree\\large.bin"), std::string::npos) << run;
    EXPECT_EQ(Extracted(true), FilesBeforeLarge());
  }
}

// The missing volume named at the question (it was moved): extraction goes
// on from it, and steps on from its name, where the next question is
// answered with the last volume.
TEST_F(EndToEndTest, VolumeNamedAtTheQuestionIsUsed) {
  const fs::path sfx = CopyOf(Packed({"-v", "300k"}, kSfxNew));
  ASSERT_FALSE(sfx.empty());
  const fs::path moved = scratch_.Path() / "moved.part3.zev";
  fs::rename(sfx.parent_path() / "setup.part3.zev", moved);
  const fs::path last = sfx.parent_path() / "setup.part4.zev";

  const RunResult run = Extract(sfx, moved.string() + "\n" + last.string() + "\n");

  EXPECT_EQ(run.code, 0) << run;
  EXPECT_EQ(CountOf(run.err, "setup.part3.zev"), 1u) << run;
  EXPECT_EQ(CountOf(run.err, "moved.part4.zev"), 1u) << run;
  EXPECT_EQ(Extracted(), SourceTree());
}

enum class Cut {
  kLargeData,     // the self-extractor, inside large.bin's data
  kSecondVolume,  // the second volume of a set, which holds only a part of large.bin
  kHeaderName,    // the self-extractor, inside the name of readonly.txt's header
};

struct TruncateCase {
  const char* label;
  Cut cut;
  std::vector<std::string> messages;  // each reported once
  bool laterFiles;                    // the files after large.bin are extracted
  bool largeFile;                     // large.bin is extracted
};

// A file cut short: the entry it cuts fails its check and is not left behind,
// and the archive's end is missing. A set goes on in the next volume, which
// holds the files after large.bin. A header cut inside its name is taken with
// the name it has so far, and reported as corrupt.
TEST_F(EndToEndTest, TruncatedVolumesFailTheCutFile) {
  const std::string largeFailed = "CRC failed in tree\\large.bin";
  const std::string end = "Unexpected end of archive";
  const std::vector<TruncateCase> cases = {
      {"self-extractor cut in data", Cut::kLargeData, {largeFailed, end}, false, false},
      {"second volume cut", Cut::kSecondVolume, {largeFailed, end}, true, false},
      {"self-extractor cut in a header",
       Cut::kHeaderName,
       {"The file \"tree\\read\" header is corrupt", "CRC failed in tree\\read", end},
       false,
       true},
  };
  const std::string large = SourceTree().at(kLarge).data;
  for (const TruncateCase& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveTree(scratch_.Path() / "set");
    RemoveTree(dest_);
    fs::create_directories(dest_);
    const fs::path sfx = c.cut == Cut::kSecondVolume ? CopyOf(Packed({"-v", "300k"}, kSfxNew))
                                                     : CopyOf(Packed({}, kSfx));
    ASSERT_FALSE(sfx.empty());
    if (c.cut == Cut::kSecondVolume) {
      const fs::path second = sfx.parent_path() / "setup.part2.zev";
      fs::resize_file(second, fs::file_size(second) / 2);
    } else if (c.cut == Cut::kLargeData) {
      const size_t at = ReadWholeFile(sfx).find(large.substr(0, 64));
      ASSERT_NE(at, std::string::npos);
      fs::resize_file(sfx, at + large.size() / 2);
    } else {
      const size_t at = ReadWholeFile(sfx).find("tree\\readonly.txt");
      ASSERT_NE(at, std::string::npos);
      fs::resize_file(sfx, at + strlen("tree\\read"));
    }

    const RunResult run = Extract(sfx, "");

    EXPECT_EQ(run.code, 3) << run;
    for (const std::string& message : c.messages) {
      EXPECT_EQ(CountOf(run.All(), message), 1u) << message << "\n" << run;
    }
    Tree expected = FilesBeforeLarge();
    if (c.largeFile) expected[kLarge] = SourceTree().at(kLarge);
    if (c.laterFiles) expected = Merge(expected, FilesAfterLarge());
    EXPECT_EQ(Extracted(true), expected);
  }
}

// Something that is not an archive where the next volume should be ends the
// run at once with code 2; the file being written when it was met is removed.
TEST_F(EndToEndTest, NotAnArchiveWhereAVolumeShouldBeIsFatal) {
  const fs::path sfx = CopyOf(Packed({"-v", "300k"}, kSfxNew));
  ASSERT_FALSE(sfx.empty());
  WriteBytes(sfx.parent_path() / "setup.part2.zev", std::string(4000, 'x'));

  const RunResult run = Extract(sfx, "");

  EXPECT_EQ(run.code, 2) << run;
  EXPECT_NE(run.All().find("The archive is either in unknown format or damaged"), std::string::npos)
      << run;
  EXPECT_EQ(Extracted(true), FilesBeforeLarge());
}

struct DecoyCase {
  const char* label;
  std::vector<std::string> options;  // how the other archive was packed
  const char* file;                  // which of its files lies where setup.part2.zev should
};

// Where the second volume should be lies a file of another archive, packed
// from a tree whose tree/large.bin and tree/zzz.bin are not the set's: one
// without the volume flag, a volume that begins with zzz.bin's continuation,
// and one whose first entry is large.bin from its start. None is taken: the
// run goes as when the volume is missing (the question, "absent", large.bin
// failing with code 3, the archive ending there) and nothing of the other
// archive is extracted.
TEST_F(EndToEndTest, AnotherArchiveWhereTheNextVolumeShouldBeIsRefused) {
  const fs::path otherTree = scratch_.Path() / "other";
  fs::create_directories(otherTree / kRoot);
  WriteBytes(otherTree / kRoot / "large.bin", std::string(100000, 'd'));
  WriteBytes(otherTree / kRoot / "zzz.bin", std::string(700000, 'z'));
  const DecoyCase cases[] = {
      {"no volume flag", {}, "other.zev"},
      {"another entry's continuation", {"-v", "300k"}, "other.part2.zev"},
      {"no continuation", {"-v", "300k"}, "other.part1.zev"},
  };
  int n = 0;
  for (const DecoyCase& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveTree(scratch_.Path() / "set");
    RemoveTree(dest_);
    fs::create_directories(dest_);
    const fs::path packedOther = scratch_.Path() / ("packed" + std::to_string(n++));
    fs::create_directories(packedOther);
    // Stored, so that the other archive's data spans volumes as sized.
    std::vector<std::string> args = {"a", "-m0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-e", ToU8(packedOther / "other.zev"), ToU8(otherTree)});
    const RunResult packed = Zev(args, packedOther / "io");
    ASSERT_EQ(packed.code, 0) << packed;
    const fs::path sfx = CopyOf(Packed({"-v", "300k"}, kSfxNew));
    ASSERT_FALSE(sfx.empty());
    // Written over rather than copied: the mingw runtime cannot copy over a file.
    WriteBytes(sfx.parent_path() / "setup.part2.zev", ReadWholeFile(packedOther / c.file));

    const RunResult run = Extract(sfx, "");

    EXPECT_EQ(run.code, 3) << run;
    EXPECT_NE(run.err.find("setup.part2.zev"), std::string::npos) << "asked for: " << run;
    EXPECT_EQ(CountOf(run.All(), "The required volume is absent"), 1u) << run;
    EXPECT_EQ(CountOf(run.All(), "CRC failed in tree\\large.bin"), 1u) << run;
    EXPECT_EQ(Extracted(true), FilesBeforeLarge());
  }
}

struct FolderCase {
  const char* label;
  bool oldNumbering;  // packed so; otherwise new numbering renamed to old names
};

// The folders a set lies in are no part of its numbering. The set lies in
// "v1", and a copy of its second volume with damaged data lies in "v2",
// where stepping the folder's digit would go: the set is extracted whole
// from its own folder, without a question.
TEST_F(EndToEndTest, ADigitInTheSetsFolderIsNeverStepped) {
  const FolderCase cases[] = {
      {"old numbering", true},
      {"new numbering renamed to old names", false},
  };
  int n = 0;
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveTree(dest_);
    fs::create_directories(dest_);
    const fs::path packed = c.oldNumbering ? Packed({"-v", "300k", "--old-volume-names"}, kSfx)
                                           : Packed({"-v", "300k"}, kSfxNew);
    ASSERT_FALSE(packed.empty());
    const fs::path root = scratch_.Path() / ("case" + std::to_string(n++));
    const fs::path v1 = root / "v1";
    const fs::path v2 = root / "v2";
    fs::create_directories(v1);
    fs::create_directories(v2);
    // The set under old names: setup.exe, setup.z00, setup.z01, setup.z02.
    const std::vector<std::string> oldNames = {"setup.exe", "setup.z00", "setup.z01", "setup.z02"};
    const std::vector<std::string> packedNames =
        c.oldNumbering ? oldNames
                       : std::vector<std::string>{kSfxNew, "setup.part2.zev", "setup.part3.zev",
                                                  "setup.part4.zev"};
    for (size_t i = 0; i < oldNames.size(); ++i) {
      fs::copy_file(packed.parent_path() / packedNames[i], v1 / oldNames[i]);
    }
    std::string damaged = ReadWholeFile(v1 / "setup.z00");
    damaged[damaged.size() / 2] ^= 0x55;
    WriteBytes(v2 / "setup.zev", damaged);

    const RunResult run = Extract(v1 / "setup.exe", "");

    EXPECT_EQ(run.code, 0) << run;
    EXPECT_EQ(CountOf(run.err, "You need to have the following volume"), 0u) << run;
    EXPECT_EQ(Extracted(), SourceTree());
  }
}

// A self-extractor whose name has no digit, below folders that have some (a
// temporary folder's counter): with its next volume missing, the volume asked
// for lies beside it, in its own folder.
TEST_F(EndToEndTest, TheVolumeAskedForLiesBesideTheSet) {
  const fs::path packed = Packed({"-v", "300k"}, kSfxNew);
  ASSERT_FALSE(packed.empty());
  const fs::path folder = scratch_.Path() / "tmp";
  fs::create_directories(folder);
  fs::copy_file(packed, folder / "setup.exe");

  const RunResult run = Extract(folder / "setup.exe", "");

  EXPECT_EQ(run.code, 3) << run;
  const bool beside = run.err.find("tmp\\tetup.zev") != std::string::npos ||
                      run.err.find("tmp/tetup.zev") != std::string::npos;
  EXPECT_TRUE(beside) << "the question names tmp's tetup.zev: " << run;
  EXPECT_EQ(CountOf(run.All(), "The required volume is absent"), 1u) << run;
  EXPECT_EQ(Extracted(true), FilesBeforeLarge());
}

// ============================================================================
// Bad input: passwords
// ============================================================================

struct PasswordCase {
  const char* label;
  std::vector<std::string> options;
  std::string input;
  int code;
  const char* message;  // %A: the self-extractor's own path
  size_t messages;
  size_t questions;  // password questions asked
};

// Non-empty files only: an empty entry has no data for a password to spoil.
size_t NonEmptyFiles() {
  size_t n = 0;
  for (const SourceItem& item : kSourceItems) n += (!IsFolder(item) && item.size > 0) ? 1 : 0;
  return n;
}

// A mistyped password is asked again where it is first checked (the first
// encrypted entry, or the first encrypted header) and the run goes on with
// the right one as if it had been typed at once, in a solid archive too. The
// same wrong password given twice is taken as the user's last word: every
// file then fails its check and none is left with data behind. A refused
// question ends the run as cancelled.
TEST_F(EndToEndTest, WrongOrMissingPasswords) {
  const std::string right = std::string(kPassword) + "\n";
  const char* const firstEntry = "tree\\docs\\guide\\deep\\notes.txt";
  const std::string wrongEntry = std::string("Wrong password for ") + firstEntry;
  const std::vector<PasswordCase> cases = {
      {"wrong data password, then the right one",
       {"-p", kPassword},
       "wrong\n" + right,
       0,
       wrongEntry.c_str(),
       1,
       2},
      // A solid archive may hold its files in another order.
      {"solid: wrong data password twice, then the right one",
       {"-s", "-p", kPassword},
       "wrong\nworse\n" + right,
       0,
       "Wrong password for tree\\",
       2,
       3},
      {"the same wrong data password twice",
       {"-p", kPassword},
       "wrong\nwrong\n",
       3,
       "CRC failed in the encrypted file tree\\",
       NonEmptyFiles(),
       2},
      // Asked again and refused: the note, then the line of a refused question.
      {"wrong data password, then none",
       {"-p", kPassword},
       "wrong\n",
       255,
       wrongEntry.c_str(),
       2,
       2},
      // Refused at the first encrypted entry: the archive ends there.
      {"data password refused", {"-p", kPassword}, "", 255, wrongEntry.c_str(), 1, 1},
      // The first encrypted header is read for the comment (the script),
      // before the extraction opens the archive again with the same password.
      {"wrong header password, then the right one",
       {"-hp", kPassword},
       "wrong\n" + right,
       0,
       "Wrong password for %A",
       1,
       2},
      // The failure names the archive, once for each time it is opened.
      {"the same wrong header password twice",
       {"-hp", kPassword},
       "wrong\nwrong\n",
       3,
       "CRC failed in the encrypted file %A (wrong password ?)",
       2,
       2},
      {"wrong header password, then none",
       {"-hp", kPassword},
       "wrong\n",
       255,
       "Wrong password for %A",
       1,
       2},
      {"header password refused", {"-hp", kPassword}, "", 255, nullptr, 0, 1},
  };
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveTree(dest_);
    fs::create_directories(dest_);
    const fs::path sfx = Packed(c.options, kSfx);
    ASSERT_FALSE(sfx.empty());

    const RunResult run = Extract(sfx, c.input);

    EXPECT_EQ(run.code, c.code) << run;
    if (c.message != nullptr) {
      std::string message = c.message;
      const size_t at = message.find("%A");
      if (at != std::string::npos) message.replace(at, 2, sfx.string());
      EXPECT_EQ(CountOf(run.All(), message), c.messages) << run;
      EXPECT_EQ(CountOf(run.All(), "(wrong password ?)"),
                std::string(c.message).find("CRC failed") == 0 ? c.messages : 0u)
          << run;
    }
    EXPECT_EQ(CountOf(run.err, "Enter password"), c.questions) << run;
    if (c.code == 0) {
      EXPECT_EQ(Extracted(), SourceTree());
      continue;
    }
    for (const auto& [name, node] : Extracted(true)) {
      EXPECT_EQ(node.data, "") << name << " was written with a wrong or no password";
    }
    if (c.options[0] == "-hp") {
      EXPECT_TRUE(fs::is_empty(dest_)) << "nothing can be read without the header password";
    }
  }
}

// ============================================================================
// Compressed entries
// ============================================================================

// Hand-built LZ streams (support/packed_entries.h) put into archives by the
// packer's writer, until the packer compresses by itself.

// A solid chain behind a folder and a stored file: the module and zev x
// both decode it, and zev t checks it without writing anything.
TEST_F(EndToEndTest, CompressedEntriesExtractThroughTheModuleAndZev) {
  const std::vector<lztest::PackedEntry> chain = lztest::SolidChain();
  const std::vector<WrittenEntry> entries = {
      FolderEntry("packed"), StoredFile("packed\\stored.txt", "stored"),
      PackedFile("packed\\one.txt", chain[0]), PackedFile("packed\\two.txt", chain[1]),
      PackedFile("packed\\three.txt", chain[2])};
  ExpectSolidSetExtracts(entries);
}

// Entries that switch between PPM and LZ blocks, and a solid chain whose
// PPM model goes on from entry to entry, through the module and zev x.
TEST_F(EndToEndTest, PpmEntriesExtractThroughTheModuleAndZev) {
  std::vector<uint8_t> packed;
  zev::PpmEncoder ppm(packed);
  std::string text;
  auto put = [&](const std::string& t) {
    for (char c : t) ASSERT_TRUE(ppm.putByte(static_cast<uint8_t>(c)));
    text += t;
  };
  // Entry 1: PPM, then an LZ block, then PPM again with the same model.
  ASSERT_TRUE(ppm.startBlock(6, 1));
  put("A PPM block first, then LZ. ");
  ASSERT_TRUE(ppm.endForNewTables());
  lztest::LzStream lz;
  lz.literals("LZ in the middle. ");
  lz.symbol(256);
  lz.bits(1, 1);
  std::vector<uint8_t> lzBytes = lz.bytes();
  lzBytes.resize(lzBytes.size() - 2);
  packed.insert(packed.end(), lzBytes.begin(), lzBytes.end());
  text += std::string(lz.expected.begin(), lz.expected.end());
  ASSERT_TRUE(ppm.startBlock(0, 0));
  put("And PPM again to the end.");
  ASSERT_TRUE(ppm.endEntry());
  const lztest::PackedEntry mixed = lztest::MakePackedEntry(packed, text);
  // Entries 2 and 3: a solid chain continuing the model.
  packed.clear();
  text.clear();
  ASSERT_TRUE(ppm.startBlock(0, 0));
  put("The second entry continues the model of the first.");
  ASSERT_TRUE(ppm.endEntry());
  const lztest::PackedEntry second = lztest::MakePackedEntry(packed, text);
  packed.clear();
  text.clear();
  ASSERT_TRUE(ppm.startBlock(0, 0));
  put("So does the third.");
  ASSERT_TRUE(ppm.endEntry());
  const lztest::PackedEntry third = lztest::MakePackedEntry(packed, text);

  const std::vector<WrittenEntry> entries = {
      FolderEntry("ppm"), PackedFile("ppm\\mixed.txt", mixed),
      PackedFile("ppm\\second.txt", second), PackedFile("ppm\\third.txt", third)};
  ExpectSolidSetExtracts(entries);
}

// Entries packed from a pipe say that their size is unknown. Stored, LZ, PPM
// and solid ones extract through the module and zev x all the same; one
// whose data is damaged fails by its CRC alone: exit 3, no file, the others
// whole.
TEST_F(EndToEndTest, EntriesOfUnknownSizeExtractThroughTheModuleAndZev) {
  std::mt19937 random(12);
  static const char* const kWords[] = {"pipe ", "of ", "unknown ", "size ", "data\n"};
  std::string text, noise;
  while (text.size() < 150000) text += kWords[random() % 5];
  for (int i = 0; i < 70000; ++i) noise += static_cast<char>(random());
  const std::vector<WrittenEntry> entries = {
      FolderEntry("pipe"), StoredFile("pipe\\text.txt", text), StoredFile("pipe\\noise.bin", noise),
      StoredFile("pipe\\empty.txt", ""), StoredFile("pipe\\tail.txt", text.substr(1000, 20000))};
  struct Case {
    const char* label;
    int level;
    bool ppm;
    bool solid;
  };
  const Case cases[] = {
      {"stored", 0, false, false},  {"LZ", 3, false, false},      {"PPM", 0, true, false},
      {"solid LZ", 3, false, true}, {"solid PPM", 0, true, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zev::WriterOptions options;
    options.unknownSizes = true;
    options.level = c.level;
    options.ppm = c.ppm;
    options.ppmMemoryMb = 2;
    options.solid = c.solid;
    options.sfxModule = Program(KESTRIN_SFX_MODULE);
    const fs::path folder = scratch_.Path() / ("set" + std::to_string(index++));
    const fs::path sfx = folder / kSfx;
    fs::create_directories(folder);
    lztest::WriteEntries(sfx, entries, options);
    {
      // Each header says so: the name field lies at offset 32 of a header
      // without high sizes, the unpacked size at offset 11.
      const std::string bytes = ReadWholeFile(sfx);
      for (const WrittenEntry& e : entries) {
        if (e.folder) continue;
        const size_t name = bytes.find(e.name);
        ASSERT_NE(name, std::string::npos) << e.name;
        EXPECT_EQ(LoadLittle32(reinterpret_cast<const uint8_t*>(bytes.data()) + name - 32 + 11),
                  0xFFFFFFFFu)
            << e.name;
      }
    }

    RemoveTree(dest_);
    fs::create_directories(dest_);
    const RunResult module = Extract(sfx, "");
    EXPECT_EQ(module.code, 0) << module;
    EXPECT_EQ(ContentsBelow(dest_), FilesOfEntries(entries));

    const fs::path into = folder / "zev-x";
    const RunResult x = Zev({"x", ToU8(sfx), "-o", ToU8(into)}, folder / "io-x");
    EXPECT_EQ(x.code, 0) << x;
    EXPECT_EQ(ContentsBelow(into), FilesOfEntries(entries));

    // The listings give no size where the header gives none (its field
    // holds 0xFFFFFFFF, with the high part that means "unknown"), and the
    // totals count such files apart.
    const RunResult l = Zev({"l", ToU8(sfx)}, folder / "io-l");
    EXPECT_EQ(l.code, 0) << l;
    EXPECT_NE(l.out.find("4 files, 1 folder, 0 bytes"), std::string::npos) << l;
    EXPECT_NE(l.out.find("(4 of unknown size)"), std::string::npos) << l;
    EXPECT_EQ(l.out.find("4294967295"), std::string::npos) << l;
    const RunResult json = Zev({"l", "--json", ToU8(sfx)}, folder / "io-json");
    EXPECT_EQ(json.code, 0) << json;
    EXPECT_EQ(CountOf(json.out, "\"size\": null"), 4u) << json;
    EXPECT_EQ(CountOf(json.out, "\"unknownSizes\": 4"), 1u) << json;

    if (c.level != 0 || c.ppm) continue;
    // Stored: the noise is in the file as it is; one byte of it changed.
    std::string bytes = ReadWholeFile(sfx);
    const size_t at = bytes.find(noise.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    bytes[at + noise.size() / 2] ^= 0x20;
    WriteBytes(sfx, bytes);
    RemoveTree(dest_);
    fs::create_directories(dest_);
    const RunResult damaged = Extract(sfx, "");
    EXPECT_EQ(damaged.code, 3) << damaged;
    EXPECT_EQ(CountOf(damaged.All(), "CRC failed in pipe\\noise.bin"), 1u) << damaged;
    Tree rest = FilesOfEntries(entries);
    rest.erase("pipe/noise.bin");
    EXPECT_EQ(ContentsBelow(dest_), rest);
  }
}

// The packer's own mixed streams: a solid chain of an entry cut into PPM and
// LZ stretches, a PPM-only and an LZ-only one, through the module and zev x.
TEST_F(EndToEndTest, MixedBlockEntriesFromTheStreamEncoderExtract) {
  std::mt19937 random(5);
  std::string text, noise;
  static const char* const kWords[] = {"setup ", "the ", "module ", "reads ", "text\n"};
  while (text.size() < 150000) text += kWords[random() % 5];
  for (int i = 0; i < 90000; ++i) noise += static_cast<char>(random());
  const std::string mixed = text + noise + text.substr(0, 70000);
  zev::StreamEncoder encoder(3, zev::PpmSettings{8, 2, 32, 16});
  using zev::BlockCoder;
  struct Entry {
    const char* name;
    std::string data;
    std::vector<zev::Segment> segments;
  };
  const Entry chain[] = {
      {"mixed\\text-binary-text.dat",
       mixed,
       {{BlockCoder::kPpm, text.size()},
        {BlockCoder::kLz, noise.size()},
        {BlockCoder::kPpm, 70000}}},
      {"mixed\\binary.bin", noise, {{BlockCoder::kLz, noise.size()}}},
      {"mixed\\text.txt", text, {{BlockCoder::kPpm, text.size()}}},
  };
  std::vector<WrittenEntry> entries = {FolderEntry("mixed")};
  bool solid = false;
  for (const Entry& e : chain) {
    std::vector<uint8_t> packed;
    ASSERT_TRUE(encoder.encodeEntry(reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size(),
                                    e.segments, solid, packed));
    entries.push_back(PackedFile(e.name, lztest::MakePackedEntry(packed, e.data)));
    solid = true;
  }
  EXPECT_EQ(encoder.stats().ppmBlocks, 3u);
  EXPECT_EQ(encoder.stats().lzStretches, 2u);
  EXPECT_GT(encoder.stats().ppmMatches, 0u) << "the last entry repeats the first";
  ExpectSolidSetExtracts(entries);
}

// zev a -m5 on files of text, of noise and of both, solid and not: the
// module extracts them all.
TEST_F(EndToEndTest, LevelFiveArchivesOfTextAndBinaryExtract) {
  const fs::path folder = scratch_.Path() / "m5";
  std::mt19937 random(9);
  std::string text, noise;
  static const char* const kWords[] = {"archive ", "of ", "text ", "and ", "binary\n"};
  while (text.size() < 200000) text += kWords[random() % 5];
  for (int i = 0; i < 140000; ++i) noise += static_cast<char>(random() % 7 == 0 ? 0 : random());
  fs::create_directories(folder / "m5");
  WriteBytes(folder / "m5" / "a.txt", text);
  WriteBytes(folder / "m5" / "b.bin", noise);
  WriteBytes(folder / "m5" / "c.dat", text + noise + text);
  Tree expected;
  expected["m5/a.txt"].data = text;
  expected["m5/b.bin"].data = noise;
  expected["m5/c.dat"].data = text + noise + text;
  for (const bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    const fs::path sfx = folder / (solid ? "solid.exe" : "plain.exe");
    std::vector<std::string> args = {"a", "-m5"};
    if (solid) args.push_back("-s");
    args.insert(args.end(), {"--sfx", Program(KESTRIN_SFX_MODULE).string(), ToU8(sfx), "m5"});
    const RunResult packed = RunProgram(Program(ZEV_EXECUTABLE), args, folder, "",
                                        scratch_.Path() / (solid ? "io-s" : "io-p"));
    ASSERT_EQ(packed.code, 0) << packed;
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    const RunResult run = Extract(sfx, "");
    EXPECT_EQ(run.code, 0) << run;
    EXPECT_EQ(ContentsBelow(dest_), expected);
  }
}

// A small PE image whose .text (0x400..0x6400) is call-heavy code, and a
// 16-bit stereo WAV of smooth tones: what the packer's detection filters.
std::string SmallPe() {
  std::mt19937 random(21);
  std::string b(0x8000, '\0');
  auto le = [&](size_t at, uint32_t v, int n) {
    for (int k = 0; k < n; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
  };
  b[0] = 'M';
  b[1] = 'Z';
  le(0x3C, 0x80, 4);
  b.replace(0x80, 4, std::string("PE\0\0", 4));
  le(0x84, 0x8664, 2);
  le(0x86, 2, 2);
  le(0x94, 0xF0, 2);
  const size_t table = 0x80 + 24 + 0xF0;
  le(table + 16, 0x6000, 4);
  le(table + 20, 0x400, 4);
  le(table + 36, 0x60000020, 4);
  le(table + 40 + 16, 0x1C00, 4);
  le(table + 40 + 20, 0x6400, 4);
  le(table + 40 + 36, 0xC0000040, 4);
  // Calls to a few dozen functions from all over the section: their
  // relative operands differ, their absolute targets repeat.
  for (size_t at = 0x400; at + 5 <= 0x6400;) {
    if (random() % 4 == 0) {
      b[at] = static_cast<char>(0xE8);
      const uint32_t target = 0x400 + (random() % 40) * 0x200;
      le(at + 1, target - static_cast<uint32_t>(at + 5), 4);
      at += 5;
    } else {
      b[at++] = static_cast<char>(0x48 + random() % 8);
    }
  }
  for (size_t at = 0x6400; at < b.size(); ++at) b[at] = static_cast<char>(random() % 16);
  return b;
}

std::string SmallWav(uint32_t frames) {
  std::string b(44 + 4 * frames, '\0');
  auto le = [&](size_t at, uint32_t v, int n) {
    for (int k = 0; k < n; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
  };
  b.replace(0, 4, "RIFF");
  le(4, static_cast<uint32_t>(b.size() - 8), 4);
  b.replace(8, 8, "WAVEfmt ");
  le(16, 16, 4);
  le(20, 1, 2);
  le(22, 2, 2);
  le(24, 44100, 4);
  le(28, 44100 * 4, 4);
  le(32, 4, 2);
  le(34, 16, 2);
  b.replace(36, 4, "data");
  le(40, 4 * frames, 4);
  std::mt19937 random(22);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < 2; ++c) {
      const double s = std::sin(f * (0.01 + 0.003 * c)) * 0.6 + (random() % 100) / 3000.0;
      le(44 + f * 4 + c * 2, static_cast<uint16_t>(static_cast<int16_t>(s * 30000)), 2);
    }
  }
  return b;
}

// zev a -m3 filters what it detects by default: a PE and a WAV packed with
// filters and with --no-filters, both extracted by the module and by zev x.
// The filtered archive must differ from the other one (records and coded
// blocks in its streams) and be the smaller, the WAV alone making sure of it.
TEST_F(EndToEndTest, FilteredProgramAndSoundExtractThroughTheModuleAndZev) {
  const fs::path folder = scratch_.Path() / "filters";
  const std::string pe = SmallPe(), wav = SmallWav(30000);
  for (const auto& [file, kind] : {std::pair{&pe, zev::filters::FilterKind::kE8E9},
                                   std::pair{&wav, zev::filters::FilterKind::kAudio}}) {
    const std::vector<zev::filters::FilterBlock> plan = zev::filters::PlanFilters(
        std::span(reinterpret_cast<const uint8_t*>(file->data()), file->size()));
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(plan[0].kind, kind);
  }
  fs::create_directories(folder / "f");
  WriteBytes(folder / "f" / "tool.exe", pe);
  WriteBytes(folder / "f" / "tone.wav", wav);
  Tree expected;
  expected["f/tool.exe"].data = pe;
  expected["f/tone.wav"].data = wav;
  std::map<bool, uintmax_t> sizes;
  for (const bool filters : {true, false}) {
    SCOPED_TRACE(filters ? "filters" : "--no-filters");
    const fs::path sfx = folder / (filters ? "filtered.exe" : "plain.exe");
    std::vector<std::string> args = {"a", "-m3"};
    if (!filters) args.push_back("--no-filters");
    args.insert(args.end(), {"--sfx", Program(KESTRIN_SFX_MODULE).string(), ToU8(sfx), "f"});
    const RunResult packed = RunProgram(Program(ZEV_EXECUTABLE), args, folder, "",
                                        scratch_.Path() / (filters ? "io-f" : "io-n"));
    ASSERT_EQ(packed.code, 0) << packed;
    sizes[filters] = fs::file_size(sfx);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    const RunResult run = Extract(sfx, "");
    EXPECT_EQ(run.code, 0) << run;
    EXPECT_EQ(ContentsBelow(dest_), expected);
    const fs::path into = scratch_.Path() / (filters ? "x-f" : "x-n");
    const RunResult x = Zev({"x", ToU8(sfx), "-o", ToU8(into)}, scratch_.Path() / "io-x");
    EXPECT_EQ(x.code, 0) << x;
    EXPECT_EQ(ContentsBelow(into), expected);
  }
  EXPECT_LT(sizes[true], sizes[false]);
}

// A PPM block asking for more model memory than the machine gives ends the
// run with "Not enough memory" and code 8, leaving no partial file.
TEST_F(EndToEndTest, PpmModelMemoryThatCannotBeHadEndsTheRun) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs an address-space limit the host and the build allow";
#else
  std::vector<uint8_t> packed;
  zev::PpmEncoder ppm(packed);
  const std::string text = "A small text in a model of 256 MB.";
  ASSERT_TRUE(ppm.startBlock(6, 256));
  for (char c : text) ASSERT_TRUE(ppm.putByte(static_cast<uint8_t>(c)));
  ASSERT_TRUE(ppm.endEntry());
  const std::vector<WrittenEntry> entries = {
      PackedFile("big-model.txt", lztest::MakePackedEntry(packed, text))};
  zev::WriterOptions options;
  options.sfxModule = Program(KESTRIN_SFX_MODULE);
  const fs::path sfx = scratch_.Path() / "set" / kSfx;
  fs::create_directories(sfx.parent_path());
  lztest::WriteEntries(sfx, entries, options);

  // Room for the module and its 4 MB window, not for the model.
  const RunResult run =
      RunProgram(sfx, {"-s"}, dest_, "", scratch_.Path() / "io-oom", 0, 128u << 20);
  EXPECT_EQ(run.code, 8) << run;
  EXPECT_NE(run.All().find("Not enough memory"), std::string::npos) << run;
  EXPECT_TRUE(ContentsBelow(dest_).empty());
#endif
}

// A damaged stream between two good ones: its file fails its check and is
// not left behind, in the module and in zev x alike.
TEST_F(EndToEndTest, DamagedCompressedEntryFailsThatFileOnly) {
  const lztest::PackedEntry bad = lztest::MixedEntry(21, 40000);
  const std::vector<WrittenEntry> entries = {PackedFile("first.txt", lztest::MixedEntry(20, 10000)),
                                             PackedFile("bad.txt", bad),
                                             PackedFile("last.txt", lztest::MixedEntry(22, 10000))};
  zev::WriterOptions options;
  options.sfxModule = Program(KESTRIN_SFX_MODULE);
  const fs::path sfx = scratch_.Path() / "set" / kSfx;
  fs::create_directories(sfx.parent_path());
  lztest::WriteEntries(sfx, entries, options);
  std::string bytes = ReadWholeFile(sfx);
  // Found by bytes from the middle of its stream: every stream starts with
  // the same tables.
  const auto middle = bad.data.packed.begin() + static_cast<ptrdiff_t>(bad.data.packed.size() / 2);
  const size_t at = bytes.find(std::string(middle, middle + 32));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 16] ^= 0x04;
  WriteBytes(sfx, bytes);
  const Tree expected =
      FilesOf(FilesOfEntries(entries), [](const std::string& name) { return name != "bad.txt"; });

  const fs::path into = scratch_.Path() / "zev-x";
  const RunResult runs[] = {
      Extract(sfx, ""),
      Zev({"x", ToU8(sfx), "-o", ToU8(into)}, scratch_.Path() / "io-x"),
  };
  const fs::path folders[] = {dest_, into};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "module" : "zev x");
    EXPECT_EQ(runs[i].code, 3) << runs[i];
    EXPECT_EQ(CountOf(runs[i].All(), "CRC failed in bad.txt"), 1u) << runs[i];
    EXPECT_EQ(ContentsBelow(folders[i]), expected);
  }
}

// zev t on each kind of archive: every entry decoded and checked, exit 0,
// and not a file or folder more anywhere - neither where it runs nor beside
// the archive. One damaged byte is reported as a CRC failure (3).
TEST_F(EndToEndTest, ZevTestChecksEveryKindOfArchiveAndWritesNothing) {
  const std::vector<lztest::PackedEntry> chain = lztest::SolidChain();
  const std::vector<WrittenEntry> entries = {FolderEntry("packed"),
                                             FolderEntry("packed\\empty"),
                                             StoredFile("packed\\stored.txt", "stored"),
                                             PackedFile("packed\\one.txt", chain[0]),
                                             PackedFile("packed\\two.txt", chain[1]),
                                             PackedFile("packed\\three.txt", chain[2])};
  struct Case {
    const char* label;
    bool solid;
    const char* password;
    uint64_t volumeSize;
  };
  const Case cases[] = {
      {"plain", false, "", 0},
      {"solid", true, "", 0},
      {"encrypted", true, kPassword, 0},
      {"volumes", true, "", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = scratch_.Path() / c.label;
    const fs::path work = folder / "work";
    fs::create_directories(work);
    zev::WriterOptions options;
    options.solid = c.solid;
    options.password = c.password;
    options.volumeSize = c.volumeSize;
    // Not solid: each entry's stream is its own.
    std::vector<WrittenEntry> written = entries;
    if (!c.solid) {
      written[3] = PackedFile("packed\\one.txt", lztest::MixedEntry(30, 20000));
      written[4] = PackedFile("packed\\two.txt", lztest::MixedEntry(31, 20000));
      written[5] = PackedFile("packed\\three.txt", lztest::MixedEntry(32, 5000));
    }
    lztest::WriteEntries(folder / "set.zev", written, options);
    const fs::path first = folder / (c.volumeSize > 0 ? "set.part1.zev" : "set.zev");

    std::vector<std::string> args = {"t", ToU8(first)};
    if (c.password[0] != 0) args.insert(args.end(), {"-p", c.password});
    const Tree before = Snapshot(folder);
    const RunResult good = RunProgram(Program(ZEV_EXECUTABLE), args, work, "",
                                      shared_->Path() / ("io-t-" + std::string(c.label)));
    EXPECT_EQ(good.code, 0) << good;
    EXPECT_EQ(CountOf(good.All(), "CRC failed"), 0u) << good;
    // A test says what it does: nothing is extracted.
    EXPECT_EQ(CountOf(good.All(), "Testing packed\\two.txt"), 1u) << good;
    EXPECT_EQ(CountOf(good.All(), "Extracting packed"), 0u) << good;
    if (c.volumeSize > 0) {
      EXPECT_EQ(CountOf(good.All(), "Extracting from set.part3.zev"), 1u) << good;
    }
    EXPECT_EQ(Snapshot(folder), before);

    // One bit of two.txt's packed data turned over, in the volume that
    // holds it; when the data is encrypted, a bit of its stored bytes, found
    // behind its header's name.
    const zev::PrepackedData& two = *written[4].packed;
    const bool encrypted = c.password[0] != 0;
    // The middle of the stream: every stream starts with the same tables.
    const auto middle = two.packed.begin() + static_cast<ptrdiff_t>(two.packed.size() / 2);
    const std::string marker =
        encrypted ? std::string("packed\\two.txt") : std::string(middle, middle + 32);
    const size_t offset = encrypted ? 500 : 40;
    bool damaged = false;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      std::string bytes = ReadWholeFile(e.path());
      const size_t at = bytes.find(marker);
      if (at == std::string::npos || at + offset >= bytes.size()) continue;
      bytes[at + offset] ^= 0x01;
      WriteBytes(e.path(), bytes);
      damaged = true;
      break;
    }
    ASSERT_TRUE(damaged);
    const Tree damagedBefore = Snapshot(folder);
    const RunResult bad = RunProgram(Program(ZEV_EXECUTABLE), args, work, "",
                                     shared_->Path() / ("io-t-bad-" + std::string(c.label)));
    EXPECT_EQ(bad.code, 3) << bad;
    const std::string message = c.password[0] != 0
                                    ? "CRC failed in the encrypted file packed\\two.txt"
                                    : "CRC failed in packed\\two.txt";
    EXPECT_NE(bad.All().find(message), std::string::npos) << bad;
    EXPECT_EQ(Snapshot(folder), damagedBefore);
  }
}

// ============================================================================
// Long paths
// ============================================================================

// The form of a path that takes any length: Windows calls (and the C
// runtime's folder listing below std::filesystem) stop at 260 characters
// unless given the extended form of the full path.
fs::path LongForm(const fs::path& path) {
#ifdef _WIN32
  return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
#else
  return path;
#endif
}

// Every file below `root` with its contents, and every folder, by UTF-8 name
// relative to `root`; found by the long form, so no depth is too deep.
// Everything below `folder` (the listing of the mingw runtime's
// std::filesystem loses its way past 260 characters: the packer's own listing
// is used), folders before what they hold.
void ListDeep(const fs::path& folder, std::vector<fs::path>* found) {
  std::vector<fs::path> entries;
  std::string error;
  EXPECT_TRUE(zev::ListFolder(folder, &entries, &error)) << error;
  for (const fs::path& entry : entries) {
    found->push_back(entry);
    if (fs::is_directory(entry)) ListDeep(entry, found);
  }
}

Tree DeepContents(const fs::path& root) {
  Tree tree;
  const fs::path base = LongForm(root);
  const size_t skip = base.native().size() + 1;
  std::vector<fs::path> found;
  ListDeep(base, &found);
  for (const fs::path& path : found) {
    Node& node = tree[ToU8(fs::path(path.native().substr(skip)))];
    node.folder = fs::is_directory(path);
    if (!node.folder) node.data = ReadWholeFile(path);
  }
  return tree;
}

// Removes a tree of any depth (std::filesystem's removal stops at 260
// characters under the mingw runtime).
void RemoveDeep(const fs::path& root) {
#ifdef _WIN32
  const fs::path base = LongForm(root);
  std::vector<fs::path> found;
  ListDeep(base, &found);
  // Deepest first: a folder goes after what it holds.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (!RemoveDirectoryW(it->c_str())) DeleteFileW(it->c_str());
  }
  RemoveDirectoryW(base.c_str());
#else
  std::error_code ec;
  fs::remove_all(root, ec);
#endif
}

// Names made of `count` folders of `width` characters below `top`, then a
// file named to make the whole name `length` characters long ("\" between
// components, as archives store them).
std::string LongName(const std::string& top, char letter, size_t width, size_t count,
                     size_t length) {
  std::string name = top;
  for (size_t i = 0; i < count; ++i) {
    name += "\\" + std::string(width - 1, letter) + static_cast<char>('0' + i);
  }
  name += "\\";
  EXPECT_LT(name.size() + 4, length);
  EXPECT_LE(length - name.size(), 255u);  // a component the file systems take
  name += std::string(length - name.size() - 4, letter) + ".txt";
  return name;
}

std::string Slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

class LongPathTest : public EndToEndTest {
 protected:
  void TearDown() override { RemoveDeep(scratch_.Path()); }
};

// A tree whose deepest file lies 300 characters below the destination and
// one whose name is 1020 characters, near what a name field holds: zev packs
// and lists it, and the console module (and zev x) extract it whole, wherever
// the full path passes 260 characters.
TEST_F(LongPathTest, DeepTreesPackListAndExtract) {
  const std::string deep = LongName("long", 'd', 60, 4, 305);
  const std::string nearLimit = LongName("long", 'n', 120, 7, 1020);
  const std::map<std::string, std::string> files = {
      {"long\\short.txt", "short"},
      {deep, "deep file"},
      {nearLimit, std::string(3000, 'n')},
  };
  const fs::path work = scratch_.Path() / "work";
  Tree expected;
  for (const auto& [name, data] : files) {
    const fs::path path = work / U8(Slashed(name));
    fs::create_directories(LongForm(path.parent_path()));
    WriteBytes(LongForm(path), data);
    expected[Slashed(name)].data = data;
    // Every folder on the way.
    for (fs::path up = fs::path(U8(Slashed(name))).parent_path(); !up.empty();
         up = up.parent_path()) {
      expected[ToU8(up)].folder = true;
    }
  }
  ASSERT_EQ(DeepContents(work), expected);

  const fs::path sfx = scratch_.Path() / kSfx;
  const RunResult packed =
      RunProgram(Program(ZEV_EXECUTABLE),
                 {"a", "--sfx", Program(KESTRIN_SFX_MODULE).string(), ToU8(sfx), "long"}, work, "",
                 scratch_.Path() / "io-a");
  ASSERT_EQ(packed.code, 0) << packed;

  const RunResult listed =
      RunProgram(Program(ZEV_EXECUTABLE), {"l", ToU8(sfx)}, work, "", scratch_.Path() / "io-l");
  EXPECT_EQ(listed.code, 0) << listed;
  for (const auto& [name, data] : files) EXPECT_EQ(CountOf(listed.out, name), 1u) << name;

  const RunResult module = Extract(sfx, "");
  EXPECT_EQ(module.code, 0) << module;
  EXPECT_EQ(DeepContents(dest_), expected);

  const fs::path into = scratch_.Path() / "zev-x";
  const RunResult x = RunProgram(Program(ZEV_EXECUTABLE), {"x", ToU8(sfx), "-o", ToU8(into)},
                                 scratch_.Path(), "", scratch_.Path() / "io-x");
  EXPECT_EQ(x.code, 0) << x;
  EXPECT_EQ(DeepContents(into), expected);
}

// A name past the 1023 characters a name field holds (which the packer
// refuses to write, so the archive is put together here) is skipped with a
// message and a warning; a 1020-character name before it and a deep one
// after it are extracted.
TEST_F(LongPathTest, ANameOverTheLimitIsSkippedBetweenLongOnes) {
  const std::string nearLimit = LongName("near", 'n', 120, 7, 1020);
  const std::string over = LongName("over", 'o', 120, 7, 1030);
  const std::string deep = LongName("deep", 'd', 60, 4, 305);
  const std::string data[] = {"near the limit", "over the limit", "deep"};
  const std::string names[] = {nearLimit, over, deep};

  std::vector<uint8_t> bytes(zev::kSignature.begin(), zev::kSignature.end());
  auto append = [&](const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
  };
  append(zev::EncodeMainHeader(0));
  for (size_t i = 0; i < 3; ++i) {
    zev::EntryInfo entry;
    entry.name = u"placeholder";
    entry.size = data[i].size();
    zev::BlockFields fields = zev::FieldsForEntry(entry, zev::WriterOptions{});
    fields.name.assign(names[i].begin(), names[i].end());
    fields.packSize = fields.unpSize = data[i].size();
    fields.fileCrc = zev::Crc32(data[i].data(), data[i].size());
    append(zev::EncodeFileHeader(fields));
    bytes.insert(bytes.end(), data[i].begin(), data[i].end());
  }
  append(zev::EncodeEndHeader(0));
  const fs::path sfx = scratch_.Path() / kSfx;
  WriteBytes(sfx,
             ReadWholeFile(Program(KESTRIN_SFX_MODULE)) + std::string(bytes.begin(), bytes.end()));
  fs::permissions(sfx, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);

  const RunResult run = Extract(sfx, "");

  EXPECT_EQ(run.code, 1) << run;
  EXPECT_EQ(CountOf(run.All(), "The name is longer than 1023 characters, skipped: " +
                                   over.substr(0, 100) + "..."),
            1u)
      << run;
  const Tree found = DeepContents(dest_);
  EXPECT_EQ(found.at(Slashed(nearLimit)).data, data[0]);
  EXPECT_EQ(found.at(Slashed(deep)).data, data[2]);
  for (const auto& [name, node] : found) {
    EXPECT_NE(name.rfind("over", 0), 0u) << name << " was written";
  }
}

// ============================================================================
// Bad input: a full disk
// ============================================================================

#ifndef _WIN32
// Every file the module writes is limited to 256 KB: large.bin cannot be
// written. The retry question is refused (at once, or after one retry that
// fails again) and the run ends with code 5, without large.bin or anything
// after it.
TEST_F(EndToEndTest, FullDiskEndsWithAWriteFailureAndNoPartialFile) {
  struct Case {
    const char* label;
    std::string input;
    size_t questions;
  };
  const Case cases[] = {{"end of input", "", 1}, {"retry once, then cancel", "r\nc\n", 2}};
  const fs::path sfx = Packed({}, kSfx);
  ASSERT_FALSE(sfx.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveTree(dest_);
    fs::create_directories(dest_);

    const RunResult run = Extract(sfx, c.input, 256 * 1024);

    EXPECT_EQ(run.code, 5) << run;
    const std::string message =
        "Write error in the file tree\\large.bin. Probably the disk is full";
    EXPECT_GE(CountOf(run.All(), message), c.questions) << run;
    EXPECT_EQ(CountOf(run.err, "[R]etry"), c.questions) << run;
    EXPECT_EQ(Extracted(true), FilesBeforeLarge());
  }
}
#endif

}  // namespace
