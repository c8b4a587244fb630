// CRC-32, reflected, polynomial 0xEDB88320: the one checksum routine of the
// engine (headers, packed-data checks, the filter machine, text lookup).
//
// Speed matters because every extracted byte passes through it. The loop is
// "slicing by 8": once the pointer is 8-aligned it takes 8 bytes per step as
// two little-endian 32-bit words and looks up each byte in its own table, so
// the eight lookups of a step do not depend on each other. The seven extra
// tables cost 7 KB of zero-initialised data and are built at run time with
// the main one, so they add nothing to the size of the module on disk.
// The result is the same as feeding one byte at a time.

#include "archive/crc32.h"

uint32_t Crc32Table[256];

namespace {

// Slice k holds the effect of a byte that is followed by k more bytes.
uint32_t gSlices[7][256];

inline uint32_t LoadLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void BuildCrc32Table() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    Crc32Table[i] = c;
  }
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = Crc32Table[i];
    for (int k = 0; k < 7; k++) {
      c = Crc32Table[c & 0xFF] ^ (c >> 8);
      gSlices[k][i] = c;
    }
  }
}

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t count) {
  // Entry 1 is 0 only before the table was built.
  if (Crc32Table[1] == 0) BuildCrc32Table();
  const uint8_t* p = static_cast<const uint8_t*>(data);

  for (; count > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; count--, p++)
    crc = Crc32Table[(crc ^ *p) & 0xFF] ^ (crc >> 8);

  for (; count >= 8; count -= 8, p += 8) {
    uint32_t low = LoadLittle32(p) ^ crc;
    uint32_t high = LoadLittle32(p + 4);
    crc = gSlices[6][low & 0xFF] ^ gSlices[5][(low >> 8) & 0xFF] ^
          gSlices[4][(low >> 16) & 0xFF] ^ gSlices[3][low >> 24] ^
          gSlices[2][high & 0xFF] ^ gSlices[1][(high >> 8) & 0xFF] ^
          gSlices[0][(high >> 16) & 0xFF] ^ Crc32Table[high >> 24];
  }

  for (; count > 0; count--, p++) crc = Crc32Table[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}
