// The parsers of levels 1-3: a hash-chain match finder over the whole 4 MB
// window, greedy (level 1) or lazy (levels 2 and 3) choice, and the recent
// distances tried first at every position.
//
// The chains link every position to the previous one with the same three
// bytes; a chain is walked from the nearest position outwards, so among
// matches of equal length the nearest (cheapest) is found first and the walk
// can stop at a depth that bounds the time per position. Two-byte matches are
// only worth their code at the short distances (up to 256), so a one-entry
// table per byte pair finds them. Matches at a recent distance are the
// cheapest of all (no distance to code) and are checked before the chains.
//
// Choices are made with the writer's prices: a match is taken when it costs
// less than the literals it replaces (their average price in this chunk), and
// the lazy levels take a literal first when the match one or two bytes on
// saves more than the literals in between cost.
//
// The chains survive between calls when a call continues where the last one
// ended in the same buffer; any other call (a new stream, or a buffer whose
// bytes moved) rebuilds them from the history it is given.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/zev/lz/lz_parse.h"

namespace zev::lz {

struct LazySettings {
  uint32_t maxChain = 16;    // chain links walked per position
  uint32_t niceLength = 32;  // a match this long is taken at once
  uint32_t lookahead = 0;    // 0 greedy; 1 or 2 positions tried ahead
  uint32_t goodLength = 16;  // with a match this long, walk only a quarter of the chain
};

LazySettings LazySettingsForLevel(int level);

class LazyParser : public LzParser {
 public:
  explicit LazyParser(const LazySettings& settings);
  void parse(const uint8_t* data, size_t historyStart, size_t start, size_t end,
             const LzPriceModel& prices, LzRepState state, std::vector<LzItem>& out) override;

 private:
  struct Candidate {
    uint32_t length = 0;
    uint32_t distance = 0;
    int32_t gain = 0;  // literal price of the bytes minus the match price (1/16 bit)
  };

  void rebuild(size_t historyStart, size_t start);
  void insertUpTo(size_t pos);
  Candidate best(size_t pos, const LzRepState& state, uint32_t maxChain) const;
  uint32_t matchLength(size_t a, size_t b, uint32_t limit) const;

  LazySettings settings_;
  std::vector<uint32_t> head3_;  // position + 1 of the newest position with these 3 bytes
  std::vector<uint32_t> head2_;  // the same for 2 bytes (short distances only)
  std::vector<uint32_t>
      prev_;  // previous position + 1 with the same 3 bytes, by position mod window

  // The call being worked on.
  const uint8_t* data_ = nullptr;
  size_t historyStart_ = 0;
  size_t end_ = 0;
  size_t inserted_ = 0;  // positions below this are in the chains (when their bytes were there)
  const LzPriceModel* prices_ = nullptr;
  int32_t literalAverage_ = 0;

  // Where the last call ended, to recognise a continuation.
  const uint8_t* lastData_ = nullptr;
  size_t lastEnd_ = 0;
};

}  // namespace zev::lz
