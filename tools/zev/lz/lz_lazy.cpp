// Greedy and lazy parsing over hash chains (see lz_lazy.h).
#include "tools/zev/lz/lz_lazy.h"

#include <algorithm>

namespace zev::lz {

namespace {

constexpr uint32_t kHashBits = 20;
constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr uint32_t kShortMaxDistance = 256;

uint32_t Hash3(const uint8_t* p) {
  const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  return (v * 2654435761u) >> (32 - kHashBits);
}

uint32_t Pair(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

uint32_t FarBonus(uint32_t distance) {
  return (distance >= 0x2000 ? 1u : 0u) + (distance >= 0x40000 ? 1u : 0u);
}

}  // namespace

LazySettings LazySettingsForLevel(int level) {
  switch (level) {
    case 1:
      return {4, 16, 0, 8};
    case 2:
      return {12, 32, 1, 12};
    case 3:
      return {32, 64, 1, 24};
    default:
      // The strongest lazy settings: what levels 4 and 5 use until a
      // near-optimal parser serves them.
      return {256, kMaxItemLength, 2, 64};
  }
}

LazyParser::LazyParser(const LazySettings& settings)
    : settings_(settings),
      head3_(size_t{1} << kHashBits, 0),
      head2_(size_t{1} << 16, 0),
      prev_(kWindowSize, 0) {}

void LazyParser::rebuild(size_t historyStart, size_t start) {
  std::fill(head3_.begin(), head3_.end(), 0u);
  std::fill(head2_.begin(), head2_.end(), 0u);
  inserted_ = historyStart;
  end_ = start;
  insertUpTo(start);
}

// Puts positions up to `pos` (exclusive) into the chains; a position needs
// its three bytes inside the call's data, so the last two wait for the next
// call.
void LazyParser::insertUpTo(size_t pos) {
  const size_t limit = std::min(pos, end_ >= 3 ? end_ - 2 : 0);
  for (size_t p = inserted_; p < limit; ++p) {
    const uint8_t* at = data_ + p;
    uint32_t& head = head3_[Hash3(at)];
    prev_[p & kWindowMask] = head;
    head = static_cast<uint32_t>(p + 1);
    head2_[Pair(at)] = static_cast<uint32_t>(p + 1);
  }
  inserted_ = std::max(inserted_, limit);
}

uint32_t LazyParser::matchLength(size_t a, size_t b, uint32_t limit) const {
  const uint8_t* x = data_ + a;
  const uint8_t* y = data_ + b;
  uint32_t n = 0;
  while (n < limit && x[n] == y[n]) ++n;
  return n;
}

LazyParser::Candidate LazyParser::best(size_t pos, const LzRepState& state,
                                       uint32_t maxChain) const {
  Candidate best;
  const size_t room = end_ - pos;
  const uint32_t maxLength = static_cast<uint32_t>(std::min<size_t>(kMaxItemLength, room));
  if (maxLength < kMinItemLength) return best;
  const size_t reach = std::min<size_t>(pos - historyStart_, kWindowSize);
  auto consider = [&](uint32_t length, uint32_t distance) {
    const int32_t gain = static_cast<int32_t>(length) * literalAverage_ -
                         static_cast<int32_t>(prices_->matchPrice(length, distance, state));
    if (gain > best.gain) best = {length, distance, gain};
  };

  // Recent distances: no distance to code.
  for (int k = 0; k < 4; ++k) {
    const uint32_t d = state.recent[k];
    if (d == 0 || d > reach) continue;
    const uint32_t length = matchLength(pos, pos - d, maxLength);
    if (length < kMinItemLength) continue;
    consider(length, d);
    // The last match again, shorter, may be the cheapest code of all (258).
    if (k == 0 && state.lastDistance == d && state.lastLength >= kMinItemLength &&
        state.lastLength < length) {
      consider(state.lastLength, d);
    }
  }

  // The chain of positions with the same three bytes, nearest first.
  if (maxLength >= 3) {
    uint32_t longest = 2;
    uint32_t link = head3_[Hash3(data_ + pos)];
    for (uint32_t steps = maxChain; link != 0 && steps > 0; --steps) {
      const size_t q = link - 1;
      const size_t d = pos - q;
      if (d > reach) break;
      // Cheap reject: a longer match must agree at the current longest's end.
      if (longest >= maxLength || data_[q + longest] == data_[pos + longest]) {
        const uint32_t length = matchLength(pos, q, maxLength);
        if (length > longest) {
          if (longest < settings_.goodLength && length >= settings_.goodLength) {
            steps = std::min(steps, maxChain / 4 + 1);
          }
          longest = length;
          if (length >= 3 + FarBonus(static_cast<uint32_t>(d))) {
            consider(length, static_cast<uint32_t>(d));
          }
          if (length >= settings_.niceLength || length >= maxLength) break;
        }
      }
      link = prev_[q & kWindowMask];
    }
  }

  // Two bytes at a short distance, when nothing longer pays.
  if (best.gain <= 0) {
    const uint32_t link = head2_[Pair(data_ + pos)];
    if (link != 0) {
      const size_t d = pos - (link - 1);
      if (d <= kShortMaxDistance && d <= reach && data_[pos - d + 1] == data_[pos + 1]) {
        consider(2, static_cast<uint32_t>(d));
      }
    }
  }
  return best;
}

void LazyParser::parse(const uint8_t* data, size_t historyStart, size_t start, size_t end,
                       const LzPriceModel& prices, LzRepState state, std::vector<LzItem>& out) {
  if (start >= end) return;
  const bool continues = data == lastData_ && start == lastEnd_ && lastEnd_ > 0;
  data_ = data;
  historyStart_ = historyStart;
  prices_ = &prices;
  if (!continues) rebuild(historyStart, start);
  end_ = end;
  lastData_ = data;
  lastEnd_ = end;

  uint64_t sum = 0;
  for (size_t p = start; p < end; ++p) sum += prices.literalPrice(data[p]);
  literalAverage_ = static_cast<int32_t>(sum / (end - start));

  size_t pos = start;
  while (pos < end) {
    insertUpTo(pos);
    Candidate c = best(pos, state, settings_.maxChain);
    if (c.length == 0) {
      out.push_back(LzItem{});
      ++pos;
      continue;
    }
    // Lazy evaluation: a literal or two first when the match further on
    // saves more than those literals cost.
    for (bool moved = true; moved && c.length < settings_.niceLength;) {
      moved = false;
      int32_t literals = 0;
      for (uint32_t step = 1; step <= settings_.lookahead && pos + step < end; ++step) {
        literals += static_cast<int32_t>(prices.literalPrice(data[pos + step - 1]));
        insertUpTo(pos + step);
        // The positions ahead only need to beat a match already in hand.
        const Candidate next = best(pos + step, state, settings_.maxChain / 2 + 1);
        if (next.length != 0 && next.gain - literals > c.gain) {
          out.insert(out.end(), step, LzItem{});
          pos += step;
          c = next;
          moved = true;
          break;
        }
      }
    }
    out.push_back(LzItem{c.length, c.distance});
    state = LzAfterMatch(state, c.length, c.distance);
    pos += c.length;
  }
}

}  // namespace zev::lz
