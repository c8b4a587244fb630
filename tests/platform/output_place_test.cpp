// Output places: names below the current folder reached without following a
// link (FindOutputPlace), and the files DiskFile makes there - new ones,
// replacements that take their place only when committed, removals. Links
// come from the host (support/host_link.h): natively and, in the Windows
// build, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/disk_file.h"
#include "platform/file_time.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/text.h"
#include "support/host_link.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    names.push_back(e.path().lexically_relative(folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// root/outside holds what links lead to; root/dest is the current folder.
class OutputPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outside_ = root_.Path() / "outside";
    dest_ = root_.Path() / "dest";
    fs::create_directories(outside_);
    fs::create_directories(dest_);
    WriteText(outside_ / "target.txt", "outside");
    home_ = fs::current_path();
    fs::current_path(dest_);
  }
  void TearDown() override { fs::current_path(home_); }

  TempFolder root_;
  fs::path outside_, dest_, home_;
};

TEST_F(OutputPlaceTest, TheWalkMakesFoldersAndFollowsNoLink) {
  WriteText(dest_ / "file.txt", "a file");
  const bool links = MakeHostLink(outside_, dest_ / "ln");
  struct Case {
    const char* name;
    PlaceResult result;
    const char* leaf;  // for kFound
    bool needsLink;
  };
  const Case cases[] = {
      {"a\\b\\c.txt", PlaceResult::kFound, "c.txt", false},
      {"a/./b//d.txt", PlaceResult::kFound, "d.txt", false},
      {"plain.txt", PlaceResult::kFound, "plain.txt", false},
      {"a\\..\\x.txt", PlaceResult::kFailed, nullptr, false},
      {"a\\b\\..", PlaceResult::kFailed, nullptr, false},
      {"a\\", PlaceResult::kFailed, nullptr, false},
      {"file.txt\\x.txt", PlaceResult::kFailed, nullptr, false},
      {"ln\\x.txt", PlaceResult::kLinkOnPath, nullptr, true},
      {"ln\\new\\x.txt", PlaceResult::kLinkOnPath, nullptr, true},
      {"a\\ln2\\x.txt", PlaceResult::kFound, "x.txt", false},  // no link of that name
  };
  for (const Case& c : cases) {
    if (c.needsLink && !links) continue;
    SCOPED_TRACE(c.name);
    OutputPlace place;
    EXPECT_EQ(FindOutputPlace(c.name, nullptr, &place), c.result);
    if (c.result == PlaceResult::kFound) {
      char leaf[kNameSize];
      ASSERT_TRUE(WideToAnsi(place.leaf, leaf, sizeof(leaf)));
      EXPECT_STREQ(leaf, c.leaf);
    }
  }
  EXPECT_TRUE(fs::is_directory(dest_ / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(dest_ / "a" / "ln2"));
  EXPECT_EQ(Listing(outside_), std::vector<std::string>{"target.txt"});
  if (!links) GTEST_SKIP() << "no host links here: the link cases did not run";
}

// What stands at the output's name, and what is done there.
enum class Standing { kFile, kReadOnlyFile, kLinkToOutsideFile, kLinkToNothing };
enum class Action { kCreateNew, kReplaceAndCommit, kReplaceAndDrop, kRemove };

struct NameCase {
  const char* label;
  Standing standing;
  Action action;
  const char* now;  // what reading the name gives afterwards ("" for nothing)
};

const NameCase kNameCases[] = {
    {"file, create", Standing::kFile, Action::kCreateNew, "old"},
    {"file, replace", Standing::kFile, Action::kReplaceAndCommit, "new"},
    {"file, replacement dropped", Standing::kFile, Action::kReplaceAndDrop, "old"},
    {"file, remove", Standing::kFile, Action::kRemove, ""},
    {"read-only file, replace", Standing::kReadOnlyFile, Action::kReplaceAndCommit, "new"},
    {"read-only file, replacement dropped", Standing::kReadOnlyFile, Action::kReplaceAndDrop,
     "old"},
    {"link to a file, create", Standing::kLinkToOutsideFile, Action::kCreateNew, "outside"},
    {"link to a file, replace", Standing::kLinkToOutsideFile, Action::kReplaceAndCommit, "new"},
    {"link to a file, replacement dropped", Standing::kLinkToOutsideFile, Action::kReplaceAndDrop,
     "outside"},
    {"link to a file, remove", Standing::kLinkToOutsideFile, Action::kRemove, ""},
    {"link to nothing, create", Standing::kLinkToNothing, Action::kCreateNew, ""},
    {"link to nothing, replace", Standing::kLinkToNothing, Action::kReplaceAndCommit, "new"},
    {"link to nothing, remove", Standing::kLinkToNothing, Action::kRemove, ""},
};

// Entries of `folder` whose name has the temporaries' form.
size_t TemporariesIn(const fs::path& folder) {
  size_t count = 0;
  for (const std::string& name : Listing(folder)) count += name.rfind("~kestrin", 0) == 0 ? 1 : 0;
  return count;
}

// While it is written, a replacement that goes with the process has no name
// on Linux; on Windows it has one, marked for deletion.
#ifdef _WIN32
constexpr size_t kSelfRemovingNamesWhileWritten = 1;

#else
constexpr size_t kSelfRemovingNamesWhileWritten = 0;
#endif

class OrdinaryTemporaries {
 public:
  explicit OrdinaryTemporaries(bool force) { OsForceOrdinaryTemporaries(force); }
  ~OrdinaryTemporaries() { OsForceOrdinaryTemporaries(false); }
};

TEST_F(OutputPlaceTest, WhatStandsAtTheNameIsReplacedOrRemovedAsAName) {
  int number = 0;
  // Every case once; a replacement also with the ordinary temporary.
  std::vector<std::pair<const NameCase*, bool>> runs;
  for (const NameCase& c : kNameCases) {
    runs.push_back({&c, false});
    if (c.action == Action::kReplaceAndCommit || c.action == Action::kReplaceAndDrop) {
      runs.push_back({&c, true});
    }
  }
  for (const auto& [which, ordinary] : runs) {
    const NameCase& c = *which;
    SCOPED_TRACE(std::string(c.label) + (ordinary ? ", ordinary temporary" : ""));
    OrdinaryTemporaries form(ordinary);
    // A folder per case: nothing is removed between cases, since removing a
    // link by name is what is under test (and under Wine removes its target).
    const std::string folderName = "case" + std::to_string(number++);
    const fs::path folder = dest_ / folderName;
    fs::create_directories(folder);
    const fs::path name = folder / "name.txt";
    switch (c.standing) {
      case Standing::kFile:
      case Standing::kReadOnlyFile:
        WriteText(name, "old");
        if (c.standing == Standing::kReadOnlyFile) {
          fs::permissions(name, fs::perms::owner_write | fs::perms::group_write,
                          fs::perm_options::remove);
        }
        break;
      case Standing::kLinkToOutsideFile:
        if (!MakeHostLink(outside_ / "target.txt", name)) GTEST_SKIP() << "no host links here";
        break;
      case Standing::kLinkToNothing:
        if (!MakeHostLink(outside_ / "made.txt", name)) GTEST_SKIP() << "no host links here";
        break;
    }
    const fs::file_time_type outsideTime = fs::last_write_time(outside_ / "target.txt");

    const std::string relative = folderName + "\\name.txt";
    TimeValue stamp;
    stamp.FromDosTime((24u << 25) | (8u << 21) | (1u << 16) | (17u << 11) | (6u << 5) | 5u);
    OutputPlace place;
    ASSERT_EQ(FindOutputPlace(relative.c_str(), nullptr, &place), PlaceResult::kFound);
    {
      DiskFile file;
      switch (c.action) {
        case Action::kCreateNew:
          EXPECT_FALSE(file.CreateIn(place, relative.c_str(), nullptr, OutputMode::kNew));
          EXPECT_EQ(OsGetLastError(), kErrorFileExists);
          break;
        case Action::kReplaceAndCommit:
        case Action::kReplaceAndDrop:
          ASSERT_TRUE(file.CreateIn(place, relative.c_str(), nullptr, OutputMode::kReplacement));
          EXPECT_EQ(std::string(file.name), relative) << "messages name the file the user knows";
          file.Write("new", 3);
          EXPECT_EQ(TemporariesIn(folder), ordinary ? 1 : kSelfRemovingNamesWhileWritten);
          EXPECT_EQ(ReadWholeFile(name), c.standing == Standing::kLinkToOutsideFile ? "outside"
                                         : c.standing == Standing::kLinkToNothing   ? ""
                                                                                    : "old");
          if (c.action == Action::kReplaceAndCommit) {
            // As the extraction finishes a file: through the handle, before
            // the move, so both go along with it.
            file.SetTimes(&stamp, nullptr, nullptr);
            file.SetAttributes(kAttrReadOnly);
            EXPECT_TRUE(file.Commit());
          } else {
            // Its handle closed (as a killed process's are), the file that
            // goes with the process is gone; the ordinary one stays until
            // the object removes it by its name.
            file.Close();
            EXPECT_EQ(TemporariesIn(folder), ordinary ? 1u : 0u);
          }
          break;
        case Action::kRemove:
          EXPECT_TRUE(OsRemoveEntry(place.folder, place.leaf));
          break;
      }
    }
    EXPECT_EQ(ReadWholeFile(name), c.now);
    if (c.action == Action::kReplaceAndCommit) {
      FoundEntry entry;
      ASSERT_TRUE(FindSingle(relative.c_str(), nullptr, &entry));
      EXPECT_TRUE(entry.modified.SameAs(stamp));
      EXPECT_NE(entry.attributes & kAttrReadOnly, 0u);
    }
    // Only the name itself is left (or nothing): no temporary file.
    const std::vector<std::string> expected = c.action == Action::kRemove
                                                  ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"name.txt"};
#ifdef _WIN32
    // Wine lists no link that leads nowhere.
    const bool listed =
        c.standing != Standing::kLinkToNothing || c.action == Action::kReplaceAndCommit;
#else
    const bool listed = true;
#endif
    if (listed) {
      EXPECT_EQ(Listing(folder), expected);
    }
    // Whatever a link leads to is never touched.
    EXPECT_EQ(Listing(outside_), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(ReadWholeFile(outside_ / "target.txt"), "outside");
    EXPECT_EQ(fs::last_write_time(outside_ / "target.txt"), outsideTime);
  }
}

}  // namespace
