// Text as the bytes an archive stores: as it is, or as UTF-16 little-endian
// units (wide names, UTF-16 comments, stream names); and what of a
// program's output a terminal would take for a command.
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

// Bytes a terminal would act on, each with where it stands (empty when
// none): C0 controls other than the line end, DEL, and the C1 range in its
// UTF-8 form (CSI, OSC...).
inline std::string RawControls(const std::string& text) {
  std::string found;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if ((b < 0x20 && b != '\n' && b != '\r') || b == 0x7F) {
      found += "byte " + std::to_string(b) + " at " + std::to_string(i) + "; ";
    }
    if (b == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      found += "C1 at " + std::to_string(i) + "; ";
    }
  }
  return found;
}
