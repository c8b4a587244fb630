// The match finder of the optimal parsers: a binary tree of all positions of
// the last 4 MB, ordered by the bytes that follow each position, reached
// through a hash of the first four bytes, with direct tables for the newest
// 2- and 3-byte matches. One search both finds the matches of a position and
// inserts it, so positions go through it once each, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "tools/zev/lz/lz_parse.h"

namespace zev::lz {

// One match found at a position.
struct LzMatch {
  uint32_t length = 0;
  uint32_t distance = 0;
};

class LzMatchFinder {
 public:
  // Every list is at most this long: one entry per increasing length.
  static constexpr size_t kMaxMatches = kMaxItemLength + 1;

  // niceLength: a match this long ends the search (it is still extended to
  // the longest length an item may have). depth: tree nodes visited per
  // search at most.
  LzMatchFinder(uint32_t niceLength, uint32_t depth);

  // Prepares searches of data[start, end). The tree carries over from the
  // previous call when `data` is the same buffer and `start` follows what was
  // indexed (the bytes already seen must not have changed); otherwise it is
  // rebuilt from data[max(historyStart, start - kWindowSize), start). No
  // match ever reaches before historyStart or reads data[end].
  void begin(const uint8_t* data, size_t historyStart, size_t start, size_t end);

  // The matches at `pos` (the position after the one searched or skipped
  // last), by increasing length and distance: for each length reached, the
  // nearest distance the search saw. Returns the count.
  size_t find(size_t pos, LzMatch* out);
  // Indexes `pos` without reporting matches (inside a match already chosen).
  void skip(size_t pos);

 private:
  static constexpr uint32_t kCyclicSize = kWindowSize + 1;  // distance 4194304 stays reachable
  static constexpr int kHash4Bits = 21;
  static constexpr int kHash3Bits = 18;

  void reset(size_t firstPos);
  void normalizeIfNeeded(size_t pos);
  uint32_t stamp(size_t pos) const { return static_cast<uint32_t>(pos - base); }
  // Inserts `pos` into the hashes and the tree; with `out` also collects
  // matches longer than `maxLen` into out[count...]. Returns the new count.
  size_t insert(size_t pos, LzMatch* out, size_t count, uint32_t maxLen);
  size_t lookupTail(size_t pos, LzMatch* out);
  uint32_t maxDistance(size_t pos) const;
  uint32_t extend(size_t pos, uint32_t distance, uint32_t from, uint32_t limit) const;

  uint32_t nice;
  uint32_t depthLimit;

  const uint8_t* data = nullptr;
  size_t historyStart = 0;
  size_t end = 0;
  size_t indexed = 0;  // next position to insert
  size_t base = 0;     // stamp(pos) = pos - base, 0 meaning "none"
  uint32_t cyclicPos = 0;
  bool primed = false;

  struct Free {
    void operator()(uint32_t* p) const { std::free(p); }
  };
  using Table = std::unique_ptr<uint32_t[], Free>;
  static constexpr size_t kHash2Size = size_t{1} << 16;
  static constexpr size_t kHash3Size = size_t{1} << kHash3Bits;
  static constexpr size_t kHash4Size = size_t{1} << kHash4Bits;
  static constexpr size_t kSonSize = size_t{2} * kCyclicSize;
  // All three hashes in one zeroed block: hash2 (newest position of each
  // 2-byte value), hash3 (newest position of each 3-byte hash), hash4 (tree
  // root of each 4-byte hash).
  Table hashes;
  uint32_t* hash2 = nullptr;
  uint32_t* hash3 = nullptr;
  uint32_t* hash4 = nullptr;
  // Per cyclic slot: smaller child, larger child. Never cleared: a slot is
  // only read through a node inserted since the last reset, which wrote it.
  Table son;
};

}  // namespace zev::lz
