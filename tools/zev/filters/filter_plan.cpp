// Detection and planning. Container parsers claim the ranges they
// understand; what they leave goes through the statistical tests chunk by
// chunk. Every header field is treated as untrusted: a range that runs past
// the data is cut, a nonsense field makes the parser give up and leaves the
// data to the statistics.
#include "tools/zev/filters/filter_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/zev/filters/filter_transforms.h"

namespace zev::filters {

namespace {

// ---------------------------------------------------------------------------
// Reading untrusted headers
// ---------------------------------------------------------------------------

struct View {
  std::span<const uint8_t> d;
  bool has(uint64_t pos, uint64_t n) const { return pos <= d.size() && n <= d.size() - pos; }
  uint32_t u16(uint64_t pos) const { return has(pos, 2) ? d[pos] | d[pos + 1] << 8 : 0; }
  uint32_t u32(uint64_t pos) const {
    return has(pos, 4) ? uint32_t{d[pos]} | uint32_t{d[pos + 1]} << 8 | uint32_t{d[pos + 2]} << 16 |
                             uint32_t{d[pos + 3]} << 24
                       : 0;
  }
  uint64_t u64(uint64_t pos) const { return u32(pos) | uint64_t{u32(pos + 4)} << 32; }
  bool tag(uint64_t pos, const char* s) const {
    const size_t n = std::strlen(s);
    return has(pos, n) && std::memcmp(d.data() + pos, s, n) == 0;
  }
};

struct Range {
  uint64_t begin, end;
};

// Ranges relative to the view, clipped to it; empty ones dropped, the rest
// sorted and merged.
std::vector<Range> Normalise(std::vector<Range> ranges, uint64_t size) {
  std::vector<Range> out;
  for (Range& r : ranges) {
    r.end = std::min(r.end, size);
    if (r.begin < r.end) out.push_back(r);
  }
  std::sort(out.begin(), out.end(), [](Range a, Range b) { return a.begin < b.begin; });
  std::vector<Range> merged;
  for (const Range& r : out) {
    if (!merged.empty() && r.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

enum class CodeKind { kNone, kX86, kItanium };

struct CodeRanges {
  CodeKind kind = CodeKind::kNone;
  std::vector<Range> ranges;
};

// PE images: "MZ", the "PE\0\0" header, machine i386, amd64 or IA-64; the
// sections that hold code or are executable.
CodeRanges ParsePe(const View& v) {
  CodeRanges result;
  if (!v.tag(0, "MZ")) return result;
  const uint64_t pe = v.u32(0x3C);
  if (!v.has(pe, 24) || !v.tag(pe, "PE") || v.u16(pe + 2) != 0) return result;
  const uint32_t machine = v.u16(pe + 4);
  CodeKind kind = CodeKind::kNone;
  if (machine == 0x14C || machine == 0x8664) kind = CodeKind::kX86;
  if (machine == 0x200) kind = CodeKind::kItanium;
  if (kind == CodeKind::kNone) return result;
  const uint32_t sections = v.u16(pe + 6);
  const uint64_t table = pe + 24 + v.u16(pe + 20);
  std::vector<Range> ranges;
  for (uint32_t i = 0; i < sections && v.has(table + i * 40ull, 40); ++i) {
    const uint64_t s = table + i * 40ull;
    const uint32_t rawSize = v.u32(s + 16);
    const uint32_t rawPtr = v.u32(s + 20);
    const uint32_t characteristics = v.u32(s + 36);
    if (characteristics & (0x20 | 0x20000000))
      ranges.push_back({rawPtr, uint64_t{rawPtr} + rawSize});
  }
  result.kind = kind;
  result.ranges = Normalise(ranges, v.d.size());
  return result;
}

// ELF little-endian x86, x86-64 or IA-64: executable PROGBITS sections, or
// executable loadable segments when there is no section table.
CodeRanges ParseElf(const View& v) {
  CodeRanges result;
  if (!v.tag(0,
             "\x7F"
             "ELF") ||
      !v.has(0, 0x34) || v.d[5] != 1)
    return result;
  const bool is64 = v.d[4] == 2;
  if (!is64 && v.d[4] != 1) return result;
  const uint32_t machine = v.u16(18);
  CodeKind kind = CodeKind::kNone;
  if (machine == 3 || machine == 62) kind = CodeKind::kX86;
  if (machine == 50) kind = CodeKind::kItanium;
  if (kind == CodeKind::kNone) return result;

  std::vector<Range> ranges;
  const uint64_t shoff = is64 ? v.u64(0x28) : v.u32(0x20);
  const uint32_t shentsize = v.u16(is64 ? 0x3A : 0x2E);
  const uint32_t shnum = v.u16(is64 ? 0x3C : 0x30);
  if (shoff != 0 && shentsize >= (is64 ? 0x40u : 0x28u)) {
    for (uint32_t i = 0; i < shnum; ++i) {
      const uint64_t s = shoff + uint64_t{i} * shentsize;
      if (!v.has(s, shentsize)) break;
      const uint32_t type = v.u32(s + 4);
      const uint64_t flags = is64 ? v.u64(s + 8) : v.u32(s + 8);
      const uint64_t off = is64 ? v.u64(s + 0x18) : v.u32(s + 0x10);
      const uint64_t size = is64 ? v.u64(s + 0x20) : v.u32(s + 0x14);
      if (type == 1 && (flags & 4) && off < v.d.size()) {
        ranges.push_back({off, off + std::min<uint64_t>(size, v.d.size())});
      }
    }
  }
  if (ranges.empty()) {
    const uint64_t phoff = is64 ? v.u64(0x20) : v.u32(0x1C);
    const uint32_t phentsize = v.u16(is64 ? 0x36 : 0x2A);
    const uint32_t phnum = v.u16(is64 ? 0x38 : 0x2C);
    for (uint32_t i = 0; phoff != 0 && phentsize >= (is64 ? 0x38u : 0x20u) && i < phnum; ++i) {
      const uint64_t p = phoff + uint64_t{i} * phentsize;
      if (!v.has(p, phentsize)) break;
      const uint32_t pflags = v.u32(p + (is64 ? 4 : 0x18));
      const uint64_t off = is64 ? v.u64(p + 8) : v.u32(p + 4);
      const uint64_t size = is64 ? v.u64(p + 0x20) : v.u32(p + 0x10);
      if (v.u32(p) == 1 && (pflags & 1) && off < v.d.size()) {
        ranges.push_back({off, off + std::min<uint64_t>(size, v.d.size())});
      }
    }
  }
  result.kind = kind;
  result.ranges = Normalise(ranges, v.d.size());
  return result;
}

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

double EntropyOfCounts(const uint32_t (&counts)[256], uint64_t total) {
  if (total == 0) return 0;
  double bits = 0;
  for (const uint32_t c : counts) {
    if (c != 0) bits -= c * std::log2(static_cast<double>(c) / total);
  }
  return bits / total;
}

// x86 code: call and jump opcodes whose 32-bit operand is small (top byte
// 0x00 or 0xFF) and whose target lies in the file. Random bytes give about
// one such opcode per 256 * 128 bytes, text none; compiled code one every
// few hundred bytes. The threshold sits between, at one per 1024 bytes.
bool LooksLikeX86(std::span<const uint8_t> file, uint64_t begin, uint64_t end) {
  uint64_t plausible = 0;
  for (uint64_t pos = begin; pos + 5 <= end; ++pos) {
    const uint8_t b = file[pos];
    if (b != 0xE8 && b != 0xE9) continue;
    const uint8_t top = file[pos + 4];
    if (top != 0 && top != 0xFF) continue;
    const int32_t rel =
        static_cast<int32_t>(uint32_t{file[pos + 1]} | uint32_t{file[pos + 2]} << 8 |
                             uint32_t{file[pos + 3]} << 16 | uint32_t{top} << 24);
    const int64_t target = static_cast<int64_t>(pos) + 5 + rel;
    if (target >= 0 && static_cast<uint64_t>(target) < file.size()) ++plausible;
  }
  return plausible * 1024 >= (end - begin) && plausible >= 8;
}

// Tables of fixed-size records: the best distance 1..32 for byte
// differences, measured on a sample, when it saves at least a quarter of the
// order-0 entropy and a bit per byte. Returns 0 when none does.
uint32_t TableChannels(std::span<const uint8_t> data) {
  constexpr size_t kSample = 0x4000;
  constexpr uint32_t kMaxChannels = 32;
  const std::span<const uint8_t> s = data.first(std::min(data.size(), kSample));
  if (s.size() < 1024) return 0;
  const double raw = Order0Entropy(s);
  double best = raw;
  uint32_t bestChannels = 0;
  for (uint32_t c = 1; c <= kMaxChannels; ++c) {
    uint32_t counts[256] = {};
    for (size_t i = c; i < s.size(); ++i) ++counts[static_cast<uint8_t>(s[i] - s[i - c])];
    const double h = EntropyOfCounts(counts, s.size() - c);
    if (h < best) {
      best = h;
      bestChannels = c;
    }
  }
  if (bestChannels == 0 || best > raw * 0.75 || raw - best < 1.0) return 0;
  return bestChannels;
}

// A rough price of data under an LZ coder: greedy matches of 4 bytes and
// more found through a hash of the last position, each priced at 24 bits,
// and the literals at their order-0 entropy plus a bit. Order-0 entropy alone
// sees only the byte statistics and would call a filter a win where it
// breaks up repeats the LZ coder lives on (a smooth synthetic picture lost
// 22 % under xz -9 through RGB while its order-0 entropy fell from 6.9 to 1
// bit per byte).
double LzBits(std::span<const uint8_t> d) {
  constexpr uint32_t kHashBits = 15;
  std::vector<int32_t> last(size_t{1} << kHashBits, -1);
  uint32_t counts[256] = {};
  uint64_t literals = 0, matches = 0;
  size_t pos = 0;
  while (pos + 4 <= d.size()) {
    uint32_t word;
    std::memcpy(&word, d.data() + pos, 4);
    const uint32_t h = (word * 2654435761u) >> (32 - kHashBits);
    const int32_t cand = last[h];
    last[h] = static_cast<int32_t>(pos);
    if (cand >= 0 && std::memcmp(d.data() + cand, d.data() + pos, 4) == 0) {
      size_t len = 4;
      while (pos + len < d.size() && len < 273 && d[cand + len] == d[pos + len]) ++len;
      ++matches;
      pos += len;
    } else {
      ++counts[d[pos++]];
      ++literals;
    }
  }
  for (; pos < d.size(); ++pos, ++literals) ++counts[d[pos]];
  return matches * 24.0 + (EntropyOfCounts(counts, literals) + 1) * literals;
}

// True when the block's coded bytes clearly price below its raw bytes.
bool Pays(std::span<const uint8_t> file, const FilterBlock& block) {
  std::vector<uint8_t> coded;
  if (!EncodeBlock(file, block, coded)) return false;
  return LzBits(coded) < 0.95 * LzBits(file.subspan(block.offset, block.length));
}

// Bits the order-0 entropy coder would need for the block coded by `block`.
double CodedBits(std::span<const uint8_t> file, const FilterBlock& block) {
  std::vector<uint8_t> coded;
  if (!EncodeBlock(file, block, coded)) return 1e300;
  return Order0Entropy(coded) * coded.size();
}

// ---------------------------------------------------------------------------
// The planner
// ---------------------------------------------------------------------------

class Planner {
 public:
  Planner(std::span<const uint8_t> file, const PlanOptions& options)
      : file_(file), options_(options) {}

  void region(uint64_t begin, uint64_t end, int depth) {
    const View v{file_.subspan(begin, end - begin)};
    if (const CodeRanges pe = ParsePe(v); pe.kind != CodeKind::kNone) return code(begin, pe);
    if (const CodeRanges elf = ParseElf(v); elf.kind != CodeKind::kNone) return code(begin, elf);
    if (bmp(v, begin)) return;
    if (wav(v, begin)) return;
    if (depth == 0 && tar(v, begin)) return;
    unknown(begin, end);
  }

  std::vector<FilterBlock> blocks;

 private:
  // Code ranges through E8E9 (or Itanium). The rest of an executable stays
  // raw: its tables (relocations, symbols, unwind data) pass the record
  // test, yet the LZ coder does better on them as they are (on a shared
  // library, one such Delta block cost 1.9 % of the xz -9 size).
  void code(uint64_t begin, const CodeRanges& found) {
    for (const Range& r : found.ranges) {
      const FilterKind kind =
          found.kind == CodeKind::kItanium ? FilterKind::kItanium : FilterKind::kE8E9;
      split(begin + r.begin, begin + r.end, options_.codeBlock, kind);
    }
  }

  void split(uint64_t begin, uint64_t end, uint32_t blockSize, FilterKind kind) {
    for (uint64_t pos = begin; pos < end; pos += blockSize) {
      FilterBlock b;
      b.offset = pos;
      b.length = static_cast<uint32_t>(std::min<uint64_t>(blockSize, end - pos));
      b.kind = kind;
      // E8 offsets are signed 32-bit in the decoder; past 2 GB the block stays raw.
      if (pos + b.length >= 0x80000000u && kind != FilterKind::kItanium) return;
      blocks.push_back(b);
    }
  }

  // 24-bit uncompressed BMP: RGB over the pixel array, whole rows per block.
  bool bmp(const View& v, uint64_t base) {
    if (!v.tag(0, "BM") || !v.has(0, 54)) return false;
    const uint32_t pixels = v.u32(10);
    const uint32_t headerSize = v.u32(14);
    const int32_t width = static_cast<int32_t>(v.u32(18));
    const int32_t height = static_cast<int32_t>(v.u32(22));
    if (headerSize < 40 || v.u16(26) != 1 || v.u16(28) != 24 || v.u32(30) != 0) return false;
    if (width <= 0 || width > 0x100000 || height == 0 || height < -0x100000) return false;
    const uint64_t stride = (uint64_t{static_cast<uint32_t>(width)} * 3 + 3) & ~uint64_t{3};
    const uint64_t rows = static_cast<uint64_t>(std::abs(static_cast<int64_t>(height)));
    const uint64_t end = std::min<uint64_t>(v.d.size(), pixels + stride * rows);
    if (pixels >= end) return false;
    unknown(base, base + pixels);
    if (stride % 3 != 0 || stride >= kDataBlockLimit) {
      // Padded rows shift the channels from row to row; the RGB predictor
      // cannot follow, the table test may still find the pixel size.
      unknown(base + pixels, base + end);
    } else {
      const uint64_t rowsPerBlock = std::max<uint64_t>(1, options_.dataBlock / stride);
      const uint64_t blockBytes = rowsPerBlock * stride;
      // The red position: where the data's green sits, measured on one block.
      FilterBlock probe;
      probe.offset = base + pixels;
      probe.length = static_cast<uint32_t>(std::min(blockBytes, end - pixels));
      probe.kind = FilterKind::kRgb;
      probe.stride = static_cast<uint32_t>(stride);
      double best = 1e300;
      uint32_t bestRed = 0;
      for (uint32_t red = 0; red < 3; ++red) {
        probe.redPos = red;
        const double bits = CodedBits(file_, probe);
        if (bits < best) {
          best = bits;
          bestRed = red;
        }
      }
      for (uint64_t pos = pixels; pos < end; pos += blockBytes) {
        FilterBlock b = probe;
        b.offset = base + pos;
        b.length = static_cast<uint32_t>(std::min(blockBytes, end - pos));
        b.redPos = bestRed;
        if (Pays(file_, b)) blocks.push_back(b);
      }
    }
    unknown(base + end, base + v.d.size());
    return true;
  }

  // PCM WAV, 8 or 16 bits: Audio or Delta over whole frames, channels =
  // bytes per frame, whichever codes each block in fewer bits.
  bool wav(const View& v, uint64_t base) {
    if (!v.tag(0, "RIFF") || !v.tag(8, "WAVE")) return false;
    uint64_t pos = 12;
    uint32_t frameBytes = 0;
    while (v.has(pos, 8)) {
      const uint64_t size = v.u32(pos + 4);
      if (v.tag(pos, "fmt ") && size >= 16) {
        const uint32_t format = v.u16(pos + 8);
        const uint32_t channels = v.u16(pos + 10);
        const uint32_t align = v.u16(pos + 20);
        const uint32_t bits = v.u16(pos + 22);
        const bool pcm = format == 1 || format == 0xFFFE;
        if (!pcm || (bits != 8 && bits != 16) || channels == 0 || align != channels * bits / 8) {
          return false;
        }
        frameBytes = align;
      } else if (v.tag(pos, "data")) {
        if (frameBytes == 0 || frameBytes > 32) return false;
        const uint64_t begin = pos + 8;
        const uint64_t end = std::min<uint64_t>(v.d.size(), begin + size);
        unknown(base, base + begin);
        audio(base + begin, base + end, frameBytes);
        unknown(base + end, base + v.d.size());
        return true;
      }
      pos += 8 + size + (size & 1);
    }
    return false;
  }

  void audio(uint64_t begin, uint64_t end, uint32_t frameBytes) {
    const uint64_t blockBytes = std::max<uint64_t>(1, options_.dataBlock / frameBytes) * frameBytes;
    for (uint64_t pos = begin; pos < end; pos += blockBytes) {
      FilterBlock b;
      b.offset = pos;
      b.length = static_cast<uint32_t>(std::min(blockBytes, end - pos));
      b.channels = frameBytes;
      b.kind = FilterKind::kAudio;
      const double audioBits = CodedBits(file_, b);
      b.kind = FilterKind::kDelta;
      const double deltaBits = CodedBits(file_, b);
      const double rawBits = Order0Entropy(file_.subspan(pos, b.length)) * b.length;
      if (std::min(audioBits, deltaBits) >= rawBits) continue;
      b.kind = audioBits <= deltaBits ? FilterKind::kAudio : FilterKind::kDelta;
      if (Pays(file_, b)) blocks.push_back(b);
    }
  }

  // ustar archives: each regular member planned as a file of its own.
  bool tar(const View& v, uint64_t base) {
    if (!v.tag(257, "ustar")) return false;
    uint64_t pos = 0;
    while (v.has(pos, 512)) {
      if (v.d[pos] == 0) break;
      uint64_t size = 0;
      for (int i = 124; i < 136 && v.d[pos + i] >= '0' && v.d[pos + i] <= '7'; ++i) {
        size = size * 8 + (v.d[pos + i] - '0');
      }
      const uint8_t type = v.d[pos + 156];
      const uint64_t data = pos + 512;
      const uint64_t end = std::min<uint64_t>(v.d.size(), data + size);
      if (data > end) break;
      unknown(base + pos, base + data);
      if (type == '0' || type == 0 || type == '7') {
        region(base + data, base + end, 1);
      } else {
        unknown(base + data, base + end);
      }
      pos = data + ((size + 511) & ~uint64_t{511});
    }
    unknown(base + std::min<uint64_t>(pos, v.d.size()), base + v.d.size());
    return true;
  }

  // Anything else, chunk by chunk: raw x86 code, then tables.
  void unknown(uint64_t begin, uint64_t end) {
    const uint64_t chunk = options_.dataBlock;
    for (uint64_t pos = begin; pos < end; pos += chunk) {
      const uint64_t stop = std::min(end, pos + chunk);
      if (stop - pos < 1024) continue;
      if (LooksLikeX86(file_, pos, stop)) {
        split(pos, stop, options_.codeBlock, FilterKind::kE8E9);
        continue;
      }
      if (const uint32_t c = TableChannels(file_.subspan(pos, stop - pos)); c != 0) {
        FilterBlock b;
        b.offset = pos;
        b.length = static_cast<uint32_t>(stop - pos);
        b.kind = FilterKind::kDelta;
        b.channels = c;
        if (Pays(file_, b)) blocks.push_back(b);
      }
    }
  }

  std::span<const uint8_t> file_;
  PlanOptions options_;
};

}  // namespace

const char* FilterKindName(FilterKind kind) {
  switch (kind) {
    case FilterKind::kE8:
      return "E8";
    case FilterKind::kE8E9:
      return "E8E9";
    case FilterKind::kItanium:
      return "Itanium";
    case FilterKind::kRgb:
      return "RGB";
    case FilterKind::kAudio:
      return "Audio";
    case FilterKind::kDelta:
      return "Delta";
    case FilterKind::kUpcase:
      return "Upcase";
  }
  return "?";
}

double Order0Entropy(std::span<const uint8_t> data) {
  uint32_t counts[256] = {};
  for (const uint8_t b : data) ++counts[b];
  return EntropyOfCounts(counts, data.size());
}

std::vector<FilterBlock> PlanFilters(std::span<const uint8_t> file, const PlanOptions& options) {
  PlanOptions o = options;
  o.codeBlock = std::clamp<uint32_t>(o.codeBlock, 16, kCodeBlockLimit - 1);
  o.dataBlock = std::clamp<uint32_t>(o.dataBlock, 16, kDataBlockLimit - 1);
  Planner planner(file, o);
  planner.region(0, file.size(), 0);
  return std::move(planner.blocks);
}

bool EncodeBlock(std::span<const uint8_t> file, const FilterBlock& block,
                 std::vector<uint8_t>& out) {
  if (block.offset > file.size() || block.length > file.size() - block.offset) return false;
  const std::span<const uint8_t> in = file.subspan(block.offset, block.length);
  switch (block.kind) {
    case FilterKind::kE8:
    case FilterKind::kE8E9:
      if (block.offset >= 0x80000000u) return false;
      out.assign(in.begin(), in.end());
      return ForwardE8(out, static_cast<uint32_t>(block.offset), block.kind == FilterKind::kE8E9);
    case FilterKind::kItanium:
      out.assign(in.begin(), in.end());
      return ForwardItanium(out, static_cast<uint32_t>(block.offset));
    case FilterKind::kDelta:
      return ForwardDelta(in, block.channels, out);
    case FilterKind::kRgb:
      return ForwardRgb(in, block.stride, block.redPos, out);
    case FilterKind::kAudio:
      return ForwardAudio(in, block.channels, out);
    case FilterKind::kUpcase:
      return ForwardUpcase(in, out);
  }
  return false;
}

std::array<std::optional<uint32_t>, 7> BlockRegisters(const FilterBlock& block) {
  std::array<std::optional<uint32_t>, 7> regs{};
  switch (block.kind) {
    case FilterKind::kDelta:
    case FilterKind::kAudio:
      regs[0] = block.channels;
      break;
    case FilterKind::kRgb:
      regs[0] = block.stride + 3;
      regs[1] = block.redPos;
      break;
    default:
      break;
  }
  return regs;
}

}  // namespace zev::filters
