// ModelArena: units, size classes, packing and growth into the text area
// (see model_arena.h).
#include "unpack/model_arena.h"

#include <string.h>

#include "platform/os.h"

namespace {

// A free block while the packing runs: its first unit says so and how long
// it is; a unit in use never starts with these two bytes.
constexpr uint16_t kFreeStamp = 0xFFFF;

}  // namespace

// ---- the block -------------------------------------------------------------

bool ModelArena::startArena(uint32_t size) {
  if (size == arenaSize && block != nullptr) return true;
  stopArena();
  // One unit beyond the size: the packing looks at the unit after the
  // highest block, and those bytes (from arenaSize on) stay zero.
  size_t bytes = static_cast<size_t>(size / kUnitSize) * kUnitSize + kUnitSize;
  block = static_cast<uint8_t*>(OsHeapAlloc(bytes));
  if (block == nullptr) return false;
  OsHintRandomAccess(block, bytes);
  // Only the guard needs clearing: the model writes every other byte before
  // it reads it, and leaving the rest untouched keeps the pages of a large
  // arena unused until the model grows into them.
  memset(block + size, 0, bytes - size);
  arenaEnd = static_cast<uint32_t>(bytes) - kUnitSize;
  arenaSize = size;
  return true;
}

void ModelArena::stopArena() {
  OsHeapFree(block);
  block = nullptr;
  arenaSize = 0;
  arenaEnd = 0;
}

void ModelArena::resetArena() {
  memset(freeLists, 0, sizeof freeLists);
  textPos = 0;
  // About the lower eighth is text, the rest whole units.
  uint32_t unitsPart = kUnitSize * 7 * ((arenaSize / 8) / kUnitSize);
  uint32_t textPart = arenaSize - unitsPart;
  textLimit = loUnit = textPart;
  hiUnit = arenaSize;

  // Classes of 1..4 units one apart, then 6..12 two apart, 15..24 three
  // apart, and 28..128 four apart.
  uint32_t i = 0, k = 1;
  for (; i < 4; ++i, k += 1) indexUnits[i] = static_cast<uint8_t>(k);
  for (++k; i < 8; ++i, k += 2) indexUnits[i] = static_cast<uint8_t>(k);
  for (++k; i < 12; ++i, k += 3) indexUnits[i] = static_cast<uint8_t>(k);
  for (++k; i < kClasses; ++i, k += 4) indexUnits[i] = static_cast<uint8_t>(k);
  for (uint32_t n = 0, c = 0; n < kMaxUnits; ++n) {
    if (indexUnits[c] < n + 1) ++c;
    unitsIndex[n] = static_cast<uint8_t>(c);
  }
  glueCountdown = 0;
}

uint32_t ModelArena::load32(uint32_t p) const {
  uint32_t v;
  memcpy(&v, block + p, 4);
  return v;
}

void ModelArena::store32(uint32_t p, uint32_t v) { memcpy(block + p, &v, 4); }

// ---- free lists --------------------------------------------------------------

void ModelArena::insertNode(uint32_t p, uint32_t i) {
  store32(p, freeLists[i]);
  freeLists[i] = p;
}

uint32_t ModelArena::removeNode(uint32_t i) {
  uint32_t p = freeLists[i];
  freeLists[i] = load32(p);
  return p;
}

// Keeps the first units of the block of class oldClass at p and returns the
// rest to the free lists, as at most two blocks.
void ModelArena::splitBlock(uint32_t p, uint32_t oldClass, uint32_t newClass) {
  uint32_t diff = indexUnits[oldClass] - indexUnits[newClass];
  uint32_t q = p + kUnitSize * indexUnits[newClass];
  uint32_t i = unitsIndex[diff - 1];
  if (indexUnits[i] != diff) {
    --i;
    insertNode(q, i);
    q += kUnitSize * indexUnits[i];
    diff -= indexUnits[i];
  }
  insertNode(q, unitsIndex[diff - 1]);
}

// ---- allocation ------------------------------------------------------------------

uint32_t ModelArena::allocContext() {
  if (hiUnit != loUnit) return hiUnit -= kUnitSize;
  if (freeLists[0] != 0) return removeNode(0);
  return allocUnitsSlow(0);
}

uint32_t ModelArena::allocUnits(uint32_t n) {
  uint32_t i = unitsIndex[n - 1];
  if (freeLists[i] != 0) return removeNode(i);
  uint32_t p = loUnit;
  loUnit += kUnitSize * indexUnits[i];
  if (loUnit <= hiUnit) return p;
  loUnit -= kUnitSize * indexUnits[i];
  return allocUnitsSlow(i);
}

uint32_t ModelArena::expandUnits(uint32_t p, uint32_t n) {
  uint32_t i0 = unitsIndex[n - 1], i1 = unitsIndex[n];
  if (i0 == i1) return p;
  uint32_t q = allocUnits(n + 1);
  if (q != 0) {
    memcpy(block + q, block + p, kUnitSize * n);
    insertNode(p, i0);
  }
  return q;
}

uint32_t ModelArena::shrinkUnits(uint32_t p, uint32_t oldUnits, uint32_t newUnits) {
  uint32_t i0 = unitsIndex[oldUnits - 1], i1 = unitsIndex[newUnits - 1];
  if (i0 == i1) return p;
  if (freeLists[i1] != 0) {
    uint32_t q = removeNode(i1);
    memcpy(block + q, block + p, kUnitSize * newUnits);
    insertNode(p, i0);
    return q;
  }
  splitBlock(p, i0, i1);
  return p;
}

void ModelArena::freeUnits(uint32_t p, uint32_t n) { insertNode(p, unitsIndex[n - 1]); }

// No block of class i is free and the units area is used up: pack the free
// blocks now and then, split a larger free block, or take units from the top
// of the text area.
uint32_t ModelArena::allocUnitsSlow(uint32_t i) {
  if (glueCountdown == 0) {
    glueCountdown = 255;
    glueFreeBlocks();
    if (freeLists[i] != 0) return removeNode(i);
  }
  for (uint32_t j = i + 1;; ++j) {
    if (j == kClasses) {
      --glueCountdown;
      uint32_t need = kUnitSize * indexUnits[i];
      if (textLimit - textPos > need) {
        textLimit -= need;
        return textLimit;
      }
      return 0;
    }
    if (freeLists[j] != 0) {
      uint32_t q = removeNode(j);
      splitBlock(q, j, i);
      return q;
    }
  }
}

// ---- packing -----------------------------------------------------------------------

// Joins free blocks that lie next to each other and hands the runs back to
// the free lists in the largest classes that fit. While it runs, each free
// block carries its stamp and length in its first unit and sits on a doubly
// linked list (next at byte 4, previous at byte 8).
void ModelArena::glueFreeBlocks() {
  // The empty gap between the two growing parts must not look like a block.
  if (loUnit != hiUnit) block[loUnit] = 0;

  auto stamp = [&](uint32_t p) {
    uint16_t v;
    memcpy(&v, block + p, 2);
    return v;
  };
  auto length = [&](uint32_t p) {
    uint16_t v;
    memcpy(&v, block + p + 2, 2);
    return static_cast<uint32_t>(v);
  };
  auto setLength = [&](uint32_t p, uint32_t n) {
    uint16_t v = static_cast<uint16_t>(n);
    memcpy(block + p + 2, &v, 2);
  };
  auto next = [&](uint32_t p) { return load32(p + 4); };
  auto prev = [&](uint32_t p) { return load32(p + 8); };
  uint32_t head = 0;
  auto unlink = [&](uint32_t p) {
    uint32_t n = next(p), b = prev(p);
    if (b != 0) {
      store32(b + 4, n);
    } else {
      head = n;
    }
    if (n != 0) store32(n + 8, b);
  };

  for (uint32_t i = 0; i < kClasses; ++i) {
    while (freeLists[i] != 0) {
      uint32_t p = removeNode(i);
      store32(p + 4, head);
      store32(p + 8, 0);
      if (head != 0) store32(head + 8, p);
      head = p;
      uint16_t s = kFreeStamp;
      memcpy(block + p, &s, 2);
      setLength(p, indexUnits[i]);
    }
  }

  for (uint32_t p = head; p != 0; p = next(p)) {
    for (;;) {
      uint32_t q = p + kUnitSize * length(p);
      if (stamp(q) != kFreeStamp || length(p) + length(q) >= 0x10000) break;
      unlink(q);
      setLength(p, length(p) + length(q));
    }
  }

  while (head != 0) {
    uint32_t p = head;
    unlink(p);
    uint32_t n = length(p);
    for (; n > kMaxUnits; n -= kMaxUnits, p += kUnitSize * kMaxUnits) insertNode(p, kClasses - 1);
    uint32_t i = unitsIndex[n - 1];
    if (indexUnits[i] != n) {
      --i;
      uint32_t k = n - indexUnits[i];
      insertNode(p + kUnitSize * (n - k), k - 1);
    }
    insertNode(p, i);
  }
}
