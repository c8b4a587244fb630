// The packer (tools/zev) against the engine's own ArchiveReader: whatever zev
// writes must read back through FetchHeader exactly as it was meant, because
// every fixture of the project comes from it. The command-line cases run the
// built zev binary and check that failures leave no archive behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "archive/volumes.h"
#include "crypt/aes.h"
#include "extract/extract_options.h"
#include "extract/extractor.h"
#include "frontend/module_options.h"
#include "platform/endian.h"
#include "platform/error_reporter.h"
#include "platform/text.h"
#include "support/byte_text.h"
#include "support/recording_frontend.h"
#include "support/run_program.h"
#include "tools/zev/zev_aes.h"
#include "tools/zev/zev_module_options.h"
#include "tools/zev/zev_pack.h"
#include "tools/zev/zev_sfx.h"
#include "tools/zev/zev_volumes.h"
#include "tools/zev/zev_writer.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- helpers ---------------------------------------------------------------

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
  Bytes salt;  // empty without flag 0x0400
  uint16_t headSize = 0;
  int64_t blockStart = 0, nextBlock = 0;
  Bytes data;
};

// Walks an archive with FetchHeader/SkipToNextBlock and collects every file
// and service block up to the end block.
struct ReadArchive {
  bool opened = false;
  bool hasComment = false;
  bool brokenHeader = false;
  bool sawEnd = false;
  bool endGood = false;  // the end block passed its check
  uint16_t endFlags = 0;
  uint16_t mainFlags = 0;
  uint16_t mainHeadSize = 0;
  uint8_t encryptVersion = 0;
  uint32_t archiveOffset = 0;
  std::vector<ReadBlock> blocks;
};

// The bytes a non-solid stream of `version` decodes to, at most `size`.
Bytes DecodeStream(const Bytes& packed, int version, size_t size) {
  PackedDataIO io;
  Bytes out(size);
  io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()),
                 UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
  Unpacker unpacker(io);
  unpacker.initWindow(nullptr);
  unpacker.setDestSize(static_cast<int64_t>(size));
  if (unpacker.decode(version, false) != UnpackResult::Ok) return {};
  out.resize(io.unpackedSize());
  return out;
}

// `password` is the preset password for encrypted headers.
ReadArchive ReadBack(const fs::path& archive, const std::string& password = "") {
  ReadArchive result;
  char headerPassword[kPasswordSize];
  CopyText(headerPassword, password.c_str(), sizeof(headerPassword));
  ArchiveReader reader(headerPassword, false);
  const std::string name = archive.string();
  result.opened = reader.OpenArchive(name.c_str(), nullptr);
  if (!result.opened) return result;
  result.hasComment = reader.hasComment;
  result.mainFlags = reader.main.flags;
  result.mainHeadSize = reader.main.headSize;
  result.encryptVersion = reader.main.encryptVersion;
  result.archiveOffset = reader.archiveOffset;
  while (reader.FetchHeader() > 0) {
    if (reader.currentType == kEndBlock) {
      result.sawEnd = true;
      result.endGood = reader.lastHeaderCrc == reader.end.headCrc;
      result.endFlags = reader.end.flags;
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
      if (h.flags & kFileSalt) b.salt.assign(h.salt, h.salt + 8);
      b.headSize = h.headSize;
      b.blockStart = reader.blockStart;
      b.nextBlock = reader.nextBlock;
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
    EXPECT_FALSE(reader.file.unpSizeUnknown);
    EXPECT_EQ(reader.file.fullUnpSize, static_cast<int64_t>(c.size));
    EXPECT_EQ(reader.file.fullPackSize, static_cast<int64_t>(c.size));
    EXPECT_EQ(reader.file.fileCrc, 0x12345678u);
    EXPECT_STREQ(reader.file.name, "huge.bin");
    EXPECT_EQ(reader.nextBlock, reader.blockStart + static_cast<int64_t>(header.size() + c.size));

    // "Size unknown" is said only without the high fields, so a packed size
    // that needs them cannot go with it.
    fields.unpSizeUnknown = true;
    if (c.high) {
      EXPECT_THROW(zev::EncodeFileHeader(fields), zev::Error);
    }
  }
}

// ---- the comment block -----------------------------------------------------------

TEST_F(PackerTest, CommentIsACmtBlockBeforeTheEntriesCompressedWhenThatIsSmaller) {
  WriteFile(temp / "in/file.txt", {'x'});
  struct CommentCase {
    bool utf16;
    int level;
    std::string text;  // UTF-8 file contents
    Bytes stored;      // the text as the block holds it, before compression
    bool compressed;
    bool autoUtf16 = false;  // stored as UTF-16 without being asked to
  };
  std::string script;
  for (int i = 0; i < 40; ++i) script += "Shortcut=D, \"setup.exe\", \"\", \"Setup\", \"Setup\"\n";
  const std::vector<CommentCase> cases = {
      {false, 0, "Path=C:\\Target\nSilent=1\n", BytesOf("Path=C:\\Target\nSilent=1\n"), false},
      {true, 0, "T\xc3\xa9xt", {'T', 0, 0xE9, 0, 'x', 0, 't', 0}, false},
      // UTF-8 that fits Windows-1252 is stored in it; UTF-8 that does not,
      // as UTF-16; bytes that are no UTF-8 as they are.
      {false, 0, "T\xc3\xa9xt", {'T', 0xE9, 'x', 't'}, false},
      {false, 0, "\xe2\x86\x92 go", {0x92, 0x21, ' ', 0, 'g', 0, 'o', 0}, false, true},
      {false, 0, "T\xe9xt", {'T', 0xE9, 'x', 't'}, false},
      // Too short to gain: stored even at a compression level.
      {false, 3, "Silent=1\n", BytesOf("Silent=1\n"), false},
      {false, 3, script, BytesOf(script), true},
      {false, 5, script, BytesOf(script), true},
  };
  for (const CommentCase& c : cases) {
    SCOPED_TRACE(std::string(c.utf16 ? "UTF-16" : "ANSI") + " at level " + std::to_string(c.level) +
                 ", " + std::to_string(c.stored.size()) + " bytes");
    const fs::path commentFile = temp / "comment.txt";
    WriteFile(commentFile, Bytes(c.text.begin(), c.text.end()));
    zev::PackOptions options;
    options.commentFile = commentFile;
    options.commentUtf16 = c.utf16;
    options.writer.level = c.level;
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
    EXPECT_EQ(h.method, c.compressed ? 0x30 + c.level : 0x30);
    EXPECT_LE(h.unpVersion, 36);
    EXPECT_EQ(h.attributes & 1u, c.utf16 || c.autoUtf16 ? 1u : 0u);
    EXPECT_EQ(h.fullUnpSize, static_cast<int64_t>(c.stored.size()));
    EXPECT_EQ(h.fileCrc, EngineCrc(c.stored));
    ASSERT_GT(h.fullPackSize, 0);
    if (c.compressed) {
      EXPECT_LT(h.fullPackSize, h.fullUnpSize);
    } else {
      EXPECT_EQ(h.fullPackSize, h.fullUnpSize);
    }
    Bytes data(static_cast<size_t>(h.fullPackSize));
    reader.Seek(reader.nextBlock - h.fullPackSize, 0);
    EXPECT_EQ(reader.Read(data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    // A compressed comment is read by a decoder of its own, as a non-solid
    // stream of the block's unpack version.
    EXPECT_EQ(c.compressed ? DecodeStream(data, h.unpVersion, c.stored.size()) : data, c.stored);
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
// its output through the shell's redirections. Standard input is empty, so
// a question of the console front end is answered with Cancel at once.
CliResult RunZev(const std::string& args, const fs::path& io) {
  fs::create_directories(io);
  const fs::path out = io / "stdout.txt";
  const fs::path err = io / "stderr.txt";
  // Absolute, so that a host path given to the cross build (run under Wine)
  // lands on the drive of the working folder.
  const fs::path zev = fs::absolute(fs::path(ZEV_EXECUTABLE)).make_preferred();
#ifdef _WIN32
  const char* const kNoInput = " <NUL";
#else
  const char* const kNoInput = " </dev/null";
#endif
  std::string command = "\"" + zev.string() + "\" " + args + " >\"" + out.string() + "\" 2>\"" +
                        err.string() + "\"" + kNoInput;
  // The two shells differ: cmd.exe strips the first and last quote of the
  // whole line, and the status is the exit code itself rather than a wait
  // status.
#ifdef _WIN32
  command = "\"" + command + "\"";
#endif
  fs::remove(out);
  fs::remove(err);
  CliResult result;
  result.exitCode = RunShellCommand(command);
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
      {"unknown option", "a -k %A %I", 2, "zev: a: unknown option -k", false},
      {"compression level out of range", "a -m6 %A %I", 2, "invalid compression option -m6", false},
      {"compression level without a digit", "a -m %A %I", 2, "invalid compression option -m",
       false},
      {"password missing", "a %A %I -hp", 2, "option -hp needs a PASSWORD", false},
      {"password too long", "a -p " + std::string(128, 'x') + " %A %I", 2,
       "password longer than 127 bytes", false},
      {"bad volume size", "a -v 12q %A %I", 2, "invalid volume size '12q'", false},
      {"volume too small for a header", "a -v 60 %A %I", 2, "is too small for", false},
      {"old names without volumes", "a --old-volume-names %A %I", 2, "needs -v SIZE", false},
      {"zone option without a module", "a --no-zone-mark %A %I", 2,
       "--no-zone-mark needs --sfx MODULE", false},
      {"unattended option without a module", "a --unattended %A %I", 2,
       "--unattended needs --sfx MODULE", false},
      {"missing module", "a --sfx %Z %A %I", 2, "cannot open module", false},
      {"module that is a folder", "a --sfx %I %A %I", 2, "cannot read module", false},
      {"comment file that is a folder", "a -z %I %A %I", 2, "cannot read comment file", false},
      {"sfx of a missing module", "sfx %Z %A %A", 2, "cannot open module", false},
      {"no archive", "a", 2, "missing ARCHIVE", false},
      {"no path", "a %A", 2, "missing PATH", false},
      {"missing input", "a %A %I %Z", 2, "cannot examine", false},
      {"missing comment file", "a -z %Z %A %I", 2, "cannot open comment file", false},
      {"existing archive without -y", "a %A %I", 2, "already exists (use -y", true},
      {"existing archive, -y, failing input", "a -y %A %Z", 2, "cannot examine", true},
#ifndef _WIN32
      // No descriptors or streams to read here: refused before anything is
      // written (the Windows build stores them).
      {"NTFS data without NTFS", "a --ntfs %A %I", 2,
       "--ntfs needs the Windows build of zev: this system has no NTFS", false},
#endif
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

Bytes ModuleBytes(size_t size);

// The first (or last) line a person reads of each run, and its exit code:
// help and version, suggestions for a mistyped option, the reason an archive
// cannot be read, the hint for swapped arguments, the closing lines.
TEST_F(PackerTest, CommandLineAnswersAsFamiliarToolsDo) {
  TempFolder work;
  const fs::path input = work / "in";
  WriteFile(input / "file.txt", BytesOf("data"));
  WriteFile(input / "two.txt", BytesOf("more data"));
  fs::create_directories(input / "sub");
  const fs::path archive = work / "in.zev";
  ASSERT_EQ(RunZev("a -m0 " + Quoted(archive) + " " + Quoted(input), temp / "io").exitCode, 0);
  // The same archive with one byte of the first file's data changed.
  Bytes damaged = ReadFile(archive);
  const std::string data = "data";
  const auto at = std::search(damaged.begin(), damaged.end(), data.begin(), data.end());
  ASSERT_NE(at, damaged.end());
  at[1] = 'b';
  WriteFile(work / "damaged.zev", damaged);
  WriteFile(work / "junk.bin", BytesOf("no archive here"));
  // What a Linux module starts with; ModuleBytes keeps the archive signature out.
  Bytes elf = ModuleBytes(4096);
  std::copy_n(
      "\x7f"
      "ELF",
      4, elf.begin());
  WriteFile(work / "linux-module", elf);

  enum Stream { kOut, kErr };
  enum Match { kWhole, kStart };
  struct Case {
    std::string args;  // %A the archive, %I the input folder, %N a missing path,
                       // %J a file that is no archive, %D the damaged archive,
                       // %E the Linux module, %O an output, %X a folder to extract into
    int exitCode;
    Stream stream;
    std::string line;  // the first line of `stream`; with `last`, its last line
    Match match = kWhole;
    bool last = false;
  };
  const std::vector<Case> cases = {
      {"--help", 0, kOut, "Usage: zev COMMAND [options] ARGUMENTS"},
      {"help", 0, kOut, "Usage: zev COMMAND [options] ARGUMENTS"},
      {"-h", 0, kOut, "Usage: zev COMMAND [options] ARGUMENTS"},
      {"help a", 0, kOut, "Usage: zev a [options] ARCHIVE PATH..."},
      {"a --help", 0, kOut, "Usage: zev a [options] ARCHIVE PATH..."},
      {"a -y -h %A %I", 0, kOut, "Usage: zev a [options] ARCHIVE PATH..."},
      {"sfx -h", 0, kOut, "Usage: zev sfx [options] [MODULE] ARCHIVE OUTPUT"},
      {"help x", 0, kOut, "Usage: zev x [options] ARCHIVE"},
      {"t --help", 0, kOut, "Usage: zev t [options] ARCHIVE"},
      {"l --help", 0, kOut, "Usage: zev l [options] ARCHIVE"},
      {"lang-keys --help", 0, kOut, "Usage: zev lang-keys [--dialog=NAME] TEXT..."},
      // -h as the value of -p is a password, not a request for help.
      {"x -p -h %N", 6, kErr, "zev: %N: no such file"},
      // After "--" it is a name.
      {"t -- -h", 6, kErr, "zev: -h: no such file"},
      {"help q", 2, kErr, "zev: help: unknown command q"},
      {"--version", 0, kOut, "zev 0.1.0 (Kestrin SFX packer), ", kStart},
      {"version", 0, kOut, "zev 0.1.0 (Kestrin SFX packer), ", kStart},
      {"ad %A %I", 2, kErr, "zev: unknown command ad; did you mean a?"},
      {"a --pasword-file=x %O %I", 2, kErr,
       "zev: a: unknown option --pasword-file=x; did you mean --password-file?"},
      {"x --password-evn=X %A", 2, kErr,
       "zev: x: unknown option --password-evn=X; did you mean --password-env?"},
      {"a --no-filter %O %I", 2, kErr,
       "zev: a: unknown option --no-filter; did you mean --no-filters?"},
      {"a --sign-ce=c %O %I", 2, kErr,
       "zev: a: unknown option --sign-ce=c; did you mean --sign-cert?"},
      {"sfx --unatended %E %A %O", 2, kErr,
       "zev: sfx: unknown option --unatended; did you mean --unattended?"},
      {"l --jsno %A", 2, kErr, "zev: l: unknown option --jsno; did you mean --json?"},
      {"a --zzzzzzzz %O %I", 2, kErr, "zev: a: unknown option --zzzzzzzz"},
      {"a -k %O %I", 2, kErr, "zev: a: unknown option -k"},
      {"a %I %O", 2, kErr, "zev: a: '%I' is a folder; the archive comes first: zev a %O %I"},
      {"l %N", 2, kErr, "zev: %N: no such file"},
      {"x -o %X %N", 6, kErr, "zev: %N: no such file"},
      {"t %I", 6, kErr, "zev: %I: is a folder"},
      {"l %I", 2, kErr, "zev: %I: is a folder"},
      {"x -o %X %J", 2, kErr, "zev: %J: not an archive (unknown format, or damaged)"},
      {"l %J", 2, kErr, "zev: %J: not an archive (unknown format, or damaged)"},
      // The system's reason follows; its words differ between hosts.
      {"x -o %J %A", 2, kErr, "zev: %J: cannot be the destination folder: ", kStart},
      {"sfx --admin %E %A %O", 2, kErr,
       "zev: module '%E' is a Linux (ELF) module: --admin, --execution-level, --icon and the "
       "version options need the Windows module (kestrin-sfx.exe)"},
      {"a --sfx %E --product=P %O %I", 2, kErr,
       "zev: module '%E' is a Linux (ELF) module: ", kStart},
      {"t %A", 0, kOut, "All OK: 2 files, 2 folders", kWhole, true},
      {"t %D", 3, kOut, "1 of 2 files failed", kWhole, true},
      {"t -q %A", 0, kOut, ""},
      {"t --quiet %D", 3, kOut, ""},
      {"x -q -o %X %A", 0, kOut, ""},
      {"a -q %O %I", 0, kOut, ""},
      {"a -m0 %O %I", 0, kOut, "2 files, 2 folders, 13 ", kStart, true},
      {"l %A", 0, kOut, "Attr             Size         Packed  Ratio  Modified             Name"},
      {"l %A", 0, kOut, "2 files, 2 folders, 13 bytes, 13 packed (100.0 %)", kWhole, true},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path output = work / ("out" + std::to_string(run) + ".zev");
    const fs::path into = work / ("x" + std::to_string(run++));
    const std::vector<std::pair<std::string, fs::path>> names = {{"%A", archive},
                                                                 {"%I", input},
                                                                 {"%N", work / "nothing.zev"},
                                                                 {"%J", work / "junk.bin"},
                                                                 {"%D", work / "damaged.zev"},
                                                                 {"%E", work / "linux-module"},
                                                                 {"%O", output},
                                                                 {"%X", into}};
    auto substituted = [&](std::string text, bool quote) {
      for (const auto& [key, value] : names) {
        for (size_t at; (at = text.find(key)) != std::string::npos;) {
          text.replace(at, key.size(), quote ? Quoted(value) : value.string());
        }
      }
      return text;
    };
    const CliResult result = RunZev(substituted(c.args, true), temp / "io");
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    std::string text = c.stream == kOut ? result.out : result.err;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t lineStart = c.last ? text.rfind('\n') + 1 : 0;  // npos + 1 is 0
    std::string line = text.substr(lineStart, text.find('\n', lineStart) - lineStart);
    const std::string expected = substituted(c.line, false);
    if (c.match == kStart) line = line.substr(0, expected.size());
    EXPECT_EQ(line, expected) << "stdout:\n" << result.out << "stderr:\n" << result.err;
  }
  // Every help page fits a terminal of 80 columns.
  for (const char* page :
       {"--help", "help a", "help sfx", "help x", "help t", "help l", "help lang-keys"}) {
    const CliResult help = RunZev(page, temp / "io");
    EXPECT_EQ(help.exitCode, 0) << page;
    std::istringstream lines(help.out);
    for (std::string row; std::getline(lines, row);) {
      if (!row.empty() && row.back() == '\r') row.pop_back();
      EXPECT_LE(row.size(), 79u) << page << ": " << row;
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

// ---- files read whole, up to their limits --------------------------------------------

#ifndef _WIN32
// A FIFO that never runs dry: a thread keeps it full of `fill` until the
// end. It holds the FIFO open for reading and writing itself, so the reader's
// open never waits, and going away early never stops the writer.
class EndlessFifo {
 public:
  EndlessFifo(const fs::path& path, char fill) {
    if (mkfifo(path.c_str(), 0600) != 0) return;
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd_ < 0) return;
    writer_ = std::thread([this, fill] {
      const std::string chunk(65536, fill);
      while (!stop_) {
        if (write(fd_, chunk.data(), chunk.size()) < 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
  }
  ~EndlessFifo() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};
#endif

// Every file zev reads whole has a limit: at it the run writes; one byte
// past it, a device that never ends (/dev/zero) or a FIFO fed forever, the
// run stops with the limit in its message, exit code 2 and nothing written,
// and never holds more than the limit in memory.
TEST_F(PackerTest, FilesReadWholeAreRefusedPastTheirLimits) {
  const fs::path zev = fs::absolute(fs::path(ZEV_EXECUTABLE)).make_preferred();
  // Fixtures every case may use: a tree, an archive of it, a small module.
  const fs::path shared = temp / "shared";
  WriteFile(shared / "in" / "file.txt", BytesOf("data"));
  WriteFile(shared / "module.bin", ModuleBytes(4096));
  const RunResult packed = RunProgram(
      zev, {"a", (shared / "in.zev").string(), (shared / "in").string()}, shared, "", temp / "io");
  ASSERT_EQ(packed.code, 0) << packed;

  auto filled = [](size_t size, char fill, const std::string& end = "") {
    return std::string(size - end.size(), fill) + end;
  };
  const std::string line127 = std::string(127, 'p');
  struct Case {
    const char* label;
    std::vector<std::string> args;  // %F the file, %O the output, %I the tree,
                                    // %Z its archive, %M the module
    std::string atLimit;            // contents the run takes
    std::string over;               // one byte more than it takes
    const char* message;            // on standard error past the limit
    bool atLimitWrites;             // the file at its limit leaves a written output
  };
  const Case cases[] = {
      {"comment",
       {"a", "-m0", "-z", "%F", "%O", "%I"},
       filled(16777216, 'c'),
       filled(16777217, 'c'),
       "' is larger than 16777216 bytes, the most -z takes",
       true},
      {"translation of sfx",
       {"sfx", "--lang=%F", "%M", "%Z", "%O"},
       filled(65520, 'l', "\n"),
       filled(65521, 'l', "\n"),
       "' is larger than 65520 bytes",
       true},
      {"translation of a --sfx",
       {"a", "--sfx", "%M", "--lang=%F", "%O", "%I"},
       filled(65520, 'l', "\n"),
       filled(65521, 'l', "\n"),
       "' is larger than 65520 bytes",
       true},
      {"module of sfx",
       {"sfx", "%F", "%Z", "%O"},
       filled(524272, 'm'),
       filled(524273, 'm'),
       "' is larger than 524272 bytes; readers find the archive only within",
       true},
      {"module of a --sfx",
       {"a", "--sfx", "%F", "%O", "%I"},
       filled(524272, 'm'),
       filled(524273, 'm'),
       "' is larger than 524272 bytes; readers find the archive only within",
       true},
      // An icon that large cannot go into a module with it; what refuses it
      // at the limit is the module's room, not the read.
      {"icon",
       {"sfx", "--icon=%F", "%M", "%Z", "%O"},
       filled(524272, 'i'),
       filled(524273, 'i'),
       "' is larger than 524272 bytes",
       false},
      // The first line counts, whatever follows it.
      {"password file",
       {"a", "--password-file=%F", "%O", "%I"},
       line127 + "\r\n" + std::string(1 << 20, 'q'),
       line127 + "p\n",
       "password longer than 127 bytes in the first line of '",
       true},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    enum Source { kAtLimit, kOver, kZeros, kFifo };
    for (Source source : {kAtLimit, kOver, kZeros, kFifo}) {
      SCOPED_TRACE(source);
      const fs::path work = temp / ("case" + std::to_string(++serial));
      fs::create_directories(work);
      const fs::path output = work / "out.exe";
      fs::path file = work / "input.txt";
#ifdef _WIN32
      // Neither a device of zeros nor a FIFO has a name zev.exe can open.
      const uint64_t kMemoryCap = 0;
      if (source == kZeros || source == kFifo) continue;
#else
#ifdef __SANITIZE_ADDRESS__
      // The sanitizer maps terabytes of shadow memory at start: no cap on
      // the address space lets it run. The native tree keeps the cap.
      const uint64_t kMemoryCap = 0;
#else
      // Far less memory than an unbounded read of a device would take, far
      // more than any limit needs.
      const uint64_t kMemoryCap = 512u << 20;
#endif
      std::optional<EndlessFifo> fifo;
      if (source == kZeros) file = "/dev/zero";
      if (source == kFifo) {
        fifo.emplace(file, 'z');
        ASSERT_TRUE(fifo->ready());
      }
#endif
      if (source == kAtLimit) WriteFile(file, BytesOf(c.atLimit));
      if (source == kOver) WriteFile(file, BytesOf(c.over));
      std::vector<std::string> args = c.args;
      for (std::string& arg : args) {
        for (const auto& [key, value] : {std::pair<std::string, fs::path>{"%F", file},
                                         {"%O", output},
                                         {"%I", shared / "in"},
                                         {"%Z", shared / "in.zev"},
                                         {"%M", shared / "module.bin"}}) {
          if (const size_t at = arg.find(key); at != std::string::npos) {
            arg.replace(at, key.size(), value.string());
          }
        }
      }
      const RunResult run = RunProgram(zev, args, work, "", temp / "io", 0, kMemoryCap);
      if (source == kAtLimit) {
        EXPECT_EQ(run.code, c.atLimitWrites ? 0 : 2) << run;
        EXPECT_EQ(fs::exists(output), c.atLimitWrites);
        EXPECT_EQ(run.err.find("is larger than"), std::string::npos) << run;
        continue;
      }
      EXPECT_EQ(run.code, 2) << run;
      EXPECT_NE(run.err.find("zev: "), std::string::npos) << run;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run;
      EXPECT_EQ(run.err.find("unexpected failure"), std::string::npos) << run;
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(work))
        left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>(source == kZeros ? 0 : 1, "input.txt"))
          << "nothing but the input is left";
    }
  }
}

TEST_F(PackerTest, CommandLinePacksOverwritesAndLists) {
  const fs::path input = temp / "in";
  WriteFile(input / "a.txt", BytesOf("alpha"));
  WriteFile(temp / "in/\xe6\x97\xa5\xe6\x9c\xac.txt", BytesOf("nihon"));
  // U+2192 is not on the ANSI page: stored as UTF-16, listed with "?".
  WriteFile(temp / "comment.txt", BytesOf("Title=T\xc3\xa9st \xe2\x86\x92"));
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
  // (Line ends are the console's: CR LF on Windows.)
  EXPECT_NE(list.out.find("Archive comment:"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Title=T\xc3\xa9st ?"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("in\\a.txt"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("in\\\xe6\x97\xa5\xe6\x9c\xac.txt"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("2 files, 1 folder, 10 bytes, 10 packed (100.0 %)"), std::string::npos)
      << list.out;

  // A file that is no archive fails every command that reads one, with the
  // reason: x and t used to pass over it silently with a warning code.
  for (const char* command : {"l ", "x ", "t "}) {
    const CliResult notArchive = RunZev(command + Quoted(temp / "comment.txt"), temp / "io");
    EXPECT_EQ(notArchive.exitCode, 2) << command;
    EXPECT_EQ(notArchive.err.rfind("zev: " + (temp / "comment.txt").string() +
                                       ": not an archive (unknown format, or damaged)",
                                   0),
              0u)
        << command << notArchive.out << notArchive.err;
  }
}

// ---- encryption, volumes, self-extractors ----------------------------------------------

uint64_t RoundUp16(uint64_t n) { return (n + 15) / 16 * 16; }

bool Contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// Every regular file below `root`, by '/'-separated relative path.
std::map<std::string, Bytes> FilesBelow(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file())
      files[fs::relative(e.path(), root).generic_string()] = ReadFile(e.path());
  }
  return files;
}

// The engine's name of the next volume, from a path as the reader holds it.
std::string EngineStep(const std::string& name, bool oldStyle) {
  char buffer[kNameSize] = {};
  name.copy(buffer, kNameSize - 1);
  EXPECT_TRUE(StepVolumeName(buffer, oldStyle)) << name;
  return buffer;
}

// A module stand-in: bytes of every value but the signature's first one, so
// the archive behind it is the only place the signature can be found.
Bytes ModuleBytes(size_t size) {
  Bytes module = RandomBytes(size, 99);
  for (uint8_t& b : module) {
    if (b == zev::kSignature[0]) b = 0;
  }
  return module;
}

// The packer's tests that extract: the engine's own driver run in a
// destination folder that is the current directory meanwhile.
class PackerExtractTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    InitLeadByteTable();
    home_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(home_); }

  // Extracts `archive` into a fresh folder `dest`; returns the exit code.
  ExitCode Extract(const fs::path& archive, const fs::path& dest, const std::string& password) {
    fs::remove_all(dest);
    fs::create_directories(dest);
    Recorder().Reset();
    ResetErrorReporter();
    gServiceState.overwriteAll = true;
    ExtractOptions options;
    CopyText(options.commandText, "X", sizeof(options.commandText));
    options.fileMasks.Add("*", nullptr);
    const std::string name = fs::absolute(archive).string();
    options.archiveNames.Add(name.c_str(), nullptr);
    CopyText(options.presetPassword, password.c_str(), sizeof(options.presetPassword));
    fs::current_path(dest);
    RunExtraction(options);
    fs::current_path(home_);
    return CurrentExitCode();
  }

  fs::path home_;
};

TEST_F(PackerTest, AesEncryptorMatchesFipsAndTheEnginesDecryptor) {
  // FIPS-197 appendix C.1.
  uint8_t key[16], block[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<uint8_t>(i);
    block[i] = static_cast<uint8_t>(i * 0x11);
  }
  const uint8_t zeroIv[16] = {};
  zev::Aes128Encryptor(key, zeroIv).EncryptBlock(block);
  EXPECT_EQ(Bytes(block, block + 16), (Bytes{0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8,
                                             0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a}));

  // A CBC chain carried across calls of uneven size comes back through the
  // engine's decryptor, also fed unevenly.
  const Bytes plain = RandomBytes(62 * 16, 5);
  const Bytes keyBytes = RandomBytes(16, 6), iv = RandomBytes(16, 7);
  Bytes data = plain;
  zev::Aes128Encryptor encryptor(keyBytes.data(), iv.data());
  encryptor.EncryptCbc(data.data(), 16);
  encryptor.EncryptCbc(data.data() + 16, 48 + 5);            // the 5-byte tail is left alone...
  encryptor.EncryptCbc(data.data() + 64, data.size() - 64);  // ...and not chained over
  EXPECT_NE(data, plain);
  BuildAesTables();
  AesDecryptor decryptor;
  decryptor.InitDecrypt(keyBytes.data(), iv.data());
  decryptor.DecryptBlocks(data.data(), 160);
  decryptor.DecryptBlocks(data.data() + 160, static_cast<int32_t>(data.size() - 160));
  EXPECT_EQ(data, plain);
}

TEST_F(PackerExtractTest, EncryptedArchivesRoundTripThroughTheEngine) {
  const std::string secretText = "plain text that must never be stored as it is";
  const fs::path root = temp / "src";
  WriteFile(root / "a.txt", BytesOf(secretText));
  WriteFile(root / "exact.bin", RandomBytes(32, 1));  // whole cipher units: no padding
  WriteFile(root / "empty.dat", {});
  WriteFile(root / "sub/big.bin", RandomBytes(100003, 2));
  const std::map<std::string, Bytes> source = FilesBelow(root);

  for (const bool headers : {false, true}) {
    SCOPED_TRACE(headers ? "-hp" : "-p");
    const fs::path archive = temp / (headers ? "hp.zev" : "p.zev");
    zev::PackOptions options;
    options.contents = true;
    options.writer.password = "right pw";
    options.writer.encryptHeaders = headers;
    zev::PackArchive(archive, {root}, options);

    const Bytes stored = ReadFile(archive);
    EXPECT_FALSE(Contains(stored, secretText));
    EXPECT_EQ(Contains(stored, "big.bin"), !headers) << "names are hidden only with -hp";

    const ReadArchive read = ReadBack(archive, "right pw");
    ASSERT_TRUE(read.opened);
    ASSERT_TRUE(read.sawEnd);
    EXPECT_TRUE(read.endGood) << "the end block must pass its check";
    EXPECT_EQ(read.endFlags, 0);
    EXPECT_FALSE(read.brokenHeader);
    if (headers) {
      EXPECT_EQ(read.mainFlags & (kMainHeadersEncrypted | kMainEncryptVersion),
                kMainHeadersEncrypted | kMainEncryptVersion);
      EXPECT_EQ(read.mainHeadSize, 14);
      EXPECT_EQ(read.encryptVersion, 36);
    } else {
      EXPECT_EQ(read.mainFlags, 0);
      EXPECT_EQ(read.mainHeadSize, 13);
    }
    std::vector<Bytes> salts;
    for (const ReadBlock& b : read.blocks) {
      SCOPED_TRACE(b.name);
      EXPECT_TRUE(b.headerGood);
      // Salt + header in whole units with -hp, the plain header otherwise.
      const int64_t storedHeader = headers ? 8 + RoundUp16(b.headSize) : b.headSize;
      EXPECT_EQ(b.nextBlock - b.blockStart, storedHeader + b.packSize);
      if (b.folder) continue;
      std::string relative = b.name;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      const Bytes& content = source.at(relative);
      EXPECT_EQ(b.flags & (kFileEncrypted | kFileSalt), kFileEncrypted | kFileSalt);
      EXPECT_EQ(b.unpVersion, 36);
      EXPECT_EQ(b.packSize, static_cast<int64_t>(RoundUp16(content.size())));
      EXPECT_EQ(b.unpSize, static_cast<int64_t>(content.size()));
      EXPECT_EQ(b.fileCrc, EngineCrc(content));
      salts.push_back(b.salt);
    }
    ASSERT_EQ(salts.size(), source.size());
    std::sort(salts.begin(), salts.end());
    EXPECT_EQ(std::unique(salts.begin(), salts.end()), salts.end()) << "a salt per entry";

    // The right password gives the tree back.
    const fs::path dest = temp / "out";
    EXPECT_EQ(Extract(archive, dest, "right pw"), Success);
    EXPECT_TRUE(Recorder().ErrorLines().empty());
    EXPECT_EQ(FilesBelow(dest), source);

    // A wrong one: with plain headers every entry with data fails its check
    // and is not kept; with encrypted headers the first header fails and the
    // reader is closed before anything is written.
    std::vector<std::string> expected;
    if (headers) {
      expected = {"CRC failed in the encrypted file " + fs::absolute(archive).string() +
                  " (wrong password ?)"};
    } else {
      for (const char* name : {"a.txt", "exact.bin", "sub\\big.bin"}) {
        expected.push_back(std::string("CRC failed in the encrypted file ") + name +
                           " (wrong password ?)");
      }
    }
    EXPECT_EQ(Extract(archive, dest, "wrong pw"), BadChecksum);
    EXPECT_EQ(Recorder().ErrorLines(), expected);
    const std::map<std::string, Bytes> left = FilesBelow(dest);
    if (headers) {
      EXPECT_TRUE(left.empty());
    } else {
      // Only the empty entry's (empty) check cannot tell a wrong password.
      EXPECT_EQ(left, (std::map<std::string, Bytes>{{"empty.dat", {}}}));
    }

    if (headers) {
      Recorder().Reset();
      ResetErrorReporter();
      char headerPassword[kPasswordSize] = "wrong pw";
      ArchiveReader reader(headerPassword, false);
      const std::string name = archive.string();
      ASSERT_TRUE(reader.OpenOrReport(name.c_str(), nullptr));
      EXPECT_TRUE(reader.Identify(false));
      EXPECT_FALSE(reader.IsOpen()) << "a wrong password must leave the reader closed";
      EXPECT_EQ(CurrentExitCode(), BadChecksum);
      EXPECT_EQ(Recorder().ErrorLines(),
                (std::vector<std::string>{"CRC failed in the encrypted file " + name +
                                          " (wrong password ?)"}));
    }
  }
}

// Compressed archives: every entry is decoded by the engine's pipeline and
// Unpacker straight from the archive files (headers, decryption and volume
// switches included) and must give the source bytes. Judged by CRC and size
// of the decoded bytes, not by the header's own check.
TEST_F(PackerTest, CompressedEntriesDecodeThroughTheEnginesPipeline) {
  std::string text;
  for (int i = 0; text.size() < 150000; ++i) {
    text += "entry " + std::to_string(i % 97) + " of the archive, window and stream\n";
  }
  const Bytes textBytes = BytesOf(text);
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"text.txt", textBytes},
      {"noise.bin", RandomBytes(40000, 5)},
      {"empty.txt", {}},
      {"tiny.txt", BytesOf("hi")},
      {"again.txt", Bytes(textBytes.begin() + 1000, textBytes.begin() + 60000)},
  };
  struct Case {
    const char* label;
    int level;
    bool solid;
    std::string password;
    bool headers;
    uint64_t volumeSize;
  };
  const std::vector<Case> cases = {
      {"level 1", 1, false, "", false, 0},
      {"level 3, encrypted", 3, false, "pw", false, 0},
      {"level 5, solid", 5, true, "", false, 0},
      {"level 3, solid, encrypted headers, volumes", 3, true, "pw", true, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = temp / ("case" + std::to_string(c.level) + c.password +
                                    std::to_string(c.volumeSize) + (c.solid ? "s" : ""));
    fs::create_directories(folder);
    zev::WriterOptions options;
    options.level = c.level;
    options.solid = c.solid;
    options.password = c.password;
    options.encryptHeaders = c.headers;
    options.volumeSize = c.volumeSize;
    const fs::path target = folder / "arc.zev";
    std::vector<fs::path> volumes;
    {
      zev::ArchiveWriter writer(target, options, false);
      for (const auto& [name, bytes] : files) {
        zev::EntryInfo info;
        info.name = std::u16string(name.begin(), name.end());
        info.size = bytes.size();
        zev::MemoryDataSource source(bytes);
        writer.AddFile(info, source);
      }
      writer.Commit();
      volumes = writer.volumes();
    }
    if (c.volumeSize > 0) {
      EXPECT_GT(volumes.size(), 2u);
    }

    char headerPassword[kPasswordSize];
    CopyText(headerPassword, c.password.c_str(), sizeof(headerPassword));
    ArchiveReader reader(headerPassword, false);
    ASSERT_TRUE(reader.OpenArchive(volumes.front().string().c_str(), nullptr));
    PackedDataIO io;
    io.setProgressShown(false);
    io.beginArchive(reader);
    Unpacker unpacker(io);
    unpacker.initWindow(nullptr);
    size_t index = 0;
    while (reader.FetchHeader() > 0 && reader.currentType != kEndBlock) {
      if (reader.currentType != kFileBlock) {
        reader.SkipToNextBlock();
        continue;
      }
      ASSERT_LT(index, files.size());
      const auto& [name, bytes] = files[index++];
      SCOPED_TRACE(name);
      const FileHeader& header = reader.file;
      const bool storedExpected = !c.solid && (name == "noise.bin" || bytes.size() <= 2);
      EXPECT_EQ(header.method, storedExpected ? zev::kMethodStored : 0x30 + c.level);
      EXPECT_EQ(header.flags & 0x00E0, storedExpected ? 0 : zev::kFileWindow4M);
      EXPECT_EQ(header.flags & zev::kFileSolid, c.solid && index > 1 ? zev::kFileSolid : 0);
      if (name == "text.txt") {
        EXPECT_LT(header.fullPackSize * 10, header.fullUnpSize);
      }
      reader.Seek(reader.nextBlock - header.fullPackSize, 0);
      io.beginEntry(reader, header, c.password.c_str(), UnpackedSink::Test());
      UnpackResult result;
      if (header.method == zev::kMethodStored) {
        result = io.unstore(header.fullUnpSize);
      } else {
        unpacker.setDestSize(header.fullUnpSize);
        result = unpacker.decode(header.unpVersion, (header.flags & zev::kFileSolid) != 0);
      }
      EXPECT_EQ(result, UnpackResult::Ok);
      EXPECT_EQ(io.unpackedSize(), bytes.size());
      EXPECT_EQ(io.unpackedCrc32(), EngineCrc(bytes));
      io.endEntry();
      reader.SkipToNextBlock();
    }
    EXPECT_EQ(index, files.size());
  }
}

// -m5 chooses the block coder per stretch: text goes out as PPM blocks,
// binary as LZ, a file of both switches between them. The block kinds are
// read from the archive itself (the first byte of an entry's data is a PPM
// header when its top bit is set, an LZ table set otherwise) and from the
// decoder (a PPM header starts its model); every entry must decode exactly.
TEST_F(PackerTest, LevelFiveCodesTextWithPpmAndBinaryWithLz) {
  static const char* const kWords[] = {"the ",    "archive ", "model ", "and ",      "of ",
                                       "window ", "entry ",   "which ", "blocks.\n", "text, "};
  std::mt19937 random(3);
  std::string text;
  while (text.size() < 200000) text += kWords[random() % 10];
  // Machine-like data LZ codes well: small records with repeated fields.
  Bytes binary;
  while (binary.size() < 200000) {
    const uint32_t v = random();
    const uint8_t record[8] = {
        0x48, 0x8B, static_cast<uint8_t>(v),    static_cast<uint8_t>(v >> 8), 0,
        0,    0xE8, static_cast<uint8_t>(v % 3)};
    binary.insert(binary.end(), record, record + 8);
  }
  const Bytes textBytes = BytesOf(text);
  Bytes both = binary;
  both.insert(both.end(), textBytes.begin(), textBytes.end());
  struct File {
    std::string name;
    Bytes bytes;
    bool startsWithPpm, hasPpm;
  };
  const std::vector<File> files = {
      {"text.txt", textBytes, true, true},
      {"binary.bin", binary, false, false},
      {"both.dat", both, false, true},
  };
  const fs::path target = temp / "m5" / "arc.zev";
  fs::create_directories(target.parent_path());
  {
    zev::WriterOptions options;
    options.level = 5;
    options.ppmMemoryMb = 8;
    zev::ArchiveWriter writer(target, options, false);
    for (const File& f : files) {
      zev::EntryInfo info;
      info.name = std::u16string(f.name.begin(), f.name.end());
      info.size = f.bytes.size();
      zev::MemoryDataSource source(f.bytes);
      writer.AddFile(info, source);
    }
    writer.Commit();
  }
  const Bytes archive = ReadFile(target);
  char noPassword[kPasswordSize] = {};
  ArchiveReader reader(noPassword, false);
  ASSERT_TRUE(reader.OpenArchive(target.string().c_str(), nullptr));
  PackedDataIO io;
  io.setProgressShown(false);
  io.beginArchive(reader);
  Unpacker unpacker(io);
  unpacker.initWindow(nullptr);
  size_t index = 0;
  while (reader.FetchHeader() > 0 && reader.currentType != kEndBlock) {
    if (reader.currentType != kFileBlock) {
      reader.SkipToNextBlock();
      continue;
    }
    ASSERT_LT(index, files.size());
    const File& f = files[index++];
    SCOPED_TRACE(f.name);
    const FileHeader& header = reader.file;
    ASSERT_EQ(header.method, 0x35);
    const int64_t dataStart = reader.nextBlock - header.fullPackSize;
    ASSERT_LT(static_cast<size_t>(dataStart), archive.size());
    EXPECT_EQ((archive[static_cast<size_t>(dataStart)] & 0x80) != 0, f.startsWithPpm);
    const uint32_t modelStarts = unpacker.ppmModel().restarts;
    reader.Seek(dataStart, 0);
    io.beginEntry(reader, header, "", UnpackedSink::Test());
    unpacker.setDestSize(header.fullUnpSize);
    EXPECT_EQ(unpacker.decode(header.unpVersion, false), UnpackResult::Ok);
    EXPECT_EQ(unpacker.ppmModel().restarts > modelStarts, f.hasPpm);
    EXPECT_EQ(io.unpackedSize(), f.bytes.size());
    EXPECT_EQ(io.unpackedCrc32(), EngineCrc(f.bytes));
    io.endEntry();
    reader.SkipToNextBlock();
  }
  EXPECT_EQ(index, files.size());
}

TEST_F(PackerTest, VolumeNamesFollowTheEnginesStepping) {
  struct StepCase {
    std::string name;
    bool oldStyle;
  };
  const std::vector<StepCase> steps = {
      {"arc.zev", true},
      {"arc.z09", true},
      {"arc.z99", true},
      {"setup.exe", true},
      {"setup.SFX", true},
      {"arc", true},
      {"arc.z", true},
      {"arc.part1.zev", false},
      {"arc.part9.zev", false},
      {"arc.part09.zev", false},
      {"setup.part1.exe", false},
      {"a.b1c2", false},
      {"dir/x7/arc.part3.zev", false},
      {"C:arc.part1.zev", false},
      {"v2\\arc.zev", true},
      {"setup.part1", false},
  };
  for (const StepCase& c : steps) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zev::StepVolumeName(c.name, c.oldStyle), EngineStep(c.name, c.oldStyle));
  }
  // Long runs through every carry: z99 -> {00, part9 -> part10 -> part100.
  for (const StepCase& start : {StepCase{"set.zev", true}, StepCase{"set.part1.zev", false},
                                StepCase{"setup.exe", true}, StepCase{"setup.part1.exe", false}}) {
    std::string ours = start.name, engine = start.name;
    for (int i = 0; i < 120; ++i) {
      ours = zev::StepVolumeName(ours, start.oldStyle);
      engine = EngineStep(engine, start.oldStyle);
      ASSERT_EQ(ours, engine) << "step " << i << " from " << start.name;
    }
  }

  struct FirstCase {
    std::string archive;
    bool oldStyle;
    std::string first;
  };
  const std::vector<FirstCase> firsts = {
      {"arc.zev", false, "arc.part1.zev"}, {"setup.exe", false, "setup.part1.exe"},
      {"setup", false, "setup.part1"},     {"arc.part3.zev", false, "arc.part3.zev"},
      {"arc.part2", false, "arc.part2"},   {"d.v2/arc.zev", false, "d.v2/arc.part1.zev"},
      {"arc.zev", true, "arc.zev"},        {"setup.exe", true, "setup.exe"},
  };
  for (const FirstCase& c : firsts) {
    EXPECT_EQ(zev::FirstVolumeName(fs::path(c.archive), c.oldStyle), fs::path(c.first))
        << c.archive;
  }
}

// A set of three volumes or more, with one entry cut across three of them,
// in both numberings, with and without encryption, solid flag and module.
TEST_F(PackerExtractTest, VolumeSetsSplitEntriesAndReadBackThroughTheEngine) {
  struct SetCase {
    const char* label;
    bool oldNames;
    bool sfx;
    std::string password;
    bool headers;
    bool solid;
    const char* archive;  // the name given to the packer
    std::vector<std::string> expectedFirstTwo;
  };
  const std::vector<SetCase> cases = {
      {"new numbering",
       false,
       false,
       "",
       false,
       false,
       "set.zev",
       {"set.part1.zev", "set.part2.zev"}},
      {"old numbering, encrypted headers, solid",
       true,
       false,
       "pw",
       true,
       true,
       "set.zev",
       {"set.zev", "set.z00"}},
      {"new numbering self-extractor, encrypted data",
       false,
       true,
       "pw",
       false,
       false,
       "setup.exe",
       {"setup.part1.exe", "setup.part2.zev"}},
      {"old numbering self-extractor",
       true,
       true,
       "",
       false,
       true,
       "setup.exe",
       {"setup.exe", "setup.z00"}},
  };
  const uint64_t volumeSize = 64 * 1024;
  const fs::path root = temp / "src";
  WriteFile(root / "first.txt", BytesOf("first"));
  const Bytes split = RandomBytes(150001, 3);  // needs parts in three volumes
  WriteFile(root / "split.bin", split);
  WriteFile(root / "z_last.txt", BytesOf("last"));
  const std::map<std::string, Bytes> source = FilesBelow(root);
  const Bytes module = ModuleBytes(5000);
  WriteFile(temp / "module.bin", module);

  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = temp / "sets" / c.label;
    fs::create_directories(folder);
    zev::PackOptions options;
    options.contents = true;
    options.writer.volumeSize = volumeSize;
    options.writer.oldVolumeNames = c.oldNames;
    options.writer.password = c.password;
    options.writer.encryptHeaders = c.headers;
    options.writer.solid = c.solid;
    if (c.sfx) options.writer.sfxModule = temp / "module.bin";
    const zev::PackReport report = zev::PackArchive(folder / c.archive, {root}, options);

    // Names: the first as chosen, each later one the engine's step of the
    // one before, as the reader will open them.
    ASSERT_GE(report.volumes.size(), 3u);
    EXPECT_EQ(report.volumes[0], folder / c.expectedFirstTwo[0]);
    EXPECT_EQ(report.volumes[1], folder / c.expectedFirstTwo[1]);
    for (size_t i = 1; i < report.volumes.size(); ++i) {
      EXPECT_EQ(report.volumes[i].string(), EngineStep(report.volumes[i - 1].string(), c.oldNames));
    }
    std::vector<fs::path> onDisk;
    for (const auto& e : fs::directory_iterator(folder)) onDisk.push_back(e.path());
    EXPECT_EQ(onDisk.size(), report.volumes.size()) << "only the volumes are left";

    const Bytes first = ReadFile(report.volumes[0]);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + (c.sfx ? module.size() : 0)),
              c.sfx ? module : Bytes{});

    // Each volume on its own: flags, size, and the parts of split.bin.
    std::vector<const ReadBlock*> parts;
    std::vector<ReadArchive> volumes;
    for (size_t i = 0; i < report.volumes.size(); ++i) {
      volumes.push_back(ReadBack(report.volumes[i], c.password));
    }
    for (size_t i = 0; i < volumes.size(); ++i) {
      SCOPED_TRACE(report.volumes[i].string());
      const ReadArchive& v = volumes[i];
      ASSERT_TRUE(v.opened);
      EXPECT_EQ(v.archiveOffset, i == 0 && c.sfx ? module.size() : 0u);
      EXPECT_LE(fs::file_size(report.volumes[i]), v.archiveOffset + volumeSize);
      EXPECT_NE(v.mainFlags & kMainVolume, 0);
      EXPECT_EQ((v.mainFlags & kMainNewNumbering) != 0, !c.oldNames);
      EXPECT_EQ((v.mainFlags & kMainSolid) != 0, c.solid);
      EXPECT_EQ((v.mainFlags & kMainHeadersEncrypted) != 0, c.headers);
      ASSERT_TRUE(v.sawEnd);
      EXPECT_TRUE(v.endGood);
      EXPECT_EQ(v.endFlags, i + 1 < volumes.size() ? kEndNextVolume : 0);
      EXPECT_FALSE(v.brokenHeader);
      for (const ReadBlock& b : v.blocks) {
        EXPECT_EQ((b.flags & kFileEncrypted) != 0, !c.password.empty() && !b.folder) << b.name;
        if (b.name == "split.bin") parts.push_back(&b);
      }
    }
    ASSERT_EQ(parts.size(), 3u);
    int64_t packedTotal = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      SCOPED_TRACE("part " + std::to_string(k + 1));
      const ReadBlock& part = *parts[k];
      EXPECT_EQ((part.flags & kFileContinuedFromPrevious) != 0, k > 0);
      EXPECT_EQ((part.flags & kFileContinuesInNext) != 0, k + 1 < parts.size());
      EXPECT_EQ(part.unpSize, static_cast<int64_t>(split.size()));
      EXPECT_EQ(part.salt, parts[0]->salt) << "every part carries the entry's salt";
      ASSERT_EQ(part.data.size(), static_cast<size_t>(part.packSize));
      // A part followed by another checks its own packed bytes, the last one
      // the whole entry.
      EXPECT_EQ(part.fileCrc, k + 1 < parts.size() ? EngineCrc(part.data) : EngineCrc(split));
      packedTotal += part.packSize;
    }
    EXPECT_EQ(packedTotal,
              static_cast<int64_t>(c.password.empty() ? split.size() : RoundUp16(split.size())));
    // Solid: the flag on every entry after the first one of the set.
    const ReadBlock& firstEntry = volumes[0].blocks.front();
    EXPECT_EQ(firstEntry.flags & kFileSolid, 0);
    for (const ReadArchive& v : volumes) {
      for (const ReadBlock& b : v.blocks) {
        if (&b == &firstEntry) continue;
        EXPECT_EQ((b.flags & kFileSolid) != 0, c.solid) << b.name;
      }
    }

    // The engine follows the set from the first volume (the module's own
    // file for a self-extractor).
    const fs::path dest = temp / "out";
    EXPECT_EQ(Extract(report.volumes[0], dest, c.password), Success);
    EXPECT_TRUE(Recorder().ErrorLines().empty()) << Recorder().ErrorLines()[0];
    EXPECT_EQ(FilesBelow(dest), source);
    for (size_t i = 1; i < report.volumes.size(); ++i) {
      EXPECT_TRUE(Recorder().HasLine("Extracting from " + report.volumes[i].filename().string()))
          << report.volumes[i];
    }
  }
}

TEST_F(PackerExtractTest, SelfExtractorPutsTheArchiveWhereReadersFindIt) {
  WriteFile(temp / "in/readme.txt", BytesOf("read me"));
  const fs::path archive = temp / "arc.zev";
  zev::PackArchive(archive, {temp / "in"}, zev::PackOptions{});

  // The largest module readers can see past, and one byte more.
  const Bytes largest = ModuleBytes(zev::kMaxSfxModuleSize);
  WriteFile(temp / "largest.bin", largest);
  const std::vector<fs::path> written =
      zev::MakeSelfExtractor(temp / "largest.bin", archive, temp / "setup.exe", false);
  ASSERT_EQ(written, (std::vector<fs::path>{temp / "setup.exe"}));
  const Bytes sfx = ReadFile(temp / "setup.exe");
  EXPECT_EQ(Bytes(sfx.begin(), sfx.begin() + largest.size()), largest);
  EXPECT_EQ(Bytes(sfx.begin() + largest.size(), sfx.end()), ReadFile(archive));
#ifndef _WIN32
  EXPECT_NE(fs::status(temp / "setup.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
  const ReadArchive read = ReadBack(temp / "setup.exe");
  ASSERT_TRUE(read.opened);
  EXPECT_EQ(read.archiveOffset, zev::kMaxSfxModuleSize);
  ASSERT_EQ(read.blocks.size(), 2u);
  EXPECT_EQ(read.blocks[1].data, BytesOf("read me"));

  Bytes tooLarge = largest;
  tooLarge.push_back(0);
  WriteFile(temp / "large.bin", tooLarge);
  try {
    zev::MakeSelfExtractor(temp / "large.bin", archive, temp / "big.exe", false);
    ADD_FAILURE() << "a module past the readers' scan was accepted";
  } catch (const zev::Error& error) {
    EXPECT_NE(std::string(error.what()).find("524272"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(fs::exists(temp / "big.exe"));
  // The limit is the reader's: the same bytes put together by hand are not
  // found.
  Bytes byHand = tooLarge;
  const Bytes archiveBytes = ReadFile(archive);
  byHand.insert(byHand.end(), archiveBytes.begin(), archiveBytes.end());
  WriteFile(temp / "byhand.exe", byHand);
  EXPECT_FALSE(ReadBack(temp / "byhand.exe").opened);

  // A module holding the signature, and an archive that already has a module.
  Bytes withSignature = ModuleBytes(1000);
  std::copy(zev::kSignature.begin(), zev::kSignature.end(), withSignature.begin() + 500);
  WriteFile(temp / "signed.bin", withSignature);
  for (const auto& [module, input, message] :
       {std::tuple<fs::path, fs::path, std::string>{temp / "signed.bin", archive,
                                                    "contains the archive signature at offset 500"},
        {temp / "largest.bin", temp / "setup.exe", "does not start with an archive"}}) {
    try {
      zev::MakeSelfExtractor(module, input, temp / "refused.exe", false);
      ADD_FAILURE() << "accepted " << module << " with " << input;
    } catch (const zev::Error& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(temp / "refused.exe"));
  }
  // The packer's own --sfx refuses the same modules, and leaves nothing.
  fs::create_directories(temp / "refused");
  for (const fs::path& module : {temp / "signed.bin", temp / "large.bin"}) {
    zev::PackOptions options;
    options.writer.sfxModule = module;
    EXPECT_THROW(zev::PackArchive(temp / "refused/r.exe", {temp / "in"}, options), zev::Error)
        << module;
    EXPECT_TRUE(fs::is_empty(temp / "refused")) << module;
  }

  // A volume set made into a self-extractor: the volumes are copied under
  // the names the reader steps to from the module's file.
  const Bytes big = RandomBytes(40000, 11);
  WriteFile(temp / "vin/big.bin", big);
  zev::PackOptions options;
  options.writer.volumeSize = 16 * 1024;
  fs::create_directories(temp / "vset");
  fs::create_directories(temp / "vsfx");
  const zev::PackReport report = zev::PackArchive(temp / "vset/v.zev", {temp / "vin"}, options);
  ASSERT_EQ(report.volumes.size(), 3u);
  WriteFile(temp / "small.bin", ModuleBytes(3000));
  const std::vector<fs::path> sfxSet =
      zev::MakeSelfExtractor(temp / "small.bin", report.volumes[0], temp / "vsfx/inst.exe", false);
  ASSERT_EQ(sfxSet.size(), 3u);
  EXPECT_EQ(sfxSet[0], temp / "vsfx/inst.part1.exe");
  for (size_t i = 1; i < sfxSet.size(); ++i) {
    EXPECT_EQ(sfxSet[i].string(), EngineStep(sfxSet[i - 1].string(), false));
    EXPECT_EQ(ReadFile(sfxSet[i]), ReadFile(report.volumes[i]));
  }
  EXPECT_EQ(Extract(sfxSet[0], temp / "vout", ""), Success);
  EXPECT_EQ(ReadFile(temp / "vout/vin/big.bin"), big);
}

// The options record: patched where it lies when the module holds it exactly
// once, refused when it is missing, twice there or cut off by the module's end.
TEST_F(PackerExtractTest, ModuleOptionsAreSetOnlyInTheOneRecordOfTheModule) {
  const std::string tag(KESTRIN_MODULE_OPTIONS_TAG, kModuleOptionsTagSize);
  auto withRecords = [&](const std::vector<size_t>& at, uint32_t flags, size_t size = 3000) {
    Bytes module = ModuleBytes(size);
    for (size_t offset : at) {
      std::copy(tag.begin(), tag.end(), module.begin() + offset);
      for (size_t i = 0; i < 4 && offset + kModuleOptionsTagSize + i < size; ++i) {
        module[offset + kModuleOptionsFlagsOffset + i] = static_cast<uint8_t>(flags >> (8 * i));
      }
    }
    return module;
  };
  struct RecordCase {
    const char* label;
    Bytes module;
    size_t flagsAt;     // where the flags word lies; unused when refused
    uint32_t expected;  // the flags word after setting kModuleNoZoneMark
    const char* refusal;
  };
  const std::vector<RecordCase> cases = {
      {"one record", withRecords({100}, 0), 116, kModuleNoZoneMark, nullptr},
      {"one record at the very end", withRecords({2980}, 0), 2996, kModuleNoZoneMark, nullptr},
      {"other flags are kept", withRecords({7}, 0x00100000u), 23, 0x00100001u, nullptr},
      {"no record", ModuleBytes(3000), 0, 0, "has no options record"},
      {"two records", withRecords({100, 2000}, 0), 0, 0, "more than once"},
      {"a tag without room for its flags", withRecords({2984}, 0), 0, 0, "has no options record"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes module = c.module;
    if (c.refusal != nullptr) {
      try {
        zev::SetModuleOptionFlags(module, kModuleNoZoneMark, "m.bin");
        ADD_FAILURE() << "patched";
      } catch (const zev::Error& error) {
        EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
      }
      EXPECT_EQ(module, c.module) << "a refused module was changed";
      continue;
    }
    EXPECT_EQ(zev::FindModuleOptions(module, "m.bin"), c.flagsAt - kModuleOptionsFlagsOffset);
    zev::SetModuleOptionFlags(module, kModuleNoZoneMark, "m.bin");
    EXPECT_EQ(LoadLittle32(module.data() + c.flagsAt), c.expected);
    // Nothing but the flags word changed.
    for (size_t i = 0; i < 4; ++i) module[c.flagsAt + i] = c.module[c.flagsAt + i];
    EXPECT_EQ(module, c.module);
  }

  // Through both commands: the module in front of the archive carries the
  // flag; the archive behind it is not searched, even when an entry stored
  // as it is holds the tag twice.
  WriteFile(temp / "in/tagged.bin", BytesOf(tag + tag));
  zev::PackOptions stored;
  stored.writer.level = 0;
  const fs::path archive = temp / "arc.zev";
  zev::PackArchive(archive, {temp / "in"}, stored);
  const Bytes module = withRecords({500}, 0);
  WriteFile(temp / "module.bin", module);
  Bytes expected = module;
  expected[516] = kModuleNoZoneMark;

  zev::MakeSelfExtractor(temp / "module.bin", archive, temp / "sfx.exe", false, {},
                         kModuleNoZoneMark);
  const Bytes sfx = ReadFile(temp / "sfx.exe");
  EXPECT_EQ(Bytes(sfx.begin(), sfx.begin() + module.size()), expected);
  EXPECT_EQ(Bytes(sfx.begin() + module.size(), sfx.end()), ReadFile(archive));
  EXPECT_EQ(Extract(temp / "sfx.exe", temp / "out", ""), Success);
  EXPECT_EQ(ReadFile(temp / "out/in/tagged.bin"), BytesOf(tag + tag));
  // Without flags the module goes as it is, a record or not.
  zev::MakeSelfExtractor(temp / "module.bin", archive, temp / "plain.exe", false);
  const Bytes plain = ReadFile(temp / "plain.exe");
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + module.size()), module);

  zev::PackOptions options = stored;
  options.writer.sfxModule = temp / "module.bin";
  options.writer.sfxModuleFlags = kModuleNoZoneMark;
  zev::PackArchive(temp / "packed.exe", {temp / "in"}, options);
  const Bytes packed = ReadFile(temp / "packed.exe");
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + module.size()), expected);

  // A module without its record is refused by both, and nothing is left.
  WriteFile(temp / "bare.bin", ModuleBytes(3000));
  fs::create_directories(temp / "refused");
  options.writer.sfxModule = temp / "bare.bin";
  EXPECT_THROW(zev::PackArchive(temp / "refused/r.exe", {temp / "in"}, options), zev::Error);
  EXPECT_THROW(zev::MakeSelfExtractor(temp / "bare.bin", archive, temp / "refused/s.exe", false, {},
                                      kModuleNoZoneMark),
               zev::Error);
  EXPECT_TRUE(fs::is_empty(temp / "refused"));
}

TEST_F(PackerTest, CommandLineEncryptsSplitsExtractsAndTests) {
  const fs::path input = temp / "in";
  WriteFile(input / "a.txt", BytesOf("alpha"));
  WriteFile(input / "sub/big.bin", RandomBytes(150000, 21));
  const std::map<std::string, Bytes> source = FilesBelow(input);
  const fs::path archive = temp / "set.zev";

  const CliResult add = RunZev(
      "a -m0 -hp \"se cret\" -s -v 64k --old-volume-names " + Quoted(archive) + " " + Quoted(input),
      temp / "io");
  ASSERT_EQ(add.exitCode, 0) << add.err;
  EXPECT_NE(add.out.find("wrote " + (temp / "set.z01").string()), std::string::npos) << add.out;
  EXPECT_TRUE(fs::exists(temp / "set.z01"));

  auto testFolders = [] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
      if (e.path().filename().string().rfind("zev-t-", 0) == 0) found.push_back(e.path());
    }
    return found;
  };
  const std::vector<fs::path> before = testFolders();

  const CliResult good = RunZev("t " + Quoted(archive) + " -p \"se cret\"", temp / "io");
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_NE(good.out.find("Extracting from set.z01"), std::string::npos) << good.out;
  const CliResult bad = RunZev("t -p wrong " + Quoted(archive), temp / "io");
  EXPECT_EQ(bad.exitCode, 3);
  EXPECT_NE(bad.err.find("CRC failed in the encrypted file"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("(wrong password ?)"), std::string::npos) << bad.err;
  EXPECT_EQ(testFolders(), before) << "t must leave nothing behind";

  const fs::path out = temp / "out";
  const CliResult x =
      RunZev("x " + Quoted(archive) + " -o " + Quoted(out) + " -p \"se cret\"", temp / "io");
  EXPECT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(FilesBelow(out / "in"), source);
  // An existing file: without -y the question finds no answer (Cancel); with
  // -y it is replaced.
  WriteFile(out / "in/a.txt", BytesOf("changed"));
  const CliResult asked =
      RunZev("x " + Quoted(archive) + " -o " + Quoted(out) + " -p \"se cret\"", temp / "io");
  EXPECT_NE(asked.exitCode, 0);
  EXPECT_EQ(ReadFile(out / "in/a.txt"), BytesOf("changed"));
  const CliResult replaced =
      RunZev("x -y -p \"se cret\" -o " + Quoted(out) + " " + Quoted(archive), temp / "io");
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_EQ(FilesBelow(out / "in"), source);

  // sfx: module + first volume, later volumes renamed after the output.
  WriteFile(temp / "module.bin", ModuleBytes(4096));
  const CliResult sfx = RunZev("sfx " + Quoted(temp / "module.bin") + " " + Quoted(archive) + " " +
                                   Quoted(temp / "setup.exe"),
                               temp / "io");
  ASSERT_EQ(sfx.exitCode, 0) << sfx.err;
  for (const char* name : {"setup.exe", "setup.z00", "setup.z01"}) {
    EXPECT_TRUE(fs::exists(temp / name)) << name;
  }
  const CliResult list = RunZev("l -p \"se cret\" " + Quoted(temp / "setup.exe"), temp / "io");
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("in\\a.txt"), std::string::npos) << list.out;
  const CliResult fromSfx = RunZev("t -p \"se cret\" " + Quoted(temp / "setup.exe"), temp / "io");
  EXPECT_EQ(fromSfx.exitCode, 0) << fromSfx.err;
  EXPECT_NE(fromSfx.out.find("Extracting from setup.z01"), std::string::npos) << fromSfx.out;
}

}  // namespace
