#include "tools/zev/lz/lz_match_finder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zev::lz {

namespace {

constexpr uint32_t kHashMultiplier = 0x9E3779B1u;
// Hashing needs four bytes; the last three positions before `end` are
// searched through the 2- and 3-byte tables only.
constexpr size_t kHashBytes = 4;
// Stamps are 32-bit; before they run out, all of them move down together.
constexpr uint32_t kStampRebaseAt = 0xF0000000u;

uint32_t Hash3(const uint8_t* p, int bits) {
  const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  return (v * kHashMultiplier) >> (32 - bits);
}

uint32_t Hash4(const uint8_t* p, int bits) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * kHashMultiplier) >> (32 - bits);
}

}  // namespace

LzMatchFinder::LzMatchFinder(uint32_t niceLength, uint32_t depth)
    : nice(std::clamp<uint32_t>(niceLength, kHashBytes, kMaxItemLength)),
      depthLimit(std::max<uint32_t>(depth, 1)) {}

void LzMatchFinder::reset(size_t firstPos) {
  constexpr size_t kHashTotal = kHash2Size + kHash3Size + kHash4Size;
  if (!son) {
    // calloc leaves fresh pages untouched until used, so small inputs do
    // not pay for the whole window.
    hashes.reset(static_cast<uint32_t*>(std::calloc(kHashTotal, sizeof(uint32_t))));
    son.reset(static_cast<uint32_t*>(std::malloc(kSonSize * sizeof(uint32_t))));
    if (!hashes || !son) throw std::bad_alloc();
    hash2 = hashes.get();
    hash3 = hash2 + kHash2Size;
    hash4 = hash3 + kHash3Size;
  } else {
    std::fill(hashes.get(), hashes.get() + kHashTotal, 0);
  }
  // The first stamp lies a full cycle above 0, so an empty entry reads as a
  // position too far back to use.
  base = firstPos - (size_t{kCyclicSize} + 1);
  indexed = firstPos;
  cyclicPos = 0;
  primed = true;
}

void LzMatchFinder::normalizeIfNeeded(size_t pos) {
  if (pos - base < kStampRebaseAt) return;
  const uint32_t sub = stamp(pos) - (kCyclicSize + 1);
  auto lower = [sub](uint32_t* table, size_t n) {
    for (size_t k = 0; k < n; ++k) table[k] = table[k] > sub ? table[k] - sub : 0;
  };
  lower(hashes.get(), kHash2Size + kHash3Size + kHash4Size);
  lower(son.get(), kSonSize);
  base += sub;
}

void LzMatchFinder::begin(const uint8_t* newData, size_t newHistoryStart, size_t start,
                          size_t newEnd) {
  const bool carry = primed && newData == data && indexed <= start &&
                     start - indexed <= kWindowSize && newHistoryStart <= indexed;
  data = newData;
  historyStart = newHistoryStart;
  end = newEnd;
  if (!carry) {
    reset(std::max(newHistoryStart, start > kWindowSize ? start - kWindowSize : size_t{0}));
  }
  while (indexed < start && end - indexed >= kHashBytes) insert(indexed, nullptr, 0, 0);
}

uint32_t LzMatchFinder::maxDistance(size_t pos) const {
  return static_cast<uint32_t>(std::min<size_t>(kWindowSize, pos - historyStart));
}

uint32_t LzMatchFinder::extend(size_t pos, uint32_t distance, uint32_t from, uint32_t limit) const {
  const uint8_t* cur = data + pos;
  const uint8_t* back = cur - distance;
  uint32_t len = from;
  while (len < limit && cur[len] == back[len]) ++len;
  return len;
}

size_t LzMatchFinder::insert(size_t pos, LzMatch* out, size_t count, uint32_t maxLen) {
  normalizeIfNeeded(pos);
  const uint8_t* cur = data + pos;
  const uint32_t avail = static_cast<uint32_t>(std::min<size_t>(kMaxItemLength, end - pos));
  const uint32_t lenLimit = std::min(nice, avail);
  const uint32_t now = stamp(pos);
  const uint32_t maxDist = maxDistance(pos);

  const uint32_t h2 = cur[0] | (uint32_t{cur[1]} << 8);
  const uint32_t h3 = Hash3(cur, kHash3Bits);
  const uint32_t h4 = Hash4(cur, kHash4Bits);
  const uint32_t d2 = now - hash2[h2];
  const uint32_t d3 = now - hash3[h3];
  uint32_t curMatch = hash4[h4];
  hash2[h2] = now;
  hash3[h3] = now;
  hash4[h4] = now;

  bool collect = out != nullptr;
  if (collect) {
    // The newest 2- and 3-byte matches come first: they are the nearest.
    if (d2 != 0 && d2 <= maxDist) {
      const uint32_t len = extend(pos, d2, 0, avail);
      if (len > maxLen) {
        out[count++] = {len, d2};
        maxLen = len;
      }
    }
    if (d3 != d2 && d3 != 0 && d3 <= maxDist) {
      const uint32_t len = extend(pos, d3, 0, avail);
      if (len > maxLen) {
        out[count++] = {len, d3};
        maxLen = len;
      }
    }
    if (maxLen >= lenLimit) collect = false;  // long enough: only insert
  }

  // The new position becomes the root; the old tree is split around it.
  // lenLeft/lenRight: bytes the nearest smaller/larger node shares with it,
  // so comparisons below start after what is already known to be equal.
  uint32_t* ptrLeft = &son[size_t{2} * cyclicPos];
  uint32_t* ptrRight = ptrLeft + 1;
  uint32_t lenLeft = 0;
  uint32_t lenRight = 0;
  uint32_t cut = depthLimit;
  for (;;) {
    const uint32_t delta = now - curMatch;
    if (cut-- == 0 || delta == 0 || delta > maxDist) {
      *ptrLeft = 0;
      *ptrRight = 0;
      break;
    }
    const uint32_t slot = cyclicPos >= delta ? cyclicPos - delta : cyclicPos + kCyclicSize - delta;
    uint32_t* pair = &son[size_t{2} * slot];
    const uint8_t* back = cur - delta;
    uint32_t len = std::min(lenLeft, lenRight);
    if (back[len] == cur[len]) {
      while (++len != lenLimit && back[len] == cur[len]) {
      }
      if (collect && len > maxLen) {
        // The bytes skipped as known-equal are compared after all: a tree
        // built partly from truncated comparisons (near the end of a call)
        // does not guarantee them.
        const uint32_t full = extend(pos, delta, 0, avail);
        if (full > maxLen) {
          out[count++] = {full, delta};
          maxLen = full;
        }
      }
      if (len == lenLimit) {
        // Equal as far as the tree looks: the new node takes its place.
        *ptrLeft = pair[0];
        *ptrRight = pair[1];
        break;
      }
    }
    if (back[len] < cur[len]) {
      *ptrLeft = curMatch;
      ptrLeft = &pair[1];
      curMatch = *ptrLeft;
      lenLeft = len;
    } else {
      *ptrRight = curMatch;
      ptrRight = &pair[0];
      curMatch = *ptrRight;
      lenRight = len;
    }
  }

  cyclicPos = cyclicPos + 1 == kCyclicSize ? 0 : cyclicPos + 1;
  indexed = pos + 1;
  return count;
}

size_t LzMatchFinder::lookupTail(size_t pos, LzMatch* out) {
  if (!primed || pos >= end || end - pos < 2) return 0;
  const uint8_t* cur = data + pos;
  const uint32_t avail = static_cast<uint32_t>(end - pos);
  const uint32_t now = stamp(pos);
  const uint32_t maxDist = maxDistance(pos);
  size_t count = 0;
  uint32_t maxLen = 1;
  auto consider = [&](uint32_t stampThen) {
    const uint32_t d = now - stampThen;
    if (d == 0 || d > maxDist) return;
    const uint32_t len = extend(pos, d, 0, avail);
    if (len > maxLen) {
      out[count++] = {len, d};
      maxLen = len;
    }
  };
  consider(hash2[cur[0] | (uint32_t{cur[1]} << 8)]);
  if (avail >= 3) consider(hash3[Hash3(cur, kHash3Bits)]);
  return count;
}

size_t LzMatchFinder::find(size_t pos, LzMatch* out) {
  while (indexed < pos && end - indexed >= kHashBytes) insert(indexed, nullptr, 0, 0);
  if (indexed == pos && end > pos && end - pos >= kHashBytes) return insert(pos, out, 0, 1);
  return lookupTail(pos, out);
}

void LzMatchFinder::skip(size_t pos) {
  while (indexed <= pos && end > indexed && end - indexed >= kHashBytes) {
    insert(indexed, nullptr, 0, 0);
  }
}

}  // namespace zev::lz
