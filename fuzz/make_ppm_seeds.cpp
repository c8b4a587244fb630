// Writes seeds for fuzz_ppm: PPM entries of the packer's encoder behind the
// target's 4-byte header (decode mode, solid second pass, the text's size),
// at several orders, with every escape sequence; and plain text in round-trip
// mode; and PPM entries with filter records (escape 3) for each standard
// filter and for a program the decoder interprets.
// Usage: make_ppm_seeds <folder>.

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fuzz/filter_seed_data.h"
#include "tools/zev/mixed/stream_encoder.h"
#include "tools/zev/ppm/ppm_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Write(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

Bytes Text(size_t n, unsigned seed) {
  static const char* const kWords[] = {"model", "the", "context", "of", "escape",
                                       "order", "a",   "symbol",  "in", "range"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += std::string(kWords[rng() % 10]) + (rng() % 9 ? " " : ".\n");
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes WithHeader(uint8_t flags, size_t size, const Bytes& body) {
  Bytes b = {flags, static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
             static_cast<uint8_t>(size)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_ppm_seeds <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  int written = 0;
  const int orders[] = {2, 4, 6, 16, 64};
  for (int order : orders) {
    Bytes text = Text(3000 + 500 * order, static_cast<unsigned>(order));
    Bytes packed;
    zev::PpmEncoder encoder(packed);
    if (!encoder.startBlock(order, 1)) return 1;
    size_t size = 0;
    for (size_t i = 0; i < text.size(); ++i, ++size) {
      if (!encoder.putByte(text[i])) return 1;
      if (i == 100) {
        encoder.putByte(2);
        encoder.putMatch(40, 50);
        encoder.putRun(10);
        size += 1 + 40 + 10;
      }
    }
    if (!encoder.endEntry()) return 1;
    if (!Write(dir + "/ppm-order" + std::to_string(order), WithHeader(1, size, packed))) return 1;
    if (!Write(
            dir + "/text-order" + std::to_string(order),
            WithHeader(2, static_cast<size_t>(order), Bytes(text.begin(), text.begin() + 2000)))) {
      return 1;
    }
    written += 2;
  }
  for (const FilterSeed& f : FilterSeeds()) {
    // Order 6 in 1 MB: the memory byte the target keeps.
    zev::StreamEncoder encoder(3, zev::PpmSettings{6, 1, 0, 0});
    if (f.interpreted) encoder.setFilterProgramForTests(f.plan[0].kind, InterpretedE8());
    Bytes packed;
    if (!encoder.encodeEntry(f.data.data(), f.data.size(), {{zev::BlockCoder::kPpm, f.data.size()}},
                             false, packed, {}, f.plan) ||
        encoder.stats().filterRecordsPpm != f.plan.size()) {
      return 1;
    }
    if (!Write(dir + "/ppm-filter-" + f.name, WithHeader(1, f.data.size(), packed))) return 1;
    ++written;
  }
  printf("%d seeds\n", written);
  return 0;
}
