// Translation blocks: the lines a self-extractor reads its texts from in
// another language, put between the module and the archive.
//
// A translator writes one entry per line, KEY="text", where KEY names the
// English text it replaces (TranslationKey); in the text \n, \r, \t, \" and
// \\ are escapes. The packer adds the marker line that lets the module find
// the block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zev {

// The largest block a module reads, marker line included.
constexpr size_t kMaxTranslationBlock = 65536;

// The block for the entries in `entries`: the marker line, then the entries
// ending with a line end. Throws Error when the block would not fit
// kMaxTranslationBlock or holds a NUL byte (the module stops reading there).
std::vector<uint8_t> BuildTranslationBlock(const std::vector<uint8_t>& entries,
                                           const std::string& shownName);
// The same, from a file.
std::vector<uint8_t> ReadTranslationBlock(const std::filesystem::path& file);
// The key of `text` for `kind` ('s' a message, '$' a dialog text) in `context`
// (a dialog template's name, "LTR", or empty): eight lowercase hex digits.
std::string TranslationKey(char kind, const std::string& context, const std::string& text);

}  // namespace zev
