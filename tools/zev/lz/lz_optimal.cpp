/*
 * Near-optimal parsing for the top two levels, one forward pass at a time over at most `chunk`
 * positions. Nodes are visited in order: each takes its distance state from its cheapest arrival,
 * asks the match finder for the matches at its position, and offers arrivals further on for a
 * literal, for every length of each recent distance and of each fresh match, and for
 * literal-and-repeat combinations. The cheapest path back from the pass's last node is then
 * emitted. A match of niceLength or more ends a pass early and is emitted after the path. The
 * finder sees every position once, in order.
 */
#include "tools/zev/lz/lz_optimal.h"

#include <algorithm>
#include <vector>

#include "tools/zev/lz/lz_match_finder.h"

namespace zev::lz {

namespace {

struct OptimalSettings {
  uint32_t niceLength;  // a match this long is taken at once
  uint32_t depth;       // tree nodes per search
  uint32_t chunk;       // positions per forward pass
  bool combinations;    // also try a literal or an item, a literal and the distance again
};

constexpr OptimalSettings kLevel4 = {32, 16, 2048, true};
constexpr OptimalSettings kLevel5 = {128, 96, 4096, true};

// Any real price is lower, so the first arrival at a node always wins.
constexpr uint64_t kUnreached = UINT64_MAX;
// The longest arrival: a match, a literal and a repeat of the match.
constexpr uint32_t kMaxArrival = 2 * kMaxItemLength + 1;

class OptimalParser final : public LzParser {
 public:
  // The last node expanded is chunk - 1 and may arrive up to kMaxArrival further on, so chunk +
  // kMaxArrival + 1 nodes cover every target.
  explicit OptimalParser(const OptimalSettings& settings)
      : settings(settings),
        finder(settings.niceLength, settings.depth),
        nodes(settings.chunk + kMaxArrival + 1) {}

  void parse(const uint8_t* data, size_t historyStart, size_t start, size_t end,
             const LzPriceModel& prices, LzRepState state, std::vector<LzItem>& out) override;

 private:
  // The cheapest way found to reach a position of the chunk: from node
  // `prev` by up to three items; `state` is filled in when the node's turn
  // comes, since arrivals may still change before that.
  struct Node {
    uint64_t price = kUnreached;
    uint32_t prev = 0;
    uint32_t count = 0;
    LzItem items[3];
    LzRepState state;
  };

  // Nodes between `reached` and `target` are first reset, so prices left from an earlier pass
  // never count. Only a strictly cheaper price replaces the node's predecessor and items; a tie
  // keeps the earlier arrival.
  void arrive(uint32_t target, uint64_t price, uint32_t from, const LzItem* items, uint32_t count) {
    while (reached < target) nodes[++reached].price = kUnreached;
    Node& n = nodes[target];
    if (price >= n.price) return;
    n.price = price;
    n.prev = from;
    n.count = count;
    for (uint32_t k = 0; k < count; ++k) n.items[k] = items[k];
  }

  void emitPath(uint32_t last, std::vector<LzItem>& out);

  OptimalSettings settings;
  LzMatchFinder finder;
  std::vector<Node> nodes;
  std::vector<uint32_t> path;
  uint32_t reached = 0;
};

uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t len = 0;
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

bool IsRecent(const LzRepState& state, uint32_t distance) {
  return state.recent[0] == distance || state.recent[1] == distance ||
         state.recent[2] == distance || state.recent[3] == distance;
}

// Follows `prev` links back to node 0, which carries no items, and appends the nodes' items in
// forward order. With `last` 0 nothing is appended.
void OptimalParser::emitPath(uint32_t last, std::vector<LzItem>& out) {
  path.clear();
  for (uint32_t i = last; i != 0; i = nodes[i].prev) path.push_back(i);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const Node& n = nodes[*it];
    out.insert(out.end(), n.items, n.items + n.count);
  }
}

void OptimalParser::parse(const uint8_t* data, size_t historyStart, size_t start, size_t end,
                          const LzPriceModel& prices, LzRepState state, std::vector<LzItem>& out) {
  if (start >= end) return;
  // Must precede every find in this call; the tree may carry over from the call before.
  finder.begin(data, historyStart, start, end);
  uint32_t literal[256];
  // The prices stay fixed for the whole call, so literal prices are looked up once per byte value.
  for (int b = 0; b < 256; ++b) literal[b] = prices.literalPrice(static_cast<uint8_t>(b));
  LzMatch matches[LzMatchFinder::kMaxMatches];
  const uint32_t nice = std::min(settings.niceLength, kMaxItemLength);

  size_t pos = start;
  while (pos < end) {
    // Each pass starts afresh from the state reached at `pos`.
    nodes[0].price = 0;
    nodes[0].count = 0;
    nodes[0].state = state;
    reached = 0;
    uint32_t i = 0;
    LzItem taken{};  // a long match found at node i, taken without search
    for (;;) {
      Node& node = nodes[i];
      // Computed only now: every arrival at node i comes from an earlier node, so its best
      // predecessor is final. Literal items leave the state as it is.
      if (i > 0) {
        node.state = nodes[node.prev].state;
        for (uint32_t k = 0; k < node.count; ++k) {
          if (node.items[k].length != 0) {
            node.state = LzAfterMatch(node.state, node.items[k].length, node.items[k].distance);
          }
        }
      }
      const size_t p = pos + i;
      // The state above is set before this exit, so nodes[i].state is valid after the loop.
      if (p == end || i >= settings.chunk) break;

      const LzRepState& st = node.state;
      const uint64_t base = node.price;
      const uint8_t* cur = data + p;
      const uint32_t avail = static_cast<uint32_t>(std::min<size_t>(kMaxItemLength, end - p));
      const uint32_t maxDist =
          static_cast<uint32_t>(std::min<size_t>(kWindowSize, p - historyStart));
      const size_t found = finder.find(p, matches);

      // Recent distances, each once, checked at every position.
      uint32_t repLen[4] = {};
      uint32_t bestRep = 0;
      // A distance that appears twice is tried once. Lengths below 2 count as no match, and
      // bestRep keeps the first of equal lengths.
      for (int k = 0; k < 4; ++k) {
        const uint32_t d = st.recent[k];
        if (d == 0 || d > maxDist || avail < 2) continue;
        bool seen = false;
        for (int j = 0; j < k; ++j) seen |= st.recent[j] == d;
        if (seen || cur[0] != cur[-static_cast<ptrdiff_t>(d)]) continue;
        repLen[k] = CommonLength(cur, cur - d, avail);
        if (repLen[k] < 2) repLen[k] = 0;
        if (repLen[k] > repLen[bestRep]) bestRep = static_cast<uint32_t>(k);
      }
      // The finder lists matches by increasing length, so the last one is the longest.
      const uint32_t mainLen = found > 0 ? matches[found - 1].length : 0;

      // A long match is taken as it is: the price of a search around it
      // would buy little.
      if (repLen[bestRep] >= nice || mainLen >= nice) {
        const uint32_t rl = repLen[bestRep];
        const uint32_t rd = st.recent[bestRep];
        taken = {mainLen, matches[found > 0 ? found - 1 : 0].distance};
        // Price per byte is compared by cross-multiplying. For example, a repeat of 40 bytes
        // priced 200 against a fresh match of 60 bytes priced 240 gives 200*60 = 12000 against
        // 240*40 = 9600, so the fresh match is taken.
        if (rl >= nice) {
          // The repeat wins unless the fresh match is cheaper per byte.
          const uint64_t repCost =
              uint64_t{prices.matchPrice(rl, rd, st)} * (mainLen ? mainLen : 1);
          const bool freshOk = mainLen > rl && LzEncodable(mainLen, taken.distance, st);
          if (!freshOk ||
              repCost <= uint64_t{prices.matchPrice(mainLen, taken.distance, st)} * rl) {
            taken = {rl, rd};
          }
        }
        // Node i is not expanded: the path up to it is emitted, then `taken` follows.
        break;
      }

      const LzItem lit{};
      // Every node offers a literal, so each node of the pass is reached and emitPath always finds
      // a path.
      arrive(i + 1, base + literal[cur[0]], i, &lit, 1);
      // This applies only when the newest distance does not match here; the literal leaves the
      // state unchanged, so `st` prices the repeat.
      if (settings.combinations && repLen[0] == 0 && st.recent[0] != 0 && avail >= 3 &&
          st.recent[0] < maxDist) {
        // A literal, then the newest distance again: the node after the
        // literal may have been reached with another state.
        const uint32_t d = st.recent[0];
        const uint32_t len2 = CommonLength(cur + 1, cur + 1 - d, avail - 1);
        if (len2 >= 2) {
          const LzItem items[2] = {{0, 0}, {len2, d}};
          arrive(i + 1 + len2, base + literal[cur[0]] + prices.matchPrice(len2, d, st), i, items,
                 2);
        }
      }

      for (int k = 0; k < 4; ++k) {
        const uint32_t len = repLen[k];
        if (len == 0) continue;
        const uint32_t d = st.recent[k];
        // Every length is offered, since a shorter repeat may land on a node that continues more
        // cheaply.
        for (uint32_t l = 2; l <= len; ++l) {
          const LzItem item{l, d};
          arrive(i + l, base + prices.matchPrice(l, d, st), i, &item, 1);
        }
        // Room is left for the literal and a repeat of at least 2 bytes. The second item is priced
        // with the state after the first.
        if (settings.combinations && len + 3 <= end - p) {
          // The repeat, a literal, and the same distance again.
          const uint32_t after =
              static_cast<uint32_t>(std::min<size_t>(kMaxItemLength, end - p - len - 1));
          const uint32_t len2 = CommonLength(cur + len + 1, cur + len + 1 - d, after);
          if (len2 >= 2) {
            const LzRepState st2 = LzAfterMatch(st, len, d);
            const LzItem items[3] = {{len, d}, {0, 0}, {len2, d}};
            arrive(i + len + 1 + len2,
                   base + prices.matchPrice(len, d, st) + literal[cur[len]] +
                       prices.matchPrice(len2, d, st2),
                   i, items, 3);
          }
        }
      }

      // Each list entry covers only the lengths above the previous entry, which were already
      // offered at a nearer distance. For example, {3, 10} then {7, 500} offers lengths 2-3 at
      // distance 10 and 4-7 at distance 500.
      uint32_t shorter = 1;
      for (size_t j = 0; j < found; ++j) {
        const uint32_t len = matches[j].length;
        const uint32_t d = matches[j].distance;
        const uint32_t from = shorter + 1;
        shorter = len;
        // `shorter` is already updated, so the lengths of a skipped entry are not offered again by
        // the next one.
        if (IsRecent(st, d)) continue;  // priced above as a recent distance
        uint32_t longestTried = 0;
        for (uint32_t l = from; l <= len; ++l) {
          if (!LzEncodable(l, d, st)) continue;
          const LzItem item{l, d};
          arrive(i + l, base + prices.matchPrice(l, d, st), i, &item, 1);
          longestTried = l;
        }
        // The combination is tried only when the full length was encodable.
        if (settings.combinations && longestTried == len && len + 3 <= end - p) {
          const uint32_t after =
              static_cast<uint32_t>(std::min<size_t>(kMaxItemLength, end - p - len - 1));
          const uint32_t len2 = CommonLength(cur + len + 1, cur + len + 1 - d, after);
          if (len2 >= 2) {
            const LzRepState st2 = LzAfterMatch(st, len, d);
            const LzItem items[3] = {{len, d}, {0, 0}, {len2, d}};
            arrive(i + len + 1 + len2,
                   base + prices.matchPrice(len, d, st) + literal[cur[len]] +
                       prices.matchPrice(len2, d, st2),
                   i, items, 3);
          }
        }
      }
      ++i;
    }

    // nodes[i] is the node where the pass stopped, reached by the chunk limit, by the end of the
    // input or by a long match.
    emitPath(i, out);
    state = nodes[i].state;
    pos += i;
    if (taken.length != 0) {
      out.push_back(taken);
      state = LzAfterMatch(state, taken.length, taken.distance);
      // Position `pos` was indexed by its own find; the positions inside the match are only
      // inserted, keeping the finder in order.
      for (size_t q = pos + 1; q < pos + taken.length; ++q) finder.skip(q);
      pos += taken.length;
    }
  }
}

}  // namespace

// Levels 5 and above get longer nice matches, deeper searches and larger passes.
std::unique_ptr<LzParser> MakeOptimalParser(int level) {
  return std::make_unique<OptimalParser>(level >= 5 ? kLevel5 : kLevel4);
}

}  // namespace zev::lz
