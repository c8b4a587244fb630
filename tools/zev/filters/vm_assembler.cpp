// VmAssembler: encoding, jump selection and the CRC forge.
#include "tools/zev/filters/vm_assembler.h"

#include <cstdio>

#include "unpack/filter_vm.h"

namespace zev::filters {

namespace {

void Put(std::vector<uint8_t>& bits, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; i--) bits.push_back(static_cast<uint8_t>((value >> i) & 1));
}

// Bits FilterReadNumber consumes for the shortest form of v.
int NumberBits(uint32_t v) {
  // Each size is the 2-bit tag plus the payload that PutNumber writes, and the tests run in
  // PutNumber's order. So 0xFFFFFFFE takes 14 bits, not 34, because the high-values test comes
  // before the 16-bit one.
  if (v < 16) return 6;
  if (v < 256) return 10;
  if (v >= 0xFFFFFF00) return 14;
  if (v <= 0xFFFF) return 18;
  return 34;
}

void PutNumber(std::vector<uint8_t>& bits, uint32_t v) {
  if (v < 16) {
    Put(bits, 0, 2);
    Put(bits, v, 4);
  } else if (v < 256) {
    Put(bits, 1, 2);
    Put(bits, v, 8);
  } else if (v >= 0xFFFFFF00) {
    // Values 16 to 255 never start their 8 bits with a zero nibble, so tag 1 followed by a zero
    // nibble can mark a value whose top 24 bits are all ones. Only the low byte is stored.
    Put(bits, 1, 2);
    Put(bits, 0, 4);
    Put(bits, v & 0xFF, 8);
  } else if (v <= 0xFFFF) {
    Put(bits, 2, 2);
    Put(bits, v, 16);
  } else {
    Put(bits, 3, 2);
    Put(bits, v, 32);
  }
}

void PutOperand(std::vector<uint8_t>& bits, const VmOperand& op, bool byteMode) {
  switch (op.kind) {
    case VmOperand::kRegister:
      // A register is a set bit and then three register bits, so R(5) writes 1101.
      Put(bits, 8 | (op.reg & 7), 4);
      break;
    case VmOperand::kImmediate:
      Put(bits, 0, 2);
      // In byte mode the immediate is a plain 8-bit field, not one of the number forms.
      if (byteMode) {
        Put(bits, op.value & 0xFF, 8);
      } else {
        PutNumber(bits, op.value);
      }
      break;
    case VmOperand::kMemory:
      if (op.value == 0) {
        // A memory operand with no base writes 010 and the register, six bits in all. A nonzero
        // base writes 0110, the register, then the base as a number.
        Put(bits, 2, 3);
        Put(bits, op.reg & 7, 3);
      } else {
        Put(bits, 6, 4);
        Put(bits, op.reg & 7, 3);
        PutNumber(bits, op.value);
      }
      break;
    case VmOperand::kMemoryAbsolute:
      // An absolute address writes 0111 and then the address as a number.
      Put(bits, 7, 4);
      PutNumber(bits, op.value);
      break;
    case VmOperand::kNone:
      break;
  }
}

std::vector<uint8_t> BitsToBytes(const std::vector<uint8_t>& bits) {
  // Bits fill each byte from its top bit, and the unfilled bits of the last byte stay zero.
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); i++) {
    if (bits[i]) bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return bytes;
}

uint8_t XorOfRest(const std::vector<uint8_t>& bytes) {
  uint8_t x = 0;
  // The loop starts at 1 to leave out byte 0, the check byte, so that build can store this result
  // there.
  for (size_t i = 1; i < bytes.size(); i++) x ^= bytes[i];
  return x;
}

}  // namespace

uint32_t CodeCrc32(const uint8_t* data, size_t size) {
  // Reflected CRC-32 with polynomial 0xEDB88320, preset to all ones and inverted at the end,
  // computed one bit at a time.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFF;
}

int VmAssembler::newLabel() {
  // -1 marks a label that is not yet bound.
  labelIndex_.push_back(-1);
  return static_cast<int>(labelIndex_.size()) - 1;
}

// A label holds the index of the next command to be emitted, so binding after the last command
// points past the code.
void VmAssembler::bind(int label) { labelIndex_[label] = static_cast<int>(commands_.size()); }

void VmAssembler::emit(uint32_t opcode, VmOperand op1, VmOperand op2, bool byteMode) {
  commands_.push_back({opcode, byteMode, op1, op2, -1});
}

void VmAssembler::jump(uint32_t opcode, int label) {
  // Jump commands carry a placeholder immediate, which writeCommands replaces with the encoded
  // target.
  commands_.push_back({opcode, false, Imm(0), {}, label});
}

// -2 asks writeCommands for any target past the code rather than a bound index.
void VmAssembler::jumpOut(uint32_t opcode) { commands_.push_back({opcode, false, Imm(0), {}, -2}); }

void VmAssembler::writeCommands(std::vector<uint8_t>& bits,
                                const std::vector<Command>& commands) const {
  // Preparation appends a return: the code runs commands.size() + 1 commands.
  const uint32_t runCount = static_cast<uint32_t>(commands.size()) + 1;
  for (uint32_t index = 0; index < commands.size(); index++) {
    // A copy, so that filling in the jump operand below leaves commands_ unchanged, as this const
    // method requires.
    Command c = commands[index];
    // Opcodes below 8 take four bits starting with 0. Larger ones take six bits as opcode + 24,
    // which starts with 1 for opcodes up to 39; opcode 8, for example, writes 100000.
    if (c.opcode < 8) {
      Put(bits, c.opcode, 4);
    } else {
      Put(bits, c.opcode + 24, 6);
    }
    uint8_t flags = kFilterOpcodeFlags[c.opcode];
    if (flags & kFilterByteModeAllowed) Put(bits, c.byteMode ? 1 : 0, 1);
    bool byteMode = (flags & kFilterByteModeAllowed) && c.byteMode;
    if (c.label != -1) {
      // The shortest number that the parser turns into the wanted index.
      uint32_t best = 0;
      int bestBits = 1000;
      // Every number below 256 is tried through FilterJumpTarget, and the one with the fewest bits
      // is kept. Ties keep the smallest number, because only a strict improvement replaces it.
      for (uint32_t d = 0; d < 256; d++) {
        uint32_t t = FilterJumpTarget(d, index);
        bool hits =
            c.label == -2 ? t >= runCount : t == static_cast<uint32_t>(labelIndex_[c.label]);
        if (hits && NumberBits(d) < bestBits) {
          best = d;
          bestBits = NumberBits(d);
        }
      }
      if (bestBits == 1000) {
        // When no number below 256 hits, the operand is 256 plus the target index.
        best = 256 + (c.label == -2 ? runCount : static_cast<uint32_t>(labelIndex_[c.label]));
      }
      c.op1 = Imm(best);
    }
    // The opcode's flags give how many operands it writes; operands beyond that count are not
    // written.
    uint32_t operands = flags & kFilterOperandCountMask;
    if (operands >= 1) PutOperand(bits, c.op1, byteMode);
    if (operands == 2) PutOperand(bits, c.op2, byteMode);
  }
}

size_t VmAssembler::codeBits() const {
  std::vector<uint8_t> bits;
  writeCommands(bits, commands_);
  return bits.size();
}

std::vector<uint8_t> VmAssembler::build(const std::vector<uint8_t>& staticData) const {
  std::vector<uint8_t> bits;
  // Eight zero bits hold the check byte's place until the bytes are packed and it is set from the
  // others.
  Put(bits, 0, 8);
  if (staticData.empty()) {
    Put(bits, 0, 1);
  } else {
    Put(bits, 1, 1);
    // Static data is a set flag bit, the size minus one as a number, then the bytes. An empty
    // vector writes a single zero bit instead.
    PutNumber(bits, static_cast<uint32_t>(staticData.size() - 1));
    for (uint8_t b : staticData) Put(bits, b, 8);
  }
  writeCommands(bits, commands_);
  std::vector<uint8_t> bytes = BitsToBytes(bits);
  bytes[0] = XorOfRest(bytes);
  return bytes;
}

bool VmAssembler::forge(uint32_t size, uint32_t crc, std::vector<uint8_t>& out,
                        std::string& error) const {
  const size_t targetBits = static_cast<size_t>(size) * 8;
  const size_t baseCode = codeBits();
  // Padding after the program, where only registers may change: NOP (6
  // bits), INC r0 (9), NOT r0 (11), MOV r0, r0 (13); then static bytes beyond
  // the four forged ones.
  for (int pad = 0; pad < 64; pad++) {
    // pad enumerates 0 to 7 NOPs and at most one each of INC, NOT and MOV. Each mix adds its own
    // bit count, so many code lengths can be reached.
    const int nops = pad & 7, incs = (pad >> 3) & 1, nots = (pad >> 4) & 1, movs = pad >> 5;
    {
      for (uint32_t staticBytes = 4; staticBytes <= 256; staticBytes++) {
        // The header is the check byte, the flag, the size number and the static bytes. With 4
        // static bytes that is 8 + 1 + 6 + 32 = 47 bits.
        size_t header = 8 + 1 + NumberBits(staticBytes - 1) + 8 * staticBytes;
        size_t total = header + baseCode + 6 * nops + 9 * incs + 11 * nots + 13 * movs;
        if (total != targetBits) continue;

        std::vector<Command> padded = commands_;
        for (int i = 0; i < nops; i++) padded.push_back({kFilterNop, false, {}, {}, -1});
        if (incs) padded.push_back({kFilterInc, false, R(0), {}, -1});
        if (nots) padded.push_back({kFilterNot, false, R(0), {}, -1});
        if (movs) padded.push_back({kFilterMov, false, R(0), R(0), -1});
        std::vector<uint8_t> bits;
        Put(bits, 0, 8);
        Put(bits, 1, 1);
        PutNumber(bits, staticBytes - 1);
        const size_t forgeAt = bits.size();
        // The first four static bytes start at zero and hold the 32 solved bits; any further
        // static bytes stay zero.
        for (uint32_t i = 0; i < staticBytes; i++) Put(bits, 0, 8);
        writeCommands(bits, padded);
        // The length is checked again because the padding raises runCount, which can change the
        // number an out-jump needs and so its length.
        if (bits.size() != targetBits) continue;

        // Unknowns: the check byte's 8 bits and 32 static bits. Equations:
        // the 32 CRC bits and the 8 bits of the XOR of all bytes (0 when the
        // first byte is the XOR of the others).
        std::vector<size_t> unknown;
        for (size_t i = 0; i < 8; i++) unknown.push_back(i);
        for (size_t i = 0; i < 32; i++) unknown.push_back(forgeAt + i);
        auto equations = [&](const std::vector<uint8_t>& b) {
          std::vector<uint8_t> bytes = BitsToBytes(b);
          uint8_t x = 0;
          for (uint8_t v : bytes) x ^= v;
          return (static_cast<uint64_t>(CodeCrc32(bytes.data(), bytes.size())) << 8) | x;
        };
        // base is the equation vector with all unknowns at zero. Because CRC-32 is affine,
        // flipping a set of unknowns XORs base with the sum of their columns, so the system is
        // those columns times x equals the target XOR base.
        const uint64_t base = equations(bits);
        const uint64_t want = (static_cast<uint64_t>(crc) << 8) ^ base;  // XOR part wants 0
        // Row e (an equation bit) over the 40 unknowns, plus the right side.
        uint64_t rows[40] = {};
        for (size_t j = 0; j < unknown.size(); j++) {
          // Each column comes from flipping one unknown alone and seeing which equation bits
          // change.
          std::vector<uint8_t> flipped = bits;
          flipped[unknown[j]] ^= 1;
          uint64_t column = equations(flipped) ^ base;
          for (int e = 0; e < 40; e++) {
            if ((column >> e) & 1) rows[e] |= uint64_t{1} << j;
          }
        }
        for (int e = 0; e < 40; e++) {
          // Bit 40 of each row holds the right side.
          if ((want >> e) & 1) rows[e] |= uint64_t{1} << 40;
        }
        bool solvable = true;
        int rank = 0;
        int pivotColumn[40];
        // Gauss-Jordan elimination over GF(2): each pivot clears its column from every other row,
        // so each pivot row ends with one pivot variable plus free ones.
        for (int col = 0; col < 40 && rank < 40; col++) {
          int pivot = -1;
          for (int e = rank; e < 40; e++) {
            if ((rows[e] >> col) & 1) {
              pivot = e;
              break;
            }
          }
          if (pivot < 0) continue;
          std::swap(rows[pivot], rows[rank]);
          for (int e = 0; e < 40; e++) {
            if (e != rank && ((rows[e] >> col) & 1)) rows[e] ^= rows[rank];
          }
          pivotColumn[rank++] = col;
        }
        for (int e = rank; e < 40; e++) {
          // A zero row with a right side of 1 means no set of flips reaches the target, so the
          // next padding is tried.
          if ((rows[e] >> 40) & 1) solvable = false;
        }
        if (!solvable) continue;
        for (int e = 0; e < rank; e++) {
          // Free unknowns stay zero. Each pivot unknown starts at zero and is flipped when its
          // row's right side is 1.
          if ((rows[e] >> 40) & 1) bits[unknown[pivotColumn[e]]] ^= 1;
        }
        out = BitsToBytes(bits);
        // Size, check byte and CRC are recomputed from the packed bytes before the solution is
        // accepted.
        if (out.size() != size || out[0] != XorOfRest(out) || CodeCrc32(out.data(), size) != crc) {
          continue;
        }
        return true;
      }
    }
  }
  // Reached when no padding mix and static size gives the exact length together with a solvable
  // system.
  char text[160];
  snprintf(text, sizeof text, "no fit: %zu bits of commands for %u bytes (%zu bits)", baseCode,
           size, targetBits);
  error = text;
  return false;
}

}  // namespace zev::filters
