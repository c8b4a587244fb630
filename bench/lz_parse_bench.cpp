// Speed and estimated output size of the optimal parsers on real files,
// priced by the static model (no block writer involved).
//
//   lz_parse_bench [--block BYTES] FILE...
//
// Each file is parsed in blocks (default 1 MB) that go on from each other,
// as an encoder calls the parser; every item is checked against the data.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/zev/lz/lz_optimal.h"
#include "tools/zev/lz/lz_static_prices.h"

using namespace zev::lz;

namespace {

bool Replays(const std::vector<uint8_t>& data, const std::vector<LzItem>& items) {
  size_t pos = 0;
  for (const LzItem& it : items) {
    if (it.length == 0) {
      ++pos;
      continue;
    }
    if (it.distance > pos || pos + it.length > data.size()) return false;
    for (uint32_t k = 0; k < it.length; ++k) {
      if (data[pos + k] != data[pos + k - it.distance]) return false;
    }
    pos += it.length;
  }
  return pos == data.size();
}

}  // namespace

int main(int argc, char** argv) {
  size_t block = 1 << 20;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--block") == 0) {
    block = std::strtoull(argv[2], nullptr, 10);
    first = 3;
  }
  const LzStaticPriceModel prices;
  for (int a = first; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    for (int level = 4; level <= 5; ++level) {
      auto parser = MakeOptimalParser(level);
      std::vector<LzItem> items;
      LzRepState state;
      const auto t0 = std::chrono::steady_clock::now();
      const std::clock_t c0 = std::clock();
      for (size_t s = 0; s < data.size(); s += block) {
        const size_t e = std::min(data.size(), s + block);
        const size_t before = items.size();
        parser->parse(data.data(), s > kWindowSize ? s - kWindowSize : 0, s, e, prices, state,
                      items);
        for (size_t k = before; k < items.size(); ++k) {
          if (items[k].length) state = LzAfterMatch(state, items[k].length, items[k].distance);
        }
      }
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
      const uint64_t price =
          LzTotalPrice(items.data(), items.size(), data.data(), 0, prices, LzRepState{});
      std::printf(
          "%-28s level %d  %9zu bytes  %6.2f MB/s (cpu; %.2f wall)  est. %10llu bytes  %zu items  "
          "%s\n",
          argv[a], level, data.size(), data.size() / 1e6 / cpu, data.size() / 1e6 / secs,
          static_cast<unsigned long long>(price / 128), items.size(),
          Replays(data, items) ? "replays" : "REPLAY FAILED");
    }
  }
  return 0;
}
