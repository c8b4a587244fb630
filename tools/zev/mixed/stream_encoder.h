// StreamEncoder: one stream of format 29/36 written by both block coders of
// the packer, the LZ encoder and the PPM encoder, switching between them
// inside an entry and from entry to entry of a solid archive.
//
// The decoder keeps one window, one set of recent distances, one previous
// table set and one PPM model for the whole stream, whichever block kind
// wrote the bytes; so does this encoder. Each LZ stretch hands the stream to
// PPM by ending its block with "new tables follow" (the decoder then reads a
// PPM header at the next byte), and each PPM stretch hands it back with
// escape 0 (the decoder then reads an LZ table set). The LZ side is told of
// every byte PPM wrote, so its matches reach into them; the PPM side finds
// its escape-4 matches in the same history, bytes LZ wrote included.
//
// The caller says which coder writes which stretch (Segment); ChooseSegments
// (segment_choice.h) is the rule -m5 uses.
//
// Filters (an entry's plan, filter_plan.h): each planned block's bytes are
// replaced by what its filter's inverse turns back into them, and both
// coders see only those coded bytes, as the decoder's window holds them. A
// filter record goes out right before the block's first byte, in whichever
// coder writes that byte: 257 in an LZ block, escape 3 in a PPM block.
// Neither coder lets a match or a parse chunk run across a block's start,
// so every record's start field is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "tools/zev/filters/filter_plan.h"
#include "tools/zev/lz/lz_block_writer.h"

class PpmModel;

namespace zev {

enum class BlockCoder : uint8_t { kLz, kPpm };

// `size` bytes of the entry, in order, written by `coder`.
struct Segment {
  BlockCoder coder;
  size_t size;
};

// The packer's PPM defaults (-mp and the PPM blocks of -m5); README's
// compression notes give the measurements behind them.
// Order 16 in 128 MB codes English text and source code in about 0.85x
// of xz -9; 64 MB at order 12 stays near 0.87x. Matches pay only when long
// (at order 16 a shorter repeat costs the model less than the escape does);
// runs of one byte never paid at order 16.
constexpr int kDefaultPpmOrder = 16;
constexpr int kDefaultPpmMemoryMb = 128;
constexpr uint32_t kDefaultPpmMatchMin = 128;
constexpr uint32_t kDefaultPpmRunMin = 0;

// Order 2..16, 19, 22, ... 64 and model memory 1..256 MB of the PPM blocks.
// matchMin and runMin: the shortest escape-4 match (32..287) and escape-5
// run (4..259) the PPM blocks use; 0 turns them off.
struct PpmSettings {
  int order = 0;
  int memoryMb = 0;
  uint32_t matchMin = 0;
  uint32_t runMin = 0;
};

// Thrown when the PPM model's memory cannot be had.
struct PpmNoMemory : std::runtime_error {
  PpmNoMemory() : std::runtime_error("no memory for the PPM model") {}
};

// What the stream has been made of, across entries.
struct StreamStats {
  uint64_t lzStretches = 0;     // stretches written by the LZ encoder
  uint64_t ppmBlocks = 0;       // PPM block headers
  uint64_t ppmModelStarts = 0;  // ... of them starting the model anew
  uint64_t ppmBytes = 0;        // bytes coded one by one in PPM blocks
  uint64_t ppmMatches = 0;      // escape 4
  uint64_t ppmMatchBytes = 0;
  uint64_t ppmRuns = 0;  // escape 5
  uint64_t ppmRunBytes = 0;
  uint64_t filterRecords = 0;      // records written, both coders
  uint64_t filterRecordsLz = 0;    // ... of them after main symbol 257
  uint64_t filterRecordsPpm = 0;   // ... of them after escape 3
  uint64_t filterDefinitions = 0;  // ... of them carrying a program's code
  uint64_t filteredBytes = 0;      // file bytes inside filtered blocks
};

class StreamEncoder {
 public:
  // With ppm.order 0 the encoder codes LZ stretches only (a PPM stretch
  // throws PpmNoMemory) and keeps no PPM match finder.
  StreamEncoder(int lzLevel, const PpmSettings& ppm);
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // Appends one entry's stream to `out`. The segments cover data[0, size)
  // in order (empty ones are skipped). With solid false everything starts
  // fresh, as the decoder's non-solid start does; with solid true the
  // window, distances, tables and model go on from the entry before.
  // Returns false when the PPM model could not code a byte: the entry's
  // stream is then unusable and so is the encoder's state for a solid
  // successor (a non-solid entry may be coded again).
  // `filterPlan` (blocks in order, not overlapping, inside the entry) is
  // applied as described above; segment bounds that fall inside a block whose
  // coded length differs from its own are moved to the block's end.
  // Throws std::invalid_argument for a plan block that cannot be coded.
  bool encodeEntry(const uint8_t* data, size_t size, const std::vector<Segment>& segments,
                   bool solid, std::vector<uint8_t>& out,
                   const std::function<void(uint64_t)>& progress = {},
                   std::span<const filters::FilterBlock> filterPlan = {});

  const StreamStats& stats() const;
  const lz::LzWriterStats& lzStats() const;
  const PpmModel& ppmModel() const;
  // Tokens per LZ block (tests use small blocks).
  void setLzBlockLimit(size_t tokens);
  // For tests: the code sent for blocks of `kind` instead of its standard
  // program (a program that is not recognised runs in the decoder's
  // interpreter). Empty code restores the standard one.
  void setFilterProgramForTests(filters::FilterKind kind, std::vector<uint8_t> code);

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace zev
