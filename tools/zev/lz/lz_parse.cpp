#include "tools/zev/lz/lz_parse.h"

namespace zev::lz {

namespace {

// A fresh distance makes the decoder add one to the coded length from 0x2000
// on and another from 0x40000 on, so far matches cannot be short.
uint32_t FarBonus(uint32_t distance) {
  return (distance >= 0x2000 ? 1u : 0u) + (distance >= 0x40000 ? 1u : 0u);
}

// The newest slot of `state.recent` holding `distance`, or -1.
int RecentIndex(const LzRepState& state, uint32_t distance) {
  for (int k = 0; k < 4; ++k) {
    if (state.recent[k] == distance) return k;
  }
  return -1;
}

// Fresh-distance codes: a 2-byte match only up to distance 256 (the short
// slots); otherwise a length slot covers 3..258 bytes plus the far bonus.
constexpr uint32_t kShortMaxDistance = 256;
constexpr uint32_t kSlotMinLength = 3;
constexpr uint32_t kSlotMaxLength = 258;

}  // namespace

bool LzEncodable(uint32_t length, uint32_t distance, const LzRepState& state) {
  if (length < kMinItemLength || length > kMaxItemLength) return false;
  if (distance == 0 || distance > kWindowSize) return false;
  // Any length of the item range goes out as a recent distance (259..262).
  if (RecentIndex(state, distance) >= 0) return true;
  if (length == 2) return distance <= kShortMaxDistance;
  const uint32_t bonus = FarBonus(distance);
  return length >= kSlotMinLength + bonus && length <= kSlotMaxLength + bonus;
}

// The writer codes a distance it still holds as a recent one (258 when the
// length repeats too: the same state either way), so a recent distance moves
// to the front; any other distance is pushed in as the newest.
LzRepState LzAfterMatch(const LzRepState& state, uint32_t length, uint32_t distance) {
  LzRepState next = state;
  int k = RecentIndex(state, distance);
  if (k < 0) k = 3;  // the oldest falls out
  for (int i = k; i > 0; --i) next.recent[i] = next.recent[i - 1];
  next.recent[0] = distance;
  next.lastDistance = distance;
  next.lastLength = length;
  return next;
}

}  // namespace zev::lz
