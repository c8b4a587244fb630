// Length-limited code lengths and canonical codes (see huffman_lengths.h).
#include "tools/zev/lz/huffman_lengths.h"

#include <algorithm>
#include <queue>
#include <vector>

namespace zev::lz {

namespace {

// Plain Huffman lengths, unlimited, for the used symbols (at least two).
void HuffmanLengths(const std::vector<std::pair<uint32_t, uint32_t>>& used,
                    std::vector<uint32_t>& depth) {
  // Nodes 0..m-1 are the leaves; the merged nodes follow. Ties break on the
  // node index, so the result does not depend on the queue's internals.
  const size_t m = used.size();
  std::vector<uint64_t> weight(2 * m);
  std::vector<int32_t> parent(2 * m, -1);
  using Node = std::pair<uint64_t, uint32_t>;
  std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
  for (size_t i = 0; i < m; ++i) {
    weight[i] = used[i].first;
    queue.push({weight[i], static_cast<uint32_t>(i)});
  }
  uint32_t next = static_cast<uint32_t>(m);
  while (queue.size() > 1) {
    const Node a = queue.top();
    queue.pop();
    const Node b = queue.top();
    queue.pop();
    weight[next] = a.first + b.first;
    parent[a.second] = static_cast<int32_t>(next);
    parent[b.second] = static_cast<int32_t>(next);
    queue.push({weight[next], next});
    ++next;
  }
  std::vector<uint32_t> nodeDepth(next, 0);
  for (int32_t i = static_cast<int32_t>(next) - 2; i >= 0; --i) {
    nodeDepth[i] = nodeDepth[parent[i]] + 1;
  }
  depth.assign(nodeDepth.begin(), nodeDepth.begin() + static_cast<ptrdiff_t>(m));
}

}  // namespace

void BuildCodeLengths(const uint32_t* counts, size_t n, uint32_t limit, uint8_t* lengths) {
  std::vector<std::pair<uint32_t, uint32_t>> used;  // (count, symbol)
  for (size_t i = 0; i < n; ++i) {
    lengths[i] = 0;
    if (counts[i] > 0) used.push_back({counts[i], static_cast<uint32_t>(i)});
  }
  if (used.empty()) return;
  if (used.size() == 1) {
    lengths[used[0].second] = 1;
    return;
  }
  std::vector<uint32_t> depth;
  HuffmanLengths(used, depth);

  // Kraft sum in units of 2^-limit; the full code space is 2^limit.
  const uint64_t space = uint64_t{1} << limit;
  uint64_t kraft = 0;
  for (uint32_t& d : depth) {
    d = std::min(d, limit);
    kraft += space >> d;
  }
  // Symbols by count, rarest first (ties: higher symbol first), so that
  // lengthening takes the rare ones and shortening the frequent ones.
  std::vector<size_t> order(used.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (used[a].first != used[b].first) return used[a].first < used[b].first;
    return used[a].second > used[b].second;
  });
  // Over-full: lengthen the rarest code that is still below the limit and
  // among the longest such (the cheapest growth); each step frees at least
  // one unit.
  while (kraft > space) {
    size_t pick = order.size();
    uint32_t pickDepth = 0;
    for (size_t k : order) {
      if (depth[k] < limit && depth[k] > pickDepth) {
        pick = k;
        pickDepth = depth[k];
      }
    }
    kraft -= space >> (depth[pick] + 1);
    depth[pick] += 1;
  }
  // Room left: shorten the most frequent codes whose doubling still fits.
  // All parts are powers of two no larger than the gap's granularity, so
  // this ends with the space exactly full.
  bool changed = true;
  while (kraft < space && changed) {
    changed = false;
    for (auto it = order.rbegin(); it != order.rend() && kraft < space; ++it) {
      const size_t k = *it;
      if (depth[k] > 1 && kraft + (space >> depth[k]) <= space) {
        kraft += space >> depth[k];
        depth[k] -= 1;
        changed = true;
      }
    }
  }
  for (size_t i = 0; i < used.size(); ++i) lengths[used[i].second] = static_cast<uint8_t>(depth[i]);
}

void BuildCanonicalCodes(const uint8_t* lengths, size_t n, uint16_t* codes) {
  uint32_t count[kMaxCodeLength + 1] = {};
  for (size_t i = 0; i < n; ++i) count[lengths[i]] += 1;
  count[0] = 0;
  uint32_t next[kMaxCodeLength + 2] = {};
  uint32_t code = 0;
  for (uint32_t len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (size_t i = 0; i < n; ++i) {
    codes[i] = lengths[i] == 0 ? 0 : static_cast<uint16_t>(next[lengths[i]]++);
  }
}

}  // namespace zev::lz
