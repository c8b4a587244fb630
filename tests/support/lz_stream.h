// Test-side writer of LZ streams of format 29/36, for hand-built packed
// entries: the symbol forms of an LZ block written with the canonical codes
// of support/bit_writer.h, with the bytes a correct decoder must produce kept
// beside the bits (`expected`). The unpack tests feed its streams to the
// Unpacker through memory; the driver and end-to-end tests put them into
// archives as compressed entries (zev::PrepackedData).
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "support/bit_writer.h"

namespace lztest {

using Bytes = std::vector<uint8_t>;

// The format's slot tables, written out from their definition.
constexpr uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr int kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr int kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistSlot {
  uint32_t base;
  int bits;
};
inline std::vector<DistSlot> DistSlots() {
  const int perBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  std::vector<DistSlot> slots;
  uint32_t base = 0;
  for (int bits = 0; bits < 19; ++bits) {
    for (int k = 0; k < perBits[bits]; ++k) {
      slots.push_back({base, bits});
      base += 1u << bits;
    }
  }
  return slots;
}

inline int LengthSlot(uint32_t value) {
  for (int s = 27; s >= 0; --s) {
    if (value >= kLengthBase[s]) return s;
  }
  return 0;
}

// Writes an LZ stream whose tables give every symbol a code, and keeps the
// bytes it must decode to in `expected`.
class LzStream {
 public:
  LzStream() { tables(); }

  // A fresh table set (at the next byte boundary) with complete codes.
  void tables() {
    w.alignToByte();
    w.put(0, 2);  // LZ, not coded as differences
    // Bit lengths: 12 codes of 4 bits and 8 of 5 fill the code space.
    std::vector<uint8_t> bitLengths(20, 4);
    for (int i = 12; i < 20; ++i) bitLengths[i] = 5;
    for (uint8_t l : bitLengths) w.put(l, 4);
    const auto bitLenCodes = CanonicalCodes(bitLengths);
    std::vector<uint8_t> all;
    for (size_t n : {299, 60, 17, 28}) {
      auto part = CompleteLengths(n);
      all.insert(all.end(), part.begin(), part.end());
    }
    for (uint8_t l : all) put(bitLenCodes[l]);  // difference to 0 = the length
    main = CanonicalCodes(Bytes(all.begin(), all.begin() + 299));
    dist = CanonicalCodes(Bytes(all.begin() + 299, all.begin() + 359));
    low = CanonicalCodes(Bytes(all.begin() + 359, all.begin() + 376));
    rep = CanonicalCodes(Bytes(all.begin() + 376, all.end()));
    lowRepeats = 0;
    prevLow = 0;
  }

  void literal(uint8_t b) {
    put(main[b]);
    expected.push_back(b);
  }
  void literals(const std::string& text) {
    for (char c : text) literal(static_cast<uint8_t>(c));
  }

  // Main symbols 271..298 with a distance slot; `lowRepeat` writes low
  // symbol 16 (the next 15 far distances reuse the last low value).
  void match(uint32_t length, uint32_t distance, bool lowRepeat = false) {
    uint32_t bonus = distance >= 0x40000 ? 2 : distance >= 0x2000 ? 1 : 0;
    uint32_t l = length - 3 - bonus;
    int slot = LengthSlot(l);
    put(main[271 + slot]);
    if (kLengthBits[slot]) w.put(l - kLengthBase[slot], kLengthBits[slot]);
    static const std::vector<DistSlot> slots = DistSlots();
    uint32_t d = distance - 1;
    int ds = 59;
    while (slots[ds].base > d) --ds;
    put(dist[ds]);
    uint32_t v = d - slots[ds].base;
    int bits = slots[ds].bits;
    if (bits > 0 && ds <= 9) {
      w.put(v, bits);
    } else if (bits > 0) {
      if (bits > 4) w.put(v >> 4, bits - 4);
      uint32_t lowValue = v & 15;
      if (lowRepeats > 0) {
        EXPECT_EQ(lowValue, prevLow) << "the writer's low repeat run";
        --lowRepeats;
      } else if (lowRepeat) {
        EXPECT_EQ(lowValue, prevLow) << "a low repeat needs the last low value";
        put(low[16]);
        lowRepeats = 15;
      } else {
        put(low[lowValue]);
        prevLow = lowValue;
      }
    }
    push(distance);
    copy(length, distance);
  }
  // Main symbol 258.
  void repeatLast() {
    put(main[258]);
    if (lastLength) copy(lastLength, lastDistance);
  }
  // Main symbols 259..262.
  void recent(int which, uint32_t length) {
    uint32_t distance = recentDist[which];
    for (int k = which; k > 0; --k) recentDist[k] = recentDist[k - 1];
    recentDist[0] = distance;
    put(main[259 + which]);
    uint32_t l = length - 2;
    int slot = LengthSlot(l);
    put(rep[slot]);
    if (kLengthBits[slot]) w.put(l - kLengthBase[slot], kLengthBits[slot]);
    lastDistance = distance;
    lastLength = length;
    copy(length, distance);
  }
  // Main symbols 263..270: two bytes at distance 1..256.
  void shortMatch(uint32_t distance) {
    int k = 7;
    while (kShortBase[k] + 1 > distance) --k;
    put(main[263 + k]);
    w.put(distance - 1 - kShortBase[k], kShortBits[k]);
    push(distance);
    copy(2, distance);
    lastLength = 2;
  }
  // Main symbol 256 and the end-of-entry bits.
  void endOfEntry(bool newTablesNext = false) {
    put(main[256]);
    w.put(0, 1);
    w.put(newTablesNext ? 1 : 0, 1);
  }
  // Main symbol 256 followed by a new table set.
  void newTables() {
    put(main[256]);
    w.put(1, 1);
    tables();
  }
  void symbol(int s) { put(main[s]); }
  void bits(uint32_t value, int n) { w.put(value, n); }

  // The stream with a few zero bytes of padding, as an encoder's last byte.
  Bytes bytes() const {
    Bytes b = w.bytes;
    b.resize(b.size() + 2, 0);
    return b;
  }
  // Ends one entry's bytes: the next solid entry's stream starts empty and
  // goes on with these codes, distances and window.
  Bytes nextEntry() {
    Bytes b = bytes();
    w = BitWriter{};
    return b;
  }

  Bytes expected;
  bool modelled = true;  // false once a match reaches outside `expected`

 private:
  void put(const PrefixCode& c) {
    ASSERT_NE(c.length, 0);
    w.put(c.bits, c.length);
  }
  void push(uint32_t distance) {
    for (int k = 3; k > 0; --k) recentDist[k] = recentDist[k - 1];
    recentDist[0] = distance;
    lastDistance = distance;
  }
  void copy(uint32_t length, uint32_t distance) {
    lastDistance = distance;
    lastLength = length;
    if (distance == 0 || distance > expected.size()) {
      modelled = false;
      return;
    }
    for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
  }

  BitWriter w;
  std::vector<PrefixCode> main, dist, low, rep;
  uint32_t recentDist[4] = {};
  uint32_t lastDistance = 0, lastLength = 0;
  uint32_t prevLow = 0;
  int lowRepeats = 0;
};

}  // namespace lztest
