// Writes seeds for the decoder's fuzz targets: streams of the packer's LZ
// encoder, each behind the 4-byte header fuzz_unpacker reads (flags, then
// the unpacked size, 24 bits, most significant first; each also with the
// flag of an unknown size), so fuzzing starts
// from streams that decode all the way and reach every symbol form; and
// streams with filter records (main symbol 257) for each standard filter and
// for a program the decoder interprets, so the scheduler and the filter
// machine are reached from the start.
// Usage: make_lz_seeds <folder>.

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fuzz/filter_seed_data.h"
#include "tools/zev/lz/lz_encoder.h"
#include "tools/zev/mixed/stream_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Write(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

Bytes Text(size_t n) {
  static const char* const kWords[] = {"archive", "the", "window", "of", "stream",
                                       "table",   "a",   "match",  "in", "distance"};
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < n) s += std::string(kWords[rng() % 10]) + (rng() % 9 ? " " : ".\n");
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes Mixed(size_t n) {
  std::mt19937 rng(2);
  Bytes b;
  while (b.size() < n) {
    const uint32_t op = rng() % 4;
    if (op == 0 || b.size() < 300) {
      b.push_back(static_cast<uint8_t>(rng()));
    } else {
      const size_t d = 1 + rng() % (op == 1 ? 256 : b.size());
      for (size_t k = 0, len = 2 + rng() % (op == 3 ? 250 : 12); k < len; ++k) {
        b.push_back(b[b.size() - d]);
      }
    }
  }
  b.resize(n);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  struct Seed {
    const char* name;
    Bytes data;
    int level;
  };
  std::vector<Seed> seeds = {
      {"empty", {}, 3},         {"byte", {'x'}, 3},         {"text1", Text(4000), 1},
      {"text5", Text(4000), 5}, {"mixed3", Mixed(6000), 3}, {"runs", Bytes(3000, 'r'), 2},
  };
  std::mt19937 rng(3);
  Bytes random(700);
  for (uint8_t& x : random) x = static_cast<uint8_t>(rng());
  seeds.push_back({"random", random, 3});
  bool ok = true;
  for (const Seed& s : seeds) {
    zev::lz::LzEncoder encoder(s.level);
    encoder.setBlockLimit(512);  // several table sets even in a small seed
    const size_t n = s.data.size();
    Bytes out = {0, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n)};
    encoder.encodeEntry(s.data.data(), n, false, out);
    ok = Write(folder + "/lz-" + s.name, out) && ok;
    // The same stream as an entry of unknown size, ended by its end mark.
    out[0] = 4;
    ok = Write(folder + "/lz-" + s.name + "-unknown-size", out) && ok;
  }
  for (const FilterSeed& f : FilterSeeds()) {
    zev::StreamEncoder encoder(3, zev::PpmSettings{});
    encoder.setLzBlockLimit(512);
    if (f.interpreted) encoder.setFilterProgramForTests(f.plan[0].kind, InterpretedE8());
    const size_t n = f.data.size();
    Bytes out = {0, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n)};
    ok = encoder.encodeEntry(f.data.data(), n, {{zev::BlockCoder::kLz, n}}, false, out, {},
                             f.plan) &&
         encoder.stats().filterRecords == f.plan.size() &&
         Write(folder + "/lz-filter-" + f.name, out) && ok;
  }
  if (!ok) {
    fprintf(stderr, "cannot write seeds into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
