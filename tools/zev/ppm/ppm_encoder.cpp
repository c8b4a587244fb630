// PpmEncoder: the range encoder over the shared model (see ppm_encoder.h).
#include "tools/zev/ppm/ppm_encoder.h"

#include "unpack/ppm_model_coding.h"

namespace zev {

// The Coder of the encoding side: the state taken is the one holding the
// symbol being coded; the sub-range goes out through the carry-less
// normalisation the decoder mirrors.
struct PpmEncoder::RangeEncoder {
  // The three references alias the PpmEncoder's own output, low and range, so coding a symbol
  // through this temporary object updates the encoder in place; target is the one symbol it
  // accepts.
  std::vector<uint8_t>& out;
  uint32_t& low;
  uint32_t& range;
  uint8_t target;

  // begin divides the range by the context's total frequency and beginBinary by 2^14, so consume
  // can scale the symbol's counts by the quotient without another division.
  bool begin(uint32_t scale) {
    range /= scale;
    return true;
  }
  bool beginBinary() {
    range >>= 14;
    return true;
  }
  bool take(uint32_t, uint8_t symbol) const { return symbol == target; }
  bool takeBinary(uint32_t, uint8_t symbol) const { return symbol == target; }
  void consume(uint32_t lowCount, uint32_t highCount) {
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  void normalize() {
    for (;;) {
      // A byte is settled once low and low+range agree above bit 24. If they do not and the range
      // is still at least 2^15, coding goes on; otherwise the range is cut so that low+range lands
      // on the next multiple of 2^15, and a byte goes out anyway, with no carry to propagate.
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= (1u << 15)) return;
        range = (0 - low) & 0x7FFF;
      }
      out.push_back(static_cast<uint8_t>(low >> 24));
      range <<= 8;
      low <<= 8;
    }
  }
};

// Orders above 16 step by three: 19 and 22 pass, 17 and 18 do not.
bool PpmOrderIsCodable(int order) {
  if (order < 2 || order > 64) return false;
  return order <= 16 || (order - 16) % 3 == 0;
}

bool PpmEncoder::startBlock(int order, int memoryMb, int newEscape) {
  uint8_t flags = 0x80;
  bool fresh = order != 0;
  if (fresh) {
    if (!PpmOrderIsCodable(order) || memoryMb < 1 || memoryMb > 256) return false;
    // Order 16 gives code 15, 19 gives 16 and 64 gives 31, so the code fits the five bits under
    // the 0x20 "new model" flag.
    int code = order <= 16 ? order - 1 : 15 + (order - 16) / 3;
    flags |= static_cast<uint8_t>(0x20 | code);
  } else if (!model.arena.hasMemory()) {
    return false;
  }
  if (newEscape >= 0) flags |= 0x40;
  out.push_back(flags);
  if (fresh) out.push_back(static_cast<uint8_t>(memoryMb - 1));
  if (newEscape >= 0) {
    escape = newEscape;
    out.push_back(static_cast<uint8_t>(newEscape));
  }
  if (fresh) {
    if (!model.arena.startArena(static_cast<uint32_t>(memoryMb) << 20)) return false;
    model.startModel(order);
  }
  low = 0;
  range = 0xFFFFFFFF;
  open = true;
  return true;
}

bool PpmEncoder::code(uint8_t symbol) {
  if (!open) return false;
  RangeEncoder coder{out, low, range, symbol};
  // codeSymbol returns the symbol it actually coded, so a different value means the model could
  // not code this one.
  return model.codeSymbol(coder) == symbol;
}

bool PpmEncoder::putByte(uint8_t byte) {
  // A literal escape byte is coded as the escape followed by 1.
  if (byte == escape) return code(byte) && code(1);
  return code(byte);
}

bool PpmEncoder::putEscape(uint8_t codeByte) {
  return code(static_cast<uint8_t>(escape)) && code(codeByte);
}

bool PpmEncoder::putRecord(const uint8_t* symbols, size_t count) {
  if (!putEscape(3)) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!code(symbols[i])) return false;
  }
  return true;
}

bool PpmEncoder::putMatch(uint32_t length, uint32_t distance) {
  // The distance goes out less 2 in three bytes, high byte first, and the length less 32 in one
  // byte: 287 becomes 255.
  if (length < 32 || length > 287 || distance < 2 || distance - 2 > 0xFFFFFF) return false;
  uint32_t d = distance - 2;
  return putEscape(4) && code(static_cast<uint8_t>(d >> 16)) &&
         code(static_cast<uint8_t>(d >> 8)) && code(static_cast<uint8_t>(d)) &&
         code(static_cast<uint8_t>(length - 32));
}

bool PpmEncoder::putRun(uint32_t length) {
  if (length < 4 || length > 259) return false;
  return putEscape(5) && code(static_cast<uint8_t>(length - 4));
}

bool PpmEncoder::finish() {
  // Flushing the four bytes of low, top first, is what lets the decoder read exactly to the
  // block's end.
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(low >> 24));
    low <<= 8;
  }
  open = false;
  return true;
}

}  // namespace zev
