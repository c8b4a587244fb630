// JSON strings and times for the listing.
#include "tools/zev/zev_json.h"

#include <cstdio>

#include "tools/zev/zev_repro.h"

namespace zev {

namespace {

// Encodes one code point as UTF-8 by range: below 0x80 one byte, below 0x800 two, below 0x10000
// three, otherwise four. For example, U+20AC gives E2 82 AC. Callers never pass a surrogate, since
// JsonString replaces unpaired ones first.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AppendCode(std::string& out, uint32_t code) {
  switch (code) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
    out += escaped;
    return;
  }
  AppendUtf8(out, code);
}

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

std::string JsonString(const std::u16string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t unit = text[i];
    // A high surrogate followed by a low one forms one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendCode(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendCode(out, kReplacement);
    } else {
      AppendCode(out, unit);
    }
  }
  return out + "\"";
}

std::string JsonStringFromUtf8(const std::string& bytes) {
  std::u16string text;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t lead = byte(i);
    size_t length = 0;
    uint32_t code = 0, least = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, least = 0x10000;
    }
    // Lead bytes C0, C1 and F5 to FF keep length 0 and are invalid; C0 and C1 could only start
    // overlong two-byte forms. A sequence running past the end is invalid too.
    bool valid = length > 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // `least` catches overlong three- and four-byte forms: E0 80 80, for example, decodes to 0,
    // which is below 0x800. Encoded surrogates such as ED A0 80, and values past 0x10FFFF, are
    // refused as well.
    if (valid && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
      valid = false;
    }
    // Only the lead byte is replaced and skipped, so the bytes after it are judged again. For
    // example, E2 82 followed by 'A' gives two U+FFFD and then 'A'.
    if (!valid) {
      text += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    // Supplementary code points are split into a surrogate pair here, and JsonString joins them
    // again.
    if (code >= 0x10000) {
      text += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      text += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      text += static_cast<char16_t>(code);
    }
    i += length;
  }
  return JsonString(text);
}

std::string JsonTime(int64_t ticksSince1601) {
  constexpr int64_t kTicksPerSecond = 10000000;
  constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
  const int64_t ticks = ticksSince1601 - kUnixEpochTicks;
  int64_t seconds = ticks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  // Flooring as in the host's FILETIME conversion: one tick before 1970 gives seconds -1 and rest
  // 9999999. The fraction is therefore always counted forward within its second.
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  const LocalStamp t = UtcStamp(FileStamp{seconds, static_cast<uint32_t>(rest)});
  char text[48];
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string out = text;
  if (rest != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%07u", static_cast<unsigned>(rest));
    std::string digits = fraction;
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  return out + "Z\"";
}

}  // namespace zev
