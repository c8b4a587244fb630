// VmAssembler: writes filter machine bytecode, the inverse of
// FilterVM::prepareProgram.
//
// Programs are built command by command with symbolic jump labels; build()
// then picks, for every number, the shortest of the forms the parser reads
// (4-bit and 6-bit opcodes come from the opcode itself, immediates take the
// 6-, 10- or 14-bit number forms when they fit, jumps the short relative
// encodings), because the standard programs have to fit fixed code sizes.
//
// forge() fits a program into an exact code size and makes the code's CRC-32
// and check byte come out as asked: the code is padded to the size, and 32
// bits of static data (which no program reads) plus the check byte are
// solved for as one linear system over GF(2), CRC-32 being affine in the
// message bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zev::filters {

struct VmOperand {
  enum Kind { kNone, kRegister, kImmediate, kMemory, kMemoryAbsolute };
  Kind kind = kNone;
  uint32_t reg = 0;
  uint32_t value = 0;  // immediate, or the base of a memory operand
};

inline VmOperand R(uint32_t reg) { return {VmOperand::kRegister, reg, 0}; }
inline VmOperand Imm(uint32_t value) { return {VmOperand::kImmediate, 0, value}; }
inline VmOperand Mem(uint32_t reg, uint32_t base = 0) { return {VmOperand::kMemory, reg, base}; }
inline VmOperand MemAt(uint32_t address) { return {VmOperand::kMemoryAbsolute, 0, address}; }

class VmAssembler {
 public:
  // A jump target; bind() places it before the next command.
  int newLabel();
  void bind(int label);
  // A command with up to two operands; byteMode only where the opcode allows it.
  void emit(uint32_t opcode, VmOperand op1 = {}, VmOperand op2 = {}, bool byteMode = false);
  void emitByte(uint32_t opcode, VmOperand op1, VmOperand op2 = {}) {
    emit(opcode, op1, op2, true);
  }
  // A jump or call to a label, in the shortest encoding.
  void jump(uint32_t opcode, int label);
  // A jump that ends the run: to any index past the code.
  void jumpOut(uint32_t opcode);

  uint32_t commandCount() const { return static_cast<uint32_t>(commands_.size()); }

  // The bytecode: check byte, static data (none when empty) and commands, the
  // last byte padded with zero bits. The check byte is set.
  std::vector<uint8_t> build(const std::vector<uint8_t>& staticData = {}) const;
  // Bits of the commands alone.
  size_t codeBits() const;

  // Code of exactly `size` bytes whose CRC-32 is `crc` and whose first byte
  // is the XOR of the others. Harmless padding (NOPs at the end and spare
  // static bytes) fills the size. Returns false with `error` set when the
  // program does not fit or the system has no solution.
  bool forge(uint32_t size, uint32_t crc, std::vector<uint8_t>& out, std::string& error) const;

 private:
  struct Command {
    uint32_t opcode;
    bool byteMode;
    VmOperand op1, op2;
    int label;  // jump target label, -1 none, -2 out of the code
  };
  void writeCommands(std::vector<uint8_t>& bits, const std::vector<Command>& commands) const;

  std::vector<Command> commands_;
  std::vector<int> labelIndex_;
};

// CRC-32 as the format uses it for code (preset and inverted).
uint32_t CodeCrc32(const uint8_t* data, size_t size);

}  // namespace zev::filters
