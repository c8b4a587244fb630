// Compressed entries for archive fixtures, while the packer stores only:
// hand-built LZ streams (support/lz_stream.h) handed to the packer's writer
// as zev::PrepackedData, which puts them into an archive as they are -
// encrypted and cut into volumes like any entry - under method 0x33 and
// unpack version 29 by default.
//
// PackedEntry keeps the packed bytes and what they decode to apart from how
// they were made, so the same fixtures take an encoder's output as well.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/lz_stream.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_writer.h"

namespace lztest {

struct PackedEntry {
  std::string unpacked;
  zev::PrepackedData data;
};

// Any packed stream with the bytes it decodes to.
inline PackedEntry MakePackedEntry(const Bytes& packed, const std::string& unpacked) {
  PackedEntry entry;
  entry.unpacked = unpacked;
  entry.data.packed = packed;
  entry.data.unpackedCrc = zev::Crc32(unpacked.data(), unpacked.size());
  return entry;
}

// Ends the entry `stream` has been writing since its expected output had
// `*begin` bytes: the caller wrote its end mark. A solid stream goes on with
// the next entry; *begin moves to the new start.
inline PackedEntry TakeEntry(LzStream& stream, size_t* begin) {
  const std::string unpacked(stream.expected.begin() + static_cast<ptrdiff_t>(*begin),
                             stream.expected.end());
  *begin = stream.expected.size();
  return MakePackedEntry(stream.nextEntry(), unpacked);
}

// Appends about `size` bytes of text-like data in the symbol forms an
// encoder uses most: literals, matches near and far (within what the
// stream has written), length-2 matches, repeats of the last match and of
// recent distances. The same seed writes the same symbols.
inline void WriteMixedData(LzStream& s, uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  const size_t end = s.expected.size() + size;
  int matches = 0;
  while (s.expected.size() < end) {
    const size_t have = s.expected.size();
    const uint32_t pick = random() % 16;
    if (have < 64 || pick < 7) {
      s.literal(static_cast<uint8_t>('a' + random() % 26));
    } else if (pick < 12) {
      const uint32_t reach = static_cast<uint32_t>(have < 300000 ? have : 300000);
      s.match(5 + random() % 60, 1 + random() % reach);
      ++matches;
    } else if (pick < 13) {
      s.shortMatch(1 + random() % 64);
      ++matches;
    } else if (pick < 14 && matches > 0) {
      s.repeatLast();
    } else if (matches >= 4) {
      s.recent(static_cast<int>(random() % 4), 3 + random() % 30);
    } else {
      s.literal(' ');
    }
  }
}

// One non-solid entry of mixed data, ended with its end mark.
inline PackedEntry MixedEntry(uint32_t seed, size_t size) {
  LzStream s;
  WriteMixedData(s, seed, size);
  s.endOfEntry();
  size_t begin = 0;
  return TakeEntry(s, &begin);
}

// Three entries of one solid stream: each later one copies from the ones
// before it (far matches and recent distances carried over), so it decodes
// right only after them. The second ends asking for new tables, which the
// third reads first.
inline std::vector<PackedEntry> SolidChain() {
  LzStream s;
  size_t begin = 0;
  std::vector<PackedEntry> chain;
  WriteMixedData(s, 7, 20000);
  s.endOfEntry();
  chain.push_back(TakeEntry(s, &begin));
  s.match(200, 19000);
  WriteMixedData(s, 8, 20000);
  s.recent(2, 40);
  s.endOfEntry(true);
  chain.push_back(TakeEntry(s, &begin));
  s.tables();
  s.match(250, 39000);
  WriteMixedData(s, 9, 5000);
  s.endOfEntry();
  chain.push_back(TakeEntry(s, &begin));
  EXPECT_TRUE(s.modelled);
  return chain;
}

// ---- archives of such entries ----

// An entry for the packer's writer: a folder, stored data, or a packed
// stream with the data it decodes to.
struct WrittenEntry {
  std::string name;  // '\' between folders
  std::string data;
  std::optional<zev::PrepackedData> packed;
  bool folder = false;
};

inline WrittenEntry PackedFile(const std::string& name, const PackedEntry& entry) {
  return WrittenEntry{name, entry.unpacked, entry.data, false};
}
inline WrittenEntry StoredFile(const std::string& name, const std::string& data) {
  return WrittenEntry{name, data, std::nullopt, false};
}
inline WrittenEntry FolderEntry(const std::string& name) {
  return WrittenEntry{name, "", std::nullopt, true};
}

// Writes the entries with the packer's writer (names in UTF-8), every one
// modified at 2020-01-02 03:04:06.
inline void WriteEntries(const std::filesystem::path& path,
                         const std::vector<WrittenEntry>& entries,
                         const zev::WriterOptions& options = {}) {
  zev::LocalStamp stamp;
  stamp.year = 2020;
  stamp.month = 1;
  stamp.day = 2;
  stamp.hour = 3;
  stamp.minute = 4;
  stamp.second = 6;
  zev::ArchiveWriter writer(path, options, true);
  for (const WrittenEntry& e : entries) {
    zev::EntryInfo info;
    info.name = *zev::Utf8ToUtf16(e.name);
    info.size = e.data.size();
    info.modified = stamp;
    if (e.folder) {
      writer.AddFolder(info);
    } else if (e.packed) {
      writer.AddPrepackedFile(info, *e.packed);
    } else {
      zev::MemoryDataSource source(std::vector<uint8_t>(e.data.begin(), e.data.end()));
      writer.AddFile(info, source);
    }
  }
  writer.Commit();
}

}  // namespace lztest
