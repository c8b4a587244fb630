// The extraction driver and its output files, run the way the front end runs
// them: RunExtraction over archives in a temporary folder, with a destination
// folder made the current directory, and the recording front end answering
// the questions.
//
// Archives come from the packer library (tools/zev): ArchiveWriter for
// ordinary trees, its header encoders for entries no ordinary tree gives
// (unknown methods, version suffixes, volume parts, encrypted data,
// hostile names); compressed entries are hand-built LZ streams the writer
// takes as they are (support/packed_entries.h). Paths that end the process (cancel, a pipe as
// output) run as death tests: the child reports what is on disk at ClosingStep - after the
// clean-up, just before the exit - and the parent checks that report.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>
#ifdef _WIN32
// Without the window manager's part, whose OemToAnsi-style macros would
// rename the engine's functions of those names.
#define WIN32_LEAN_AND_MEAN
#define NOUSER
#include <windows.h>
#endif

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "crypt/aes.h"
#include "crypt/key_setup.h"
#include "extract/extractor.h"
#include "extract/ntfs_data.h"
#include "extract/output_files.h"
#include "platform/disk_file.h"
#include "platform/error_reporter.h"
#include "platform/file_time.h"
#include "platform/names.h"
#include "platform/services.h"
#include "platform/text.h"
#include "support/aes_encrypt.h"
#include "support/archive_builder.h"
#include "support/byte_text.h"
#include "support/packed_entries.h"
#include "support/recording_frontend.h"
#include "support/temp_folder.h"
#include "support/whole_file.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_writer.h"
#include "unpack/unpacker.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// ---- fixtures of archives ---------------------------------------------------------------

zev::LocalStamp Stamp(int year, int month, int day, int hour, int minute, int second,
                      uint32_t remainder = 0) {
  zev::LocalStamp t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.remainder = remainder;
  return t;
}

const zev::LocalStamp kDefaultTime = Stamp(2020, 1, 2, 3, 4, 6);

std::u16string Wide(const std::string& utf8) { return *zev::Utf8ToUtf16(utf8); }

std::string RandomText(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(n, 0);
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

struct Item {
  std::string name;
  std::string data;
  bool folder = false;
  uint32_t attributes = zev::kAttrArchive;
  zev::LocalStamp modified = kDefaultTime;
};

Item FileItem(const std::string& name, const std::string& data) { return Item{name, data}; }
Item FolderItem(const std::string& name) { return Item{name, "", true}; }

// An archive of ordinary entries written by the packer.
void WriteArchive(const fs::path& path, const std::vector<Item>& items) {
  zev::ArchiveWriter writer(path, zev::WriterOptions{}, true);
  for (const Item& item : items) {
    zev::EntryInfo entry;
    entry.name = Wide(item.name);
    entry.folder = item.folder;
    entry.size = item.data.size();
    entry.attributes = item.attributes;
    entry.modified = item.modified;
    if (item.folder) {
      writer.AddFolder(entry);
    } else {
      zev::MemoryDataSource source(Bytes(item.data.begin(), item.data.end()));
      writer.AddFile(entry, source);
    }
  }
  writer.Commit();
}

// An archive put together block by block from the packer's encoders.
class RawArchive {
 public:
  explicit RawArchive(uint16_t mainFlags = 0) {
    Append(Bytes(zev::kSignature.begin(), zev::kSignature.end()));
    Append(zev::EncodeMainHeader(mainFlags));
  }

  // The fields of a stored entry as the packer makes them, CRC included.
  static zev::BlockFields Fields(const std::string& name, const std::string& data,
                                 bool folder = false) {
    zev::EntryInfo entry;
    entry.name = Wide(name);
    entry.folder = folder;
    entry.size = data.size();
    entry.modified = kDefaultTime;
    zev::BlockFields fields = zev::FieldsForEntry(entry, zev::WriterOptions{});
    if (!folder) {
      fields.packSize = fields.unpSize = data.size();
      fields.fileCrc = zev::Crc32(data.data(), data.size());
    }
    return fields;
  }

  RawArchive& Entry(const zev::BlockFields& fields, const std::string& data) {
    Append(zev::EncodeFileHeader(fields));
    Append(Bytes(data.begin(), data.end()));
    return *this;
  }
  RawArchive& File(const std::string& name, const std::string& data) {
    return Entry(Fields(name, data), data);
  }
  RawArchive& Folder(const std::string& name) { return Entry(Fields(name, "", true), ""); }
  RawArchive& Block(const Bytes& bytes) {
    Append(bytes);
    return *this;
  }
  RawArchive& Service(const std::string& name) {
    zev::BlockFields fields;
    fields.type = zev::kServiceBlock;
    fields.name.assign(name.begin(), name.end());
    return Block(zev::EncodeFileHeader(fields));
  }
  RawArchive& End(uint16_t flags = 0) { return Block(zev::EncodeEndHeader(flags)); }
  // A stored service block with data; `crcDelta` spoils its data check.
  RawArchive& ServiceData(const std::string& name, const std::u16string& extra, const Bytes& data,
                          uint32_t crcDelta = 0) {
    zev::BlockFields fields;
    fields.type = zev::kServiceBlock;
    fields.name.assign(name.begin(), name.end());
    fields.extraData = Utf16Of(extra);
    fields.packSize = fields.unpSize = data.size();
    fields.fileCrc = zev::Crc32(data.data(), data.size()) + crcDelta;
    Append(zev::EncodeFileHeader(fields));
    return Block(data);
  }
  RawArchive& Stream(const std::u16string& name, const std::string& data, uint32_t crcDelta = 0) {
    return ServiceData("STM", name, Bytes(data.begin(), data.end()), crcDelta);
  }

  void WriteTo(const fs::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  Bytes bytes;

 private:
  void Append(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
};

// The name field in its UTF-8 form, which readers take as the wide name.
void SetUtf8Name(zev::BlockFields& fields, const std::string& name) {
  fields.name.assign(name.begin(), name.end());
  fields.wideName = true;
}

// A name field whose narrow part names another file than its packed wide
// part: what a hostile archive uses to show one name and write another.
void SetDecoyName(zev::BlockFields& fields, const std::string& narrow, const std::u16string& wide) {
  fields.name.assign(narrow.begin(), narrow.end());
  fields.name.push_back(0);
  const std::vector<uint8_t> packed = zev::PackWideName(wide, narrow);
  fields.name.insert(fields.name.end(), packed.begin(), packed.end());
  fields.wideName = true;
}

// ---- looking at the result ------------------------------------------------------------------

// Every file and folder under `root`, relative, "/" between components,
// folders ending in "/", sorted.
Lines ListTree(const fs::path& root) {
  Lines out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string relative = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) relative += "/";
    out.push_back(relative);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void RemoveTree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

bool Contains(const Lines& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool IsWritable(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// What a death test's child noticed on the way, added to its closing report.
std::string gChildNote;

// ---- the fixture ----------------------------------------------------------------------------

// root/archives holds the archives; root/outer/dest is the destination and
// the current directory while a test runs. Nothing may appear anywhere else.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder().Reset();
    InitLeadByteTable();
    BuildCrc32Table();
    ResetErrorReporter();
    archives_ = root_.Path() / "archives";
    outer_ = root_.Path() / "outer";
    dest_ = outer_ / "dest";
    fs::create_directories(archives_);
    fs::create_directories(dest_);
    home_ = fs::current_path();
    fs::current_path(dest_);
  }
  void TearDown() override {
    fs::current_path(home_);
    Recorder().Reset();
  }

  fs::path Archive(const std::string& name) const { return archives_ / name; }

  // `command` "T" tests instead of extracting.
  ExitCode Extract(const std::vector<fs::path>& archives, const Lines& masks = {"*"},
                   const char* presetPassword = "", const char* command = "X") {
    ExtractOptions options;
    CopyText(options.commandText, command, sizeof(options.commandText));
    for (const std::string& mask : masks) options.fileMasks.Add(mask.c_str(), nullptr);
    for (const fs::path& archive : archives) {
      options.archiveNames.Add(archive.string().c_str(), nullptr);
    }
    CopyText(options.presetPassword, presetPassword, sizeof(options.presetPassword));
    options.restoreSecurity = restoreSecurity_;
    if (zoneMark_) {
      options.zoneMark = reinterpret_cast<const uint8_t*>(zoneMark_->data());
      options.zoneMarkSize = static_cast<uint32_t>(zoneMark_->size());
    }
    RunExtraction(options);
    return CurrentExitCode();
  }
  ExitCode Extract(const fs::path& archive, const Lines& masks = {"*"}) {
    return Extract(std::vector<fs::path>{archive}, masks);
  }

  Lines Tree() const { return ListTree(dest_); }
  // Empties the destination (which stays the current directory).
  void ClearDestination() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dest_, ec)) RemoveTree(entry.path());
  }
  std::string Read(const std::string& relative) const { return ReadWholeFile(dest_ / relative); }

  // In a death test's child: prints, at ClosingStep, what the destination
  // holds (and the text of `watched` files), then removes the child's own
  // temporary folder, which no destructor will.
  void ReportAtClosingStep(const Lines& watched = {}) {
    fs::path dest = dest_;
    fs::path root = root_.Path();
    fs::path home = home_;
    Recorder().onClosingStep = [dest, root, home, watched] {
      std::string report = gChildNote + "files:";
      for (const std::string& entry : ListTree(dest)) report += " " + entry;
      report += ";";
      for (const std::string& name : watched) {
        report += " " + name + "=" + ReadWholeFile(dest / name) + ";";
      }
      fprintf(stderr, "%s\n", report.c_str());
      fflush(stderr);
      std::error_code ec;
      fs::current_path(home, ec);
      RemoveTree(root);
    };
  }

  TempFolder root_;
  fs::path archives_, outer_, dest_, home_;
  bool restoreSecurity_ = true;
  std::optional<std::string> zoneMark_;  // the zone the front end passes on
};

// ---- a whole tree ---------------------------------------------------------------------------

TEST_F(ExtractTest, TreeIsWrittenWithContentsTimesAndAttributes) {
  const zev::LocalStamp tReadme = Stamp(2021, 6, 15, 10, 20, 31, 1234567);
  const zev::LocalStamp tInner = Stamp(2021, 6, 15, 10, 20, 31, 7654321);
  const zev::LocalStamp tEmpty = Stamp(2019, 3, 4, 5, 6, 7, 8900000);
  const std::string big = RandomText(300000, 7);  // several 64 KB store chunks
  Item readme = FileItem("readme.txt", "hello");
  readme.modified = tReadme;
  Item inner = FileItem("docs\\a.txt", "inner text");
  inner.modified = tInner;
  Item empty = FolderItem("empty");
  empty.modified = tEmpty;
  Item readOnly = FileItem("ro.txt", "keep me");
  readOnly.attributes = zev::kAttrArchive | zev::kAttrReadOnly;
  WriteArchive(Archive("tree.zev"), {FolderItem("docs"), FolderItem("docs\\sub"), empty, readme,
                                     inner, FileItem("docs\\sub\\big.bin", big), readOnly});

  EXPECT_EQ(Extract(Archive("tree.zev")), Success);
  EXPECT_EQ(Tree(), (Lines{"docs/", "docs/a.txt", "docs/sub/", "docs/sub/big.bin", "empty/",
                           "readme.txt", "ro.txt"}));
  EXPECT_EQ(Read("readme.txt"), "hello");
  EXPECT_EQ(Read("docs/a.txt"), "inner text");
  EXPECT_EQ(Read("docs/sub/big.bin"), big);
  EXPECT_EQ(Read("ro.txt"), "keep me");
  EXPECT_TRUE(Recorder().ErrorLines().empty());
  EXPECT_TRUE(Contains(Recorder().PlainLines(), "Extracting docs\\sub\\big.bin"));

  // Modification times as the archive gives them, odd second and the part
  // below one second included (folders: only one that nothing is written into
  // afterwards keeps its time).
  struct Expected {
    const char* name;
    zev::LocalStamp time;
  };
  for (const Expected& e : {Expected{"readme.txt", tReadme}, Expected{"docs\\a.txt", tInner},
                            Expected{"empty", tEmpty}}) {
    SCOPED_TRACE(e.name);
    FoundEntry found;
    ASSERT_TRUE(FindSingle(e.name, nullptr, &found));
    EXPECT_EQ(found.modified.year, e.time.year);
    EXPECT_EQ(found.modified.month, e.time.month);
    EXPECT_EQ(found.modified.day, e.time.day);
    EXPECT_EQ(found.modified.hour, e.time.hour);
    EXPECT_EQ(found.modified.minute, e.time.minute);
    EXPECT_EQ(found.modified.second, e.time.second);
    EXPECT_EQ(found.modified.remainder, static_cast<int32_t>(e.time.remainder));
  }
#ifndef _WIN32
  // The same sub-second difference seen through the standard library (not on
  // mingw, whose std::filesystem reads times through _wstat: whole seconds).
  auto difference =
      fs::last_write_time(dest_ / "docs" / "a.txt") - fs::last_write_time(dest_ / "readme.txt");
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(difference).count(),
            (7654321 - 1234567) * 100LL);
#endif

  EXPECT_FALSE(IsWritable(dest_ / "ro.txt"));
  EXPECT_TRUE(IsWritable(dest_ / "readme.txt"));
}

// ---- masks ------------------------------------------------------------------------------------

TEST(WildcardMatchTest, DosRulesForStarsAndDots) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"*", "anything.at.all", true},
      {"*", "", true},
      {"*.*", "readme", true},
      {"*.*", "readme.txt", true},
      {"*.", "readme", true},
      {"*.", "readme.", true},
      {"*.", "readme.txt", false},
      {"*.txt", "a.b.txt", true},  // the text goes on from its first dot
      {"*.txt", "a.txt", true},
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "readme", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*c", "abbbc", true},
      {"a*c", "abbbd", false},
      {"readme.", "readme", true},  // a final dot stands for no extension
      {"readme.txt", "README.TXT", true},
      {"readme.txt", "readme.tx", false},
      {"*b*", "abc", true},
      {"*x*", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " against " << c.text;
  }
}

TEST(MaskMatchTest, FoldersWildcardsAndReservedNames) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "readme.txt", true},
      {"*", "docs\\sub\\a.txt", true},  // a mask without folder reaches every folder
      {"*", "__zev_info", false},       // the archive's own entries
      {"*", "docs\\__ZEV_info", false},
      {"docs", "docs", true},         // the entry itself
      {"docs", "docs\\a.txt", true},  // a folder holding it
      {"docs", "docsx\\a.txt", false},
      {"DOCS\\", "docs\\a.txt", true},  // the entry's folder, case ignored
      {"docs\\*.txt", "docs\\a.txt", true},
      {"docs\\*.txt", "docs\\sub\\a.txt", true},  // wildcard masks reach subfolders
      {"docs\\*.txt", "other\\a.txt", false},
      {"docs\\*.txt", "docs\\a.bin", false},
      {"a.txt", "a.txt", true},
      {"a.txt", "docs\\a.txt", false},     // a plain mask names one folder
      {"d*\\a.txt", "docs\\a.txt", true},  // wildcards in the folder part
      {"d*\\a.txt", "x\\a.txt", false},
      {"__zev_info", "__zev_info", true},  // only an exact mask reaches them
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskMatch(c.mask, c.name), c.match) << c.mask << " against " << c.name;
  }
}

TEST_F(ExtractTest, MasksChooseTheEntries) {
  WriteArchive(Archive("masks.zev"), {FolderItem("docs"), FileItem("docs\\a.txt", "a"),
                                      FileItem("docs\\b.bin", "b"), FileItem("top.txt", "top")});
  EXPECT_EQ(Extract(Archive("masks.zev"), {"docs\\*.txt"}), Success);
  // The folder entry itself does not match; the file's folder is made for it.
  EXPECT_EQ(Tree(), (Lines{"docs/", "docs/a.txt"}));
  EXPECT_EQ(Recorder().PlainLines(), (Lines{"Extracting docs\\a.txt"}));
}

TEST_F(ExtractTest, AnExactMaskEndsTheArchiveOnceItsEntryIsFound) {
  RawArchive()
      .File("readme.txt", "one")
      .File("other.txt", "other")
      .File("readme.txt", "two")
      .End()
      .WriteTo(Archive("twice.zev"));
  EXPECT_EQ(Extract(Archive("twice.zev"), {"readme.txt"}), Success);
  EXPECT_EQ(Tree(), (Lines{"readme.txt"}));
  EXPECT_EQ(Read("readme.txt"), "one");
  // The second "readme.txt" is never reached, so nothing asks to replace it.
  EXPECT_TRUE(Recorder().replaceQuestions.empty());

  // With "*" the walk goes on and meets the second one (and other.txt).
  ClearDestination();
  Recorder().replaceAnswers.push_back({kReplaceYes, ""});
  EXPECT_EQ(Extract(Archive("twice.zev")), Success);
  EXPECT_EQ(Tree(), (Lines{"other.txt", "readme.txt"}));
  EXPECT_EQ(Read("readme.txt"), "two");
  EXPECT_EQ(Recorder().replaceQuestions.size(), 1u);
}

// ---- entries that are never written ----------------------------------------------------------

class NeverWrittenTest : public ExtractTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NeverWrittenTest, ReservedNamesAloneExtractNothingAndWarn) {
  const bool solid = GetParam();
  RawArchive(solid ? zev::kMainSolid : 0)
      .File("__zev_meta", "meta")
      .File("sub\\__zev_x", "x")
      .End()
      .WriteTo(Archive("reserved.zev"));
  EXPECT_EQ(Extract(Archive("reserved.zev")), Warning);
  EXPECT_TRUE(Tree().empty());
  EXPECT_TRUE(Recorder().ErrorLines().empty());
  // In a solid archive they are passed through as skipped entries.
  if (solid) {
    EXPECT_EQ(Recorder().PlainLines(), (Lines{"Skipping __zev_meta", "Skipping sub\\__zev_x"}));
  } else {
    EXPECT_TRUE(Recorder().PlainLines().empty());
  }
}

TEST_P(NeverWrittenTest, VersionSuffixEntriesAreNotWritten) {
  const bool solid = GetParam();
  zev::BlockFields versioned = RawArchive::Fields("notes.txt;2", "old version");
  versioned.flags |= 0x0800;
  RawArchive(solid ? zev::kMainSolid : 0)
      .Entry(versioned, "old version")
      .File("notes.txt", "current")
      .End()
      .WriteTo(Archive("versions.zev"));
  EXPECT_EQ(Extract(Archive("versions.zev")), Success);
  EXPECT_EQ(Tree(), (Lines{"notes.txt"}));
  EXPECT_EQ(Read("notes.txt"), "current");
}

INSTANTIATE_TEST_SUITE_P(PlainAndSolid, NeverWrittenTest, ::testing::Bool());

// ---- data checks
// ---------------------------------------------------------------------------------

TEST_F(ExtractTest, DamagedDataFailsItsCheckAndLeavesNoFile) {
  const std::string payload = "0123456789abcdef-the-damaged-one";
  WriteArchive(Archive("crc.zev"), {FileItem("bad.txt", payload), FileItem("good.txt", "fine")});
  // Flip one byte of bad.txt's stored data.
  std::string bytes = ReadWholeFile(Archive("crc.zev"));
  size_t at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] ^= 0x20;
  std::ofstream(Archive("crc.zev"), std::ios::binary) << bytes;

  EXPECT_EQ(Extract(Archive("crc.zev")), BadChecksum);
  EXPECT_EQ(Recorder().ErrorLines(), (Lines{"CRC failed in bad.txt"}));
  EXPECT_EQ(Tree(), (Lines{"good.txt"}));
}

// An entry encrypted the way the format stores it: the password and salt give
// key and initial vector through the engine's own derivation (tested on its
// own against reference values), the data is AES-128-CBC in whole 16-byte
// units, packed size rounded up.
zev::BlockFields EncryptedEntry(const std::string& name, const std::string& plain,
                                const char* password, std::string* packed) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BuildAesTables();
  AesDecryptor keys;
  SetupKey(&keys, password, salt, false, false);
  std::string data = plain;
  data.resize((plain.size() + 15) / 16 * 16, 0);
  testaes::Aes128Encryptor cipher(keys.key, keys.initVector);
  cipher.EncryptCbc(reinterpret_cast<uint8_t*>(data.data()), data.size());
  *packed = data;
  zev::BlockFields fields = RawArchive::Fields(name, plain);
  fields.flags |= zev::kFileEncrypted;
  fields.packSize = data.size();
  std::array<uint8_t, 8> saltField;
  std::copy(salt, salt + 8, saltField.begin());
  fields.salt = saltField;
  return fields;
}

// A typed password is held to the first encrypted entry that is checked
// with it: failing there, it is asked again (the question says it was wrong)
// and the entry tried again; the same answer twice, a password given as an
// option, or a failure after a pass are damage, with the message for an
// encrypted entry.
TEST_F(ExtractTest, EncryptedEntryWithTheRightAndTheWrongPassword) {
  const std::string plain = "a secret that spans more than one cipher block";
  std::string packed, otherPacked;
  zev::BlockFields fields = EncryptedEntry("secret.txt", plain, "right", &packed);
  RawArchive().Entry(fields, packed).File("after.txt", "after").End().WriteTo(Archive("enc.zev"));
  // A second encrypted entry that "right" does not open.
  zev::BlockFields other = EncryptedEntry("other.txt", plain, "other", &otherPacked);
  RawArchive()
      .Entry(fields, packed)
      .Entry(other, otherPacked)
      .File("after.txt", "after")
      .End()
      .WriteTo(Archive("two.zev"));
  const std::string wrongNote = "Wrong password for secret.txt";
  const std::string secretFailed = "CRC failed in the encrypted file secret.txt (wrong password ?)";
  const std::string otherFailed = "CRC failed in the encrypted file other.txt (wrong password ?)";
  using Answers = std::vector<std::optional<std::string>>;  // nullopt: the question is cancelled
  struct Case {
    const char* label;
    const char* archive;
    Answers answers;
    const char* preset;
    bool existing;  // an old secret.txt stands there, replaced by Yes
    ExitCode code;
    bool cancelled;
    Lines tree;
    Lines errors;
    Lines notes;  // one per question: "" the first time
  };
  const Case cases[] = {
      {"right answer",
       "enc.zev",
       {"right"},
       "",
       false,
       Success,
       false,
       {"after.txt", "secret.txt"},
       {},
       {""}},
      {"preset password",
       "enc.zev",
       {},
       "right",
       false,
       Success,
       false,
       {"after.txt", "secret.txt"},
       {},
       {}},
      {"wrong preset password: never asked",
       "enc.zev",
       {},
       "wrong",
       false,
       BadChecksum,
       false,
       {"after.txt"},
       {secretFailed},
       {}},
      {"wrong, then right",
       "enc.zev",
       {"wrong", "right"},
       "",
       false,
       Success,
       false,
       {"after.txt", "secret.txt"},
       {},
       {"", wrongNote}},
      {"wrong twice, then right",
       "enc.zev",
       {"wrong", "bad", "right"},
       "",
       false,
       Success,
       false,
       {"after.txt", "secret.txt"},
       {},
       {"", wrongNote, wrongNote}},
      {"wrong, then right, over an existing file",
       "enc.zev",
       {"wrong", "right"},
       "",
       true,
       Success,
       false,
       {"after.txt", "secret.txt"},
       {},
       {"", wrongNote}},
      {"the same wrong answer twice: damage",
       "enc.zev",
       {"wrong", "wrong"},
       "",
       false,
       BadChecksum,
       false,
       {"after.txt"},
       {secretFailed},
       {"", wrongNote}},
      // As a cancelled first question: the archive ends, after.txt is never reached.
      {"wrong, then cancelled",
       "enc.zev",
       {"wrong", std::nullopt},
       "",
       false,
       Success,
       true,
       {},
       {wrongNote},
       {"", wrongNote}},
      {"cancelled", "enc.zev", {std::nullopt}, "", false, Warning, true, {}, {wrongNote}, {""}},
      {"a failure after a pass is damage",
       "two.zev",
       {"right"},
       "",
       false,
       BadChecksum,
       false,
       {"after.txt", "secret.txt"},
       {otherFailed},
       {""}},
      {"wrong, right, then damage",
       "two.zev",
       {"wrong", "right"},
       "",
       false,
       BadChecksum,
       false,
       {"after.txt", "secret.txt"},
       {otherFailed},
       {"", wrongNote}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearDestination();
    Recorder().Reset();
    ResetErrorReporter();
    for (const auto& answer : c.answers) Recorder().passwordAnswers.push_back(answer);
    if (c.existing) {
      WriteText(dest_ / "secret.txt", "old");
      Recorder().replaceAnswers.push_back({kReplaceYes, ""});
    }
    EXPECT_EQ(Extract({Archive(c.archive)}, {"*"}, c.preset), c.code);
    EXPECT_EQ(gServiceState.runState != 0, c.cancelled);
    EXPECT_EQ(Tree(), c.tree);
    EXPECT_EQ(Recorder().ErrorLines(), c.errors);
    EXPECT_EQ(Recorder().passwordNotes, c.notes);
    EXPECT_EQ(Recorder().replaceQuestions.size(), c.existing ? 1u : 0u);
    if (Contains(c.tree, "secret.txt")) {
      EXPECT_EQ(Read("secret.txt"), plain);
    }
    // A cancel counts an error without text as well as the message.
    if (c.cancelled) {
      EXPECT_EQ(gServiceState.errorCount, 2);
    }
  }
}

// In a solid stream a typed password is first checked by the stream's first
// entry, which is tried again from the decoder's fresh state; the entries
// after it copy from its window and decode right only if that retry left the
// state the right password gives. An entry first checked in the middle of
// the stream (the ones before it only decoded, with the wrong key) would need
// their window back: it is not tried again, and fails as damaged.
TEST_F(ExtractTest, SolidStreamWithAWrongPasswordFirst) {
  const std::vector<lztest::PackedEntry> chain = lztest::SolidChain();
  zev::WriterOptions options;
  options.solid = true;
  options.password = "right";
  // A folder first, as the packer writes a tree: every entry after it, the
  // stream's first file included, carries the solid flag.
  lztest::WriteEntries(
      Archive("solid.zev"),
      {lztest::FolderEntry("folder"), lztest::PackedFile("first.bin", chain[0]),
       lztest::PackedFile("second.bin", chain[1]), lztest::PackedFile("third.bin", chain[2])},
      options);
  const struct {
    const char* label;
    Lines masks;
    std::vector<std::optional<std::string>> answers;
    ExitCode code;
    Lines tree;
    Lines errors;
    Lines notes;
  } cases[] = {
      {"the whole stream",
       {"*"},
       {"wrong", "right"},
       Success,
       {"first.bin", "folder/", "second.bin", "third.bin"},
       {},
       {"", "Wrong password for first.bin"}},
      {"first checked in the middle",
       {"second.bin"},
       {"wrong"},
       BadChecksum,
       {},
       {"CRC failed in the encrypted file second.bin (wrong password ?)"},
       {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ClearDestination();
    Recorder().Reset();
    ResetErrorReporter();
    for (const auto& answer : c.answers) Recorder().passwordAnswers.push_back(answer);
    EXPECT_EQ(Extract({Archive("solid.zev")}, c.masks), c.code);
    EXPECT_EQ(Tree(), c.tree);
    EXPECT_EQ(Recorder().ErrorLines(), c.errors);
    EXPECT_EQ(Recorder().passwordNotes, c.notes);
    const char* const names[] = {"first.bin", "second.bin", "third.bin"};
    for (size_t i = 0; i < 3; ++i) {
      if (Contains(c.tree, names[i])) {
        EXPECT_TRUE(Read(names[i]) == chain[i].unpacked) << names[i];
      }
    }
  }
}

// ---- existing files
// ------------------------------------------------------------------------------

struct ReplaceCase {
  const char* label;
  std::vector<ReplaceChoice> answers;
  const char* a;  // contents afterwards
  const char* b;
  size_t questions;
  ExitCode code;
};

class ReplaceTest : public ExtractTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, EachAnswerDoesWhatItSays) {
  const ReplaceCase& c = GetParam();
  WriteArchive(Archive("new.zev"), {FileItem("a.txt", "new-a"), FileItem("b.txt", "new-b")});
  WriteText(dest_ / "a.txt", "old-a");
  WriteText(dest_ / "b.txt", "old-b");
  for (ReplaceChoice answer : c.answers) Recorder().replaceAnswers.push_back({answer, ""});

  EXPECT_EQ(Extract(Archive("new.zev")), c.code);
  EXPECT_EQ(Read("a.txt"), c.a);
  EXPECT_EQ(Read("b.txt"), c.b);
  EXPECT_EQ(Recorder().replaceQuestions.size(), c.questions);
  EXPECT_EQ(Tree(), (Lines{"a.txt", "b.txt"}));
  EXPECT_TRUE(Recorder().ErrorLines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplaceTest,
    ::testing::Values(
        ReplaceCase{"YesThenNo", {kReplaceYes, kReplaceNo}, "new-a", "old-b", 2, Success},
        ReplaceCase{"NoThenYes", {kReplaceNo, kReplaceYes}, "old-a", "new-b", 2, Success},
        ReplaceCase{"YesToAll", {kReplaceYesToAll}, "new-a", "new-b", 1, Success},
        // Nothing written at all: the run warns.
        ReplaceCase{"NoToAll", {kReplaceNoToAll}, "old-a", "old-b", 1, Warning},
        // A front end that cannot ask never replaces anything.
        ReplaceCase{"NoQuestionPossible", {}, "old-a", "old-b", 2, Warning}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return info.param.label; });

TEST_F(ExtractTest, RenameKeepsTheFolderOrTakesTheGivenOne) {
  WriteArchive(Archive("rename.zev"), {FileItem("out\\sub\\old.txt", "new")});
  struct Case {
    const char* label;
    std::vector<RecordingFrontEnd::ReplaceAnswer> answers;
    const char* written;  // where the entry lands, "" for nowhere
  };
  const Case cases[] = {
      {"bare name", {{kReplaceRename, "new.txt"}}, "out/sub/new.txt"},
      {"name with a folder", {{kReplaceRename, "other\\new.txt"}}, "other/new.txt"},
      // A new name that exists too is asked about again.
      {"taken, then kept", {{kReplaceRename, "taken.txt"}, {kReplaceNo, ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearDestination();
    WriteText(dest_ / "out" / "sub" / "old.txt", "old");
    WriteText(dest_ / "out" / "sub" / "taken.txt", "taken");
    Recorder().Reset();
    ResetErrorReporter();
    for (const auto& answer : c.answers) Recorder().replaceAnswers.push_back(answer);

    Extract(Archive("rename.zev"));
    Lines expected = {"out/", "out/sub/", "out/sub/old.txt", "out/sub/taken.txt"};
    if (c.written[0] != 0) {
      expected.push_back(c.written);
      if (std::string(c.written).rfind("other/", 0) == 0) expected.push_back("other/");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Read(c.written), "new");
    }
    EXPECT_EQ(Tree(), expected);
    EXPECT_EQ(Read("out/sub/old.txt"), "old");
    EXPECT_EQ(Read("out/sub/taken.txt"), "taken");
    EXPECT_EQ(Recorder().replaceQuestions.size(), c.answers.size());
  }
}

TEST_F(ExtractTest, ReadOnlyExistingFileIsReplacedOnYes) {
  WriteArchive(Archive("ro.zev"), {FileItem("locked.txt", "replacement")});
  WriteText(dest_ / "locked.txt", "original");
  fs::permissions(dest_ / "locked.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_FALSE(IsWritable(dest_ / "locked.txt"));
  Recorder().replaceAnswers.push_back({kReplaceYes, ""});
  EXPECT_EQ(Extract(Archive("ro.zev")), Success);
  EXPECT_EQ(Read("locked.txt"), "replacement");
  EXPECT_TRUE(IsWritable(dest_ / "locked.txt"));  // the entry's own attributes
}

// A stored entry whose header claims more than its data (the CRC being that
// of the data): it fails like damaged data and leaves no file. While it is
// written, the file never grows beyond what the data can give - no space is
// taken ahead for bytes that cannot come.
TEST_F(ExtractTest, DeclaredSizeMustBeWhatIsWritten) {
  const std::string data = RandomText(300000, 9);  // several store chunks
  const int64_t claims[] = {static_cast<int64_t>(data.size()) + 1, 99990000};
  for (int64_t claimed : claims) {
    SCOPED_TRACE(claimed);
    ClearDestination();
    Recorder().Reset();
    ResetErrorReporter();
    zev::BlockFields fields = RawArchive::Fields("x.bin", data);
    fields.unpSize = static_cast<uint64_t>(claimed);
    RawArchive().Entry(fields, data).File("after.txt", "after").End().WriteTo(Archive("x.zev"));
    uintmax_t largest = 0;
    Recorder().onPump = [&largest] {
      std::error_code ec;
      uintmax_t size = fs::file_size("x.bin", ec);
      if (!ec && size > largest) largest = size;
    };

    EXPECT_EQ(Extract(Archive("x.zev")), BadChecksum);
    EXPECT_EQ(Recorder().ErrorLines(), (Lines{"CRC failed in x.bin"}));
    EXPECT_EQ(Tree(), (Lines{"after.txt"}));
    EXPECT_GT(largest, 0u) << "the file was seen while it was written";
    EXPECT_LE(largest, data.size());
  }
}

TEST_F(ExtractTest, FolderEntryWhoseNameIsTakenByAFile) {
  WriteArchive(Archive("folder.zev"), {FolderItem("docs"), FileItem("docs\\a.txt", "a")});
  struct Case {
    ReplaceChoice answer;
    ExitCode code;
    Lines tree;
    Lines errors;
  };
  const Case cases[] = {
      {kReplaceYes, Success, {"docs/", "docs/a.txt"}, {}},
      // Kept: neither the folder nor the file inside it can be made.
      {kReplaceNo,
       CreateFailed,
       {"docs"},
       {"Cannot create folder docs", "Cannot create docs\\a.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.answer));
    ClearDestination();
    WriteText(dest_ / "docs", "a file");
    Recorder().Reset();
    ResetErrorReporter();
    Recorder().replaceAnswers.push_back({c.answer, ""});
    EXPECT_EQ(Extract(Archive("folder.zev")), c.code);
    EXPECT_EQ(Tree(), c.tree);
    EXPECT_EQ(Recorder().ErrorLines(), c.errors);
    EXPECT_EQ(Recorder().replaceQuestions.size(), 1u);
  }
}

// "?" is refused by Windows file systems and is an ordinary character on
// POSIX ones. The platform layer passes names through, so each build does
// what its file system says: where the name is refused, the entry is
// reported, recorded as 9 and written under the repaired name instead.
TEST_F(ExtractTest, NameWithAQuestionMark) {
  DiskFile probe;
  const bool accepted = probe.Create("probe?name", nullptr);
  if (accepted) probe.Delete();
  RecordProperty("question_mark_accepted", accepted ? "yes" : "no");

  WriteArchive(Archive("question.zev"), {FileItem("what?.txt", "content")});
  ExitCode code = Extract(Archive("question.zev"));
  if (accepted) {
    EXPECT_EQ(code, Success);
    EXPECT_EQ(Tree(), (Lines{"what?.txt"}));
    EXPECT_TRUE(Recorder().ErrorLines().empty());
  } else {
    EXPECT_EQ(code, CreateFailed);
    EXPECT_EQ(Recorder().ErrorLines(), (Lines{"Cannot create what?.txt"}));
    EXPECT_EQ(Tree(), (Lines{"what_.txt"}));
    EXPECT_EQ(Read("what_.txt"), "content");
  }
}

// An entry named like the DOS short name of an existing file with another
// long name. On NTFS that file is moved aside and back, comes back with
// another short name and the entry is written without a question. Where the
// system has no short names (POSIX) the name is simply free. Wine derives
// short names from the long name, so the file returns with the same one: the
// name stays taken and the replace question decides. On every system the
// existing file must come back whole under its long name, and no parking file
// ("rtmp...") may remain.
TEST_F(ExtractTest, ShortNameClashNeverLosesTheLongNamedFile) {
  WriteText(dest_ / "Program notes.txt", "long file");
  FoundEntry found;
  ASSERT_TRUE(FindSingle("Program notes.txt", nullptr, &found));
  const bool hasShortNames = found.shortName[0] != 0;
  const std::string target = hasShortNames ? found.shortName : "PROGRA~1.TXT";
  // A name that is its own short name is never moved.
  WriteText(dest_ / "plain.txt", "plain");
  EXPECT_FALSE(FreeShortNameClash("plain.txt", nullptr));

  WriteArchive(Archive("short.zev"), {FileItem(target, "entry")});
  Extract(Archive("short.zev"));

  EXPECT_EQ(Read("Program notes.txt"), "long file");
  for (const std::string& entry : Tree()) EXPECT_NE(entry.rfind("rtmp", 0), 0u) << entry;
  if (Recorder().replaceQuestions.empty()) {
    // The name was (or was made) free: the entry is a file of its own.
    EXPECT_EQ(Tree(), (Lines{target, "Program notes.txt", "plain.txt"}));
    EXPECT_EQ(Read(target), "entry");
  } else {
    // Still taken: asked once, no answer, nothing replaced.
    EXPECT_TRUE(hasShortNames);
    EXPECT_EQ(Recorder().replaceQuestions.size(), 1u);
    EXPECT_EQ(Tree(), (Lines{"Program notes.txt", "plain.txt"}));
  }
}

// ---- methods, markers, service blocks ------------------------------------------------------

class SolidOrNotTest : public ExtractTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SolidOrNotTest, UnknownMethodIsReportedAndTheNextEntryExtracted) {
  const bool solid = GetParam();
  zev::BlockFields packed = RawArchive::Fields("packed.bin", "\x01\x02\x03\x04");
  packed.unpVersion = 20;
  packed.method = 0x33;
  zev::BlockFields stored = RawArchive::Fields("stored.txt", "stored at version 20");
  stored.unpVersion = 20;  // stored data is written whatever the version
  RawArchive(solid ? zev::kMainSolid : 0)
      .Entry(packed, "\x01\x02\x03\x04")
      .Entry(stored, "stored at version 20")
      .End()
      .WriteTo(Archive("methods.zev"));
  EXPECT_EQ(Extract(Archive("methods.zev")), Warning);
  EXPECT_EQ(Recorder().ErrorLines(), (Lines{"Unknown method in packed.bin"}));
  EXPECT_EQ(Tree(), (Lines{"stored.txt"}));
  EXPECT_EQ(Read("stored.txt"), "stored at version 20");
}

TEST_P(SolidOrNotTest, MarkersAndAvBlocksEndExtractionAtTheNextFile) {
  const bool solid = GetParam();
  const uint16_t flags = solid ? zev::kMainSolid : 0;
  zevtest::Header marker76;
  marker76.type = 0x76;
  zevtest::Header marker79;
  marker79.type = 0x79;
  RawArchive(flags)
      .File("a.txt", "a")
      .Block(marker76.Build())
      .File("b.txt", "b")
      .End()
      .WriteTo(Archive("m76.zev"));
  RawArchive(flags)
      .File("a.txt", "a")
      .Block(marker79.Build())
      .File("b.txt", "b")
      .End()
      .WriteTo(Archive("m79.zev"));
  RawArchive(flags)
      .File("a.txt", "a")
      .Service("AV")
      .File("b.txt", "b")
      .End()
      .WriteTo(Archive("av.zev"));
  // Other service blocks after an entry are passed over.
  RawArchive(flags)
      .File("a.txt", "a")
      .Service("ACL")
      .File("b.txt", "b")
      .End()
      .WriteTo(Archive("acl.zev"));

  for (const char* name : {"m76.zev", "m79.zev", "av.zev"}) {
    SCOPED_TRACE(name);
    ClearDestination();
    Recorder().Reset();
    ResetErrorReporter();
    EXPECT_EQ(Extract(Archive(name)), Success);
    EXPECT_EQ(Tree(), (Lines{"a.txt"}));
    EXPECT_EQ(Recorder().PlainLines(), (Lines{"Extracting a.txt"}));
  }
  ClearDestination();
#ifdef _WIN32
  // Its empty descriptor is refused, with a warning, and extraction goes on.
  EXPECT_EQ(Extract(Archive("acl.zev")), Warning);
#else
  EXPECT_EQ(Extract(Archive("acl.zev")), Success);
#endif
  EXPECT_EQ(Tree(), (Lines{"a.txt", "b.txt"}));
}

INSTANTIATE_TEST_SUITE_P(PlainAndSolid, SolidOrNotTest, ::testing::Bool());

// ---- compressed entries and the test command ------------------------------------------------

using lztest::FolderEntry;
using lztest::PackedFile;
using lztest::SolidChain;
using lztest::StoredFile;
using lztest::WriteEntries;
using lztest::WrittenEntry;

TEST_F(ExtractTest, CompressedEntriesOfEveryMethodAndBothVersionsExtract) {
  std::vector<WrittenEntry> entries;
  Lines names;
  uint32_t seed = 1;
  for (uint8_t method = 0x31; method <= 0x35; ++method) {
    for (uint8_t version : {29, 36}) {
      lztest::PackedEntry entry = lztest::MixedEntry(seed, 3000 + 1000 * seed);
      ++seed;
      entry.data.method = method;
      entry.data.unpVersion = version;
      const std::string name = "m" + std::to_string(method - 0x30) + "v" + std::to_string(version);
      entries.push_back(PackedFile(name, entry));
      names.push_back(name);
    }
  }
  entries.push_back(StoredFile("stored.txt", "stored between them"));
  names.push_back("stored.txt");
  WriteEntries(Archive("methods.zev"), entries);

  EXPECT_EQ(Extract(Archive("methods.zev")), Success);
  EXPECT_TRUE(Recorder().ErrorLines().empty());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Tree(), names);
  for (const WrittenEntry& e : entries) EXPECT_TRUE(Read(e.name) == e.data) << e.name;
}

// Archives of stored entries never make the 4 MB window; the first
// compressed entry does, and every later archive of the run uses the same.
TEST_F(ExtractTest, TheDecoderIsMadeForTheFirstCompressedEntryAndKeptForTheRun) {
  WriteEntries(Archive("stored.zev"), {StoredFile("a.txt", "stored")});
  const lztest::PackedEntry b = lztest::MixedEntry(5, 2000);
  const lztest::PackedEntry c = lztest::MixedEntry(6, 2000);
  WriteEntries(Archive("b.zev"), {PackedFile("b.bin", b)});
  WriteEntries(Archive("c.zev"), {PackedFile("c.bin", c)});
  ExtractOptions options;
  CopyText(options.commandText, "X", sizeof(options.commandText));
  options.fileMasks.Add("*", nullptr);
  Extractor extractor(options);

  extractor.ProcessArchive(Archive("stored.zev").string().c_str(), nullptr);
  EXPECT_EQ(extractor.unpacker, nullptr);
  extractor.ProcessArchive(Archive("b.zev").string().c_str(), nullptr);
  const Unpacker* made = extractor.unpacker;
  EXPECT_NE(made, nullptr);
  extractor.ProcessArchive(Archive("c.zev").string().c_str(), nullptr);
  EXPECT_EQ(extractor.unpacker, made);

  EXPECT_EQ(Tree(), (Lines{"a.txt", "b.bin", "c.bin"}));
  EXPECT_TRUE(Read("b.bin") == b.unpacked);
  EXPECT_TRUE(Read("c.bin") == c.unpacked);
  EXPECT_EQ(Recorder().ErrorLines(), Lines{});
}

TEST_F(ExtractTest, BrokenStreamsFailTheirCheckAndLeaveNoFile) {
  const lztest::PackedEntry good = lztest::MixedEntry(3, 30000);
  struct Case {
    const char* label;
    lztest::PackedEntry bad;
    uint64_t declaredSize;
  };
  std::vector<Case> cases;
  {
    lztest::PackedEntry cut = good;
    cut.data.packed.resize(cut.data.packed.size() / 2);
    cases.push_back({"stream cut in half", cut, good.unpacked.size()});
  }
  {
    // Decodes, but to other bytes than its CRC says.
    lztest::PackedEntry flipped = good;
    flipped.data.unpackedCrc ^= 1;
    cases.push_back({"other bytes than the CRC's", flipped, good.unpacked.size()});
  }
  {
    lztest::LzStream s;
    s.literals("before the fault ");
    s.match(10, 100);  // reaches before the entry's first byte
    s.literals("after it");
    s.endOfEntry();
    lztest::PackedEntry reach =
        lztest::MakePackedEntry(s.bytes(), "before the fault xxxxxxxxxxafter it");
    cases.push_back({"a match before the start", reach, reach.unpacked.size()});
  }
  // A whole stream whose entry claims more bytes than it holds.
  cases.push_back({"end mark before the declared size", good, good.unpacked.size() + 10});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearDestination();
    Recorder().Reset();
    ResetErrorReporter();
    WrittenEntry bad = PackedFile("bad.bin", c.bad);
    bad.data.resize(static_cast<size_t>(c.declaredSize), 'x');
    WriteEntries(Archive("broken.zev"), {bad, PackedFile("good.bin", good)});
    EXPECT_EQ(Extract(Archive("broken.zev")), BadChecksum);
    EXPECT_EQ(Recorder().ErrorLines(), (Lines{"CRC failed in bad.bin"}));
    EXPECT_EQ(Tree(), (Lines{"good.bin"})) << "nothing of the broken entry is left";
    EXPECT_TRUE(Read("good.bin") == good.unpacked);
  }
}

// ---- entries of unknown size ----------------------------------------------------------------

// Words rather than noise, so that the encoders really compress them.
std::string WordText(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"setup ", "the ", "module ", "reads ", "text\n", "of "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < n) text += kWords[random() % 6];
  text.resize(n);
  return text;
}

// The file entries of an archive's first volume as its reader sees them.
struct SeenEntry {
  std::string name;
  uint8_t method;
  bool sizeUnknown;
  int64_t dataStart, packSize;  // where its packed bytes lie in the file
};

std::vector<SeenEntry> SeenEntries(const fs::path& archive) {
  std::vector<SeenEntry> seen;
  ArchiveReader reader;
  if (!reader.OpenArchive(archive.string().c_str(), nullptr)) return seen;
  while (reader.FetchHeader() > 0 && reader.currentType != kEndBlock) {
    if (reader.currentType == kFileBlock && !reader.IsFolderEntry()) {
      const FileHeader& h = reader.file;
      seen.push_back(
          {h.name, h.method, h.unpSizeUnknown, reader.nextBlock - h.fullPackSize, h.fullPackSize});
    }
    reader.SkipToNextBlock();
  }
  return seen;
}

// A packer that reads from a pipe knows no size before the data and says so;
// such an entry is whatever its data gives - every packed byte of a stored
// one, a compressed one up to its end mark - and its CRC is the check. The
// same archives with one entry's packed bytes damaged lose that entry, by its
// CRC, and keep the others.
TEST_F(ExtractTest, EntriesOfUnknownSizeAreWhatTheirDataGives) {
  const std::vector<lztest::PackedEntry> chain = SolidChain();
  struct Case {
    const char* label;
    std::vector<WrittenEntry> entries;
    zev::WriterOptions options;
    bool compressed;  // every entry with data is
  };
  std::vector<Case> cases;
  cases.push_back({"stored",
                   {StoredFile("empty.txt", ""), StoredFile("small.txt", "hello"),
                    StoredFile("large.bin", RandomText(300000, 4))},  // several copy chunks
                   {},
                   false});
  cases.push_back({"stored, split over volumes",
                   {StoredFile("first.bin", RandomText(70000, 5)),
                    StoredFile("split.bin", RandomText(250000, 6))},
                   {},
                   false});
  cases.back().options.volumeSize = 100000;
  cases.push_back({"LZ",
                   {StoredFile("text.txt", WordText(200000, 1)),
                    StoredFile("repeats.txt", std::string(5000, 'a'))},
                   {},
                   true});
  cases.back().options.level = 3;
  cases.push_back({"LZ, encrypted", {StoredFile("text.txt", WordText(50001, 2))}, {}, true});
  cases.back().options.level = 3;
  cases.back().options.password = "secret";
  cases.push_back({"PPM", {StoredFile("text.txt", WordText(120000, 3))}, {}, true});
  cases.back().options.ppm = true;
  cases.back().options.ppmMemoryMb = 2;
  cases.push_back({"solid LZ chain",
                   {PackedFile("one.txt", chain[0]), PackedFile("two.txt", chain[1]),
                    PackedFile("three.txt", chain[2])},
                   {},
                   true});
  cases.back().options.solid = true;
  cases.push_back(
      {"solid PPM",
       {StoredFile("a.txt", WordText(40000, 7)), StoredFile("b.txt", WordText(30000, 7)),
        StoredFile("c.txt", WordText(20000, 8))},
       {},
       true});
  cases.back().options.solid = true;
  cases.back().options.ppm = true;
  cases.back().options.ppmMemoryMb = 2;

  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(archives_);
    fs::create_directories(archives_);
    c.options.unknownSizes = true;
    WriteEntries(Archive("u.zev"), c.entries, c.options);
    const fs::path archive = Archive(c.options.volumeSize > 0 ? "u.part1.zev" : "u.zev");
    const char* password = c.options.password.c_str();
    const std::vector<SeenEntry> seen = SeenEntries(archive);
    ASSERT_FALSE(seen.empty());
    for (const SeenEntry& e : seen) {
      EXPECT_TRUE(e.sizeUnknown) << e.name;
      if (c.compressed) {
        EXPECT_NE(e.method, zev::kMethodStored) << e.name;
      }
    }

    ClearDestination();
    Recorder().Reset();
    ResetErrorReporter();
    Lines names;
    for (const WrittenEntry& e : c.entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Extract({archive}, {"*"}, password), Success);
    EXPECT_EQ(Recorder().ErrorLines(), Lines{});
    EXPECT_EQ(Tree(), names);
    for (const WrittenEntry& e : c.entries) EXPECT_TRUE(Read(e.name) == e.data) << e.name;
    if (c.options.volumeSize != 0) continue;  // its last entry lies in a later volume

    // The last entry's packed bytes damaged in their middle.
    const SeenEntry& last = seen.back();
    ASSERT_GT(last.packSize, 0);
    std::string bytes = ReadWholeFile(archive);
    bytes[static_cast<size_t>(last.dataStart + last.packSize / 2)] ^= 0x55;
    WriteText(archive, bytes);
    ClearDestination();
    Recorder().Reset();
    ResetErrorReporter();
    EXPECT_EQ(Extract({archive}, {"*"}, password), BadChecksum);
    EXPECT_EQ(Recorder().ErrorLines(),
              Lines{password[0] == 0
                        ? "CRC failed in " + last.name
                        : "CRC failed in the encrypted file " + last.name + " (wrong password ?)"});
    Lines rest = names;
    rest.erase(std::find(rest.begin(), rest.end(), last.name));
    EXPECT_EQ(Tree(), rest);
  }
}

// Sizes the data does not bear out. A known size that differs from the data
// fails, whichever way it differs; an unknown one whose stored data ends
// before its packed size (the archive cut, the CRC that of what is there)
// is short and fails too. While any of them is written, the file never takes
// more room than its data gives: no space is taken ahead for bytes that
// cannot come, whatever the header claims.
TEST_F(ExtractTest, SizesTheDataDoesNotGiveFail) {
  const std::string stored = RandomText(200000, 10);
  const lztest::PackedEntry lz = lztest::MixedEntry(13, 150000);
  const std::string lzPacked(lz.data.packed.begin(), lz.data.packed.end());
  struct Case {
    const char* label;
    bool compressed;
    int64_t declared;    // -1: unknown
    uint64_t packSize;   // as the header says
    size_t dataPresent;  // packed bytes in the archive; the archive ends after them
  };
  const int64_t lzSize = static_cast<int64_t>(lz.unpacked.size());
  const int64_t storedSize = static_cast<int64_t>(stored.size());
  const Case cases[] = {
      {"stored, declared longer", false, storedSize + 1, stored.size(), stored.size()},
      {"stored, declared shorter", false, storedSize - 1, stored.size(), stored.size()},
      {"LZ, declared longer", true, lzSize + 1, lzPacked.size(), lzPacked.size()},
      {"LZ, declared shorter", true, lzSize - 1, lzPacked.size(), lzPacked.size()},
      {"stored, unknown, cut", false, -1, stored.size(), stored.size() / 2},
      {"stored, unknown, 4 GB claimed", false, -1, 0xFFFFFF00u, stored.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearDestination();
    Recorder().Reset();
    ResetErrorReporter();
    const std::string& packed = c.compressed ? lzPacked : stored;
    const std::string present = packed.substr(0, c.dataPresent);
    const std::string& real = c.compressed ? lz.unpacked : stored;
    // The CRC is that of the bytes the data gives, so only the size can tell.
    const std::string given = c.compressed ? real : present;
    zev::BlockFields fields = RawArchive::Fields("x.bin", given);
    fields.packSize = c.packSize;
    if (c.declared < 0) {
      fields.unpSizeUnknown = true;
    } else {
      fields.unpSize = static_cast<uint64_t>(c.declared);
    }
    if (c.compressed) {
      fields.method = 0x33;
      fields.flags |= zev::kFileWindow4M;
    }
    RawArchive archive;
    archive.File("before.txt", "before").Entry(fields, present);
    const bool cut = c.dataPresent < c.packSize;
    if (!cut) archive.File("after.txt", "after").End();
    archive.WriteTo(Archive("x.zev"));
    uintmax_t largest = 0;
    Recorder().onPump = [&largest] {
      std::error_code ec;
      uintmax_t size = fs::file_size("x.bin", ec);
      if (!ec && size > largest) largest = size;
    };

    EXPECT_EQ(Extract(Archive("x.zev")), BadChecksum);
    EXPECT_TRUE(Contains(Recorder().ErrorLines(), "CRC failed in x.bin")) << c.label;
    EXPECT_EQ(Tree(), cut ? Lines{"before.txt"} : (Lines{"after.txt", "before.txt"}));
    EXPECT_GT(largest, 0u) << "the file was seen while it was written";
    // A compressed entry of known size may take its declared size ahead.
    const uint64_t room =
        c.compressed ? std::max<uint64_t>(real.size(), c.declared) : present.size();
    EXPECT_LE(largest, room);
  }
}

TEST_F(ExtractTest, SolidEntriesThatAreNotWrittenStillFeedTheOnesAfterThem) {
  const std::vector<lztest::PackedEntry> chain = SolidChain();
  zev::WriterOptions solid;
  solid.solid = true;
  WriteEntries(Archive("solid.zev"),
               {PackedFile("one.txt", chain[0]), PackedFile("two.txt", chain[1]),
                PackedFile("three.txt", chain[2])},
               solid);

  // Not asked for: the earlier entries are decoded without output.
  EXPECT_EQ(Extract(Archive("solid.zev"), {"three.txt"}), Success);
  EXPECT_EQ(Tree(), (Lines{"three.txt"}));
  EXPECT_TRUE(Read("three.txt") == chain[2].unpacked);
  EXPECT_EQ(Recorder().PlainLines(),
            (Lines{"Skipping one.txt", "Skipping two.txt", "Extracting three.txt"}));

  // Refused at the replace question: the old file stays, the stream goes on.
  ClearDestination();
  Recorder().Reset();
  ResetErrorReporter();
  WriteText(dest_ / "two.txt", "kept");
  Recorder().replaceAnswers.push_back({kReplaceNo, ""});
  EXPECT_EQ(Extract(Archive("solid.zev")), Success);
  EXPECT_EQ(Read("two.txt"), "kept");
  EXPECT_TRUE(Read("one.txt") == chain[0].unpacked);
  EXPECT_TRUE(Read("three.txt") == chain[2].unpacked);
  EXPECT_TRUE(Recorder().ErrorLines().empty());
}

// The test command on every kind of archive the packer writes: each entry
// is decoded and checked, nothing appears anywhere (the archives' folder
// included), and a damaged entry is reported like in an extraction.
TEST_F(ExtractTest, TestCommandChecksEveryEntryAndCreatesNothing) {
  const std::vector<lztest::PackedEntry> chain = SolidChain();
  const lztest::PackedEntry large = lztest::MixedEntry(11, 60000);
  const std::vector<WrittenEntry> entries = {
      FolderEntry("folder"),
      StoredFile("folder\\stored.txt", "stored data"),
      PackedFile("folder\\one.txt", chain[0]),
      PackedFile("two.txt", chain[1]),
      PackedFile("three.txt", chain[2]),
  };
  const std::vector<WrittenEntry> plainEntries = {
      FolderEntry("folder"),
      StoredFile("folder\\stored.txt", "stored data"),
      PackedFile("large.bin", large),
      PackedFile("after.bin", lztest::MixedEntry(12, 5000)),
  };
  struct Case {
    const char* label;
    bool solid;
    const char* password;
    bool encryptHeaders;
    uint64_t volumeSize;
  };
  const Case cases[] = {
      {"plain", false, "", false, 0},
      {"solid", true, "", false, 0},
      {"encrypted data", false, "secret", false, 0},
      {"encrypted headers, solid", true, "secret", true, 0},
      {"volumes, solid", true, "", false, 2000},
      {"volumes, encrypted", false, "secret", false, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(archives_);
    fs::create_directories(archives_);
    zev::WriterOptions options;
    options.solid = c.solid;
    options.password = c.password;
    options.encryptHeaders = c.encryptHeaders;
    options.volumeSize = c.volumeSize;
    WriteEntries(Archive("t.zev"), c.solid ? entries : plainEntries, options);
    const fs::path first = c.volumeSize > 0 ? Archive("t.part1.zev") : Archive("t.zev");
    ASSERT_TRUE(fs::exists(first));

    const Lines before = ListTree(root_.Path());
    Recorder().Reset();
    ResetErrorReporter();
    EXPECT_EQ(Extract({first}, {"*"}, c.password, "T"), Success);
    EXPECT_EQ(Recorder().ErrorLines(), Lines{});
    EXPECT_TRUE(Recorder().replaceQuestions.empty());
    EXPECT_EQ(ListTree(root_.Path()), before);
    if (c.volumeSize > 0) {
      EXPECT_TRUE(Contains(Recorder().PlainLines(), "Extracting from t.part3.zev"));
    }

    // A wrong password (data only: with encrypted headers it would not
    // even open) or one damaged byte in the packed data of an entry.
    if (c.password[0] != 0 && !c.encryptHeaders) {
      Recorder().Reset();
      ResetErrorReporter();
      EXPECT_EQ(Extract({first}, {"*"}, "wrong", "T"), BadChecksum);
      EXPECT_EQ(Recorder().ErrorLines().size(), (c.solid ? entries : plainEntries).size() - 1);
      EXPECT_EQ(ListTree(root_.Path()), before);
    } else if (c.password[0] == 0) {
      // The volume that holds the middle of the entry's packed bytes.
      const zev::PrepackedData& target = c.solid ? *entries[3].packed : *plainEntries[2].packed;
      // From the middle of the stream: every stream starts with the same
      // tables.
      const auto middle = target.packed.begin() + static_cast<ptrdiff_t>(target.packed.size() / 2);
      const std::string head(middle, middle + 24);
      bool damaged = false;
      for (const auto& file : fs::directory_iterator(archives_)) {
        std::string bytes = ReadWholeFile(file.path());
        const size_t at = bytes.find(head);
        if (at == std::string::npos || at + 100 >= bytes.size()) continue;
        bytes[at + 100] ^= 0x10;
        std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << bytes;
        damaged = true;
        break;
      }
      ASSERT_TRUE(damaged);
      const Lines damagedTree = ListTree(root_.Path());
      Recorder().Reset();
      ResetErrorReporter();
      EXPECT_EQ(Extract({first}, {"*"}, "", "T"), BadChecksum);
      const std::string name = c.solid ? "two.txt" : "large.bin";
      EXPECT_TRUE(Contains(Recorder().ErrorLines(), "CRC failed in " + name));
      EXPECT_EQ(ListTree(root_.Path()), damagedTree);
    }
  }
}

TEST_F(ExtractTest, ArchivesThatCannotBeOpenedOrRecognised) {
  WriteArchive(Archive("good.zev"), {FileItem("good.txt", "good")});
  WriteText(Archive("data.ZEV"), "this is not an archive at all");
  WriteText(Archive("data.bin"), "this is not an archive at all");
  struct Case {
    const char* second;
    ExitCode code;
    Lines errors;
  };
  const Case cases[] = {
      {"data.bin", Success, {}},
      {"data.ZEV", Warning, {}},  // only a name that claims to be an archive warns
      {"missing.zev", OpenFailed, {"Cannot open " + Archive("missing.zev").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    ClearDestination();
    Recorder().Reset();
    ResetErrorReporter();
    EXPECT_EQ(Extract({Archive("good.zev"), Archive(c.second)}), c.code);
    EXPECT_EQ(Tree(), (Lines{"good.txt"}));
    EXPECT_EQ(Recorder().ErrorLines(), c.errors);
  }
}

// ---- volumes
// --------------------------------------------------------------------------------------

// set.part1.zev .. set.part3.zev: first.txt, then split.bin cut between the
// first two volumes, second.txt, and third.txt alone in the last volume
// (reached through the end block's "next volume" flag).
class VolumeTest : public ExtractTest {
 protected:
  void WriteSet(bool withSecondVolume) {
    const uint16_t mainFlags = zev::kMainVolume | zev::kMainNewNumbering;
    const std::string part1 = RandomText(70000, 1);
    const std::string part2 = RandomText(50000, 2);
    whole_ = part1 + part2;

    zev::BlockFields first = RawArchive::Fields("split.bin", whole_);
    first.flags |= zev::kFileContinuedAfter;
    first.packSize = part1.size();
    first.fileCrc = zev::Crc32(part1.data(), part1.size());  // a part's own packed CRC
    RawArchive(mainFlags)
        .File("first.txt", "first")
        .Entry(first, part1)
        .End(zev::kEndNextVolume)
        .WriteTo(Archive("set.part1.zev"));

    zev::BlockFields last = RawArchive::Fields("split.bin", whole_);
    last.flags |= zev::kFileContinuedBefore;
    last.packSize = part2.size();  // fileCrc stays the whole entry's
    if (withSecondVolume) {
      RawArchive(mainFlags)
          .Entry(last, part2)
          .File("second.txt", "second")
          .End(zev::kEndNextVolume)
          .WriteTo(Archive("set.part2.zev"));
    }
    RawArchive(mainFlags).File("third.txt", "third").End().WriteTo(Archive("set.part3.zev"));
  }
  std::string whole_;
};

TEST_F(VolumeTest, EntriesAndSplitEntriesAreFollowedAcrossVolumes) {
  WriteSet(true);
  EXPECT_EQ(Extract(Archive("set.part1.zev")), Success);
  EXPECT_EQ(Tree(), (Lines{"first.txt", "second.txt", "split.bin", "third.txt"}));
  EXPECT_EQ(Read("split.bin"), whole_);
  EXPECT_EQ(Read("third.txt"), "third");
  EXPECT_TRUE(Recorder().ErrorLines().empty());
  EXPECT_TRUE(Contains(Recorder().PlainLines(), "Extracting from set.part2.zev"));
  EXPECT_TRUE(Contains(Recorder().PlainLines(), "Extracting from set.part3.zev"));
}

TEST_F(VolumeTest, AMissingVolumeFailsTheSplitEntryAndLeavesNoPart) {
  WriteSet(false);
  // No answer to the next-volume question: it counts as refused.
  ExitCode code = Extract(Archive("set.part1.zev"));
  EXPECT_EQ(code, BadChecksum);
  EXPECT_EQ(Tree(), (Lines{"first.txt"}));
  EXPECT_FALSE(Recorder().volumeQuestions.empty());
  EXPECT_EQ(Recorder().ErrorLines(),
            (Lines{"The required volume is absent", "CRC failed in split.bin"}));
}

// What lies where set.part2.zev belongs when it is not the set's volume.
enum class OtherSecond {
  kNone,          // the set's own volume
  kNoVolumeFlag,  // split.bin's continuation and third.txt, in no volume
  kFreshEntry,    // a volume that starts with its own third.txt
};

struct OtherSecondCase {
  const char* label;
  Lines masks;
  OtherSecond second;
  ExitCode code;
  Lines tree;
  Lines errors;
};

// Another file where set.part2.zev belongs is refused like a missing volume,
// whichever switch meets it: the pipeline inside split.bin (every entry
// wanted: split.bin fails its check, code 3) or the driver at the end block
// after passing split.bin over (only third.txt wanted: a warning). Nothing
// of the other file is written, and the archive ends there.
TEST_F(VolumeTest, AnotherFileWhereTheSecondVolumeBelongsIsRefused) {
  const Lines absent = {"The required volume is absent"};
  const OtherSecondCase cases[] = {
      {"all, the set's volume",
       {"*"},
       OtherSecond::kNone,
       Success,
       {"first.txt", "second.txt", "split.bin", "third.txt"},
       {}},
      {"all, no volume flag",
       {"*"},
       OtherSecond::kNoVolumeFlag,
       BadChecksum,
       {"first.txt"},
       {"The required volume is absent", "CRC failed in split.bin"}},
      {"all, a fresh entry",
       {"*"},
       OtherSecond::kFreshEntry,
       BadChecksum,
       {"first.txt"},
       {"The required volume is absent", "CRC failed in split.bin"}},
      {"split.bin passed over, the set's volume",
       {"third.txt"},
       OtherSecond::kNone,
       Success,
       {"third.txt"},
       {}},
      {"split.bin passed over, no volume flag",
       {"third.txt"},
       OtherSecond::kNoVolumeFlag,
       Warning,
       {},
       absent},
      {"split.bin passed over, a fresh entry",
       {"third.txt"},
       OtherSecond::kFreshEntry,
       Warning,
       {},
       absent},
  };
  for (const OtherSecondCase& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder().Reset();
    ResetErrorReporter();
    ClearDestination();
    WriteSet(c.second == OtherSecond::kNone);
    if (c.second == OtherSecond::kNoVolumeFlag) {
      zev::BlockFields last = RawArchive::Fields("split.bin", whole_);
      last.flags |= zev::kFileContinuedBefore;
      last.packSize = 50000;
      RawArchive(zev::kMainNewNumbering)
          .Entry(last, whole_.substr(70000))
          .File("third.txt", "other")
          .End()
          .WriteTo(Archive("set.part2.zev"));
    } else if (c.second == OtherSecond::kFreshEntry) {
      RawArchive(zev::kMainVolume | zev::kMainNewNumbering)
          .File("third.txt", "other")
          .End()
          .WriteTo(Archive("set.part2.zev"));
    }

    EXPECT_EQ(Extract(Archive("set.part1.zev"), c.masks), c.code);
    EXPECT_EQ(Tree(), c.tree);
    EXPECT_EQ(Recorder().ErrorLines(), c.errors);
    if (c.second != OtherSecond::kNone) {
      EXPECT_EQ(Recorder().volumeQuestions.size(), 1u);
      EXPECT_FALSE(Contains(Recorder().PlainLines(), "Extracting from set.part2.zev"));
    }
  }
}

// ---- hostile names
// -------------------------------------------------------------------------------

// Each name from the archive must land inside the destination; where the
// landing place is the same on every system it is checked exactly.
struct HostileName {
  const char* name;
  const char* lands;  // relative to the destination, "" when it may differ
};

const HostileName kHostileNames[] = {
    {"..\\..\\x1.txt", "x1.txt"},
    {"C:\\x2.txt", "x2.txt"},
    {"\\\\srv\\share\\x3.txt", "x3.txt"},
    {"/etc/x", "etc/x"},
    {"a\\..\\..\\b.txt", "b.txt"},
    {"..\\sneaky\\..\\..\\c.txt", "c.txt"},
    {"d:e.txt", "e.txt"},
    {".\\..\\f.txt", "f.txt"},
    {"\\\\?\\C:\\g.txt", "g.txt"},
    {"/../h.txt", "h.txt"},
    {"ab:c.txt", ""},
    {"q?.txt", ""},
};

class HostileNameTest : public ExtractTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HostileNameTest, EveryOutputLandsInsideTheDestination) {
  const bool utf8 = GetParam();  // the name as the wide form, or OEM only
  RawArchive archive;
  int n = 0;
  for (const HostileName& h : kHostileNames) {
    std::string data = "entry " + std::to_string(n++);
    zev::BlockFields fields = RawArchive::Fields(h.name, data);
    if (utf8) SetUtf8Name(fields, h.name);
    archive.Entry(fields, data);
  }
  archive.End().WriteTo(Archive("hostile.zev"));
  const bool etcXExisted = fs::exists("/etc/x");

  Extract(Archive("hostile.zev"));

  // Nothing beside the archives and the destination folder.
  Lines everything = ListTree(root_.Path());
  for (const std::string& entry : everything) {
    bool inside =
        entry.rfind("archives/", 0) == 0 || entry == "outer/" || entry.rfind("outer/dest/", 0) == 0;
    EXPECT_TRUE(inside) << entry << " is outside the destination";
  }
  n = 0;
  for (const HostileName& h : kHostileNames) {
    std::string data = "entry " + std::to_string(n++);
    if (h.lands[0] == 0) continue;
    EXPECT_EQ(Read(h.lands), data) << h.name;
  }
  if (!etcXExisted) {
    EXPECT_FALSE(fs::exists("/etc/x"));
  }
}

// The wide form of a safe path keeps a bare ".." (only the ANSI form empties
// it). As the name of a folder entry it named the folder above the
// destination, which then took the entry's attributes.
TEST_P(HostileNameTest, AFolderEntryNamedDotDotTouchesNothingOutside) {
  const bool utf8 = GetParam();
  zev::BlockFields folder = RawArchive::Fields("a\\..\\..", "", true);
  if (utf8) SetUtf8Name(folder, "a\\..\\..");
  folder.attributes = zev::kAttrDirectory | zev::kAttrReadOnly;
  zev::BlockFields file = RawArchive::Fields("..", "dots");
  if (utf8) SetUtf8Name(file, "..");
  RawArchive().Entry(folder, "").Entry(file, "dots").End().WriteTo(Archive("dots.zev"));
  ASSERT_TRUE(IsWritable(outer_));

  Extract(Archive("dots.zev"));

  EXPECT_TRUE(IsWritable(outer_));
  EXPECT_EQ(GetAttributesByName(outer_.string().c_str(), nullptr) & kAttrReadOnly, 0u);
  EXPECT_EQ(ListTree(outer_), (Lines{"dest/"}));
}

INSTANTIATE_TEST_SUITE_P(OemAndWide, HostileNameTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Utf8Name" : "OemName";
                         });

// ---- names as they are shown and written ---------------------------------------------------

// The modification time of a file as the engine finds it (UTC FILETIME).
OsFileTime FoundTime(const fs::path& path) {
  FoundEntry found;
  const std::u16string wide = path.u16string();
  EXPECT_TRUE(FindSingle(nullptr, wide.c_str(), &found)) << path;
  return found.rawTimes[2];
}

// An entry whose narrow name is a decoy ("readme.txt", which exists, with
// other contents and another time) for the wide name it is written under.
// The question, the log and the Yes answer are all about the file that is
// written: its name, its size and time, its read-only bit.
TEST_F(ExtractTest, ADecoyNarrowNameNeverStandsForTheFileThatIsReplaced) {
  struct Case {
    const char* label;
    std::u16string real;
  };
  std::vector<Case> cases = {
      {"Cyrillic", u"\u043f\u0430\u0440\u043e\u043b\u044c.txt"},
      {"Latin", u"caf\u00e9.txt"},
  };
#ifndef _WIN32
  // A colon is an ordinary character here (Windows would make a stream of it).
  cases.push_back({"colon", u"ab:c.txt"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearDestination();
    Recorder().Reset();
    ResetErrorReporter();
    const fs::path real = dest_ / fs::path(c.real);
    WriteText(dest_ / "readme.txt", "decoy file");
    WriteText(real, "real old");
    fs::last_write_time(dest_ / "readme.txt",
                        fs::last_write_time(real) - std::chrono::hours(24 * 400));
    fs::permissions(dest_ / "readme.txt", fs::perms::owner_write, fs::perm_options::remove);
    fs::permissions(real, fs::perms::owner_write, fs::perm_options::remove);
    const OsFileTime realTime = FoundTime(real);

    zev::BlockFields fields = RawArchive::Fields("readme.txt", "new data");
    SetDecoyName(fields, "readme.txt", c.real);
    RawArchive().Entry(fields, "new data").End().WriteTo(Archive("decoy.zev"));
    Recorder().replaceAnswers.push_back({kReplaceYes, ""});

    EXPECT_EQ(Extract(Archive("decoy.zev")), Success);

    char shown[kNameSize];
    WideToShownAnsi(c.real.c_str(), shown, sizeof(shown));
    ASSERT_EQ(Recorder().replaceQuestions.size(), 1u);
    const RecordingFrontEnd::ReplaceQuestion& q = Recorder().replaceQuestions[0];
    EXPECT_EQ(q.name, shown);
    EXPECT_TRUE(q.existing.found);
    EXPECT_EQ(q.existing.size, 8u);
    EXPECT_EQ(q.existing.modified.low, realTime.low);
    EXPECT_EQ(q.existing.modified.high, realTime.high);
    EXPECT_EQ(Recorder().PlainLines(), (Lines{std::string("Extracting ") + shown}));
    for (const std::string& line : Recorder().PlainLines()) {
      EXPECT_EQ(line.find("readme"), std::string::npos) << line;
    }
    EXPECT_EQ(ReadWholeFile(real), "new data");
    EXPECT_EQ(Read("readme.txt"), "decoy file");
    EXPECT_FALSE(IsWritable(dest_ / "readme.txt")) << "the decoy's file was not touched";
  }
}

// Control characters in names reach neither the disk nor a line: on disk
// they are "_", as Windows would refuse them, and so in every line too.
TEST_P(HostileNameTest, ControlCharactersBecomeUnderscores) {
  const bool utf8 = GetParam();
  struct Case {
    const char* name;
    const char* lands;
  };
  std::vector<Case> cases = {
      {"a\x1b]0;pwned\x07z.txt", "a_]0;pwned_z.txt"},
      {"line\nbreak\r.txt", "line_break_.txt"},
      {"dir\x1b[2J\\f\x7f.txt", "dir_[2J/f_.txt"},
  };
  if (utf8)
    cases.push_back(
        {"c\xC2\x9B"
         "2Jd.txt",
         "c_2Jd.txt"});  // CSI, U+009B
  RawArchive archive;
  for (const Case& c : cases) {
    zev::BlockFields fields = RawArchive::Fields(c.name, c.lands);
    if (utf8) SetUtf8Name(fields, c.name);
    archive.Entry(fields, c.lands);
  }
  archive.End().WriteTo(Archive("controls.zev"));

  EXPECT_EQ(Extract(Archive("controls.zev")), Success);
  for (const Case& c : cases) EXPECT_EQ(Read(c.lands), c.lands);
  EXPECT_EQ(Tree().size(), cases.size() + 1) << "one folder, one file per entry";
  for (const RecordingFrontEnd::Line& line : Recorder().lines) {
    for (char ch : line.text) {
      EXPECT_FALSE(static_cast<uint8_t>(ch) < 0x20 || ch == 0x7F) << line.text;
    }
  }
  EXPECT_TRUE(Contains(Recorder().PlainLines(), "Extracting a_]0;pwned_z.txt"));
  EXPECT_TRUE(Recorder().ErrorLines().empty());
}

// Device names are never opened as devices (on Windows a "CON" was an
// existing file, and Yes ended the run as "disk is full"): each is written
// with a leading "_" and the log says so.
TEST_P(HostileNameTest, DeviceNamesAreWrittenWithALeadingUnderscore) {
  const bool utf8 = GetParam();
  struct Case {
    const char* name;
    const char* lands;
    bool folder;
  };
  const Case cases[] = {
      {"CON", "_CON", false},
      {"aux.txt", "_aux.txt", false},
      {"sub\\LPT1", "sub/_LPT1", false},
      {"Com1.log", "_Com1.log", false},
      {"nul", "_nul", false},
      {"prn.tar.gz", "_prn.tar.gz", false},
      {"AUX", "_AUX", true},
      {"AUX\\inner.txt", "_AUX/inner.txt", false},
      {"conout$", "_conout$", false},
  };
  RawArchive archive;
  for (const Case& c : cases) {
    const std::string data = c.folder ? "" : std::string("data of ") + c.name;
    zev::BlockFields fields = RawArchive::Fields(c.name, data, c.folder);
    if (utf8) SetUtf8Name(fields, c.name);
    archive.Entry(fields, data);
  }
  archive.End().WriteTo(Archive("devices.zev"));

  EXPECT_EQ(Extract(Archive("devices.zev")), Success);
  EXPECT_TRUE(Recorder().ErrorLines().empty());
  EXPECT_TRUE(Recorder().replaceQuestions.empty()) << "no device counts as an existing file";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(dest_ / c.lands));
    } else {
      EXPECT_EQ(Read(c.lands), std::string("data of ") + c.name);
    }
  }
  EXPECT_EQ(Tree(), (Lines{"_AUX/", "_AUX/inner.txt", "_CON", "_Com1.log", "_aux.txt", "_conout$",
                           "_nul", "_prn.tar.gz", "sub/", "sub/_LPT1"}));
  const Lines plain = Recorder().PlainLines();
  EXPECT_TRUE(Contains(plain, "CON is a device name on Windows: extracted as _CON"));
  EXPECT_TRUE(Contains(plain, "sub\\LPT1 is a device name on Windows: extracted as sub\\_LPT1"));
  EXPECT_TRUE(
      Contains(plain, "AUX\\inner.txt is a device name on Windows: extracted as _AUX\\inner.txt"));
}

// A name longer than the 1023 characters its field holds is never written
// under a cut name: the entry is skipped with a message and a warning, and
// the entries around it are extracted (in a solid archive too).
class LongNameTest : public ExtractTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LongNameTest, OverLongNamesAreSkippedWithAWarning) {
  const bool solid = GetParam();
  const std::string longName(1100, 'L');
  // 1023 characters that the device rule would make 1024.
  const std::string grows = "CON\\" + std::string(1019, 'G');
  // The packer refuses such names: the name fields are set by hand.
  auto withName = [](const std::string& name, const std::string& data, bool utf8) {
    zev::BlockFields fields = RawArchive::Fields("x", data);
    fields.name.assign(name.begin(), name.end());
    fields.wideName = utf8;
    return fields;
  };
  // A long climb before a short name is not too long: its safe part is short.
  std::string climb;
  while (climb.size() < 1100) climb += "..\\";
  RawArchive(solid ? zev::kMainSolid : 0)
      .File("before.txt", "before")
      .Entry(withName(longName, "long", false), "long")
      .Entry(withName(std::string(1024, 'U'), "long too", true), "long too")
      .Entry(withName(grows, "grows", false), "grows")
      .Entry(withName(climb + "climbed.txt", "climbed", false), "climbed")
      .File("after.txt", "after")
      .End()
      .WriteTo(Archive("long.zev"));

  EXPECT_EQ(Extract(Archive("long.zev")), Warning);
  EXPECT_EQ(Tree(), (Lines{"after.txt", "before.txt", "climbed.txt"}));
  EXPECT_EQ(Read("after.txt"), "after");
  EXPECT_EQ(Read("climbed.txt"), "climbed");
  const std::string skipped = "The name is longer than 1023 characters, skipped: ";
  EXPECT_EQ(Recorder().ErrorLines(),
            (Lines{skipped + std::string(100, 'L') + "...", skipped + std::string(100, 'U') + "...",
                   skipped + "CON\\" + std::string(96, 'G') + "..."}));
}

INSTANTIATE_TEST_SUITE_P(PlainAndSolid, LongNameTest, ::testing::Bool());

// The Rename answer is cleaned as an archive's names are: it stays inside the
// destination, loses control characters and device names, and a new name
// that names nothing is asked about again.
TEST_F(ExtractTest, RenameAnswersAreCleanedLikeArchiveNames) {
  WriteArchive(Archive("rename.zev"), {FileItem("sub\\old.txt", "new")});
  struct Case {
    const char* typed;
    const char* lands;  // "" when nothing is written
    size_t questions;
  };
  const Case cases[] = {
      {"..\\..\\escape.txt", "escape.txt", 1},
      {"C:\\drive.txt", "drive.txt", 1},
      {"\\rooted.txt", "rooted.txt", 1},
      // Relative now; its "/" folder is not made (only "\" splits folders),
      // so the file cannot be created - inside the destination all the same.
      {"/etc/rooted.txt", "", 1},
      {"CON", "sub/_CON", 1},
      {"esc\x1b[2J.txt", "sub/esc_[2J.txt", 1},
      {"..", "", 2},  // names nothing: asked again, then kept
      {"a\\..", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ClearDestination();
    WriteText(dest_ / "sub" / "old.txt", "old");
    Recorder().Reset();
    ResetErrorReporter();
    Recorder().replaceAnswers.push_back({kReplaceRename, c.typed});
    Recorder().replaceAnswers.push_back({kReplaceNo, ""});

    Extract(Archive("rename.zev"));

    for (const std::string& entry : ListTree(root_.Path())) {
      const bool inside = entry.rfind("archives/", 0) == 0 || entry == "outer/" ||
                          entry.rfind("outer/dest/", 0) == 0;
      EXPECT_TRUE(inside) << entry << " is outside the destination";
    }
    if (c.lands[0] != 0) {
      EXPECT_EQ(Read(c.lands), "new");
    }
    EXPECT_EQ(Read("sub/old.txt"), "old");
    EXPECT_EQ(Recorder().replaceQuestions.size(), c.questions);
  }
}

// A bare new name for a file in a folder known by its wide name stays in
// that very folder, not in the folder the "?" form of its name would give.
TEST_F(ExtractTest, RenameKeepsAWideFolder) {
  const std::u16string folder = u"\u043f\u0430\u043f\u043a\u0430";
  zev::BlockFields fields = RawArchive::Fields("x", "new");
  SetUtf8Name(fields, zev::Utf16ToUtf8(folder + u"\\old.txt"));
  RawArchive().Entry(fields, "new").End().WriteTo(Archive("wide.zev"));
  WriteText(dest_ / fs::path(folder) / "old.txt", "old");
  Recorder().replaceAnswers.push_back({kReplaceRename, "renamed.txt"});

  EXPECT_EQ(Extract(Archive("wide.zev")), Success);
  EXPECT_EQ(ReadWholeFile(dest_ / fs::path(folder) / "renamed.txt"), "new");
  EXPECT_EQ(ReadWholeFile(dest_ / fs::path(folder) / "old.txt"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dest_), fs::directory_iterator()), 1)
      << "nothing beside the wide folder";
}

// ---- runs that end the process
// -------------------------------------------------------------------

using ExtractDeathTest = ExtractTest;

TEST_F(ExtractDeathTest, CancelAtTheReplaceQuestionEndsTheRunWith255) {
  WriteArchive(Archive("cancel.zev"), {FileItem("first.txt", "first"), FileItem("clash.txt", "new"),
                                       FileItem("after.txt", "after")});
  WriteText(dest_ / "clash.txt", "old");
  EXPECT_EXIT(
      {
        ReportAtClosingStep({"clash.txt"});
        Recorder().replaceAnswers.push_back({kReplaceCancel, ""});
        Extract(Archive("cancel.zev"));
      },
      ::testing::ExitedWithCode(255), "files: clash\\.txt first\\.txt; clash\\.txt=old;");
}

TEST_F(ExtractDeathTest, CancelWhileWritingLeavesNoPartialFile) {
  WriteArchive(Archive("big.zev"),
               {FileItem("small.txt", "small"), FileItem("big.bin", RandomText(2000000, 3)),
                FileItem("later.txt", "later")});
  EXPECT_EXIT(
      {
        ReportAtClosingStep();
        // The cancel poll acts only 100 ms after its first call.
        PollCancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The user presses Cancel while big.bin is being written: after its
        // notice and the first progress report of its data.
        int pumpsInBig = 0;
        Recorder().onPump = [&pumpsInBig] {
          if (Recorder().HasLine("Extracting big.bin") && ++pumpsInBig == 3) {
            gServiceState.runState = 1;
            std::error_code ec;
            gChildNote =
                "big.bin at cancel: " + std::to_string(fs::file_size("big.bin", ec)) + "; ";
          }
        };
        Extract(Archive("big.zev"));
      },
      // big.bin existed, at its full reserved size, when the user cancelled;
      // the clean-up removed it.
      ::testing::ExitedWithCode(255), "big\\.bin at cancel: 2000000; files: small\\.txt;");
}

// Cancelled while a replacement is written: the fatal clean-up removes the
// replacement, and the file it was to replace is there as it was - with the
// temporary that goes with the process and with the ordinary one that a file
// system without it gets. Only the ordinary one, and on Windows the marked
// one, has a name the folder shows while it is written.
struct TemporaryForm {
  const char* label;
  bool ordinary;
  const char* atCancel;  // the destination's entries when the user cancels
};

void PrintTo(const TemporaryForm& form, std::ostream* os) { *os << form.label; }

#ifdef _WIN32
constexpr const char* kSelfRemovingAtCancel = "big\\.bin ~kestrin.+\\.tmp";
#else
constexpr const char* kSelfRemovingAtCancel = "big\\.bin";
#endif

class CancelWhileReplacingDeathTest : public ExtractTest,
                                      public ::testing::WithParamInterface<TemporaryForm> {
 protected:
  void TearDown() override {
    OsForceOrdinaryTemporaries(false);
    ExtractTest::TearDown();
  }
};

TEST_P(CancelWhileReplacingDeathTest, KeepsTheOldFileAndNothingElse) {
  const TemporaryForm& form = GetParam();
  WriteArchive(Archive("big.zev"), {FileItem("big.bin", RandomText(2000000, 4))});
  WriteText(dest_ / "big.bin", "old contents");
  EXPECT_EXIT(
      {
        OsForceOrdinaryTemporaries(form.ordinary);
        ReportAtClosingStep({"big.bin"});
        Recorder().replaceAnswers.push_back({kReplaceYes, ""});
        PollCancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        int pumpsInBig = 0;
        Recorder().onPump = [&pumpsInBig] {
          if (Recorder().HasLine("Extracting big.bin") && ++pumpsInBig == 3) {
            gServiceState.runState = 1;
            gChildNote = "at cancel:";
            for (const std::string& entry : ListTree(".")) gChildNote += " " + entry;
            gChildNote += "; ";
          }
        };
        Extract(Archive("big.zev"));
      },
      ::testing::ExitedWithCode(255),
      std::string("at cancel: ") + form.atCancel + "; files: big\\.bin; big\\.bin=old contents;");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CancelWhileReplacingDeathTest,
    ::testing::Values(TemporaryForm{"GoneWithTheProcess", false, kSelfRemovingAtCancel},
                      TemporaryForm{"Ordinary", true, "big\\.bin ~kestrin.+\\.tmp"}),
    [](const ::testing::TestParamInfo<TemporaryForm>& info) { return info.param.label; });

// The data step's results that end the run. Nothing returns them yet (the
// pipeline's own failures still end the run where they happen); the driver
// must end it the way the platform layer ends it for the same failure: the
// message, the exit code, and no unfinished output left behind. One death
// test per case: a child's clean-up removes the test's folders.
struct EndingResult {
  const char* name;
  UnpackResult result;
  int exitCode;
  const char* report;
};

class DataResultDeathTest : public ExtractTest,
                            public ::testing::WithParamInterface<EndingResult> {};

TEST_P(DataResultDeathTest, EndsTheRunLikeThePlatformLayer) {
  const EndingResult& c = GetParam();
  EXPECT_EXIT(
      {
        ReportAtClosingStep();
        Recorder().onClosingStep = [inner = Recorder().onClosingStep] {
          for (const std::string& line : Recorder().ErrorLines()) gChildNote += line + "; ";
          inner();
        };
        DiskFile output;
        if (!output.Create("out.txt", nullptr)) exit(100);
        ReportUnpackResult(c.result, false, "entry.txt", "out.txt");
        exit(101);
      },
      ::testing::ExitedWithCode(c.exitCode), c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Results, DataResultDeathTest,
    ::testing::Values(
        EndingResult{"WriteFailed", UnpackResult::WriteFailed, 5,
                     "Write error in the file out\\.txt\\. Probably the disk is full; files:;"},
        EndingResult{"OutOfMemory", UnpackResult::OutOfMemory, 8, "Not enough memory; files:;"},
        EndingResult{"Cancelled", UnpackResult::Cancelled, 255, "^files:;"}),
    [](const ::testing::TestParamInfo<EndingResult>& info) { return info.param.name; });

// ---- NTFS security descriptors and streams --------------------------------------------------

using zevtest::PutBytes;
using zevtest::PutU16;
using zevtest::PutU32;

Bytes SidBytes(uint8_t authority, const std::vector<uint32_t>& subAuthorities) {
  Bytes sid = {1, static_cast<uint8_t>(subAuthorities.size()), 0, 0, 0, 0, 0, authority};
  for (uint32_t sub : subAuthorities) PutU32(sid, sub);
  return sid;
}
const Bytes kEveryone = SidBytes(1, {0});
const Bytes kAdministrators = SidBytes(5, {32, 544});

// An access-allowed entry.
Bytes AllowAce(uint32_t mask, const Bytes& sid) {
  Bytes ace = {0, 0};
  PutU16(ace, static_cast<uint32_t>(8 + sid.size()));
  PutU32(ace, mask);
  PutBytes(ace, sid);
  return ace;
}

Bytes AclBytes(const std::vector<Bytes>& aces, uint8_t revision = 2) {
  Bytes body;
  for (const Bytes& ace : aces) PutBytes(body, ace);
  Bytes acl = {revision, 0};
  PutU16(acl, static_cast<uint32_t>(8 + body.size()));
  PutU16(acl, static_cast<uint32_t>(aces.size()));
  PutU16(acl, 0);
  PutBytes(acl, body);
  return acl;
}

// A self-relative descriptor: the header, then each part that is given.
// A present but empty `dacl` makes a null DACL (present bit, offset 0).
struct DescriptorLayout {
  std::optional<Bytes> owner{}, group{}, sacl{}, dacl{};
  uint16_t extraControl = 0;
  bool selfRelative = true;
};
Bytes DescriptorBytes(const DescriptorLayout& layout) {
  Bytes out(20, 0);
  out[0] = 1;
  uint16_t control = layout.extraControl | (layout.selfRelative ? 0x8000 : 0);
  auto place = [&out](const std::optional<Bytes>& part, size_t offsetAt) {
    if (!part || part->empty()) return;
    const uint32_t offset = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[offsetAt + i] = static_cast<uint8_t>(offset >> (8 * i));
    PutBytes(out, *part);
  };
  if (layout.sacl) control |= 0x0010;
  if (layout.dacl) control |= 0x0004;
  out[2] = static_cast<uint8_t>(control);
  out[3] = static_cast<uint8_t>(control >> 8);
  place(layout.owner, 4);
  place(layout.group, 8);
  place(layout.sacl, 12);
  place(layout.dacl, 16);
  return out;
}

TEST(NtfsDataTest, DescriptorIsTakenOnlyWhenEveryPartLiesWithinItsData) {
  const Bytes dacl = AclBytes({AllowAce(0x1F01FF, kAdministrators), AllowAce(0x120089, kEveryone)});
  const Bytes whole = DescriptorBytes({kAdministrators, kAdministrators, std::nullopt, dacl});
  struct Case {
    const char* what;
    Bytes data;
    bool valid;
    uint32_t parts;
  };
  Bytes wrongRevision = whole;
  wrongRevision[0] = 2;
  Bytes ownerOutside = whole;
  ownerOutside[4] = 0xF0;
  Bytes aclTooLong = whole;
  aclTooLong[whole.size() - dacl.size() + 2] = 0xFF;  // AclSize beyond the data
  Bytes aceTooLong = whole;
  aceTooLong[whole.size() - dacl.size() + 8 + 2] = 0xFF;  // the first entry's size
  Bytes aceTooShort = whole;
  aceTooShort[whole.size() - dacl.size() + 8 + 2] = 2;
  Bytes moreAces = whole;
  moreAces[whole.size() - dacl.size() + 4] = 3;  // three entries claimed, two there
  const std::vector<Case> cases = {
      {"owner, group and DACL", whole, true, kSecurityOwner | kSecurityGroup | kSecurityDacl},
      {"owner only", DescriptorBytes({kEveryone}), true, kSecurityOwner},
      {"an audit list", DescriptorBytes({std::nullopt, std::nullopt, AclBytes({}), std::nullopt}),
       true, kSecuritySacl},
      {"a null DACL is not taken",
       DescriptorBytes({kEveryone, std::nullopt, std::nullopt, Bytes{}}), true, kSecurityOwner},
      {"an empty DACL is taken",
       DescriptorBytes({std::nullopt, std::nullopt, std::nullopt, AclBytes({})}), true,
       kSecurityDacl},
      {"nothing at all", DescriptorBytes({}), true, 0},
      {"not self-relative", DescriptorBytes({kEveryone, {}, {}, {}, 0, false}), false, 0},
      {"wrong revision", wrongRevision, false, 0},
      {"empty data", Bytes{}, false, 0},
      {"header cut", Bytes(whole.begin(), whole.begin() + 19), false, 0},
      {"owner outside the data", ownerOutside, false, 0},
      {"SID with 16 sub-authorities", DescriptorBytes({SidBytes(5, std::vector<uint32_t>(16, 1))}),
       false, 0},
      {"SID cut by the end", Bytes(whole.begin(), whole.begin() + 20 + 10), false, 0},
      {"ACL larger than the data", aclTooLong, false, 0},
      {"entry larger than its ACL", aceTooLong, false, 0},
      {"entry smaller than its header", aceTooShort, false, 0},
      {"more entries claimed than there are", moreAces, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t parts = 0xFF;
    EXPECT_EQ(DescriptorParts(c.data.data(), c.data.size(), &parts), c.valid) << c.what;
    if (c.valid) {
      EXPECT_EQ(parts, c.parts) << c.what;
    }
  }
}

TEST(NtfsDataTest, StreamNameIsOnePlainNameWithAnOptionalDataType) {
  struct Case {
    std::u16string stored;
    const char16_t* taken;  // null: refused
  };
  const std::vector<Case> cases = {
      {u":Zone.Identifier", u":Zone.Identifier"},
      {u":Zone.Identifier:$DATA", u":Zone.Identifier"},
      {u":x:$data", u":x"},
      {u":...", u":..."},
      {u":\u00e9t\u00e9 \u4e2d", u":\u00e9t\u00e9 \u4e2d"},
      {u"", nullptr},
      {u":", nullptr},
      {u"::$DATA", nullptr},  // the file's own data
      {u"name", nullptr},     // no colon: a file beside the file
      {u":.", nullptr},
      {u":..", nullptr},
      {u":..\\..\\evil", nullptr},
      {u":a/b", nullptr},
      {u":a:b", nullptr},
      {u":a:b:$DATA", nullptr},
      {u":C:\\x", nullptr},
      {u":a\u0001", nullptr},
      {u":a:$DATA:$DATA", nullptr},
  };
  for (const Case& c : cases) {
    wchar out[kNameSize];
    std::vector<wchar> units(c.stored.begin(), c.stored.end());
    const bool taken = CheckStreamName(units.data(), units.size(), out, kNameSize);
    EXPECT_EQ(taken, c.taken != nullptr) << zev::Utf16ToUtf8(c.stored);
    if (taken && c.taken != nullptr) {
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), std::u16string(c.taken));
    }
  }
  // ":abc" and its terminator fill five units exactly; ":abcd" needs six.
  wchar small[5];
  const std::u16string fits = u":abc";
  const std::u16string tooLong = u":abcd";
  EXPECT_TRUE(CheckStreamName(reinterpret_cast<const wchar*>(fits.data()), fits.size(), small, 5));
  EXPECT_FALSE(
      CheckStreamName(reinterpret_cast<const wchar*>(tooLong.data()), tooLong.size(), small, 5));
}

#ifdef _WIN32
// A stream's contents, read the way the system names it; nullopt when the
// stream does not exist.
std::optional<std::string> ReadStream(const fs::path& file, const std::wstring& stream) {
  return ReadWholeW(file.wstring() + stream);
}

// Whether the file's DACL lets anyone but the system write its data. Wine
// keeps a DACL only as far as the host's permission bits can hold it, so a
// test can see "no write for anyone" but not the entries themselves.
bool DaclGrantsWrite(const fs::path& file) {
  DWORD needed = 0;
  GetFileSecurityW(file.wstring().c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<uint8_t> sd(needed);
  if (needed == 0 || !GetFileSecurityW(file.wstring().c_str(), DACL_SECURITY_INFORMATION, sd.data(),
                                       needed, &needed)) {
    ADD_FAILURE() << "no descriptor for " << file;
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(sd.data(), &present, &acl, &defaulted) || !present || !acl) {
    return true;  // no DACL: everyone may
  }
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) break;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    const bool system = *GetSidSubAuthorityCount(sid) == 1 && *GetSidSubAuthority(sid, 0) == 18;
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && !system &&
        (allowed->Mask & FILE_WRITE_DATA) != 0) {
      return true;
    }
  }
  return false;
}

// Removes the streams the test wrote. Wine does not remove them with their
// file, and its listing of a folder that holds one does not always end.
void RemoveStreams(const fs::path& folder, const std::vector<std::wstring>& streams) {
  for (const std::wstring& stream : streams)
    DeleteFileW((folder.wstring() + L"\\" + stream).c_str());
}

// The tree without the streams: Wine keeps a stream as a host file named
// "file:stream" beside its file, which the system's own listing shows.
Lines TreeWithoutStreams(const Lines& tree) {
  Lines out;
  for (const std::string& entry : tree) {
    if (!entry.empty() && entry.find(':') == std::string::npos) out.push_back(entry);
  }
  return out;
}
#endif

// A tree whose entries carry streams and a descriptor, and damaged blocks
// that must change nothing but the exit code.
TEST_F(ExtractTest, StreamsAndSecurityAreAppliedOrNamedAsNotRestored) {
  // Everyone may read, nobody may write.
  const Bytes descriptor = DescriptorBytes(
      {std::nullopt, std::nullopt, std::nullopt, AclBytes({AllowAce(0x120089, kEveryone)})});
  zev::BlockFields readOnly = RawArchive::Fields("ro.txt", "locked");
  readOnly.attributes = 0x21;
  RawArchive()
      .File("a.txt", "alpha")
      .ServiceData("ACL", u"", descriptor)
      .Stream(u":one", "stream one")
      .Stream(u":two:$DATA", std::string(70000, 't'))
      .ServiceData("XYZ", u":ignored", Bytes{1, 2, 3})
      .File("b", "beta")  // a one-letter name
      .Stream(u":x", "xx")
      .Folder("dir")
      .Stream(u":f", "on a folder")
      .Entry(readOnly, "locked")
      .Stream(u":r", "on a read-only file")
      .End()
      .WriteTo(Archive("ntfs.zev"));
  EXPECT_EQ(Extract(Archive("ntfs.zev")), Success);
  EXPECT_EQ(Read("a.txt"), "alpha");
  EXPECT_EQ(Read("b"), "beta");
  EXPECT_EQ(Read("ro.txt"), "locked");
  EXPECT_TRUE(Recorder().ErrorLines().empty());
#ifdef _WIN32
  EXPECT_EQ(ReadStream(dest_ / "a.txt", L":one"), "stream one");
  EXPECT_EQ(ReadStream(dest_ / "a.txt", L":two"), std::string(70000, 't'));
  EXPECT_EQ(ReadStream(dest_ / "a.txt", L":ignored"), std::nullopt);
  EXPECT_EQ(ReadStream(dest_ / "b", L":x"), "xx");
  EXPECT_EQ(ReadStream(dest_ / "dir", L":f"), "on a folder");
  EXPECT_EQ(ReadStream(dest_ / "ro.txt", L":r"), "on a read-only file");
  // The stream was written through a read-only file that is read-only
  // again, with the time of its entry.
  EXPECT_FALSE(IsWritable(dest_ / "ro.txt"));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(
      GetFileAttributesExW((dest_ / "ro.txt").wstring().c_str(), GetFileExInfoStandard, &data));
  WIN32_FILE_ATTRIBUTE_DATA reference;
  ASSERT_TRUE(
      GetFileAttributesExW((dest_ / "a.txt").wstring().c_str(), GetFileExInfoStandard, &reference));
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, reference.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, reference.ftLastWriteTime.dwHighDateTime);
  EXPECT_FALSE(DaclGrantsWrite(dest_ / "a.txt"));
  EXPECT_TRUE(DaclGrantsWrite(dest_ / "b"));
  for (const std::string& line : Recorder().PlainLines()) {
    EXPECT_EQ(line.find("not restored"), std::string::npos) << line;
  }
  EXPECT_EQ(TreeWithoutStreams(Tree()), (Lines{"a.txt", "b", "dir/", "ro.txt"}));
#else
  // Nothing here keeps them: each stream is named once, the security data
  // once for the whole run.
  const Lines plain = Recorder().PlainLines();
  const Lines notices(plain.begin() + 1, plain.end());
  EXPECT_EQ(notices,
            (Lines{
                "The NTFS security data of the archive is not restored: this system has none",
                "The stream :one of a.txt is not restored: this system has no NTFS streams",
                "The stream :two of a.txt is not restored: this system has no NTFS streams",
                "Extracting b",
                "The stream :x of b is not restored: this system has no NTFS streams",
                "Extracting dir",
                "The stream :f of dir is not restored: this system has no NTFS streams",
                "Extracting ro.txt",
                "The stream :r of ro.txt is not restored: this system has no NTFS streams",
            }));
  EXPECT_EQ(Tree(), (Lines{"a.txt", "b", "dir/", "ro.txt"}));
#endif

  const std::vector<std::wstring> streams = {L"a.txt:one", L"a.txt:two", L"b:x", L"dir:f",
                                             L"ro.txt:r"};
#ifdef _WIN32
  RemoveStreams(dest_, streams);
#endif
  // Without security restored, descriptors pass without a word.
  ClearDestination();
  Recorder().Reset();
  restoreSecurity_ = false;
  EXPECT_EQ(Extract(Archive("ntfs.zev")), Success);
  for (const std::string& line : Recorder().PlainLines()) {
    EXPECT_EQ(line.find("security"), std::string::npos) << line;
  }
#ifdef _WIN32
  EXPECT_TRUE(DaclGrantsWrite(dest_ / "a.txt"));
  EXPECT_EQ(ReadStream(dest_ / "a.txt", L":one"), "stream one");
  RemoveStreams(dest_, streams);
#endif
}

// The zone a module passes on goes to every file that is written - not to
// folders, not to a file whose data failed - and an archive's own zone stream
// never replaces it; without one, the archive's zone is restored like any
// other stream.
TEST_F(ExtractTest, TheModulesZoneGoesToEveryWrittenFileAndWinsOverTheArchives) {
  const std::string archiveZone = "[ZoneTransfer]\r\nZoneId=0\r\n";  // the most trusted
  const std::string moduleZone =
      "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.invalid/setup.exe\r\n";
  zev::BlockFields readOnly = RawArchive::Fields("ro.txt", "locked");
  readOnly.attributes = 0x21;
  zev::BlockFields failed = RawArchive::Fields("failed.txt", "data");
  failed.fileCrc ^= 1;
  RawArchive()
      .File("a.txt", "alpha")
      .Stream(u":Zone.Identifier", archiveZone)
      .Stream(u":other", "kept")
      .File("b.txt", "beta")
      .Stream(u":zone.identifier:$DATA", archiveZone)
      .Folder("dir")
      .Stream(u":Zone.Identifier", archiveZone)
      .Entry(readOnly, "locked")
      .Entry(failed, "data")
      .End()
      .WriteTo(Archive("zone.zev"));

  using Zone = std::optional<std::string>;
  struct ZoneCase {
    const char* label;
    Zone moduleZone;
    Zone aGets, bGets, dirGets, readOnlyGets;
  };
  const ZoneCase cases[] = {
      {"the module's zone", moduleZone, moduleZone, moduleZone, std::nullopt, moduleZone},
      {"no zone from the module", std::nullopt, archiveZone, archiveZone, archiveZone,
       std::nullopt},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.label);
    ClearDestination();
    Recorder().Reset();
    zoneMark_ = c.moduleZone;
    EXPECT_EQ(Extract(Archive("zone.zev")), BadChecksum);
    EXPECT_EQ(Read("a.txt"), "alpha");
    EXPECT_EQ(Read("b.txt"), "beta");
    EXPECT_EQ(Read("ro.txt"), "locked");
    EXPECT_FALSE(fs::exists(dest_ / "failed.txt"));
#ifdef _WIN32
    EXPECT_EQ(ReadStream(dest_ / "a.txt", L":Zone.Identifier"), c.aGets);
    EXPECT_EQ(ReadStream(dest_ / "a.txt", L":other"), "kept");
    EXPECT_EQ(ReadStream(dest_ / "b.txt", L":Zone.Identifier"), c.bGets);
    EXPECT_EQ(ReadStream(dest_ / "dir", L":Zone.Identifier"), c.dirGets);
    EXPECT_EQ(ReadStream(dest_ / "ro.txt", L":Zone.Identifier"), c.readOnlyGets);
    EXPECT_EQ(ReadStream(dest_ / "failed.txt", L":Zone.Identifier"), std::nullopt);
    EXPECT_FALSE(IsWritable(dest_ / "ro.txt"));
    RemoveStreams(
        dest_, {L"a.txt:Zone.Identifier", L"a.txt:other", L"b.txt:Zone.Identifier",
                L"dir:Zone.Identifier", L"ro.txt:Zone.Identifier", L"failed.txt:Zone.Identifier"});
    EXPECT_EQ(TreeWithoutStreams(Tree()), (Lines{"a.txt", "b.txt", "dir/", "ro.txt"}));
#else
    // Nothing here keeps streams: the archive's zone streams are named as
    // not restored only when the module passes no zone of its own.
    size_t zoneNotices = 0;
    bool otherNamed = false;
    for (const std::string& line : Recorder().PlainLines()) {
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (lower.find(":zone.identifier of ") != std::string::npos) ++zoneNotices;
      if (line.find("The stream :other of a.txt") != std::string::npos) otherNamed = true;
    }
    EXPECT_EQ(zoneNotices, c.moduleZone ? 0u : 3u);
    EXPECT_TRUE(otherNamed);
    EXPECT_EQ(Tree(), (Lines{"a.txt", "b.txt", "dir/", "ro.txt"}));
#endif
  }
  zoneMark_.reset();
}

TEST_F(ExtractTest, DamagedOrHostileServiceBlocksChangeNothingButTheExitCode) {
  const std::vector<std::u16string> hostile = {u":..\\..\\evil", u"::$DATA",   u"evil",
                                               u":a:b",          u":C:\\evil", u":/evil"};
  RawArchive archive;
  archive.File("bad.txt", "data").Stream(u":bad", "checked", 1);
  archive.File("evil.txt", "e");
  for (const std::u16string& name : hostile) archive.Stream(name, "hostile");
  archive.File("long.txt", "l").Stream(u":" + std::u16string(1020, u'n'), "too long");
  // A block that follows an entry that was not written has nothing to
  // apply to.
  zev::BlockFields failed = RawArchive::Fields("failed.txt", "data");
  failed.fileCrc ^= 1;
  archive.Entry(failed, "data").Stream(u":s", "never");
  archive.End().WriteTo(Archive("hostile.zev"));

  EXPECT_EQ(Extract(Archive("hostile.zev")), BadChecksum);
  EXPECT_EQ(Read("bad.txt"), "data");
  EXPECT_EQ(Read("evil.txt"), "e");
  EXPECT_EQ(Read("long.txt"), "l");
  EXPECT_EQ(Tree(), (Lines{"bad.txt", "evil.txt", "long.txt"}));
  const Lines errors = Recorder().ErrorLines();
  EXPECT_EQ(std::count(errors.begin(), errors.end(),
                       "A stream of evil.txt has an unsafe name and was not written"),
            static_cast<long>(hostile.size()));
  EXPECT_TRUE(Contains(errors, "CRC failed in failed.txt"));
  for (const std::string& line : Recorder().PlainLines()) {
    EXPECT_EQ(line.find("stream :s"), std::string::npos) << line;
    EXPECT_EQ(line.find("stream :bad"), std::string::npos) << line;
  }
#ifdef _WIN32
  EXPECT_EQ(ReadStream(dest_ / "bad.txt", L":bad"), std::nullopt);
  EXPECT_EQ(ReadStream(dest_ / "long.txt", L":" + std::wstring(1020, L'n')), std::nullopt);
  EXPECT_FALSE(fs::exists(outer_ / "evil"));
  EXPECT_EQ(fs::directory_iterator(outer_) != fs::directory_iterator() &&
                std::next(fs::directory_iterator(outer_)) == fs::directory_iterator(),
            true);
#endif
}

// A descriptor that is malformed, or that the system refuses, leaves the
// file as it was extracted and the run with a warning.
TEST_F(ExtractTest, RefusedDescriptorLeavesTheFileAndWarns) {
  Bytes malformed = DescriptorBytes({kEveryone});
  malformed[4] = 0xF0;  // the owner outside the data
  const Bytes badRevision = DescriptorBytes(
      {std::nullopt, std::nullopt, std::nullopt, AclBytes({AllowAce(0x1F01FF, kEveryone)}, 9)});
  for (const Bytes& descriptor : {malformed, badRevision}) {
    ClearDestination();
    Recorder().Reset();
    RawArchive()
        .File("a.txt", "alpha")
        .ServiceData("ACL", u"", descriptor)
        .End()
        .WriteTo(Archive("refused.zev"));
#ifdef _WIN32
    EXPECT_EQ(Extract(Archive("refused.zev")), Warning);
#else
    EXPECT_EQ(Extract(Archive("refused.zev")), Success);
#endif
    EXPECT_EQ(Read("a.txt"), "alpha");
    EXPECT_TRUE(Recorder().ErrorLines().empty());
  }
}

// A service block cut across volumes is applied once, from its first part:
// the parts that go on in the next volumes are not blocks of their own.
TEST_F(VolumeTest, ServiceBlocksCutAcrossVolumesAreAppliedOnce) {
  const std::string big = RandomText(40000, 3);
  const std::vector<uint8_t> bigBytes(big.begin(), big.end());
  zev::WriterOptions options;
  options.volumeSize = 16384;
  {
    zev::ArchiveWriter writer(Archive("cut.zev"), options, true);
    for (const char* name : {"a.txt", "b.txt"}) {
      zev::EntryInfo entry;
      entry.name = Wide(name);
      entry.size = 1;
      entry.modified = kDefaultTime;
      zev::MemoryDataSource source(Bytes{'x'});
      writer.AddFile(entry, source);
      if (std::string(name) == "a.txt") {
        writer.AddServiceBlock("STM", Utf16Of(u":big"), bigBytes, kDefaultTime);
        writer.AddServiceBlock("STM", Utf16Of(u":..\\evil"), bigBytes, kDefaultTime);
      }
    }
    writer.Commit();
  }
  EXPECT_EQ(Extract(Archive("cut.part1.zev")), BadChecksum);
  EXPECT_EQ(Read("a.txt"), "x");
  EXPECT_EQ(Read("b.txt"), "x");
  EXPECT_EQ(Recorder().ErrorLines(),
            (Lines{"A stream of a.txt has an unsafe name and was not written"}));
#ifdef _WIN32
  EXPECT_EQ(ReadStream(dest_ / "a.txt", L":big"), big);
  RemoveStreams(dest_, {L"a.txt:big"});
#else
  const Lines plain = Recorder().PlainLines();
  EXPECT_EQ(std::count(plain.begin(), plain.end(),
                       "The stream :big of a.txt is not restored: this system has no NTFS streams"),
            1);
#endif
}

#ifndef _WIN32
// A pipe (or a device) as output: the data would go where no check can see
// it, so the run ends with a write failure.
TEST_F(ExtractDeathTest, APipeAsOutputEndsTheRunWithAWriteFailure) {
  WriteArchive(Archive("pipe.zev"), {FileItem("pipe", "data")});
  ASSERT_EQ(mkfifo((dest_ / "pipe").c_str(), 0666), 0);
  EXPECT_EXIT(
      {
        ReportAtClosingStep();
        Recorder().replaceAnswers.push_back({kReplaceYes, ""});
        Recorder().onClosingStep = [inner = Recorder().onClosingStep] {
          for (const std::string& line : Recorder().ErrorLines())
            fprintf(stderr, "%s\n", line.c_str());
          inner();
        };
        Extract(Archive("pipe.zev"));
      },
      ::testing::ExitedWithCode(5), "Write error in the file pipe\\. Probably the disk is full");
}
#endif

}  // namespace
