// Service blocks after an entry ("ACL", "STM") as the packer's writer puts
// them, read back with the engine's own reader and LoadServiceData: stored,
// compressed, encrypted, with encrypted headers, in a solid archive, and cut
// across the volumes of a set.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "archive/volumes.h"
#include "crypt/aes.h"
#include "platform/error_reporter.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "support/byte_text.h"
#include "support/recording_frontend.h"
#include "support/temp_folder.h"
#include "tools/zev/zev_writer.h"
#include "unpack/comments.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// A block as the reader saw it; for service blocks also the data
// LoadServiceData decoded (or nothing when it failed).
struct SeenBlock {
  uint32_t type = 0;
  std::string name;
  uint16_t flags = 0;
  uint8_t method = 0;
  Bytes extra;
  bool loaded = false;
  Bytes data;
};

// Walks the archive from its first volume to the end of the set, the way the
// extraction driver does: each service block's data is loaded where it
// starts (the load follows a cut block into the next volumes), and an end
// block that announces a next volume switches to it. With `follow` false the
// walk stays in the one file and only reads headers.
std::vector<SeenBlock> Walk(const fs::path& first, const std::string& password,
                            bool follow = true) {
  std::vector<SeenBlock> seen;
  char headerPassword[kPasswordSize];
  CopyText(headerPassword, password.c_str(), sizeof(headerPassword));
  ArchiveReader reader(headerPassword, false);
  const std::string name = first.string();
  EXPECT_TRUE(reader.OpenArchive(name.c_str(), nullptr));
  if (!reader.IsOpen()) return seen;
  while (reader.FetchHeader() > 0) {
    if (reader.currentType == kEndBlock) {
      if (!follow || (reader.end.flags & kEndNextVolume) == 0) break;
      if (!OpenNextVolume(&reader).onContinuation) {
        ADD_FAILURE() << "next volume not opened";
        break;
      }
      // The switch has read the new volume's first block: take it again.
      reader.Seek(reader.blockStart, 0);
      continue;
    }
    SeenBlock b;
    b.type = reader.currentType;
    if (b.type == kFileBlock) {
      b.name = reader.file.name;
      b.flags = reader.file.flags;
    } else if (b.type == kServiceBlock) {
      const FileHeader& h = reader.service;
      b.name = h.name;
      b.flags = h.flags;
      b.method = h.method;
      b.extra.assign(h.extraData.Data(), h.extraData.Data() + h.extraData.Size());
      if (follow && (h.flags & kFileContinuedFromPrevious) == 0) {
        reader.Seek(reader.nextBlock - h.fullPackSize, 0);
        GrowArray<uint8_t> buffer;
        b.loaded = LoadServiceData(reader, &buffer, nullptr);
        b.data.assign(buffer.Data(), buffer.Data() + buffer.Size());
      }
    }
    seen.push_back(std::move(b));
    reader.SkipToNextBlock();
  }
  return seen;
}

class ServiceBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder().Reset();
    InitLeadByteTable();
    BuildCrc32Table();
    BuildAesTables();
    ResetErrorReporter();
  }
  void TearDown() override { Recorder().Reset(); }

  TempFolder temp;
};

// What follows an entry: its descriptor and two streams (a text that
// compresses, and binary data that does not).
struct ServiceData {
  std::string name;
  Bytes extra;
  Bytes data;
};

std::vector<ServiceData> EntryServiceData() {
  std::string zone;
  for (int i = 0; i < 60; ++i) zone += "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=about:blank\r\n";
  return {
      {"ACL", {}, BytesOf(std::string("\x01\x00\x04\x80", 4) + std::string(60, '\x11'))},
      {"STM", Utf16Of(u":Zone.Identifier"), BytesOf(zone)},
      {"STM", Utf16Of(u":bin\u00e9"), RandomBytes(3000, 7)},
  };
}

TEST_F(ServiceBlockTest, BlocksAfterAnEntryReadBackWithTheirBytesAndExtraData) {
  struct Case {
    const char* what;
    int level;
    std::string password;
    bool encryptHeaders;
    bool solid;
  };
  const std::vector<Case> cases = {
      {"stored", 0, "", false, false},
      {"compressed at -m3", 3, "", false, false},
      {"encrypted", 0, "pw", false, false},
      {"compressed and encrypted headers", 3, "pw", true, false},
      // Service data never joins the solid stream: a block coded with the
      // archive's encoder would not decode on its own.
      {"solid at -m3", 3, "", false, true},
  };
  const std::vector<ServiceData> service = EntryServiceData();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetErrorReporter();
    zev::WriterOptions options;
    options.level = c.level;
    options.password = c.password;
    options.encryptHeaders = c.encryptHeaders;
    options.solid = c.solid;
    const fs::path archive = temp.Path() / "arc.zev";
    zev::ArchiveWriter writer(archive, options, true);
    zev::EntryInfo info;
    info.name = u"f.txt";
    const Bytes contents = BytesOf(std::string(500, 'f'));
    info.size = contents.size();
    zev::MemoryDataSource source(contents);
    writer.AddFile(info, source);
    for (const ServiceData& s : service) writer.AddServiceBlock(s.name, s.extra, s.data, {});
    info.name = u"g.txt";
    zev::MemoryDataSource second(contents);
    writer.AddFile(info, second);
    writer.Commit();

    const std::vector<SeenBlock> seen = Walk(archive, c.password);
    ASSERT_EQ(seen.size(), 2 + service.size());
    EXPECT_EQ(seen.front().name, "f.txt");
    EXPECT_EQ(seen.back().name, "g.txt") << "the walk goes on after the service blocks";
    for (size_t i = 0; i < service.size(); ++i) {
      SCOPED_TRACE(i);
      const SeenBlock& b = seen[1 + i];
      ASSERT_EQ(b.type, kServiceBlock);
      EXPECT_EQ(b.name, service[i].name);
      EXPECT_EQ(b.extra, service[i].extra);
      EXPECT_TRUE(b.loaded);
      EXPECT_EQ(b.data, service[i].data);
      EXPECT_EQ((b.flags & kFileEncrypted) != 0, !c.password.empty());
      EXPECT_EQ(b.flags & kFileSolid, 0);
      EXPECT_EQ(b.flags & (kFileContinuedFromPrevious | kFileContinuesInNext), 0);
    }
    // Compressed where that is smaller: the text at a level, never the
    // random bytes.
    EXPECT_EQ(seen[2].method != zev::kMethodStored, c.level > 0);
    EXPECT_EQ(seen[3].method, zev::kMethodStored);
    EXPECT_EQ(CurrentExitCode(), Success);
  }
}

TEST_F(ServiceBlockTest, ABlockAtAVolumeBoundaryIsCutAndFollowedIntoTheNextVolumes) {
  const std::vector<std::string> passwords = {"", "pw"};
  const std::vector<ServiceData> service = {
      {"ACL", {}, RandomBytes(100, 1)},
      // Larger than a volume: begins in the first, ends in the third.
      {"STM", Utf16Of(u":big"), RandomBytes(9000, 2)},
      {"STM", Utf16Of(u":small"), BytesOf("after the cut")},
  };
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
    ResetErrorReporter();
    const fs::path folder = temp.Path() / (password.empty() ? "plain" : "encrypted");
    fs::create_directories(folder);
    zev::WriterOptions options;
    options.password = password;
    options.volumeSize = 4096;
    zev::ArchiveWriter writer(folder / "set.zev", options, true);
    zev::EntryInfo info;
    info.name = u"f.bin";
    const Bytes contents = RandomBytes(3000, 3);
    info.size = contents.size();
    zev::MemoryDataSource source(contents);
    writer.AddFile(info, source);
    for (const ServiceData& s : service) writer.AddServiceBlock(s.name, s.extra, s.data, {});
    writer.Commit();
    ASSERT_GE(writer.volumes().size(), 3u);
    for (const fs::path& volume : writer.volumes()) EXPECT_LE(fs::file_size(volume), 4096u);

    // Each volume on its own: the big stream's parts, flagged as a chain.
    std::vector<uint16_t> bigParts;
    for (const fs::path& volume : writer.volumes()) {
      for (const SeenBlock& b : Walk(volume, password, false)) {
        if (b.type == kServiceBlock && b.extra == Utf16Of(u":big")) bigParts.push_back(b.flags);
      }
    }
    ASSERT_GE(bigParts.size(), 3u) << "the big stream is cut over three volumes";
    for (size_t k = 0; k < bigParts.size(); ++k) {
      EXPECT_EQ((bigParts[k] & kFileContinuedFromPrevious) != 0, k > 0) << k;
      EXPECT_EQ((bigParts[k] & kFileContinuesInNext) != 0, k + 1 < bigParts.size()) << k;
    }

    const std::vector<SeenBlock> seen = Walk(writer.volumes().front(), password);
    std::vector<const SeenBlock*> starts;
    for (const SeenBlock& b : seen) {
      if (b.type == kServiceBlock && (b.flags & kFileContinuedFromPrevious) == 0) {
        starts.push_back(&b);
      }
    }
    ASSERT_EQ(starts.size(), service.size());
    for (size_t i = 0; i < service.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(starts[i]->name, service[i].name);
      EXPECT_EQ(starts[i]->extra, service[i].extra);
      EXPECT_TRUE(starts[i]->loaded);
      EXPECT_EQ(starts[i]->data, service[i].data);
    }
    EXPECT_EQ(CurrentExitCode(), Success);
  }
}

TEST_F(ServiceBlockTest, AServiceBlockNeedsAnEntryBeforeIt) {
  const fs::path archive = temp.Path() / "arc.zev";
  zev::ArchiveWriter writer(archive, zev::WriterOptions{}, true);
  EXPECT_THROW(writer.AddServiceBlock("STM", Utf16Of(u":s"), BytesOf("x"), {}), std::logic_error);
  writer.AddComment(BytesOf("Silent=1"), false, {});
  EXPECT_THROW(writer.AddServiceBlock("ACL", {}, BytesOf("x"), {}), std::logic_error)
      << "a comment is no entry";
  zev::EntryInfo folder;
  folder.name = u"dir";
  writer.AddFolder(folder);
  writer.AddServiceBlock("STM", Utf16Of(u":s"), BytesOf("x"), {});
  writer.Commit();
  const std::vector<SeenBlock> seen = Walk(archive, "");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].name, "STM");
  EXPECT_EQ(seen[2].data, BytesOf("x"));
}

}  // namespace
