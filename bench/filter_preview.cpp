// filter_preview: what the packer's filter detection picks for each file and
// what it would gain, before the encoders are wired to it.
//
//   filter_preview [-o DIR] [-c CODE_BLOCK] [-d DATA_BLOCK] [-e8] [-nodelta] [-audiodelta] FILE...
//
// Prints the plan (blocks per filter, bytes covered, parameters), the time
// the planning took, and the order-0 entropy of the whole file untransformed
// and with every planned block replaced by its coded bytes. With -o, writes
// the transformed file to DIR/NAME.filtered so that a real coder (xz -9 in
// bench/filter_preview.sh) can size both. -c and -d set the block lengths,
// -e8 turns the E8E9 blocks into E8 ones and -nodelta drops the Delta blocks
// the table test found, -audiodelta codes the Audio blocks with Delta, to
// see what each choice is worth.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tools/zev/filters/filter_plan.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zev::filters;
  std::string outDir;
  PlanOptions options;
  bool e8Only = false, noDelta = false, audioDelta = false;
  std::printf("%-16s %10s %9s %-40s %8s %8s\n", "file", "bytes", "plan ms", "blocks", "H0 raw",
              "H0 filt");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc) {
      outDir = argv[++i];
      continue;
    }
    if (arg == "-c" && i + 1 < argc) {
      options.codeBlock = static_cast<uint32_t>(std::stoul(argv[++i], nullptr, 0));
      continue;
    }
    if (arg == "-d" && i + 1 < argc) {
      options.dataBlock = static_cast<uint32_t>(std::stoul(argv[++i], nullptr, 0));
      continue;
    }
    if (arg == "-e8" || arg == "-nodelta" || arg == "-audiodelta") {
      (arg == "-e8" ? e8Only : arg == "-nodelta" ? noDelta : audioDelta) = true;
      continue;
    }
    const std::vector<uint8_t> file = ReadFile(arg);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<FilterBlock> plan = PlanFilters(file, options);
    std::erase_if(plan,
                  [&](const FilterBlock& b) { return noDelta && b.kind == FilterKind::kDelta; });
    for (FilterBlock& b : plan) {
      if (e8Only && b.kind == FilterKind::kE8E9) b.kind = FilterKind::kE8;
      if (audioDelta && b.kind == FilterKind::kAudio) b.kind = FilterKind::kDelta;
    }
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<uint8_t> filtered = file;
    std::map<std::string, std::pair<size_t, uint64_t>> kinds;
    std::map<std::string, size_t> params;
    std::vector<uint8_t> coded;
    for (const FilterBlock& b : plan) {
      if (!EncodeBlock(file, b, coded) || coded.size() != b.length) {
        std::fprintf(stderr, "%s: block at %llu not encodable\n", arg.c_str(),
                     static_cast<unsigned long long>(b.offset));
        return 1;
      }
      std::copy(coded.begin(), coded.end(), filtered.begin() + static_cast<ptrdiff_t>(b.offset));
      auto& k = kinds[FilterKindName(b.kind)];
      k.first += 1;
      k.second += b.length;
      std::string p = FilterKindName(b.kind);
      if (b.kind == FilterKind::kDelta || b.kind == FilterKind::kAudio) {
        p += " ch=" + std::to_string(b.channels);
      }
      if (b.kind == FilterKind::kRgb) {
        p += " stride=" + std::to_string(b.stride) + " red=" + std::to_string(b.redPos);
      }
      params[p] += 1;
    }
    std::string summary;
    for (const auto& [name, k] : kinds) {
      summary +=
          name + ":" + std::to_string(k.first) + "/" + std::to_string(k.second / 1024) + "K ";
    }
    if (summary.empty()) summary = "(none)";
    const std::string base = arg.substr(arg.find_last_of('/') + 1);
    std::printf("%-16s %10zu %9.1f %-40s %8.4f %8.4f\n", base.c_str(), file.size(),
                std::chrono::duration<double, std::milli>(t1 - t0).count(), summary.c_str(),
                Order0Entropy(file), Order0Entropy(filtered));
    for (const auto& [p, n] : params) std::printf("    %s x%zu\n", p.c_str(), n);
    if (!outDir.empty()) {
      std::ofstream out(outDir + "/" + base + ".filtered", std::ios::binary);
      out.write(reinterpret_cast<const char*>(filtered.data()),
                static_cast<std::streamsize>(filtered.size()));
    }
  }
  return 0;
}
