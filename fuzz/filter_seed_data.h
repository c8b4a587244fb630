// Entries with filtered blocks for the decoder targets' seeds (make_lz_seeds,
// make_ppm_seeds): one per standard filter, blocks reusing a definition, and
// E8 as a program the decoder does not recognise, which it interprets.
#pragma once

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tools/zev/filters/filter_plan.h"
#include "tools/zev/filters/standard_programs.h"

struct FilterSeed {
  const char* name;
  std::vector<uint8_t> data;
  std::vector<zev::filters::FilterBlock> plan;
  bool interpreted = false;  // the first block's kind sent as InterpretedE8
};

// E8's program with a bit of its static data changed and the check byte
// made good: same work, no longer recognised by size and CRC.
inline std::vector<uint8_t> InterpretedE8() {
  const zev::filters::StandardProgramCode e8 = zev::filters::StandardProgramBytecode(1);
  std::vector<uint8_t> code(e8.code, e8.code + e8.size);
  code[3] ^= 0x10;
  code[0] = 0;
  for (size_t i = 1; i < code.size(); ++i) code[0] ^= code[i];
  return code;
}

inline std::vector<FilterSeed> FilterSeeds() {
  using zev::filters::FilterKind;
  std::mt19937 rng(7);
  std::vector<uint8_t> x86;
  while (x86.size() < 3000) {
    if (rng() % 3 == 0) {
      x86.push_back(rng() % 2 ? 0xE8 : 0xE9);
      const uint32_t rel = static_cast<uint32_t>(rng() % 2000) - 1000;
      for (int k = 0; k < 4; ++k) x86.push_back(static_cast<uint8_t>(rel >> (8 * k)));
    } else {
      x86.push_back(static_cast<uint8_t>(rng() % 64));
    }
  }
  x86.resize(3000);
  std::vector<uint8_t> smooth(3000);
  for (size_t i = 0; i < smooth.size(); ++i) {
    smooth[i] =
        static_cast<uint8_t>(120 + 100 * std::sin(static_cast<double>(i / 4) / 19.0) + rng() % 3);
  }
  std::string words;
  while (words.size() < 1500) words += rng() % 3 ? "Filter record " : "of the Window ";
  const std::vector<uint8_t> text(words.begin(), words.begin() + 1500);
  auto cat = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  return {
      {"e8e9", cat(x86, x86), {{0, 1500, FilterKind::kE8E9}, {3000, 3000, FilterKind::kE8E9}}},
      {"e8-interpreted", cat(text, x86), {{1500, 3000, FilterKind::kE8}}, true},
      {"itanium", cat(text, x86), {{1500, 3000, FilterKind::kItanium}}},
      {"delta-audio",
       cat(smooth, smooth),
       {{0, 3000, FilterKind::kDelta, 4}, {3000, 3000, FilterKind::kAudio, 4}}},
      {"rgb-upcase",
       cat(smooth, text),
       {{0, 3000, FilterKind::kRgb, 0, 60, 0}, {3000, 1500, FilterKind::kUpcase}}},
  };
}
