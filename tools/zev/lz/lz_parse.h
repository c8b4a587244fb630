// The seam between the compressor's parsers (which decide where the matches
// are) and its block writer (which decides how each item is coded).
//
// A parser sees bytes and prices and hands out items: a literal or a match of
// some length at some distance. It does not know the codes: whether a match
// goes out as a repeat of the last match (258), a recent distance (259..262),
// a short distance (263..270) or a length slot with a distance slot is the
// block writer's choice, made from the coding state (LzRepState). The
// parser asks the price model what an item would cost from a given state, so
// a price-driven parse can prefer the cheap forms without knowing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zev::lz {

constexpr uint32_t kWindowSize = 4194304;  // also the largest distance
// Lengths an item may have; whether a given (length, distance) can be coded
// from a given state is LzEncodable's answer.
constexpr uint32_t kMinItemLength = 2;
constexpr uint32_t kMaxItemLength = 257;

// One parsed item. length 0: the literal byte at the current position.
// Otherwise a match: the next `length` bytes equal those `distance` back.
struct LzItem {
  uint32_t length = 0;
  uint32_t distance = 0;
};

// The part of the decoder's state that decides what an item costs: the four
// most recent match distances (newest first) and the last match.
struct LzRepState {
  uint32_t recent[4] = {};
  uint32_t lastDistance = 0;
  uint32_t lastLength = 0;
};

// Whether (length, distance) has at least one legal coding from `state`
// (e.g. a 2-byte match needs a recent distance or a distance up to 256; a
// far distance raises the least length of a fresh match).
bool LzEncodable(uint32_t length, uint32_t distance, const LzRepState& state);

// The state after coding (length, distance) from `state`. The rule, which the
// block writer follows: a distance still among the recent ones goes out in a
// recent-distance form (258 or 259..262) and moves to the front; any other is
// pushed in as the newest (263..270 or a length slot). So the state after an
// item never depends on prices.
LzRepState LzAfterMatch(const LzRepState& state, uint32_t length, uint32_t distance);

// Prices in 1/16 bit, from code lengths the block writer provides (its
// current statistics, or defaults before it has any).
class LzPriceModel {
 public:
  virtual ~LzPriceModel() = default;
  virtual uint32_t literalPrice(uint8_t byte) const = 0;
  // The cheapest legal coding of the match from `state`; only called for
  // items LzEncodable accepts.
  virtual uint32_t matchPrice(uint32_t length, uint32_t distance,
                              const LzRepState& state) const = 0;
};

// A parser turns data[start, end) into items. data[historyStart, start) is
// history that matches may reach into (never more than kWindowSize back from
// any position); data[end, ...) must not be read. Items cover exactly
// end - start bytes, and each is encodable from the state the items before
// it leave (beginning with `state`).
class LzParser {
 public:
  virtual ~LzParser() = default;
  virtual void parse(const uint8_t* data, size_t historyStart, size_t start, size_t end,
                     const LzPriceModel& prices, LzRepState state, std::vector<LzItem>& out) = 0;
};

}  // namespace zev::lz
