// Translation blocks and their keys.
#include "tools/zev/zev_lang.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/format_conversions.h"
#include "tools/zev/zev_input.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_writer.h"

namespace zev {

namespace {

// Two stars and "*messages**": what the module scans for. The whole line
// carries one more star, which the module ignores.
const char kMarkerLine[] = "***messages***\r\n";
// What a module keeps of a translated message text (its buffers hold 256
// characters with the terminator).
constexpr size_t kMessageTextBytes = 255;

// Every message text a module may hand to the formatter, by key: the list
// the modules are built from (with the POSIX hosts' own wordings), and the empty text that every id
// outside the table reads (the dialog module's table lacks the engine's own texts, so they are
// empty there too).
const std::map<std::string, std::string>& MessageTextsByKey() {
  static const std::map<std::string, std::string> texts = [] {
    std::map<std::string, std::string> byKey;
    for (const char* text : {
#define KESTRIN_TEXT(id, number, text) text,
#define KESTRIN_ENGINE_TEXT(id, number, text) text,
#define KESTRIN_POSIX_TEXT(id, number, text) text,
#include "platform/interface_text_list.def"
#undef KESTRIN_TEXT
#undef KESTRIN_ENGINE_TEXT
#undef KESTRIN_POSIX_TEXT
             ""}) {
      byKey.emplace(TranslationKey('s', "", text), text);
    }
    return byKey;
  }();
  return texts;
}

// The text a module reads from an entry line, after `key="`: escapes
// resolved, then cut at the last quote (the whole rest without one).
std::string EntryText(const std::string& rest) {
  std::string text;
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if (c == '\\' && i + 1 < rest.size()) {
      const char next = rest[i + 1];
      const char meant = next == 'n'    ? '\n'
                         : next == 'r'  ? '\r'
                         : next == 't'  ? '\t'
                         : next == '"'  ? '"'
                         : next == '\\' ? '\\'
                                        : 0;
      if (meant != 0) {
        c = meant;
        i++;
      }
    }
    text += c;
  }
  const size_t quote = text.rfind('"');
  if (quote != std::string::npos) text.resize(quote);
  return text;
}

std::string Conversions(const std::string& text) {
  std::string list;
  FormatConversion conversion;
  for (const char* p = text.c_str(); NextConversion(p, &conversion);
       p = conversion.start + conversion.length) {
    list.append(conversion.start, conversion.length);
  }
  return list.empty() ? "none" : list;
}

// A message entry whose text asks the formatter for other arguments than
// the English text would be dropped by the module; the translator hears of
// it here, by line, instead of finding the English text in the field.
void CheckMessageEntries(const std::vector<uint8_t>& entries, const std::string& shownName) {
  const std::string all(entries.begin(), entries.end());
  size_t lineNumber = 0;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find_first_of("\r\n", start);
    if (end == std::string::npos) end = all.size();
    // CR LF is one line end; each further line end starts a line.
    const bool crlf = end + 1 < all.size() && all[end] == '\r' && all[end + 1] == '\n';
    const std::string line = all.substr(start, end - start);
    lineNumber++;
    start = end + (crlf ? 2 : 1);
    if (line.size() < 10 || line[8] != '=' || line[9] != '"') continue;
    const auto english = MessageTextsByKey().find(line.substr(0, 8));
    if (english == MessageTextsByKey().end()) continue;
    const std::string text = EntryText(line.substr(10));
    // The module keeps kMessageTextBytes of a message, a double-byte
    // character one fewer, and judges what it keeps.
    std::string judged;
    bool refused = false;
    for (size_t kept : {text.size(), kMessageTextBytes, kMessageTextBytes - 1}) {
      if (kept > text.size()) continue;
      // One fewer only when a double-byte character may stand at the cut.
      if (kept == kMessageTextBytes - 1 && static_cast<uint8_t>(text[kept]) < 0x80) continue;
      judged = text.substr(0, kept);
      refused = !SameConversions(english->second.c_str(), judged.c_str());
      if (refused) break;
    }
    if (!refused) continue;
    throw Error("translation file '" + shownName + "' line " + std::to_string(lineNumber) +
                ": the entry " + english->first + " for \"" + english->second +
                "\" must have the English text's conversions (" + Conversions(english->second) +
                ") in that order and no %n, but has " + Conversions(judged) +
                (judged.size() < text.size() ? " in the 255 bytes the self-extractor keeps" : "") +
                "; the self-extractor would show the English text");
  }
}

}  // namespace

std::vector<uint8_t> BuildTranslationBlock(const std::vector<uint8_t>& entries,
                                           const std::string& shownName) {
  const auto nul = std::find(entries.begin(), entries.end(), uint8_t{0});
  if (nul != entries.end()) {
    throw Error("translation file '" + shownName + "' holds a NUL byte at offset " +
                std::to_string(nul - entries.begin()) + "; the self-extractor stops reading there");
  }
  CheckMessageEntries(entries, shownName);
  std::string text = kMarkerLine;
  text.append(entries.begin(), entries.end());
  // The archive follows directly: its bytes must not run into the last entry.
  if (!entries.empty() && entries.back() != '\n' && entries.back() != '\r') text += "\r\n";
  std::vector<uint8_t> block(text.begin(), text.end());
  if (block.size() > kMaxTranslationBlock) {
    throw Error("translation file '" + shownName + "' makes a block of " +
                std::to_string(block.size()) + " bytes; at most " +
                std::to_string(kMaxTranslationBlock) + " are read");
  }
  return block;
}

std::vector<uint8_t> ReadTranslationBlock(const std::filesystem::path& file) {
  // The entries the block has room for after its marker line; a file that
  // does not end its last line needs two bytes more, which the block's own
  // check refuses.
  const size_t room = kMaxTranslationBlock - (sizeof kMarkerLine - 1);
  const std::vector<uint8_t> entries =
      ReadLimitedFile(file, room, "translation file",
                      ", the most the block the self-extractor reads has room for (" +
                          std::to_string(kMaxTranslationBlock) + " bytes with its marker line)");
  return BuildTranslationBlock(entries, Shown(file));
}

std::string TranslationKey(char kind, const std::string& context, const std::string& text) {
  uint32_t crc = Crc32Update(0xFFFFFFFFu, &kind, 1);
  crc = Crc32Update(crc, context.data(), context.size());
  crc = ~Crc32Update(crc, text.data(), text.size());
  char key[9];
  std::snprintf(key, sizeof key, "%08x", static_cast<unsigned>(crc));
  return key;
}

}  // namespace zev
