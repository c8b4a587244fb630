// Text as the bytes an archive stores: as it is, or as UTF-16 little-endian
// units (wide names, UTF-16 comments, stream names).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> BytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> Utf16Of(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}
