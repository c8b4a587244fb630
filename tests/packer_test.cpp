// The packer (tools/zev) against the engine's own ArchiveReader: whatever zev
// writes must read back through FetchHeader exactly as it was meant, because
// every fixture of the project comes from it. The command-line cases run the
// built zev binary and check that failures leave no archive behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "platform/error_reporter.h"
#include "support/recording_frontend.h"
#include "tools/zev/zev_pack.h"
#include "tools/zev/zev_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- helpers ---------------------------------------------------------------

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A path from UTF-8 text, whatever the host's narrow encoding.
fs::path U8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// A fresh folder under the system's temporary folder, removed afterwards
// (read-only files included).
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("zev-test-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const;

 private:
  fs::path path_;
};

fs::path TempFolder::operator/(const std::string& name) const { return path_ / U8(name); }

void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// FILETIME ticks (100 ns since 1601, UTC) of a file's modification time as
// the host reports it.
int64_t HostModifiedTicks(const fs::path& path) {
  const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count() / 100;
  return ticks + 116444736000000000LL;
}

void SetModified(const fs::path& path, int64_t unixSeconds, uint32_t remainder100ns) {
  const std::chrono::sys_time<std::chrono::nanoseconds> sys{
      std::chrono::seconds(unixSeconds) + std::chrono::nanoseconds(remainder100ns * 100LL)};
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

// One block as the engine's reader saw it, with the bytes stored after it.
struct ReadBlock {
  uint32_t type = 0;
  uint16_t flags = 0;
  bool headerGood = false;  // lastHeaderCrc == headCrc
  std::string name;         // OEM form
  std::u16string wideName;
  uint8_t hostOs = 0, unpVersion = 0, method = 0;
  uint32_t fileCrc = 0, attributes = 0;
  int64_t packSize = 0, unpSize = 0;
  bool folder = false;
  TimeValue modTime{}, createTime{}, accessTime{};
  Bytes data;
};

// Walks an archive with FetchHeader/SkipToNextBlock and collects every file
// and service block up to the end block.
struct ReadArchive {
  bool opened = false;
  bool hasComment = false;
  bool brokenHeader = false;
  bool sawEnd = false;
  std::vector<ReadBlock> blocks;
};

ReadArchive ReadBack(const fs::path& archive) {
  ReadArchive result;
  ArchiveReader reader;
  const std::string name = archive.string();
  result.opened = reader.OpenArchive(name.c_str(), nullptr);
  if (!result.opened) return result;
  result.hasComment = reader.hasComment;
  while (reader.FetchHeader() > 0) {
    if (reader.currentType == kEndBlock) {
      result.sawEnd = true;
      break;
    }
    if (reader.currentType == kFileBlock || reader.currentType == kServiceBlock) {
      const FileHeader& h = reader.currentType == kFileBlock ? reader.file : reader.service;
      ReadBlock b;
      b.type = reader.currentType;
      b.flags = h.flags;
      b.headerGood = reader.lastHeaderCrc == h.headCrc;
      b.name = h.name;
      b.wideName = h.wideName;
      b.hostOs = h.hostOs;
      b.unpVersion = h.unpVersion;
      b.method = h.method;
      b.fileCrc = h.fileCrc;
      b.attributes = h.attributes;
      b.packSize = h.fullPackSize;
      b.unpSize = h.fullUnpSize;
      b.folder = reader.currentType == kFileBlock && reader.IsFolderEntry();
      b.modTime = h.modTime;
      b.createTime = h.createTime;
      b.accessTime = h.accessTime;
      if (h.fullPackSize > 0 && h.fullPackSize < (1 << 24)) {
        b.data.resize(static_cast<size_t>(h.fullPackSize));
        reader.Seek(reader.nextBlock - h.fullPackSize, 0);
        b.data.resize(
            static_cast<size_t>(reader.Read(b.data.data(), static_cast<int32_t>(b.data.size()))));
      }
      result.blocks.push_back(std::move(b));
    }
    reader.SkipToNextBlock();
  }
  result.brokenHeader = reader.brokenHeader;
  return result;
}

const ReadBlock* FindEntry(const ReadArchive& archive, const std::string& oemName) {
  for (const ReadBlock& b : archive.blocks) {
    if (b.type == kFileBlock && b.name == oemName) return &b;
  }
  return nullptr;
}

uint32_t EngineCrc(const Bytes& data) {
  return UpdateCrc32(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu;
}

class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder().Reset();
    ResetErrorReporter();
    BuildCrc32Table();
  }
  TempFolder temp;
};

zev::LocalStamp Local(int y, int mo, int d, int h, int mi, int s, uint32_t rem) {
  zev::LocalStamp t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.remainder = rem;
  return t;
}

// ---- names -----------------------------------------------------------------

struct NameCase {
  const char* label;
  std::u16string name;
  // Expected OEM bytes when the name fits code page 437; empty when it needs
  // the wide form.
  std::string oem;
};

// Names that exercise every code of the packed form: copy runs (ASCII), code
// 0 (below 0x100), code 1 (the common high byte), code 2 (another high byte,
// surrogates), corrected runs (repeated characters of one block), runs longer
// than one length byte holds, and names that fit code page 437.
std::vector<NameCase> NameCases() {
  return {
      {"ascii", u"plain.txt", "plain.txt"},
      {"cp437 accent", u"caf\u00e9.txt", "caf\x82.txt"},
      {"cp437 greek", u"\u03b1\u00df\u03a3", "\xe0\xe1\xe4"},
      {"folder path", u"dir\\sub\\file.txt", "dir\\sub\\file.txt"},
      {"euro", u"\u20acuro.txt", ""},
      {"japanese", u"\u65e5\u672c.txt", ""},
      {"euro run", u"\u20ac\u20ac\u20ac\u20ac\u20ac run.txt", ""},
      {"cyrillic", u"\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440.txt", ""},
      {"latin and euro", u"caf\u00e9 \u00e0 \u20ac5", ""},
      {"surrogates", u"smile \xd83d\xde00.txt", ""},
      {"long copy run", std::u16string(200, u'a') + u"\u20ac" + std::u16string(140, u'b'), ""},
      {"long corrected run", std::u16string(300, u'\u20ac'), ""},
      {"mixed blocks", u"\u0410\u4e2d\u0411\u6587\u0412 x", ""},
  };
}

TEST_F(PackerTest, NamesReadBackExactlyInEveryForm) {
  for (zev::WideNameForm form : {zev::WideNameForm::kPacked, zev::WideNameForm::kUtf8}) {
    const bool packed = form == zev::WideNameForm::kPacked;
    SCOPED_TRACE(packed ? "packed wide form" : "UTF-8 form");
    const fs::path archive = temp / (packed ? "names-packed.zev" : "names-utf8.zev");
    zev::WriterOptions options;
    options.wideForm = form;
    std::vector<NameCase> cases = NameCases();
    {
      zev::ArchiveWriter writer(archive, options, false);
      for (const NameCase& c : cases) {
        zev::EntryInfo entry;
        entry.name = c.name;
        entry.size = 3;
        zev::MemoryDataSource source({'a', 'b', 'c'});
        writer.AddFile(entry, source);
      }
      writer.Commit();
    }
    const ReadArchive read = ReadBack(archive);
    ASSERT_TRUE(read.opened);
    EXPECT_TRUE(read.sawEnd);
    EXPECT_FALSE(read.brokenHeader);
    ASSERT_EQ(read.blocks.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const NameCase& c = cases[i];
      const ReadBlock& b = read.blocks[i];
      SCOPED_TRACE(c.label);
      EXPECT_TRUE(b.headerGood);
      if (!c.oem.empty()) {
        EXPECT_EQ(b.flags & kFileWideName, 0);
        EXPECT_EQ(b.name, c.oem);
        EXPECT_TRUE(b.wideName.empty());
      } else {
        EXPECT_NE(b.flags & kFileWideName, 0);
        EXPECT_EQ(b.wideName, c.name);
      }
      EXPECT_EQ(b.data, (Bytes{'a', 'b', 'c'}));
    }
  }
}

TEST_F(PackerTest, WideNameFieldHasTheChosenLayout) {
  const std::u16string name = u"\u20acuro.txt";
  const zev::EncodedName packed = zev::EncodeName(name, zev::WideNameForm::kPacked);
  const zev::EncodedName utf8 = zev::EncodeName(name, zev::WideNameForm::kUtf8);
  ASSERT_TRUE(packed.wide);
  ASSERT_TRUE(utf8.wide);
  // Packed: the OEM approximation, a zero, then the packed bytes.
  const std::string approximation = "_uro.txt";
  ASSERT_GT(packed.field.size(), approximation.size() + 1);
  EXPECT_EQ(std::string(packed.field.begin(), packed.field.begin() + 8), approximation);
  EXPECT_EQ(packed.field[8], 0);
  // High byte 0x20 (the euro's block); one flag byte: code 1 for the euro
  // (low byte 0xAC), code 3 copying the seven ASCII characters from the field.
  EXPECT_EQ(Bytes(packed.field.begin() + 9, packed.field.end()), (Bytes{0x20, 0x70, 0xAC, 0x05}));
  // UTF-8: the name itself, no zero anywhere.
  EXPECT_EQ(std::string(utf8.field.begin(), utf8.field.end()), "\xe2\x82\xacuro.txt");
}

// ---- a packed tree: entries, data, CRCs, attributes, times ------------------

TEST_F(PackerTest, PackedTreeReadsBackWithDataTimesAndAttributes) {
  const fs::path root = temp / "tree";
  struct FileCase {
    std::string relative;  // '/' separated, UTF-8
    std::string stored;    // name in the archive (OEM)
    Bytes content;
    int64_t seconds;     // modification time, UTC
    uint32_t remainder;  // 100 ns units: 0 to 3 stored bytes
    bool readOnly;
  };
  const std::vector<FileCase> files = {
      {"a.txt", "tree\\a.txt", {'h', 'e', 'l', 'l', 'o'}, 1600000001, 0x123456, false},
      {"empty.dat", "tree\\empty.dat", {}, 1600000000, 0, false},
      {"ro.txt", "tree\\ro.txt", {'r', 'o'}, 1500000002, 0x050000, true},
      {"sub/big.bin", "tree\\sub\\big.bin", RandomBytes(3 << 20 | 12345, 7), 1234567891, 0x123400,
       false},
      {"sub/deeper/x", "tree\\sub\\deeper\\x", {0, 1, 2, 0xFF}, 1700000003, 9999999, false},
  };
  for (const FileCase& f : files) {
    const fs::path p = root / U8(f.relative);
    WriteFile(p, f.content);
    SetModified(p, f.seconds, f.remainder);
    if (f.readOnly) {
      fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
  fs::create_directories(root / "empty folder");

  const fs::path archive = temp / "tree.zev";
  zev::PackOptions options;
  const zev::PackReport report = zev::PackArchive(archive, {root}, options);
  EXPECT_EQ(report.files, files.size());
  EXPECT_EQ(report.folders, 4u);  // tree, empty folder, sub, sub\deeper
  EXPECT_TRUE(report.warnings.empty());

  const ReadArchive read = ReadBack(archive);
  ASSERT_TRUE(read.opened);
  EXPECT_TRUE(read.sawEnd);
  EXPECT_FALSE(read.brokenHeader);
  EXPECT_FALSE(read.hasComment);
  EXPECT_EQ(CurrentExitCode(), Success);

  // Every folder precedes what it holds; names sorted within a folder.
  std::vector<std::string> order;
  for (const ReadBlock& b : read.blocks) order.push_back(b.name);
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "tree", "tree\\a.txt", "tree\\empty folder", "tree\\empty.dat", "tree\\ro.txt",
                "tree\\sub", "tree\\sub\\big.bin", "tree\\sub\\deeper", "tree\\sub\\deeper\\x"}));

  for (const ReadBlock& b : read.blocks) {
    SCOPED_TRACE(b.name);
    EXPECT_TRUE(b.headerGood);
    EXPECT_EQ(b.hostOs, 2);
    EXPECT_EQ(b.unpVersion, 29);
    EXPECT_EQ(b.method, 0x30);
    EXPECT_NE(b.flags & kFileExtendedTimes, 0);
  }
  for (const char* folder : {"tree", "tree\\empty folder", "tree\\sub", "tree\\sub\\deeper"}) {
    const ReadBlock* b = FindEntry(read, folder);
    ASSERT_NE(b, nullptr) << folder;
    EXPECT_TRUE(b->folder) << folder;
    EXPECT_EQ(b->attributes & 0x30, 0x10u) << folder;
    EXPECT_EQ(b->packSize, 0) << folder;
  }
  for (const FileCase& f : files) {
    SCOPED_TRACE(f.stored);
    const ReadBlock* b = FindEntry(read, f.stored);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->folder);
    EXPECT_EQ(b->unpSize, static_cast<int64_t>(f.content.size()));
    EXPECT_EQ(b->packSize, static_cast<int64_t>(f.content.size()));
    EXPECT_TRUE(b->data == f.content) << "stored bytes differ from the file";
    EXPECT_EQ(b->fileCrc, EngineCrc(f.content));
    EXPECT_EQ(b->attributes, f.readOnly ? 0x21u : 0x20u);
    // DOS time plus the extended record gives back the host's own time.
    EXPECT_EQ(b->modTime.ToTicks(), HostModifiedTicks(root / U8(f.relative)));
  }

  // Without extended times only the even-second DOS time survives.
  const fs::path dosOnly = temp / "dos-only.zev";
  options.writer.extendedTimes = false;
  zev::PackArchive(dosOnly, {root / "a.txt"}, options);
  const ReadArchive plain = ReadBack(dosOnly);
  ASSERT_EQ(plain.blocks.size(), 1u);
  EXPECT_EQ(plain.blocks[0].name, "a.txt");
  EXPECT_EQ(plain.blocks[0].flags & kFileExtendedTimes, 0);
  const int64_t host = HostModifiedTicks(root / "a.txt");
  EXPECT_EQ(plain.blocks[0].modTime.ToTicks(), host - host % 20000000)
      << "expected the time cut to even seconds";
}

TEST_F(PackerTest, ContentsOptionStoresNamesRelativeToTheFolder) {
  WriteFile(temp / "src/one.txt", {'1'});
  WriteFile(temp / "src/inner/two.txt", {'2'});
  WriteFile(temp / "single.txt", {'s'});
  zev::PackOptions options;
  options.contents = true;
  const fs::path archive = temp / "contents.zev";
  zev::PackArchive(archive, {temp / "src", temp / "single.txt"}, options);
  const ReadArchive read = ReadBack(archive);
  std::vector<std::string> names;
  for (const ReadBlock& b : read.blocks) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"inner", "inner\\two.txt", "one.txt", "single.txt"}));
}

// ---- extended times ----------------------------------------------------------

TEST_F(PackerTest, ExtendedTimesRoundTripThroughTheReader) {
  struct TimeCase {
    const char* label;
    zev::LocalStamp modified;
    std::optional<zev::LocalStamp> created, accessed;
  };
  const std::vector<TimeCase> cases = {
      {"even second, no remainder", Local(2004, 8, 1, 17, 6, 10, 0), {}, {}},
      {"odd second", Local(2004, 8, 1, 17, 6, 11, 0), {}, {}},
      {"one remainder byte", Local(2010, 1, 2, 3, 4, 5, 0x050000), {}, {}},
      {"two remainder bytes", Local(2010, 1, 2, 3, 4, 6, 0x123400), {}, {}},
      {"three remainder bytes", Local(2010, 1, 2, 3, 4, 59, 9999999), {}, {}},
      {"all three times", Local(2020, 2, 29, 23, 59, 59, 1), Local(1999, 12, 31, 0, 0, 1, 0x010203),
       Local(2107, 12, 31, 23, 59, 58, 0x800000)},
  };
  const fs::path archive = temp / "times.zev";
  {
    zev::ArchiveWriter writer(archive, zev::WriterOptions{}, false);
    for (const TimeCase& c : cases) {
      zev::EntryInfo entry;
      entry.name = std::u16string(c.label, c.label + std::char_traits<char>::length(c.label));
      entry.modified = c.modified;
      entry.created = c.created;
      entry.accessed = c.accessed;
      writer.AddFolder(entry);
    }
    writer.Commit();
  }
  const ReadArchive read = ReadBack(archive);
  ASSERT_EQ(read.blocks.size(), cases.size());
  auto expectSame = [](const TimeValue& got, const zev::LocalStamp& want) {
    EXPECT_EQ(got.year, want.year);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.hour, want.hour);
    EXPECT_EQ(got.minute, want.minute);
    EXPECT_EQ(got.second, want.second);
    EXPECT_EQ(static_cast<uint32_t>(got.remainder), want.remainder);
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const ReadBlock& b = read.blocks[i];
    EXPECT_TRUE(b.headerGood);
    expectSame(b.modTime, cases[i].modified);
    if (cases[i].created) {
      expectSame(b.createTime, *cases[i].created);
    } else {
      EXPECT_FALSE(b.createTime.IsSet());
    }
    if (cases[i].accessed) {
      expectSame(b.accessTime, *cases[i].accessed);
    } else {
      EXPECT_FALSE(b.accessTime.IsSet());
    }
  }
}

// ---- sizes above 4 GB ----------------------------------------------------------

// Header-only: a real entry's fields with a declared size, encoded and read by
// the engine. The data is never produced; the reader does not read it.
TEST_F(PackerTest, HighSizesAreWrittenWhenLowHalvesCannotHoldTheSize) {
  struct SizeCase {
    uint64_t size;
    bool high;
  };
  const std::vector<SizeCase> cases = {
      {0xFFFFFFFEull, false},
      {0xFFFFFFFFull, true},  // would read as "size unknown" without the high fields
      {0x100000000ull, true},
      {5ull * 1024 * 1024 * 1024 + 3, true},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    zev::EntryInfo entry;
    entry.name = u"huge.bin";
    entry.size = c.size;
    zev::BlockFields fields = zev::FieldsForEntry(entry, zev::WriterOptions{});
    fields.fileCrc = 0x12345678;
    Bytes bytes(zev::kSignature.begin(), zev::kSignature.end());
    const Bytes main = zev::EncodeMainHeader(0);
    const Bytes header = zev::EncodeFileHeader(fields);
    bytes.insert(bytes.end(), main.begin(), main.end());
    bytes.insert(bytes.end(), header.begin(), header.end());
    const fs::path archive = temp / "huge.zev";
    WriteFile(archive, bytes);

    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchive(archive.string().c_str(), nullptr));
    ASSERT_GT(reader.FetchHeader(), 0);
    ASSERT_EQ(reader.currentType, kFileBlock);
    EXPECT_EQ(reader.lastHeaderCrc, reader.file.headCrc);
    EXPECT_EQ((reader.file.flags & kFileHighSizes) != 0, c.high);
    EXPECT_EQ(reader.file.fullUnpSize, static_cast<int64_t>(c.size));
    EXPECT_EQ(reader.file.fullPackSize, static_cast<int64_t>(c.size));
    EXPECT_EQ(reader.file.fileCrc, 0x12345678u);
    EXPECT_STREQ(reader.file.name, "huge.bin");
    EXPECT_EQ(reader.nextBlock, reader.blockStart + static_cast<int64_t>(header.size() + c.size));
  }
}

// ---- the comment block -----------------------------------------------------------

TEST_F(PackerTest, CommentIsAStoredCmtBlockBeforeTheEntries) {
  WriteFile(temp / "in/file.txt", {'x'});
  struct CommentCase {
    bool utf16;
    std::string text;  // UTF-8 file contents
    Bytes stored;
  };
  const std::vector<CommentCase> cases = {
      {false, "Path=C:\\Target\nSilent=1\n", BytesOf("Path=C:\\Target\nSilent=1\n")},
      {true, "T\xc3\xa9xt", {'T', 0, 0xE9, 0, 'x', 0, 't', 0}},
  };
  for (const CommentCase& c : cases) {
    SCOPED_TRACE(c.utf16 ? "UTF-16" : "ANSI");
    const fs::path commentFile = temp / "comment.txt";
    WriteFile(commentFile, Bytes(c.text.begin(), c.text.end()));
    zev::PackOptions options;
    options.commentFile = commentFile;
    options.commentUtf16 = c.utf16;
    options.overwrite = true;
    const fs::path archive = temp / "commented.zev";
    zev::PackArchive(archive, {temp / "in"}, options);

    const ReadArchive read = ReadBack(archive);
    EXPECT_TRUE(read.hasComment);
    ASSERT_FALSE(read.blocks.empty());
    EXPECT_EQ(read.blocks[0].type, kServiceBlock) << "the comment must follow the main block";

    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchive(archive.string().c_str(), nullptr));
    ASSERT_GT(reader.FindServiceBlock("CMT"), 0);
    const FileHeader& h = reader.service;
    EXPECT_EQ(reader.lastHeaderCrc, h.headCrc);
    EXPECT_EQ(h.method, 0x30);
    EXPECT_LE(h.unpVersion, 36);
    EXPECT_EQ(h.attributes & 1u, c.utf16 ? 1u : 0u);
    EXPECT_EQ(h.fullPackSize, static_cast<int64_t>(c.stored.size()));
    EXPECT_EQ(h.fullUnpSize, static_cast<int64_t>(c.stored.size()));
    EXPECT_EQ(h.fileCrc, EngineCrc(c.stored));
    Bytes data(c.stored.size());
    reader.Seek(reader.nextBlock - h.fullPackSize, 0);
    EXPECT_EQ(reader.Read(data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, c.stored);
  }
}

// ---- failures leave nothing behind -------------------------------------------------

class FailingSource : public zev::DataSource {
 public:
  size_t Read(uint8_t* buffer, size_t size) override {
    if (served_ > 0) throw zev::Error("simulated read failure");
    served_ = size < 100 ? size : 100;
    std::fill(buffer, buffer + served_, 0xAB);
    return served_;
  }

 private:
  size_t served_ = 0;
};

TEST_F(PackerTest, FailedWriteLeavesNoArchiveAndNoTemporaryFile) {
  const fs::path archive = temp / "failed.zev";
  zev::PackOptions options;
  // A source that fails in mid-entry, and one that delivers less than declared.
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "read error" : "short source");
    try {
      zev::ArchiveWriter writer(archive, zev::WriterOptions{}, false);
      zev::EntryInfo entry;
      entry.name = u"partial.bin";
      entry.size = 1000;
      FailingSource failing;
      zev::MemoryDataSource shortSource(Bytes(10, 1));
      if (variant == 0) {
        writer.AddFile(entry, failing);
      } else {
        writer.AddFile(entry, shortSource);
      }
      writer.Commit();
      ADD_FAILURE() << "AddFile should have thrown";
    } catch (const zev::Error&) {
    }
    EXPECT_FALSE(fs::exists(archive));
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(temp.path())) left.push_back(e.path());
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left[0].string());
  }
}

// ---- the command line ---------------------------------------------------------------

struct CliResult {
  int exitCode = -1;
  std::string out, err;
};

// Runs the built zev with `args` (already quoted where needed) and captures
// its output through the shell's redirections.
CliResult RunZev(const std::string& args, const fs::path& io) {
  fs::create_directories(io);
  const fs::path out = io / "stdout.txt";
  const fs::path err = io / "stderr.txt";
  // Absolute, so that a host path given to the cross build (run under Wine)
  // lands on the drive of the working folder.
  const fs::path zev = fs::absolute(fs::path(ZEV_EXECUTABLE)).make_preferred();
  std::string command =
      "\"" + zev.string() + "\" " + args + " >\"" + out.string() + "\" 2>\"" + err.string() + "\"";
  // The two shells differ: cmd.exe strips the first and last quote of the
  // whole line, and the status is the exit code itself rather than a wait
  // status.
#ifdef _WIN32
  command = "\"" + command + "\"";
#endif
  const int status = std::system(command.c_str());
  CliResult result;
#ifdef _WIN32
  result.exitCode = status;
#else
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  const Bytes o = ReadFile(out);
  const Bytes e = ReadFile(err);
  result.out.assign(o.begin(), o.end());
  result.err.assign(e.begin(), e.end());
  return result;
}

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

TEST_F(PackerTest, CommandLineErrorsExitNonZeroAndLeaveNoArchive) {
  struct CliCase {
    const char* label;
    std::string args;  // %A: the archive, %I: the input folder, %Z: a missing path
    int exitCode;
    const char* message;  // expected on stderr
    bool archiveExists;   // the archive exists before the run (content "keep")
  };
  const std::vector<CliCase> cases = {
      {"no arguments", "", 2, "no command given", false},
      {"unknown command", "q %A", 2, "unknown command q", false},
      {"unknown option", "a -q %A %I", 2, "unknown option -q", false},
      {"option not yet supported", "a -p secret %A %I", 2, "not supported yet", false},
      {"no archive", "a", 2, "missing ARCHIVE", false},
      {"no path", "a %A", 2, "missing PATH", false},
      {"missing input", "a %A %I %Z", 2, "cannot examine", false},
      {"missing comment file", "a -z %Z %A %I", 2, "cannot open comment file", false},
      {"existing archive without -y", "a %A %I", 2, "already exists (use -y", true},
      {"existing archive, -y, failing input", "a -y %A %Z", 2, "cannot examine", true},
  };
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder work;
    const fs::path archive = work / "out.zev";
    const fs::path input = work / "in";
    WriteFile(input / "file.txt", BytesOf("data"));
    if (c.archiveExists) WriteFile(archive, BytesOf("keep"));
    std::string args = c.args;
    for (const auto& [key, value] : {std::pair<std::string, fs::path>{"%A", archive},
                                     {"%I", input},
                                     {"%Z", work / "nothing"}}) {
      for (size_t at; (at = args.find(key)) != std::string::npos;) {
        args.replace(at, key.size(), Quoted(value));
      }
    }
    const CliResult result = RunZev(args, temp / "io");
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << "stderr: " << result.err;
    EXPECT_NE(result.err.find("zev: "), std::string::npos);
    if (c.archiveExists) {
      EXPECT_EQ(ReadFile(archive), BytesOf("keep")) << "an existing archive was changed";
    } else {
      EXPECT_FALSE(fs::exists(archive));
    }
    for (const auto& e : fs::directory_iterator(work.path())) {
      EXPECT_EQ(e.path().extension(), e.path() == archive ? ".zev" : "")
          << "left behind: " << e.path().string();
    }
  }
}

TEST_F(PackerTest, UnreadableInputFailsTheWholeRun) {
  const fs::path input = temp / "in";
  WriteFile(input / "a.txt", BytesOf("a"));
  WriteFile(input / "secret.txt", BytesOf("s"));
  fs::permissions(input / "secret.txt", fs::perms::none);
  if (std::ifstream(input / "secret.txt")) {
    GTEST_SKIP() << "permissions cannot make a file unreadable here (root, or a Windows host "
                    "where they only set the read-only attribute)";
  }
  const fs::path archive = temp / "out.zev";
  const CliResult result = RunZev("a " + Quoted(archive) + " " + Quoted(input), temp / "io");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("secret.txt"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(archive));
  for (const auto& e : fs::directory_iterator(temp.path())) {
    EXPECT_TRUE(e.path().filename() == "in" || e.path().filename() == "io") << e.path().string();
  }
}

TEST_F(PackerTest, CommandLinePacksOverwritesAndLists) {
  const fs::path input = temp / "in";
  WriteFile(input / "a.txt", BytesOf("alpha"));
  WriteFile(temp / "in/\xe6\x97\xa5\xe6\x9c\xac.txt", BytesOf("nihon"));
  WriteFile(temp / "comment.txt", BytesOf("Title=Test"));
  const fs::path archive = temp / "out.zev";
  WriteFile(archive, BytesOf("old"));

  const CliResult help = RunZev("--help", temp / "io");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: zev"), std::string::npos);

  const CliResult add = RunZev(
      "a -y -z " + Quoted(temp / "comment.txt") + " " + Quoted(archive) + " " + Quoted(input),
      temp / "io");
  ASSERT_EQ(add.exitCode, 0) << add.err;
  const ReadArchive read = ReadBack(archive);
  ASSERT_TRUE(read.opened);
  EXPECT_TRUE(read.hasComment);
  ASSERT_EQ(read.blocks.size(), 4u);  // CMT, in, in\a.txt, in\日本.txt
  EXPECT_EQ(read.blocks[3].wideName, u"in\\\u65e5\u672c.txt");

  const CliResult list = RunZev("l " + Quoted(archive), temp / "io");
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("Archive comment present"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("in\\a.txt"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("in\\\xe6\x97\xa5\xe6\x9c\xac.txt"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("2 files, 1 folders, 10 bytes, 10 packed"), std::string::npos)
      << list.out;

  const CliResult notArchive = RunZev("l " + Quoted(temp / "comment.txt"), temp / "io");
  EXPECT_EQ(notArchive.exitCode, 2);
  EXPECT_NE(notArchive.err.find("The archive is either in unknown format or damaged"),
            std::string::npos)
      << notArchive.err;
}

}  // namespace
