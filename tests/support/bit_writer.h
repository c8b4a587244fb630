// Test-side writer of most-significant-bit-first bit streams and canonical
// prefix codes, for hand-built packed streams.
//
// Independent of the engine's decoder on purpose: codes are assigned here
// from their lengths the textbook way (count per length, first code of each
// length, then symbols in order), so a test that round-trips through the
// engine checks the engine's tables against a second derivation.
#pragma once

#include <stdint.h>

#include <vector>

class BitWriter {
 public:
  // Appends the low n bits of value, most significant first (n <= 32).
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bitCount % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bitCount % 8));
      ++bitCount;
    }
  }
  void alignToByte() {
    while (bitCount % 8 != 0) put(0, 1);
  }
  size_t bits() const { return bitCount; }

  std::vector<uint8_t> bytes;

 private:
  size_t bitCount = 0;
};

struct PrefixCode {
  uint32_t bits = 0;
  int length = 0;  // 0: the symbol has no code
};

// Canonical codes of the given lengths (shorter first, then by symbol).
inline std::vector<PrefixCode> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  int count[16] = {};
  for (uint8_t l : lengths) count[l] += 1;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
    next[len] = code;
  }
  std::vector<PrefixCode> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = {next[lengths[s]]++, lengths[s]};
  }
  return codes;
}

// Lengths of a complete code that gives every one of `alphabet` symbols a
// code: the first ones one bit shorter than the rest.
inline std::vector<uint8_t> CompleteLengths(size_t alphabet) {
  if (alphabet == 1) return {1};  // one symbol: a single 1-bit code
  int longest = 1;
  while ((size_t{1} << longest) < alphabet) ++longest;
  size_t atLongest = 2 * (alphabet - (size_t{1} << (longest - 1)));
  std::vector<uint8_t> lengths(alphabet, static_cast<uint8_t>(longest));
  for (size_t s = 0; s < alphabet - atLongest; ++s) lengths[s] = static_cast<uint8_t>(longest - 1);
  return lengths;
}
