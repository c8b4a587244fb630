// The override block: found between the program and the archive, decoded
// once at start-up into form-feed separated entries, and searched by key.
#include "frontend/translation.h"

#include <string.h>

#include "archive/crc32.h"
#include "frontend/settings.h"
#include "platform/disk_file.h"
#include "platform/os.h"
#include "platform/text.h"

namespace {

constexpr int32_t kBlockSize = 65536;
constexpr int32_t kBlockRoom = 1024;
constexpr int32_t kScanRound = 8192;
constexpr int32_t kScanOverlap = 16;
constexpr int kScanRounds = 64;
constexpr int kMarkerSize = 13;
constexpr int kSignatureBytes = 6;
constexpr char kEntryEnd = '\x0C';

char* gOverrideText = nullptr;
int32_t gOverrideLength = 0;

// The marker is "***messages**". The program's own file is scanned too, so
// neither the marker nor the archive signature may stand in it as a whole:
// the marker is tested in pieces and the signature kept raised by one.
bool IsMarkerAt(const uint8_t* p) {
  return p[0] == '*' && p[1] == '*' && p[2] == '*' && memcmp(p + 3, "messages", 8) == 0 &&
         p[11] == '*' && p[12] == '*';
}

bool IsSignatureAt(const uint8_t* p) {
  static const uint8_t kRaised[kSignatureBytes] = {'Z' + 1, 'e' + 1, 'v' + 1, '!' + 1, 0x1B, 0x08};
  for (int i = 0; i < kSignatureBytes; i++) {
    if (p[i] + 1 != kRaised[i]) return false;
  }
  return true;
}

bool HasSeparator(const char* name) {
  return FindCharFirst(name, '\\') != nullptr || FindCharFirst(name, '/') != nullptr;
}

// Where the block starts in `file`, or -1: none before the archive, none in
// the scanned part, or the file unreadable. `buffer` holds kScanRound bytes.
int64_t FindBlock(DiskFile& file, uint8_t* buffer) {
  for (int round = 0; round < kScanRounds; round++) {
    const int64_t position = file.Tell();
    if (position < 0) return -1;
    const int32_t got = file.Read(buffer, kScanRound);
    if (got < kScanOverlap) return -1;
    for (int32_t i = 0; i <= got - kScanOverlap; i++) {
      if (IsMarkerAt(buffer + i)) return position + i;
      if (IsSignatureAt(buffer + i)) return -1;
    }
    // Consecutive rounds overlap, so a marker across a round's end is seen whole.
    if (!file.SeekQuiet(position + got - kScanOverlap, 0)) return -1;
  }
  return -1;
}

// Escapes to their characters and line ends to entry ends, in place, up to
// the first NUL; returns the decoded length.
int32_t DecodeBlock(char* text, int32_t length) {
  int32_t out = 0;
  for (int32_t in = 0; in < length && text[in] != 0; in++) {
    char c = text[in];
    if (c == '\\' && in + 1 < length) {
      const char next = text[in + 1];
      const char meant = next == 'n'    ? '\n'
                         : next == 'r'  ? '\r'
                         : next == 't'  ? '\t'
                         : next == '"'  ? '"'
                         : next == '\\' ? '\\'
                                        : 0;
      if (meant != 0) {
        c = meant;
        in++;
      }
    } else if (c == '\r' || c == '\n') {
      c = kEntryEnd;
    }
    text[out++] = c;
  }
  text[out] = 0;
  return out;
}

// The entry's text after its opening quote, or null.
const char* FindEntry(const char* key) {
  const char* p = gOverrideText;
  const char* const end = gOverrideText + gOverrideLength;
  while (p < end) {
    if (end - p >= 10 && memcmp(p, key, 8) == 0 && p[8] == '=' && p[9] == '"') return p + 10;
    while (p < end && *p != kEntryEnd) p++;
    while (p < end && *p == kEntryEnd) p++;
  }
  return nullptr;
}

void CopySource(char* out, size_t outSize, const char* source) {
  if (out != source) CopyText(out, source, outSize);
}

int ReadNumber(const char* p) {
  while (*p == ' ' || *p == '\t') p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  int value = 0;
  // Far beyond any sensible scale; keeps the arithmetic of the layout in range.
  while (*p >= '0' && *p <= '9' && value < 100000) value = value * 10 + (*p++ - '0');
  return negative ? -value : value;
}

}  // namespace

void TranslationKey(char key[9], const char* text, const char* context, char kind) {
  uint32_t crc = UpdateCrc32(0xFFFFFFFFu, &kind, 1);
  if (context != nullptr) crc = UpdateCrc32(crc, context, strlen(context));
  crc = ~UpdateCrc32(crc, text, strlen(text));
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 7; i >= 0; i--, crc >>= 4) key[i] = kDigits[crc & 15];
  key[8] = 0;
}

void LoadOverrideBlock(const char* fileName, const wchar* wideName) {
  FreeOverrideBlock();
  char path[kNameSize];
  const bool hasWide = wideName != nullptr && wideName[0] != 0;
  if (hasWide || HasSeparator(fileName)) {
    CopyText(path, fileName, sizeof(path));
  } else {
    // A bare name lies beside the running module.
    const char* module = gSettings.moduleName;
    const char* slash = FindCharLast(module, '\\');
    const char* other = FindCharLast(module, '/');
    if (other != nullptr && (slash == nullptr || other > slash)) slash = other;
    if (slash == nullptr) return;
    const size_t folder = static_cast<size_t>(slash + 1 - module);
    if (folder + strlen(fileName) + 1 > sizeof(path)) return;
    memcpy(path, module, folder);
    CopyText(path + folder, fileName, sizeof(path) - folder);
  }

  DiskFile file;
  file.reportErrors = false;  // a block that cannot be read is no block
  if (!file.Open(path, hasWide ? wideName : nullptr, false, true)) return;
  char* text = static_cast<char*>(OsHeapAlloc(kBlockSize + kBlockRoom));
  if (text == nullptr) return;
  const int64_t start = FindBlock(file, reinterpret_cast<uint8_t*>(text));
  int32_t got = -1;
  if (start >= 0 && file.SeekQuiet(start, 0)) got = file.Read(text, kBlockSize);
  file.Close();
  if (got < kMarkerSize) {
    OsHeapFree(text);
    return;
  }
  gOverrideLength = DecodeBlock(text, got);
  gOverrideText = text;
}

void FreeOverrideBlock() {
  if (gOverrideText != nullptr) OsHeapFree(gOverrideText);
  gOverrideText = nullptr;
  gOverrideLength = 0;
}

void Translate(char* out, size_t outSize, const char* source, const char* context, char kind) {
  if (outSize == 0) return;
  if (gOverrideText == nullptr) return CopySource(out, outSize, source);
  char key[9];
  TranslationKey(key, source, context, kind);
  const char* text = FindEntry(key);
  if (text == nullptr) return CopySource(out, outSize, source);

  // The text runs to the entry's end (the last entry: to the block's end)
  // and stops at its last quote; without one it keeps the whole line.
  const char* const blockEnd = gOverrideText + gOverrideLength;
  const char* end = text;
  while (end < blockEnd && *end != kEntryEnd) end++;
  for (const char* q = end; q > text; q--) {
    if (q[-1] == '"') {
      end = q - 1;
      break;
    }
  }
  // Too long for `out`: cut before the character that does not fit whole.
  const char* cut = text;
  while (cut < end) {
    const char* next = NextChar(cut);
    if (next > end || static_cast<size_t>(next - text) > outSize - 1) break;
    cut = next;
  }
  const size_t length = static_cast<size_t>(cut - text);
  memmove(out, text, length);
  out[length] = 0;
}

bool DialogScale(const char* templateName, int* horizontal, int* vertical) {
  char scale[512];
  Translate(scale, sizeof(scale), "", templateName, '$');
  *horizontal = *vertical = 100;
  const char* star = FindCharFirst(scale, '*');
  if (star != nullptr) {
    *horizontal = ReadNumber(scale);
    *vertical = ReadNumber(star + 1);
  }
  // A dialog cannot shrink to nothing or grow beyond reason.
  if (*horizontal < 10 || *horizontal > 1000) *horizontal = 100;
  if (*vertical < 10 || *vertical > 1000) *vertical = 100;
  return *horizontal != 100 || *vertical != 100;
}

bool OverrideAsksRightToLeft() {
  char direction[16];
  Translate(direction, sizeof(direction), "LTR", "LTR", '$');
  return strcmp(direction, "RTL") == 0;
}

const char* TranslateMessageText(const char* text) {
  if (gOverrideText == nullptr) return text;
  static char translated[kMessageSize];
  Translate(translated, sizeof(translated), text, nullptr, 's');
  return translated;
}
