// Where the packer filters a file: detection by content and the plan it
// yields, a list of blocks each with its standard filter and parameters.
//
// Detection reads the structure it recognises (PE and ELF code sections, the
// pixel array of a 24-bit BMP, the samples of a PCM WAV, the members of a tar
// archive) and falls back to cheap statistics for the rest: x86 call
// opcodes whose targets land inside the file, and for tables of fixed-size
// records the order-0 entropy of byte differences at distances 1..32. The
// statistics only pick a filter when it wins by a clear margin, since a
// filter that does not pay costs its records and hides matches from the LZ
// coder. Every data filter (RGB, Audio, Delta) is also priced block by block
// with a rough LZ estimate, coded against raw, and dropped unless it saves 5 %.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zev::filters {

// Standard program numbers, as the decoder's STANDARD instruction names them.
enum class FilterKind : uint8_t {
  kE8 = 1,
  kE8E9 = 2,
  kItanium = 3,
  kRgb = 4,
  kAudio = 5,
  kDelta = 6,
  kUpcase = 7,
};

const char* FilterKindName(FilterKind kind);

struct FilterBlock {
  uint64_t offset = 0;  // in the file; also the decoder's file offset f (R6)
  uint32_t length = 0;  // bytes of the file the block covers
  FilterKind kind = FilterKind::kE8E9;
  uint32_t channels = 0;  // Delta, Audio: R0
  uint32_t stride = 0;    // RGB: row bytes; the record's R0 is stride + 3
  uint32_t redPos = 0;    // RGB: R1
};

struct PlanOptions {
  uint32_t codeBlock = 0x10000;  // E8E9 / Itanium block length (below 0x3C000)
  uint32_t dataBlock = 0x10000;  // Delta / Audio / RGB target (below 0x1E000)
};

// The filtered blocks of a file, in order, not overlapping.
std::vector<FilterBlock> PlanFilters(std::span<const uint8_t> file,
                                     const PlanOptions& options = {});

// The bytes the encoder codes in place of the block's bytes of `file`. False
// when the block's parameters cannot be expressed (the planner never makes
// such blocks).
bool EncodeBlock(std::span<const uint8_t> file, const FilterBlock& block,
                 std::vector<uint8_t>& out);

// The registers the block's record sets (R0, R1; others left to defaults).
std::array<std::optional<uint32_t>, 7> BlockRegisters(const FilterBlock& block);

// Order-0 entropy of `data` in bits per byte (0 for no data).
double Order0Entropy(std::span<const uint8_t> data);

}  // namespace zev::filters
