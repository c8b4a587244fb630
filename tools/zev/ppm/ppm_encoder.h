// PpmEncoder: writes PPM blocks of format 29/36 - the block header, the
// range-coded bytes and the escape sequences - with the engine's own model.
//
// The model's update rules are not repeated here: the encoder instantiates
// PpmModel::codeSymbol (unpack/ppm_model_coding.h) with a range encoder as
// its Coder, so every probability, estimator and arena allocation is the one
// the decoder will make. The range encoder is carry-less: it mirrors the
// decoder's normalisation step for step and writes one byte for each byte the
// decoder reads, so after the final four bytes of a block the decoder stands
// exactly at the block's end, where the next table set or PPM header begins.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "unpack/ppm_model.h"

namespace zev {

// Orders a block header can express: 2..16, then 19, 22, ..., 64.
bool PpmOrderIsCodable(int order);

class PpmEncoder {
 public:
  explicit PpmEncoder(std::vector<uint8_t>& out) : out(out) {}

  // Starts a PPM block at the current end of `out` (the caller has aligned
  // its bit stream). With `order` (2..64, codable) and `memoryMb` (1..256) the
  // model starts anew, otherwise it goes on from the previous block; a
  // non-negative `escape` sets a new escape byte. False when the arena cannot
  // be had or there is no model to go on from.
  bool startBlock(int order, int memoryMb, int escape = -1);
  // A data byte; the escape byte itself goes out as an escape sequence.
  bool putByte(uint8_t byte);
  // A match of 32..287 bytes at distance 2..16777217 (escape 4).
  bool putMatch(uint32_t length, uint32_t distance);
  // length 4..259 copies of the byte before (escape 5).
  bool putRun(uint32_t length);
  // A filter record: the escape, the code 3 and `symbols` (the record as the
  // PPM stream frames it) coded as they are, since the decoder reads them
  // as raw model symbols, the escape byte included.
  bool putRecord(const uint8_t* symbols, size_t count);
  // The escape byte followed by a control code, as is.
  bool putEscape(uint8_t code);
  // Ends the block with the end of the entry (escape 2) or with a new table
  // set to follow (escape 0), and writes the coder's last bytes.
  bool endEntry() { return putEscape(2) && finish(); }
  bool endForNewTables() { return putEscape(0) && finish(); }

  int escapeByte() const { return escape; }
  const PpmModel& ppmModel() const { return model; }

 private:
  struct RangeEncoder;
  bool code(uint8_t symbol);
  bool finish();

  std::vector<uint8_t>& out;
  PpmModel model;
  int escape = 2;
  uint32_t low = 0, range = 0;
  bool open = false;
};

}  // namespace zev
