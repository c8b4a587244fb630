// LzEncoder: the compressor of the packer, writing streams of format 29 that
// the engine's Unpacker decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tools/zev/lz/lz_block_writer.h"

namespace zev::lz {

// Levels as the packer's -m option names them: 1 fastest .. 5 best (0 is
// "stored" and never reaches the encoder).
constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 5;
constexpr int kDefaultLevel = 3;

class LzEncoder {
 public:
  explicit LzEncoder(int level);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Compresses one entry into `out` (appended). With solid false the stream
  // starts fresh (empty window, distances and tables); with solid true it
  // goes on from the entry before, exactly as the decoder carries the
  // window, distances and tables of a solid sequence. `progress`, when
  // given, is called now and then with the count of input bytes done.
  void encodeEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>& out,
                   const std::function<void(uint64_t)>& progress = {});

  // The same entry in pieces, for streams that switch between LZ and PPM
  // blocks (tools/zev/stream_encoder.h): beginEntry, then any sequence of
  // encodeLz (bytes coded here) and passOver (bytes another block coder
  // wrote, which the decoder's window holds all the same) each followed by
  // endBlockForSwitch where the other coder takes over, and finishEntry when
  // the entry's last block is LZ.
  void beginEntry(bool solid);
  void encodeLz(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                const std::function<void(uint64_t)>& progress = {});
  void passOver(const uint8_t* data, size_t size);
  // A filter record (LzBlockWriter::addRecord) after the bytes coded so far.
  // encodeLz parses each call's bytes alone, so no match runs across the
  // point between two calls, where a record may go.
  void putRecord(const uint8_t* framed, size_t size);
  // Ends the LZ block with "new tables follow" (unless the decoder already
  // expects a table set) and pads to a byte: the next header is read there.
  // The next LZ bytes start with a table set.
  void endBlockForSwitch(std::vector<uint8_t>& out);
  void finishEntry(std::vector<uint8_t>& out);

  // What the stream has been made of so far, across entries.
  const LzWriterStats& stats() const;
  // Tokens per block (tests use small blocks to see many table decisions).
  void setBlockLimit(size_t tokens);

 private:
  struct State;
  State* state;
};

}  // namespace zev::lz
