/*
 * Prices each item from fixed code lengths, plus the exact extra bits of the form it would use.
 * matchPrice tries every form the state allows (repeat of the last match, a recent distance, the
 * 2-byte short form, a length slot with a distance slot) and keeps the cheapest. LzTotalPrice
 * walks a parse and moves the coding state through LzAfterMatch after each match, so every match
 * is priced from the state the items before it leave.
 */
#include "tools/zev/lz/lz_static_prices.h"

#include <algorithm>

namespace zev::lz {

namespace {

constexpr uint32_t kBit = 16;  // prices are in 1/16 bit

// Length slots of the main and repeat-length codes.
constexpr uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint32_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Short-distance slots of the 2-byte form.
constexpr uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint32_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// upper_bound finds the first base above `value`, so one less is the slot whose base holds it: 11
// gives index 10 (base 12), so slot 9 (base 10, one extra bit); 255 gives slot 27.
uint32_t LengthSlot(uint32_t value) {
  return static_cast<uint32_t>(std::upper_bound(kLengthBase, kLengthBase + 28, value) -
                               kLengthBase - 1);
}

// Extra bits of the distance slot of distance - 1: slots 0..3 have none,
// then two slots per bit count up to 15, then 16 and 18 bits.
uint32_t DistanceBits(uint32_t distance) {
  const uint32_t v = distance - 1;
  // This early return also keeps v above zero for __builtin_clz, which is undefined on 0.
  if (v < 4) return 0;
  const uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(v));  // v >= 2^top
  // Distance 100: v = 99, top = 6, so 5 extra bits.
  const uint32_t bits = top - 1;
  if (bits <= 15) return bits;
  return v < 0x100000 ? 16 : 18;
}

uint32_t FarBonus(uint32_t distance) {
  return (distance >= 0x2000 ? 1u : 0u) + (distance >= 0x40000 ? 1u : 0u);
}

// Assumed code lengths, in bits.
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kRepeatLastBits = 7;
constexpr uint32_t kRecentBits[4] = {7, 8, 9, 9};
constexpr uint32_t kShortSymbolBits = 9;
constexpr uint32_t kDistSlotBits = 6;
uint32_t LengthSymbolBits(uint32_t slot) { return 7 + slot / 7; }
uint32_t RepLengthSymbolBits(uint32_t slot) { return 3 + slot / 6; }

}  // namespace

uint32_t LzStaticPriceModel::literalPrice(uint8_t) const { return kLiteralBits * kBit; }

uint32_t LzStaticPriceModel::matchPrice(uint32_t length, uint32_t distance,
                                        const LzRepState& state) const {
  uint32_t best = UINT32_MAX;
  // lastLength is 0 before any match, so no repeat form is offered then.
  if (state.lastLength != 0 && length == state.lastLength && distance == state.lastDistance) {
    best = kRepeatLastBits * kBit;
  }
  for (int k = 0; k < 4; ++k) {
    if (state.recent[k] != distance) continue;
    const uint32_t slot = LengthSlot(length - 2);
    best = std::min(best, (kRecentBits[k] + RepLengthSymbolBits(slot) + kLengthBits[slot]) * kBit);
    // kRecentBits grows with age, so the first (newest) slot holding the distance is the cheapest
    // one.
    break;
  }
  if (length == 2 && distance <= 256) {
    // Distance 10: 9 falls in the slot with base 8, slot 2, so (9 + 3) * 16 = 192.
    const uint32_t slot = static_cast<uint32_t>(
        std::upper_bound(kShortBase, kShortBase + 8, distance - 1) - kShortBase - 1);
    best = std::min(best, (kShortSymbolBits + kShortBits[slot]) * kBit);
  }
  const uint32_t bonus = FarBonus(distance);
  // A far distance shifts the coded length down by the bonus: distance 0x40000 and length 5 use
  // slot 0.
  if (length >= 3 + bonus && length - 3 - bonus <= 255) {
    const uint32_t slot = LengthSlot(length - 3 - bonus);
    best = std::min(best, (LengthSymbolBits(slot) + kLengthBits[slot] + kDistSlotBits +
                           DistanceBits(distance)) *
                              kBit);
  }
  // Stays UINT32_MAX when no form applies.
  return best;
}

uint64_t LzTotalPrice(const LzItem* items, size_t count, const uint8_t* data, size_t start,
                      const LzPriceModel& prices, LzRepState state) {
  uint64_t total = 0;
  size_t pos = start;
  for (size_t i = 0; i < count; ++i) {
    if (items[i].length == 0) {
      total += prices.literalPrice(data[pos]);
      ++pos;
      continue;
    }
    total += prices.matchPrice(items[i].length, items[i].distance, state);
    // Only matches change the state; literals leave it as it is.
    state = LzAfterMatch(state, items[i].length, items[i].distance);
    pos += items[i].length;
  }
  return total;
}

}  // namespace zev::lz
