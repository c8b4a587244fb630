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

#include <random>
#include <string>
#include <vector>

#include "support/lz_stream.h"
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

}  // namespace lztest
