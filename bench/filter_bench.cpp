// Filter benchmark: what the packer's filters are worth on real files, in
// one run over the same bytes.
//
// For each file named:
//  - our compressed size at each level asked for (-m3 and -m5 by default;
//    -m5 with the stretches ChooseSegments gives, as `zev a -m5` codes a
//    file) without filters, with the plan PlanFilters makes (x86 code as
//    E8E9), and with the plan's x86 blocks as E8 instead;
//  - xz -9 (liblzma preset 9, CRC-64 as the xz tool writes) and xz with its
//    x86 filter in front of LZMA2 preset 9e (`xz --x86 --lzma2=preset=9e`);
//  - the Unpacker's decode speed at the first level with filters and
//    without, best of N runs, in MB/s of output (10^6 bytes); every decode
//    is compared with the file, so a wrong stream cannot pass.
// Then the ratios: filtered against unfiltered, ours against xz, and the
// gain of our filter against the gain of xz's x86 filter.
//
// Usage: filter_bench [--runs N] [--levels 3,5] FILE...
#include <lzma.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/zev/filters/filter_plan.h"
#include "tools/zev/mixed/segment_choice.h"
#include "tools/zev/mixed/stream_encoder.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zev::filters::FilterBlock;
using zev::filters::FilterKind;

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- ours ----------------------------------------------------------------------------

Bytes Encode(const Bytes& file, int level, const std::vector<FilterBlock>& plan) {
  zev::StreamEncoder encoder(level,
                             zev::PpmSettings{zev::kDefaultPpmOrder, zev::kDefaultPpmMemoryMb,
                                              zev::kDefaultPpmMatchMin, zev::kDefaultPpmRunMin});
  const std::vector<zev::Segment> segments =
      level >= 5 ? zev::ChooseSegments(file.data(), file.size())
                 : std::vector<zev::Segment>{{zev::BlockCoder::kLz, file.size()}};
  Bytes out;
  if (!encoder.encodeEntry(file.data(), file.size(), segments, false, out, {}, plan)) {
    std::fprintf(stderr, "filter_bench: the PPM model could not code the file\n");
    std::exit(1);
  }
  return out;
}

// Best of `runs` decodes in MB/s; exits when the output is not the file.
double DecodeSpeed(const Bytes& packed, const Bytes& file, int runs) {
  Bytes out(file.size());
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    std::fill(out.begin(), out.end(), 0);
    PackedDataIO io;
    Unpacker unpacker(io);
    unpacker.initWindow(nullptr);
    io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()),
                   UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
    unpacker.setDestSize(static_cast<int64_t>(file.size()));
    const double t0 = CpuSeconds();
    const UnpackResult result = unpacker.decode(29, false);
    const double t = CpuSeconds() - t0;
    if (result != UnpackResult::Ok || io.unpackedSize() != file.size() || out != file) {
      std::fprintf(stderr, "filter_bench: our decoder's output differs from the file\n");
      std::exit(1);
    }
    best = std::min(best, t);
  }
  return static_cast<double>(file.size()) / 1e6 / best;
}

// ---- xz ------------------------------------------------------------------------------

size_t Xz(const Bytes& file, bool x86) {
  Bytes out(lzma_stream_buffer_bound(file.size()));
  size_t outPos = 0;
  lzma_ret ret;
  if (!x86) {
    ret = lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, file.data(), file.size(),
                                  out.data(), &outPos, out.size());
  } else {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME);
    lzma_filter filters[] = {
        {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    ret = lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC64, nullptr, file.data(), file.size(),
                                    out.data(), &outPos, out.size());
  }
  if (ret != LZMA_OK) {
    std::fprintf(stderr, "filter_bench: liblzma failed (%d)\n", static_cast<int>(ret));
    std::exit(1);
  }
  return outPos;
}

// ---- the report ----------------------------------------------------------------------

const char* PlanSummary(const std::vector<FilterBlock>& plan, char* buffer, size_t size) {
  uint64_t bytes[8] = {};
  for (const FilterBlock& b : plan) bytes[static_cast<size_t>(b.kind)] += b.length;
  std::string s;
  for (uint32_t k = 1; k <= 7; ++k) {
    if (bytes[k] == 0) continue;
    char item[64];
    std::snprintf(item, sizeof item, "%s%s %.0f KB", s.empty() ? "" : ", ",
                  zev::filters::FilterKindName(static_cast<FilterKind>(k)),
                  static_cast<double>(bytes[k]) / 1024);
    s += item;
  }
  if (s.empty()) s = "no filter";
  std::snprintf(buffer, size, "%s", s.c_str());
  return buffer;
}

double Pct(size_t a, size_t b) {
  return 100.0 * (static_cast<double>(a) / static_cast<double>(b) - 1);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<int> levels = {3, 5};
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--levels" && i + 1 < argc) {
      levels.clear();
      for (const char* p = argv[++i]; *p; ++p) {
        if (*p >= '1' && *p <= '5') levels.push_back(*p - '0');
      }
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() || levels.empty()) {
    std::fprintf(stderr, "usage: filter_bench [--runs N] [--levels 3,5] FILE...\n");
    return 2;
  }

  for (const std::string& path : files) {
    const Bytes file = ReadFile(path);
    if (file.empty()) continue;
    const std::vector<FilterBlock> plan = zev::filters::PlanFilters(file);
    std::vector<FilterBlock> planE8 = plan;
    bool anyX86 = false;
    for (FilterBlock& b : planE8) {
      if (b.kind == FilterKind::kE8E9) {
        b.kind = FilterKind::kE8;
        anyX86 = true;
      }
    }
    char summary[256];
    std::printf("%s: %zu bytes; plan: %s\n", std::filesystem::path(path).filename().c_str(),
                file.size(), PlanSummary(plan, summary, sizeof summary));
    const size_t xz = Xz(file, false), xzX86 = Xz(file, true);
    std::printf("  xz -9 %zu, xz --x86 -9e %zu (x86 filter %+.2f %%)\n", xz, xzX86, Pct(xzX86, xz));

    Bytes firstPlain, firstFiltered, firstE8;
    for (const int level : levels) {
      double t0 = CpuSeconds();
      const Bytes plain = Encode(file, level, {});
      const double tPlain = CpuSeconds() - t0;
      t0 = CpuSeconds();
      const Bytes filtered = Encode(file, level, plan);
      const double tFiltered = CpuSeconds() - t0;
      std::printf("  -m%d: none %zu, filters %zu (%+.2f %%", level, plain.size(), filtered.size(),
                  Pct(filtered.size(), plain.size()));
      if (anyX86) {
        const Bytes e8 = Encode(file, level, planE8);
        std::printf("; x86 as E8 %zu, %+.2f %%", e8.size(), Pct(e8.size(), plain.size()));
        if (firstE8.empty()) firstE8 = e8;
      }
      std::printf(
          "); vs xz -9: %.3fx none, %.3fx filters; vs xz --x86: %.3fx; encode %.1f s / %.1f s\n",
          static_cast<double>(plain.size()) / static_cast<double>(xz),
          static_cast<double>(filtered.size()) / static_cast<double>(xz),
          static_cast<double>(filtered.size()) / static_cast<double>(xzX86), tPlain, tFiltered);
      if (firstPlain.empty()) {
        firstPlain = plain;
        firstFiltered = filtered;
      }
    }
    const double vPlain = DecodeSpeed(firstPlain, file, runs);
    const double vFiltered = DecodeSpeed(firstFiltered, file, runs);
    std::printf("  decode -m%d: none %.1f MB/s, filters %.1f MB/s (%+.1f %%)", levels[0], vPlain,
                vFiltered, 100 * (vFiltered / vPlain - 1));
    if (!firstE8.empty()) {
      const double vE8 = DecodeSpeed(firstE8, file, runs);
      std::printf(", x86 as E8 %.1f MB/s (%+.1f %%)", vE8, 100 * (vE8 / vPlain - 1));
    }
    std::printf("\n");
  }
  return 0;
}
