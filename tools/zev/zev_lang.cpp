// Translation blocks and their keys.
#include "tools/zev/zev_lang.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/zev/zev_input.h"
#include "tools/zev/zev_writer.h"

namespace zev {

namespace {

// Two stars and "*messages**": what the module scans for. The whole line
// carries one more star, which the module ignores.
const char kMarkerLine[] = "***messages***\r\n";

std::string Shown(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

std::vector<uint8_t> BuildTranslationBlock(const std::vector<uint8_t>& entries,
                                           const std::string& shownName) {
  const auto nul = std::find(entries.begin(), entries.end(), uint8_t{0});
  if (nul != entries.end()) {
    throw Error("translation file '" + shownName + "' holds a NUL byte at offset " +
                std::to_string(nul - entries.begin()) + "; the self-extractor stops reading there");
  }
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
