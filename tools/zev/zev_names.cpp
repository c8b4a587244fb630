// Name forms of the packer: CP437, UTF-8/UTF-16 and the packed wide encoder.
#include "tools/zev/zev_names.h"

#include <map>

#include "platform/codepage1252.h"
#include "platform/codepage437.h"
#include "platform/text.h"

namespace zev {

// ============================================================================
// Code page 437
// ============================================================================

std::optional<uint8_t> UnicodeToCp437(char16_t unit) {
  const int byte = UnitToCp437(unit);
  if (byte < 0) return std::nullopt;
  return static_cast<uint8_t>(byte);
}

char16_t Cp437ToUnicode(uint8_t byte) { return Cp437ToUnit(byte); }

// ============================================================================
// UTF-8 <-> UTF-16
// ============================================================================

std::optional<std::u16string> Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    uint32_t cp;
    size_t extra;
    uint32_t minimum;
    if (lead < 0x80) {
      cp = lead;
      extra = 0;
      minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F;
      extra = 1;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F;
      extra = 2;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07;
      extra = 3;
      minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (n - i - 1 < extra) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t b = static_cast<uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {

// Marks that change the order in which a terminal shows what follows.
bool IsBidiControl(char16_t unit) {
  return unit == 0x061C || unit == 0x200E || unit == 0x200F || (unit >= 0x202A && unit <= 0x202E) ||
         (unit >= 0x2066 && unit <= 0x2069);
}

}  // namespace

std::string TerminalText(const std::u16string& text, bool lines) {
  std::u16string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (!IsControlUnit(unit) && !IsBidiControl(unit)) {
      shown += unit;
    } else if (lines && unit == u'\n') {
      shown += u'\n';
    } else if (lines && unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      // The line feed after it ends the line.
    } else if (lines && unit == u'\t') {
      shown += u' ';
    } else {
      shown += u'?';
    }
  }
  return Utf16ToUtf8(shown);
}

std::string Cp437ToUtf8(const std::string& oem) {
  std::u16string wide;
  for (char c : oem) wide.push_back(Cp437ToUnicode(static_cast<uint8_t>(c)));
  return Utf16ToUtf8(wide);
}

// ============================================================================
// Name field
// ============================================================================

std::string OemApproximation(const std::u16string& name) {
  std::string oem;
  oem.reserve(name.size());
  for (char16_t unit : name) {
    const std::optional<uint8_t> byte = UnicodeToCp437(unit);
    oem.push_back(byte ? static_cast<char>(*byte) : '_');
  }
  return oem;
}

// The packed form: a high byte H, then flag bytes of four 2-bit codes (top
// bits first), each followed by the operands of its codes:
//   0  b        -> b                 (units below 0x100)
//   1  b        -> H*256 + b         (units sharing the common high byte)
//   2  b0 b1    -> b0 + b1*256       (any unit)
//   3  L        -> L+2 units copied from the field bytes at the same
//                  positions (field byte == unit, i.e. ASCII)
//   3  L|0x80 C -> (L&0x7F)+2 units H*256 + ((field byte + C) & 0xFF)
// A reader stops when the packed bytes run out, so the unused codes of the
// last flag byte are never executed and no terminator is written.
std::vector<uint8_t> PackWideName(const std::u16string& wide, const std::string& oem) {
  constexpr size_t kLongestRun = 0x7F + 2;
  const size_t n = wide.size();
  auto field = [&](size_t o) -> uint8_t {
    return o < oem.size() ? static_cast<uint8_t>(oem[o]) : 0;
  };

  // H: the most frequent non-zero high byte, so that code 1 covers the
  // script the name is written in with one byte per character.
  std::map<uint8_t, size_t> highCounts;
  for (char16_t unit : wide) {
    if (unit >> 8) ++highCounts[static_cast<uint8_t>(unit >> 8)];
  }
  uint8_t high = 0;
  size_t best = 0;
  for (const auto& [h, count] : highCounts) {
    if (count > best) {
      best = count;
      high = h;
    }
  }

  std::vector<uint8_t> packed{high};
  size_t flagPos = 0;
  int codesInFlag = 4;  // forces a new flag byte before the first code
  auto emitCode = [&](uint8_t code) {
    if (codesInFlag == 4) {
      flagPos = packed.size();
      packed.push_back(0);
      codesInFlag = 0;
    }
    packed[flagPos] |= static_cast<uint8_t>(code << (6 - 2 * codesInFlag));
    ++codesInFlag;
  };

  size_t o = 0;
  while (o < n) {
    // Copy run: units equal to their field bytes; pays from two units on.
    size_t copy = 0;
    while (o + copy < n && copy < kLongestRun && field(o + copy) != 0 &&
           wide[o + copy] == field(o + copy)) {
      ++copy;
    }
    if (copy >= 2) {
      emitCode(3);
      packed.push_back(static_cast<uint8_t>(copy - 2));
      o += copy;
      continue;
    }
    // Corrected run: units in H's block at a constant distance from their
    // field bytes; two operand bytes, so it pays from three units on.
    size_t corrected = 0;
    uint8_t correction = 0;
    if ((wide[o] >> 8) == high) {
      correction = static_cast<uint8_t>((wide[o] & 0xFF) - field(o));
      while (o + corrected < n && corrected < kLongestRun && (wide[o + corrected] >> 8) == high &&
             static_cast<uint8_t>((wide[o + corrected] & 0xFF) - field(o + corrected)) ==
                 correction) {
        ++corrected;
      }
    }
    if (corrected >= 3) {
      emitCode(3);
      packed.push_back(static_cast<uint8_t>(0x80 | (corrected - 2)));
      packed.push_back(correction);
      o += corrected;
      continue;
    }
    const char16_t unit = wide[o];
    const uint8_t low = static_cast<uint8_t>(unit & 0xFF);
    const uint8_t unitHigh = static_cast<uint8_t>(unit >> 8);
    if (unitHigh == 0) {
      emitCode(0);
      packed.push_back(low);
    } else if (unitHigh == high) {
      emitCode(1);
      packed.push_back(low);
    } else {
      emitCode(2);
      packed.push_back(low);
      packed.push_back(unitHigh);
    }
    ++o;
  }
  return packed;
}

EncodedName EncodeName(const std::u16string& name, WideNameForm form) {
  EncodedName result;
  std::string oem;
  bool fits = true;
  for (char16_t unit : name) {
    const std::optional<uint8_t> byte = UnicodeToCp437(unit);
    if (!byte) {
      fits = false;
      break;
    }
    oem.push_back(static_cast<char>(*byte));
  }
  if (fits) {
    result.field.assign(oem.begin(), oem.end());
    return result;
  }
  result.wide = true;
  if (form == WideNameForm::kUtf8) {
    const std::string utf8 = Utf16ToUtf8(name);
    result.field.assign(utf8.begin(), utf8.end());
    return result;
  }
  const std::string approximation = OemApproximation(name);
  result.field.assign(approximation.begin(), approximation.end());
  result.field.push_back(0);
  const std::vector<uint8_t> packed = PackWideName(name, approximation);
  result.field.insert(result.field.end(), packed.begin(), packed.end());
  return result;
}

std::optional<std::string> Utf16ToCp1252(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) {
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    const int byte = UnitToCp1252(unit);
    if (byte < 0) return std::nullopt;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

std::string Shown(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace zev
