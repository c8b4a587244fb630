// Compression benchmark: our LZ coder against the well-known libraries, in
// one process and one run over the same bytes.
//
// For each file (every regular file of a folder, sorted by name, or the
// files named) and for their total:
//  - compressed sizes of our levels -m1, -m3 and -m5 (LzEncoder, one entry,
//    not solid) against gzip -9 (zlib level 9 in the gzip wrapper), xz -9
//    and xz -6 (liblzma presets, CRC-64 check as the xz tool writes),
//    zstd -19 (with the content checksum the zstd tool writes) and bzip2 -9;
//  - compression speed of each of them (one run: the slow ones take minutes);
//    all speeds come from the CPU time of the benchmark's thread;
//  - decode speed, best of N runs, in MB/s of unpacked output (10^6 bytes):
//    our Unpacker on each level's stream, zlib's inflate and libdeflate on
//    the gzip stream, liblzma on the xz -9 stream, zstd and bzip2 on theirs.
//    Every decoder writes into a memory buffer that is cleared before each
//    run and compared with the input after it, so a fast wrong decoder
//    cannot pass; each checks its format's checksum as it goes (our sink
//    keeps the entry's CRC-32, which is compared too).
// Then the ratios ours/theirs and the targets, met or short by how
// much. Everything runs on one thread.
//
// On the text files (see IsText) our PPM blocks too, at order 6 and order 8
// with 16 MB of model memory and at order 16 with 256 MB (the setting that
// meets the size target; explicit here whatever -mp's defaults), made as `zev a -mp` makes them
// (PpmEncoder, the rarest byte as the escape): their sizes against xz -9 and bzip2 -9, their
// compression speed, and the Unpacker's decode speed on them, checked byte for byte like every
// other decoder, against bzip2's and liblzma's.
//
// Our columns need the compressors (zev_lz with LzEncoder, zev_ppm with
// PpmEncoder); a build without them prints the libraries' figures and says
// so.
//
// Usage: lz_bench [--runs N] FOLDER | FILE...   (N: decode runs, default 3)

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "platform/services.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

#ifndef KESTRIN_LZ_BENCH_OURS
#define KESTRIN_LZ_BENCH_OURS 0
#endif
#if KESTRIN_LZ_BENCH_OURS
#include "tools/zev/lz/lz_encoder.h"
#endif
#ifndef KESTRIN_LZ_BENCH_PPM
#define KESTRIN_LZ_BENCH_PPM 0
#endif
#if KESTRIN_LZ_BENCH_PPM
#include "tools/zev/ppm/ppm_encoder.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

constexpr bool kHaveOurs = KESTRIN_LZ_BENCH_OURS;
constexpr int kOurLevels[] = {1, 3, 5};

constexpr bool kHavePpm = KESTRIN_LZ_BENCH_PPM;
struct PpmSetting {
  int order;
  int memoryMb;
};
constexpr PpmSetting kPpmSettings[] = {{6, 16}, {8, 16}, {16, 256}};
constexpr size_t kPpmCount = sizeof kPpmSettings / sizeof kPpmSettings[0];

std::string PpmName(const PpmSetting& s) {
  return "o" + std::to_string(s.order) + "/" + std::to_string(s.memoryMb) + "M";
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "lz_bench: %s\n", what.c_str());
  std::exit(1);
}

// Times are CPU time of this thread (user and system, page faults
// included), so the load of other processes on a shared machine does not
// count; caches and memory bandwidth are shared still.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// ---- the coders -------------------------------------------------------------

// One compressed form: how it is made and how it is decoded back.
struct Coder {
  std::string name;       // column title
  std::string decoderOf;  // decoders timed on this coder's output, "" for none
  std::function<Bytes(const Bytes&)> compress;
};

// A decoder: fills `out` (exactly the input's size) from `packed`; false
// when it reports an error.
struct Decoder {
  std::string name;
  std::string coder;  // whose output it decodes
  std::function<bool(const Bytes& packed, uint8_t* out, size_t size)> decode;
};

Bytes GzipCompress(const Bytes& in, int level) {
  z_stream z = {};
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    Fail("deflateInit2 failed");
  }
  Bytes out(deflateBound(&z, in.size()));
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) Fail("deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool ZlibInflate(const Bytes& packed, uint8_t* out, size_t size) {
  z_stream z = {};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  int status = inflate(&z, Z_FINISH);
  bool ok = status == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return ok;
}

bool LibdeflateInflate(const Bytes& packed, uint8_t* out, size_t size) {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t got = 0;
  return libdeflate_gzip_decompress(d, packed.data(), packed.size(), out, size, &got) ==
             LIBDEFLATE_SUCCESS &&
         got == size;
}

Bytes XzCompress(const Bytes& in, uint32_t preset) {
  Bytes out(lzma_stream_buffer_bound(in.size()));
  size_t pos = 0;
  if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(),
                              &pos, out.size()) != LZMA_OK) {
    Fail("lzma_easy_buffer_encode failed");
  }
  out.resize(pos);
  return out;
}

bool XzDecode(const Bytes& packed, uint8_t* out, size_t size) {
  uint64_t memlimit = UINT64_MAX;
  size_t inPos = 0, outPos = 0;
  return lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(), &inPos, packed.size(), out,
                                   &outPos, size) == LZMA_OK &&
         outPos == size;
}

Bytes ZstdCompress(const Bytes& in, int level) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  Bytes out(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
  ZSTD_freeCCtx(c);
  if (ZSTD_isError(n)) Fail(std::string("zstd: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

bool ZstdDecode(const Bytes& packed, uint8_t* out, size_t size) {
  static ZSTD_DCtx* d = ZSTD_createDCtx();
  size_t n = ZSTD_decompressDCtx(d, out, size, packed.data(), packed.size());
  return !ZSTD_isError(n) && n == size;
}

Bytes Bzip2Compress(const Bytes& in) {
  unsigned int n = static_cast<unsigned int>(in.size() + in.size() / 100 + 600);
  Bytes out(n);
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                               reinterpret_cast<char*>(const_cast<uint8_t*>(in.data())),
                               static_cast<unsigned int>(in.size()), 9, 0, 0) != BZ_OK) {
    Fail("BZ2_bzBuffToBuffCompress failed");
  }
  out.resize(n);
  return out;
}

bool Bzip2Decode(const Bytes& packed, uint8_t* out, size_t size) {
  unsigned int n = static_cast<unsigned int>(size);
  return BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &n,
                                    reinterpret_cast<char*>(const_cast<uint8_t*>(packed.data())),
                                    static_cast<unsigned int>(packed.size()), 0, 0) == BZ_OK &&
         n == size;
}

// A text file: NUL bytes aside (a tar's headers and padding), at least 95 %
// of its bytes are printable ASCII, tab, LF or CR. In the corpus that is the
// English text (man pages, fortunes) and the source code (TypeScript, lodash,
// SQLite); the binaries, images and audio are far below.
bool IsText(const Bytes& data) {
  uint64_t nonNul = 0, printable = 0;
  for (uint8_t b : data) {
    if (b == 0) continue;
    ++nonNul;
    if ((b >= 32 && b < 127) || b == 9 || b == 10 || b == 13) ++printable;
  }
  return nonNul > 0 && printable * 100 >= nonNul * 95;
}

#if KESTRIN_LZ_BENCH_PPM
// One entry as one PPM block, as the packer writes it with -mp: a fresh
// model, the rarest byte as the escape, the end-of-entry escape last.
Bytes PpmCompress(const Bytes& in, const PpmSetting& setting) {
  uint64_t counts[256] = {};
  for (uint8_t b : in) ++counts[b];
  const int escape = static_cast<int>(std::min_element(counts, counts + 256) - counts);
  Bytes out;
  zev::PpmEncoder encoder(out);
  if (!encoder.startBlock(setting.order, setting.memoryMb, escape)) {
    Fail("no memory for a PPM model of " + std::to_string(setting.memoryMb) + " MB");
  }
  for (uint8_t b : in) {
    if (!encoder.putByte(b)) Fail("the PPM encoder failed");
  }
  if (!encoder.endEntry()) Fail("the PPM encoder failed to end the entry");
  return out;
}
#endif

#if KESTRIN_LZ_BENCH_OURS
Bytes OursCompress(const Bytes& in, int level) {
  zev::lz::LzEncoder encoder(level);
  Bytes out;
  encoder.encodeEntry(in.data(), in.size(), false, out);
  return out;
}
#endif

// Our decoder as extraction runs it, on packed bytes from memory: one
// Unpacker and its window for every run, as one serves every entry.
class OurDecoder {
 public:
  OurDecoder() : unpacker(io) {
    io.setProgressShown(false);
    unpacker.initWindow(nullptr);
  }

  bool decode(const Bytes& packed, uint8_t* out, size_t size) {
    io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()),
                   UnpackedSink::Memory(out, static_cast<uint32_t>(size)));
    unpacker.setDestSize(static_cast<int64_t>(size));
    UnpackResult result = unpacker.decode(29, false);
    io.endEntry();
    lastCrc = io.unpackedCrc32();
    return result == UnpackResult::Ok && io.unpackedSize() == size;
  }

  uint32_t lastCrc = 0;

 private:
  PackedDataIO io;
  Unpacker unpacker;
};

// ---- figures ----------------------------------------------------------------

struct Figures {
  std::string file;
  uint64_t size = 0;
  std::vector<uint64_t> packed;     // per coder
  std::vector<double> packSeconds;  // per coder
  std::vector<double> bestDecode;   // per decoder, seconds
  // PPM, on text files only: per setting of kPpmSettings.
  bool text = false;
  std::vector<uint64_t> ppmPacked;
  std::vector<double> ppmPackSeconds;
  std::vector<double> ppmBestDecode;
};

std::string Mbps(uint64_t bytes, double seconds) {
  if (seconds <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / seconds / 1e6);
  return text;
}

std::string Ratio(double a, double b) {
  if (a <= 0 || b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", a / b);
  return text;
}

void PrintRow(const std::string& first, const std::vector<std::string>& cells, int firstWidth,
              int width) {
  std::printf("%-*s", firstWidth, first.c_str());
  for (const std::string& cell : cells) std::printf(" %*s", width, cell.c_str());
  std::printf("\n");
}

std::string CpuName() {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "unknown CPU";
  char line[512];
  std::string name = "unknown CPU";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* colon = std::strchr(line, ':');
      if (colon != nullptr) {
        name = colon + 2;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
      }
      break;
    }
  }
  std::fclose(f);
  return name;
}

Bytes ReadFile(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Fail("cannot open " + path.string());
  Bytes data;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

// The PPM section: the text files and their total, sizes and speeds against
// xz -9 and bzip2 -9, and the PPM targets.
void ReportPpm(const std::vector<Figures>& all, int xz9, int bz9, int dBzip2, int dLzma, int runs) {
  if (!kHavePpm) {
    std::printf(
        "\nPPM: the PPM encoder is not in this build (tools/zev/ppm/ppm_encoder.cpp was missing "
        "when it was configured)\n");
    return;
  }
  std::vector<Figures> rows;
  Figures total;
  total.file = "text total";
  total.packed.assign(all.empty() ? 0 : all[0].packed.size(), 0);
  total.packSeconds.assign(total.packed.size(), 0);
  total.bestDecode.assign(all.empty() ? 0 : all[0].bestDecode.size(), 0);
  total.ppmPacked.assign(kPpmCount, 0);
  total.ppmPackSeconds.assign(kPpmCount, 0);
  total.ppmBestDecode.assign(kPpmCount, 0);
  for (const Figures& f : all) {
    if (!f.text) continue;
    rows.push_back(f);
    total.size += f.size;
    for (size_t c = 0; c < f.packed.size(); c++) {
      total.packed[c] += f.packed[c];
      total.packSeconds[c] += f.packSeconds[c];
    }
    for (size_t d = 0; d < f.bestDecode.size(); d++) total.bestDecode[d] += f.bestDecode[d];
    for (size_t p = 0; p < kPpmCount; p++) {
      total.ppmPacked[p] += f.ppmPacked[p];
      total.ppmPackSeconds[p] += f.ppmPackSeconds[p];
      total.ppmBestDecode[p] += f.ppmBestDecode[p];
    }
  }
  std::printf(
      "\nPPM on the text files (NUL bytes aside, at least 95 %% printable ASCII, tab, LF or CR): "
      "%zu of %zu files\n",
      rows.size(), all.size());
  if (rows.empty()) return;
  rows.push_back(total);
  int nameWidth = 10;
  for (const Figures& f : rows) nameWidth = std::max(nameWidth, static_cast<int>(f.file.size()));

  std::printf("\nPPM compressed size, bytes (one entry per file, a fresh model), and ratios\n");
  {
    std::vector<std::string> head = {"input"};
    for (const PpmSetting& s : kPpmSettings) head.push_back(PpmName(s));
    head.push_back("xz-9");
    head.push_back("bzip2-9");
    for (const PpmSetting& s : kPpmSettings) head.push_back("o" + std::to_string(s.order) + "/xz9");
    for (const PpmSetting& s : kPpmSettings) head.push_back("o" + std::to_string(s.order) + "/bz9");
    PrintRow("file", head, nameWidth, 9);
    for (const Figures& f : rows) {
      std::vector<std::string> cells = {std::to_string(f.size)};
      for (uint64_t p : f.ppmPacked) cells.push_back(std::to_string(p));
      cells.push_back(std::to_string(f.packed[xz9]));
      cells.push_back(std::to_string(f.packed[bz9]));
      for (uint64_t p : f.ppmPacked) cells.push_back(Ratio(p, f.packed[xz9]));
      for (uint64_t p : f.ppmPacked) cells.push_back(Ratio(p, f.packed[bz9]));
      PrintRow(f.file, cells, nameWidth, 9);
    }
  }

  std::printf(
      "\nPPM speeds, MB/s: compression (one run) and decoding (best of %d runs; ours through the "
      "Unpacker), and decode speed against bzip2's\n",
      runs);
  {
    std::vector<std::string> head;
    for (const PpmSetting& s : kPpmSettings) head.push_back("c " + PpmName(s));
    head.push_back("c xz-9");
    head.push_back("c bzip2-9");
    for (const PpmSetting& s : kPpmSettings) head.push_back("d " + PpmName(s));
    head.push_back("d bzip2");
    head.push_back("d liblzma");
    for (const PpmSetting& s : kPpmSettings) head.push_back("o" + std::to_string(s.order) + "/bz2");
    PrintRow("file", head, nameWidth, 10);
    for (const Figures& f : rows) {
      std::vector<std::string> cells;
      for (double s : f.ppmPackSeconds) cells.push_back(Mbps(f.size, s));
      cells.push_back(Mbps(f.size, f.packSeconds[xz9]));
      cells.push_back(Mbps(f.size, f.packSeconds[bz9]));
      for (double s : f.ppmBestDecode) cells.push_back(Mbps(f.size, s));
      cells.push_back(Mbps(f.size, f.bestDecode[dBzip2]));
      cells.push_back(Mbps(f.size, f.bestDecode[dLzma]));
      for (double s : f.ppmBestDecode) cells.push_back(Ratio(f.bestDecode[dBzip2], s));
      PrintRow(f.file, cells, nameWidth, 10);
    }
  }

  auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
  std::printf("\nPPM targets (all text files here are English text or source code)\n");
  for (size_t p = 0; p < kPpmCount; p++) {
    const std::string name = PpmName(kPpmSettings[p]);
    double vsBzip2 = total.bestDecode[dBzip2] / total.ppmBestDecode[p];
    std::printf("  %s decode, text total: %.2fx bzip2 (target >= 0.5: %s), %.2fx liblzma\n",
                name.c_str(), vsBzip2, verdict(vsBzip2 >= 0.5),
                total.bestDecode[dLzma] / total.ppmBestDecode[p]);
    double totalVsXz = static_cast<double>(total.ppmPacked[p]) / total.packed[xz9];
    double worst = 0;
    std::string over;
    for (size_t r = 0; r + 1 < rows.size(); r++) {
      double ratio = static_cast<double>(rows[r].ppmPacked[p]) / rows[r].packed[xz9];
      worst = std::max(worst, ratio);
      if (ratio > 0.85) over += " " + rows[r].file;
    }
    std::printf(
        "  %s size: %.3fx xz -9 on the text total, largest per file %.3f (target <= 0.85 on every "
        "file: %s%s)\n",
        name.c_str(), totalVsXz, worst, verdict(over.empty()),
        over.empty() ? "" : ("; above on" + over).c_str());
  }
}

void ShowLine(const char* text, bool) { std::fprintf(stderr, "%s\n", text); }

// Progress on a terminal only: the slow coders take minutes on a large file.
bool gShowProgress = false;

void Progress(const std::string& file, const std::string& what) {
  if (gShowProgress) std::fprintf(stderr, "\r\033[K  %s: %s ...", file.c_str(), what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> found;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) found.push_back(entry.path());
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      Fail("usage: lz_bench [--runs N] FOLDER | FILE...  (" + arg + "?)");
    }
  }
  if (files.empty()) Fail("usage: lz_bench [--runs N] FOLDER | FILE...");

  gShowProgress = isatty(2);
  static FrontEndHooks hooks = {};
  hooks.showLine = ShowLine;
  SetFrontEndHooks(&hooks);
  BuildCrc32Table();

  std::vector<Coder> coders;
#if KESTRIN_LZ_BENCH_OURS
  for (int level : kOurLevels) {
    coders.push_back({"-m" + std::to_string(level), "ours",
                      [level](const Bytes& in) { return OursCompress(in, level); }});
  }
#endif
  coders.push_back({"gzip-9", "gzip", [](const Bytes& in) { return GzipCompress(in, 9); }});
  coders.push_back({"xz-9", "xz", [](const Bytes& in) { return XzCompress(in, 9); }});
  coders.push_back({"xz-6", "", [](const Bytes& in) { return XzCompress(in, 6); }});
  coders.push_back({"zstd-19", "zstd", [](const Bytes& in) { return ZstdCompress(in, 19); }});
  coders.push_back({"bzip2-9", "bzip2", [](const Bytes& in) { return Bzip2Compress(in); }});
  auto coderIndex = [&](const std::string& name) -> int {
    for (size_t i = 0; i < coders.size(); i++) {
      if (coders[i].name == name) return static_cast<int>(i);
    }
    return -1;
  };

  OurDecoder ours;
  [[maybe_unused]] uint32_t expectedCrc = 0;
  std::vector<Decoder> decoders;
#if KESTRIN_LZ_BENCH_OURS
  for (int level : kOurLevels) {
    decoders.push_back({"ours" + std::to_string(level), "-m" + std::to_string(level),
                        [&](const Bytes& p, uint8_t* out, size_t size) {
                          return ours.decode(p, out, size) && ours.lastCrc == expectedCrc;
                        }});
  }
#endif
  decoders.push_back({"zlib", "gzip-9", ZlibInflate});
  decoders.push_back({"libdeflate", "gzip-9", LibdeflateInflate});
  decoders.push_back({"liblzma", "xz-9", XzDecode});
  decoders.push_back({"zstd", "zstd-19", ZstdDecode});
  decoders.push_back({"bzip2", "bzip2-9", Bzip2Decode});

  std::printf("lz_bench: %zu files, decode best of %d runs, speeds from thread CPU time; %s\n",
              files.size(), runs, CpuName().c_str());
  std::printf("libraries: zlib %s, libdeflate %s, liblzma %s, zstd %s, bzip2 %s\n", zlibVersion(),
              LIBDEFLATE_VERSION_STRING, lzma_version_string(), ZSTD_versionString(),
              BZ2_bzlibVersion());
  if (!kHaveOurs) {
    std::printf(
        "our compressor is not in this build (tools/zev/lz/lz_encoder.cpp was missing when it "
        "was configured): only the libraries' figures follow\n");
  }
  std::fflush(stdout);

  std::vector<Figures> all;
  for (const auto& path : files) {
    Figures fig;
    fig.file = path.filename().string();
    Bytes data = ReadFile(path);
    fig.size = data.size();
    expectedCrc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    std::vector<Bytes> packed(coders.size());
    for (size_t c = 0; c < coders.size(); c++) {
      Progress(fig.file, coders[c].name);
      double start = CpuSeconds();
      packed[c] = coders[c].compress(data);
      fig.packSeconds.push_back(CpuSeconds() - start);
      fig.packed.push_back(packed[c].size());
    }
    Bytes out(std::max<size_t>(data.size(), 1));
    for (const Decoder& d : decoders) {
      Progress(fig.file, "decoding with " + d.name);
      const Bytes& input = packed[coderIndex(d.coder)];
      double best = 0;
      for (int run = 0; run < runs; run++) {
        std::memset(out.data(), 0, out.size());
        double start = CpuSeconds();
        bool ok = d.decode(input, out.data(), data.size());
        double seconds = CpuSeconds() - start;
        if (!ok) Fail(d.name + " reported an error decoding " + fig.file);
        if (!data.empty() && std::memcmp(out.data(), data.data(), data.size()) != 0) {
          Fail(d.name + " decoded " + fig.file + " wrongly");
        }
        if (run == 0 || seconds < best) best = seconds;
      }
      fig.bestDecode.push_back(best);
    }
#if KESTRIN_LZ_BENCH_PPM
    fig.text = IsText(data);
    for (size_t p = 0; fig.text && p < kPpmCount; p++) {
      const std::string name = "PPM " + PpmName(kPpmSettings[p]);
      Progress(fig.file, name);
      double start = CpuSeconds();
      Bytes ppm = PpmCompress(data, kPpmSettings[p]);
      fig.ppmPackSeconds.push_back(CpuSeconds() - start);
      fig.ppmPacked.push_back(ppm.size());
      Progress(fig.file, "decoding " + name);
      double best = 0;
      for (int run = 0; run < runs; run++) {
        std::memset(out.data(), 0, out.size());
        start = CpuSeconds();
        bool ok = ours.decode(ppm, out.data(), data.size());
        double seconds = CpuSeconds() - start;
        if (!ok || ours.lastCrc != expectedCrc) {
          Fail("our Unpacker reported an error decoding " + name + " of " + fig.file);
        }
        if (!data.empty() && std::memcmp(out.data(), data.data(), data.size()) != 0) {
          Fail("our Unpacker decoded " + name + " of " + fig.file + " wrongly");
        }
        if (run == 0 || seconds < best) best = seconds;
      }
      fig.ppmBestDecode.push_back(best);
    }
#endif
    all.push_back(fig);
  }

  // The total: sums of sizes and of times.
  Figures total;
  total.file = "total";
  total.packed.assign(coders.size(), 0);
  total.packSeconds.assign(coders.size(), 0);
  total.bestDecode.assign(decoders.size(), 0);
  for (const Figures& f : all) {
    total.size += f.size;
    for (size_t c = 0; c < coders.size(); c++) {
      total.packed[c] += f.packed[c];
      total.packSeconds[c] += f.packSeconds[c];
    }
    for (size_t d = 0; d < decoders.size(); d++) total.bestDecode[d] += f.bestDecode[d];
  }
  if (gShowProgress) std::fprintf(stderr, "\r\033[K");
  std::vector<Figures> rows = all;
  rows.push_back(total);

  int nameWidth = 5;
  for (const Figures& f : all) nameWidth = std::max(nameWidth, static_cast<int>(f.file.size()));

  std::printf("\nCompressed size, bytes (one entry per file, not solid)\n");
  {
    std::vector<std::string> head = {"input"};
    for (const Coder& c : coders) head.push_back(c.name);
    PrintRow("file", head, nameWidth, 10);
    for (const Figures& f : rows) {
      std::vector<std::string> cells = {std::to_string(f.size)};
      for (uint64_t p : f.packed) cells.push_back(std::to_string(p));
      PrintRow(f.file, cells, nameWidth, 10);
    }
  }

  const int m1 = coderIndex("-m1"), m3 = coderIndex("-m3"), m5 = coderIndex("-m5");
  const int gz = coderIndex("gzip-9"), xz9 = coderIndex("xz-9"), xz6 = coderIndex("xz-6");
  const int zs = coderIndex("zstd-19");
  auto sizeRatio = [](const Figures& f, int a, int b) {
    return a < 0 || b < 0 ? std::string("-") : Ratio(f.packed[a], f.packed[b]);
  };
  if (kHaveOurs) {
    std::printf("\nSize ratio ours/theirs (below 1 = ours smaller)\n");
    PrintRow("file",
             {"m5/gzip9", "m5/xz9", "m5/zstd19", "m3/gzip9", "m3/xz6", "m3/zstd19", "m1/gzip9"},
             nameWidth, 9);
    for (const Figures& f : rows) {
      PrintRow(
          f.file,
          {sizeRatio(f, m5, gz), sizeRatio(f, m5, xz9), sizeRatio(f, m5, zs), sizeRatio(f, m3, gz),
           sizeRatio(f, m3, xz6), sizeRatio(f, m3, zs), sizeRatio(f, m1, gz)},
          nameWidth, 9);
    }
  }

  std::printf("\nCompression speed, MB/s of input (one run)\n");
  {
    std::vector<std::string> head;
    for (const Coder& c : coders) head.push_back(c.name);
    if (kHaveOurs) head.push_back("m3/xz6");
    PrintRow("file", head, nameWidth, 9);
    for (const Figures& f : rows) {
      std::vector<std::string> cells;
      for (double s : f.packSeconds) cells.push_back(Mbps(f.size, s));
      if (kHaveOurs) cells.push_back(Ratio(f.packSeconds[xz6], f.packSeconds[m3]));
      PrintRow(f.file, cells, nameWidth, 9);
    }
  }

  auto decoderIndex = [&](const std::string& name) -> int {
    for (size_t i = 0; i < decoders.size(); i++) {
      if (decoders[i].name == name) return static_cast<int>(i);
    }
    return -1;
  };
  const int d3 = decoderIndex("ours3"), d5 = decoderIndex("ours5");
  const int dz = decoderIndex("zlib"), dx = decoderIndex("liblzma");
  std::printf("\nDecode speed, MB/s of output (best of %d runs; ours on each level's stream)\n",
              runs);
  {
    std::vector<std::string> head;
    for (const Decoder& d : decoders) head.push_back(d.name);
    if (kHaveOurs) {
      for (const char* h : {"o3/zlib", "o3/lzma", "o5/zlib", "o5/lzma"}) head.push_back(h);
    }
    PrintRow("file", head, nameWidth, 10);
    for (const Figures& f : rows) {
      std::vector<std::string> cells;
      for (double s : f.bestDecode) cells.push_back(Mbps(f.size, s));
      if (kHaveOurs) {
        cells.push_back(Ratio(f.bestDecode[dz], f.bestDecode[d3]));
        cells.push_back(Ratio(f.bestDecode[dx], f.bestDecode[d3]));
        cells.push_back(Ratio(f.bestDecode[dz], f.bestDecode[d5]));
        cells.push_back(Ratio(f.bestDecode[dx], f.bestDecode[d5]));
      }
      PrintRow(f.file, cells, nameWidth, 10);
    }
  }

  if (!kHaveOurs) {
    ReportPpm(all, xz9, coderIndex("bzip2-9"), decoderIndex("bzip2"), dx, runs);
    return 0;
  }

  // The targets, on the total unless said otherwise.
  auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
  std::printf("\nTargets\n");
  for (int d : {d3, d5}) {
    double vsZlib = total.bestDecode[dz] / total.bestDecode[d];
    double vsLzma = total.bestDecode[dx] / total.bestDecode[d];
    std::printf(
        "  decode (%s stream): %.2fx zlib inflate (target >= 1, aim 1.5: %s), %.2fx liblzma "
        "(target >= 2.5: %s)\n",
        coders[decoders[d].coder == "-m3" ? m3 : m5].name.c_str(), vsZlib, verdict(vsZlib >= 1.0),
        vsLzma, verdict(vsLzma >= 2.5));
  }
  double m5VsXz = static_cast<double>(total.packed[m5]) / total.packed[xz9];
  std::printf("  -m5 total size: %+.1f %% against xz -9 (target within +8 %%: %s)\n",
              (m5VsXz - 1) * 100, verdict(m5VsXz <= 1.08));
  std::string notSmaller;
  double worst = 0;
  for (const Figures& f : all) {
    double r = static_cast<double>(f.packed[m5]) / f.packed[gz];
    worst = std::max(worst, r);
    if (r >= 1.0) notSmaller += " " + f.file;
  }
  std::printf(
      "  -m5 against gzip -9 per file: largest ratio %.3f (target < 1 on every file: %s%s)\n",
      worst, verdict(notSmaller.empty()),
      notSmaller.empty() ? "" : ("; not smaller on" + notSmaller).c_str());
  double m3Speed = total.packSeconds[xz6] / total.packSeconds[m3];
  std::printf("  -m3 compression speed: %.2fx xz -6 (target >= 1: %s)\n", m3Speed,
              verdict(m3Speed >= 1.0));
  ReportPpm(all, xz9, coderIndex("bzip2-9"), decoderIndex("bzip2"), dx, runs);
  return 0;
}
