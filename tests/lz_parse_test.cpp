// The optimal parsers of levels 4 and 5 and their match finder, judged by
// replaying their items against the data: every item must be codable from
// the state the items before it leave, copy bytes that really are equal,
// stay inside the history and the window, and the items must cover the
// input exactly. Prices come from the static model, so the results do not
// depend on any block writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tools/zev/lz/lz_match_finder.h"
#include "tools/zev/lz/lz_optimal.h"
#include "tools/zev/lz/lz_static_prices.h"

namespace {

using namespace zev::lz;
using Bytes = std::vector<uint8_t>;

constexpr int kLevels[] = {4, 5};

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Text with the repetition of real prose: words from a small vocabulary.
Bytes WordText(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the ",    "window ",  "of ",   "match ",   "distance ",
                                       "length ", "literal ", "and ",  "parser ",  "block ",
                                       "table ",  "code, ",   "bit. ", "history ", "\n"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = kWords[rng() % 15];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

LzRepState Replay(const LzRepState& state, const std::vector<LzItem>& items) {
  LzRepState s = state;
  for (const LzItem& it : items) {
    if (it.length != 0) s = LzAfterMatch(s, it.length, it.distance);
  }
  return s;
}

// The items as a decoder would see them.
::testing::AssertionResult ItemsValid(const uint8_t* data, size_t historyStart, size_t start,
                                      size_t end, LzRepState state,
                                      const std::vector<LzItem>& items) {
  size_t pos = start;
  for (size_t k = 0; k < items.size(); ++k) {
    const LzItem& it = items[k];
    if (pos >= end) return ::testing::AssertionFailure() << "item " << k << " starts at end";
    if (it.length == 0) {
      ++pos;
      continue;
    }
    if (!LzEncodable(it.length, it.distance, state)) {
      return ::testing::AssertionFailure() << "item " << k << " (" << it.length << ", "
                                           << it.distance << ") at " << pos << " not codable";
    }
    if (it.distance > pos - historyStart || pos + it.length > end) {
      return ::testing::AssertionFailure() << "item " << k << " at " << pos << " leaves the data";
    }
    for (uint32_t j = 0; j < it.length; ++j) {
      if (data[pos + j] != data[pos + j - it.distance]) {
        return ::testing::AssertionFailure()
               << "item " << k << " (" << it.length << ", " << it.distance << ") at " << pos
               << " copies unequal bytes";
      }
    }
    state = LzAfterMatch(state, it.length, it.distance);
    pos += it.length;
  }
  if (pos != end) return ::testing::AssertionFailure() << "items end at " << pos << ", not " << end;
  return ::testing::AssertionSuccess();
}

size_t CountLiterals(const std::vector<LzItem>& items) {
  size_t n = 0;
  for (const LzItem& it : items) n += it.length == 0;
  return n;
}

// The static prices, held to the model's contract: a parser asks only for
// items it may emit. Anything else is reported, and priced so cheaply that
// a parser relying on the model to refuse it would emit it.
class CheckedPrices final : public LzPriceModel {
 public:
  uint32_t literalPrice(uint8_t byte) const override { return base.literalPrice(byte); }
  uint32_t matchPrice(uint32_t length, uint32_t distance, const LzRepState& state) const override {
    if (!LzEncodable(length, distance, state)) {
      ADD_FAILURE() << "price asked for (" << length << ", " << distance << "), not codable";
      return 1;
    }
    return base.matchPrice(length, distance, state);
  }

 private:
  LzStaticPriceModel base;
};

const CheckedPrices kPrices;

// Each input parsed whole, and again in blocks that go on from each other
// with the state carried, as the encoder calls the parser.
TEST(LzOptimalParse, CoversEveryInputWithValidItems) {
  Bytes runs(70000, 'a');
  for (size_t i = 30000; i < 30100; ++i) runs[i] = static_cast<uint8_t>(i);
  Bytes mixed = WordText(40000, 3);
  const Bytes noise = RandomBytes(20000, 4);
  mixed.insert(mixed.begin() + 15000, noise.begin(), noise.end());
  mixed.insert(mixed.end(), noise.begin(), noise.begin() + 5000);
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"one byte", Bytes{'x'}},
      {"two bytes", Bytes{'x', 'x'}},
      {"five equal bytes", Bytes(5, 'q')},
      {"short text", Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'd', 'a', 'b', 'c', 'a'}},
      {"random", RandomBytes(30000, 1)},
      {"word text", WordText(60000, 2)},
      {"long runs", runs},
      {"text, noise and a repeat of the noise", mixed},
  };
  for (int level : kLevels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
      const Bytes& d = c.data;
      auto parser = MakeOptimalParser(level);
      std::vector<LzItem> whole;
      parser->parse(d.data(), 0, 0, d.size(), kPrices, LzRepState{}, whole);
      EXPECT_TRUE(ItemsValid(d.data(), 0, 0, d.size(), LzRepState{}, whole));

      auto blockParser = MakeOptimalParser(level);
      LzRepState state;
      for (size_t s = 0; s < d.size(); s += 7001) {
        const size_t e = std::min(d.size(), s + 7001);
        std::vector<LzItem> items;
        blockParser->parse(d.data(), 0, s, e, kPrices, state, items);
        ASSERT_TRUE(ItemsValid(d.data(), 0, s, e, state, items)) << "block at " << s;
        state = Replay(state, items);
      }
    }
  }
}

// A run is covered by the longest items there are, not by many short ones.
TEST(LzOptimalParse, RunsTakeItemsOfTheLongestLength) {
  const Bytes zeros(100000, 0);
  for (int level : kLevels) {
    auto parser = MakeOptimalParser(level);
    std::vector<LzItem> items;
    parser->parse(zeros.data(), 0, 0, zeros.size(), kPrices, LzRepState{}, items);
    ASSERT_TRUE(ItemsValid(zeros.data(), 0, 0, zeros.size(), LzRepState{}, items));
    EXPECT_LE(items.size(), zeros.size() / kMaxItemLength + 4) << "level " << level;
  }
}

// Matches reach into data[historyStart, start) and never before it.
TEST(LzOptimalParse, UsesHistoryFromBeforeStartOnly) {
  const Bytes half = RandomBytes(6000, 5);
  Bytes d = half;
  d.insert(d.end(), half.begin(), half.end());
  // Random halves: what is not copied from the history is mostly literals
  // (a few short matches within the new bytes are fair).
  const struct {
    size_t historyStart;
    size_t minLiterals, maxLiterals;
  } cases[] = {
      {0, 0, 4},           // all of the first half is history: the second is one long copy
      {3000, 2900, 3004},  // only its last 3000 bytes: those are copied, the rest is new
      {6000, 5900, 6000},  // no history at all
  };
  for (int level : kLevels) {
    for (const auto& c : cases) {
      SCOPED_TRACE("history from " + std::to_string(c.historyStart) + ", level " +
                   std::to_string(level));
      auto parser = MakeOptimalParser(level);
      std::vector<LzItem> items;
      parser->parse(d.data(), c.historyStart, 6000, d.size(), kPrices, LzRepState{}, items);
      ASSERT_TRUE(ItemsValid(d.data(), c.historyStart, 6000, d.size(), LzRepState{}, items));
      EXPECT_GE(CountLiterals(items), c.minLiterals);
      EXPECT_LE(CountLiterals(items), c.maxLiterals);
    }
  }
}

// What lies at and after `end` is never looked at: the same input followed
// by different bytes parses the same, also when the first block ends where
// a long match would go on.
TEST(LzOptimalParse, NeverReadsAtOrAfterEnd) {
  const Bytes text = WordText(20000, 6);
  Bytes same = text;
  same.insert(same.end(), text.begin(), text.begin() + 4000);  // the match would go on
  Bytes other = text;
  const Bytes noise = RandomBytes(4000, 7);
  other.insert(other.end(), noise.begin(), noise.end());
  for (int level : kLevels) {
    SCOPED_TRACE("level " + std::to_string(level));
    for (size_t end : {size_t{20000}, size_t{12345}}) {
      std::vector<LzItem> a, b;
      MakeOptimalParser(level)->parse(same.data(), 0, 0, end, kPrices, LzRepState{}, a);
      MakeOptimalParser(level)->parse(other.data(), 0, 0, end, kPrices, LzRepState{}, b);
      ASSERT_TRUE(ItemsValid(same.data(), 0, 0, end, LzRepState{}, a));
      EXPECT_TRUE(a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                                     [](const LzItem& x, const LzItem& y) {
                                                       return x.length == y.length &&
                                                              x.distance == y.distance;
                                                     }))
          << "end " << end;
    }
    // An input that ends exactly where its allocation does.
    std::vector<uint8_t> exact(text.begin(), text.begin() + 999);
    exact.shrink_to_fit();
    std::vector<LzItem> items;
    MakeOptimalParser(level)->parse(exact.data(), 0, 0, exact.size(), kPrices, LzRepState{}, items);
    EXPECT_TRUE(ItemsValid(exact.data(), 0, 0, exact.size(), LzRepState{}, items));
  }
}

// The whole 4 MB window: a copy exactly 4194304 bytes back is found, one a
// byte further is not used.
TEST(LzOptimalParse, ReachesTheFullWindowAndNoFurther) {
  Bytes d = RandomBytes(kWindowSize + 4000, 8);
  std::memcpy(&d[kWindowSize], &d[0], 1000);            // distance 4194304
  std::memcpy(&d[kWindowSize + 1001], &d[1000], 1000);  // distance 4194305
  const size_t start = kWindowSize - 10;
  const size_t end = kWindowSize + 2001;
  for (int level : kLevels) {
    SCOPED_TRACE("level " + std::to_string(level));
    auto parser = MakeOptimalParser(level);
    std::vector<LzItem> items;
    parser->parse(d.data(), 0, start, end, kPrices, LzRepState{}, items);
    ASSERT_TRUE(ItemsValid(d.data(), 0, start, end, LzRepState{}, items));
    size_t atWindow = 0;
    for (const LzItem& it : items) atWindow += it.distance == kWindowSize ? it.length : 0;
    EXPECT_GE(atWindow, 995u);
    EXPECT_GE(CountLiterals(items), 1000u);  // the second copy is out of reach
  }
}

// The checked prices, but a distance that is not a recent one costs dearly.
class DearFreshPrices final : public LzPriceModel {
 public:
  uint32_t literalPrice(uint8_t byte) const override { return base.literalPrice(byte); }
  uint32_t matchPrice(uint32_t length, uint32_t distance, const LzRepState& state) const override {
    const bool recent = std::find(std::begin(state.recent), std::end(state.recent), distance) !=
                        std::end(state.recent);
    return base.matchPrice(length, distance, state) + (recent ? 0 : 4000);
  }

 private:
  CheckedPrices base;
};

// Recent distances are checked at every position and taken where they are
// cheaper: in records whose fields change between equal stretches, each
// stretch after the first record is a recent distance when fresh ones cost
// too much; and a start state's recent distance that reaches into the
// history is used at once.
TEST(LzOptimalParse, UsesRecentDistances) {
  std::mt19937 rng(9);
  auto word = [&rng] {
    std::string w;
    for (int k = 0; k < 5; ++k) w += static_cast<char>('a' + rng() % 26);
    return w;
  };
  std::string s;
  const int kRecords = 300;
  for (int i = 0; i < kRecords; ++i) {
    s += "record " + word() + " | constant payload text " + word() + " ends here\n";
  }
  const Bytes d(s.begin(), s.end());
  const size_t recordSize = d.size() / kRecords;
  const DearFreshPrices dear;
  // The first record is history; the record distance is a recent one.
  LzRepState given;
  given.recent[0] = 3;
  given.recent[1] = static_cast<uint32_t>(recordSize);
  for (int level : kLevels) {
    SCOPED_TRACE("level " + std::to_string(level));
    std::vector<LzItem> items;
    MakeOptimalParser(level)->parse(d.data(), 0, recordSize, d.size(), dear, given, items);
    ASSERT_TRUE(ItemsValid(d.data(), 0, recordSize, d.size(), given, items));
    // Only the ten letters of each record are new.
    EXPECT_LE(CountLiterals(items), 10 * kRecords);
    size_t fresh = 0;
    LzRepState st = given;
    for (const LzItem& it : items) {
      if (it.length == 0) continue;
      fresh +=
          std::find(std::begin(st.recent), std::end(st.recent), it.distance) == std::end(st.recent);
      st = LzAfterMatch(st, it.length, it.distance);
    }
    EXPECT_EQ(fresh, 0u);
  }

  // The start state's third recent distance reaches the copy in the history.
  const Bytes half = RandomBytes(3000, 10);
  Bytes h = half;
  h.insert(h.end(), half.begin(), half.end());
  LzRepState third;
  third.recent[0] = 5;
  third.recent[2] = 3000;
  for (int level : kLevels) {
    std::vector<LzItem> items;
    MakeOptimalParser(level)->parse(h.data(), 0, 3000, h.size(), kPrices, third, items);
    ASSERT_TRUE(ItemsValid(h.data(), 0, 3000, h.size(), third, items));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].distance, 3000u);
    EXPECT_LT(LzTotalPrice(items.data(), items.size(), h.data(), 3000, kPrices, third),
              LzTotalPrice(items.data(), items.size(), h.data(), 3000, kPrices, LzRepState{}));
  }
}

// A greedy parse over the same match finder: the longest match or recent
// distance at each position, else a literal.
std::vector<LzItem> GreedyParse(const Bytes& d) {
  LzMatchFinder finder(kMaxItemLength, 64);
  finder.begin(d.data(), 0, 0, d.size());
  std::vector<LzItem> items;
  LzRepState st;
  LzMatch m[LzMatchFinder::kMaxMatches];
  size_t pos = 0;
  while (pos < d.size()) {
    const size_t n = finder.find(pos, m);
    LzItem best{};
    for (uint32_t r : st.recent) {
      if (r == 0 || r > pos) continue;
      uint32_t len = 0;
      while (len < kMaxItemLength && pos + len < d.size() && d[pos + len] == d[pos + len - r]) {
        ++len;
      }
      if (len >= 2 && len > best.length) best = {len, r};
    }
    for (size_t k = 0; k < n; ++k) {
      if (m[k].length > best.length && LzEncodable(m[k].length, m[k].distance, st)) {
        best = {m[k].length, m[k].distance};
      }
    }
    items.push_back(best);
    if (best.length == 0) {
      ++pos;
      continue;
    }
    st = LzAfterMatch(st, best.length, best.distance);
    for (size_t q = pos + 1; q < pos + best.length; ++q) finder.skip(q);
    pos += best.length;
  }
  return items;
}

TEST(LzOptimalParse, CostsNoMoreThanGreedy) {
  std::string s;
  for (int i = 0; i < 300; ++i) {
    s += "int value" + std::to_string(i % 17) + " = table[" + std::to_string(i % 5) + "] + offset" +
         std::to_string(i % 3) + ";\n";
  }
  const Bytes code(s.begin(), s.end());
  const Bytes words = WordText(30000, 11);
  for (const Bytes* d : {&code, &words}) {
    const std::vector<LzItem> greedy = GreedyParse(*d);
    ASSERT_TRUE(ItemsValid(d->data(), 0, 0, d->size(), LzRepState{}, greedy));
    const uint64_t greedyPrice =
        LzTotalPrice(greedy.data(), greedy.size(), d->data(), 0, kPrices, LzRepState{});
    for (int level : kLevels) {
      std::vector<LzItem> items;
      MakeOptimalParser(level)->parse(d->data(), 0, 0, d->size(), kPrices, LzRepState{}, items);
      ASSERT_TRUE(ItemsValid(d->data(), 0, 0, d->size(), LzRepState{}, items));
      const uint64_t price =
          LzTotalPrice(items.data(), items.size(), d->data(), 0, kPrices, LzRepState{});
      EXPECT_LT(price, greedyPrice) << "level " << level;
    }
  }
}

// The finder's lists: increasing lengths with increasing distances, each
// length at the nearest distance that has it, and the longest match there
// is, checked by brute force. 2- and 3-byte matches come from hash tables
// that keep one position per hash, so only their validity is checked.
TEST(LzMatchFinder, ReportsTheNearestDistanceForEachLength) {
  const Bytes d = WordText(5000, 12);
  LzMatchFinder finder(kMaxItemLength, 1 << 16);
  finder.begin(d.data(), 0, 0, d.size());
  LzMatch m[LzMatchFinder::kMaxMatches];
  auto common = [&](size_t pos, uint32_t dist) {
    uint32_t len = 0;
    while (len < kMaxItemLength && pos + len < d.size() && d[pos + len] == d[pos + len - dist]) {
      ++len;
    }
    return len;
  };
  for (size_t pos = 0; pos < d.size(); ++pos) {
    const size_t n = finder.find(pos, m);
    uint32_t prevLen = 1, prevDist = 0;
    for (size_t k = 0; k < n; ++k) {
      ASSERT_GT(m[k].length, prevLen) << "at " << pos;
      ASSERT_GT(m[k].distance, prevDist) << "at " << pos;
      ASSERT_LE(m[k].distance, pos);
      ASSERT_EQ(common(pos, m[k].distance), m[k].length) << "at " << pos;
      if (m[k].length >= 4) {
        for (uint32_t dist = 1; dist < m[k].distance; ++dist) {
          ASSERT_LT(common(pos, dist), m[k].length) << "at " << pos << ": " << dist << " is nearer";
        }
      }
      prevLen = m[k].length;
      prevDist = m[k].distance;
    }
    uint32_t longest = 0;
    for (uint32_t dist = 1; dist <= pos; ++dist) longest = std::max(longest, common(pos, dist));
    if (longest >= 4) {
      ASSERT_EQ(n > 0 ? m[n - 1].length : 0u, longest) << "at " << pos;
    }
  }
}

}  // namespace
