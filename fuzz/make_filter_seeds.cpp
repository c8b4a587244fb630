// Writes seeds for fuzz_filter_vm: the standard programs' bytecode (as
// recognised and as interpreted) over x86-like, image-like and text blocks,
// and small assembled programs that use the stack, calls and byte mode.
// Usage: make_filter_seeds <folder>.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/zev/filters/standard_programs.h"
#include "tools/zev/filters/vm_assembler.h"
#include "unpack/filter_vm.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace zev::filters;

// Returns false if the file cannot be opened, if fewer bytes than asked are written, or if closing
// fails. Closing is checked so that a buffered write that fails late is still reported.
bool Write(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The target's input: mode, code length, code, R0..R6, block.
Bytes Input(uint8_t mode, const Bytes& code, const uint32_t (&regs)[7], const Bytes& block) {
  // The code length takes two bytes, low byte first. For example, 300 bytes of code give 0x2C,
  // 0x01.
  Bytes in = {mode, static_cast<uint8_t>(code.size()), static_cast<uint8_t>(code.size() >> 8)};
  in.insert(in.end(), code.begin(), code.end());
  for (uint32_t r : regs) {
    // Each register goes in as four bytes, low byte first, so the seven registers fill 28 bytes
    // between the code and the block.
    for (int i = 0; i < 4; i++) in.push_back(static_cast<uint8_t>(r >> (8 * i)));
  }
  in.insert(in.end(), block.begin(), block.end());
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_filter_seeds <folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  Bytes x86, image, text;
  // Each block is 600 bytes long. In x86, 0xE8 goes at every multiple of 7 and 0xE9 at other
  // multiples of 11, so i=77 gets 0xE8. In text, every ninth byte is 2.
  for (int i = 0; i < 600; i++) {
    x86.push_back(i % 7 == 0 ? 0xE8 : i % 11 == 0 ? 0xE9 : static_cast<uint8_t>(i * 37));
    image.push_back(static_cast<uint8_t>(i / 3 + (i % 3) * 40));
    text.push_back(i % 9 == 0 ? 2 : static_cast<uint8_t>('a' + i % 26));
  }
  int n = 0;
  bool ok = true;
  for (uint32_t number = 1; number <= kStandardFilterCount; number++) {
    StandardProgramCode code = StandardProgramBytecode(number);
    Bytes bytes = code.code ? Bytes(code.code, code.code + code.size) : Bytes{};
    // Numbers 1 to 3 use the x86 block, number 7 uses text, and every other number uses image.
    const Bytes& block = number <= 3 ? x86 : number == 7 ? text : image;
    uint32_t regs[7] = {number == 4 ? 30u : 2u,
                        1,
                        0,
                        kFilterGlobalAddress,
                        static_cast<uint32_t>(block.size()),
                        0,
                        0x1000};
    for (uint8_t recognise = 0; recognise < 2; recognise++) {
      // The filter number minus one sits above the low bit, and `recognise` is the low bit. For
      // example, number 3 with recognise 1 gives (2<<1)|1 = 5.
      uint8_t mode = static_cast<uint8_t>(((number - 1) << 1) | recognise);
      // `&=` keeps the loop going after a failed write, so every seed is tried and one error is
      // reported at the end.
      ok &= Write(dir + "/standard-" + std::to_string(n++), Input(mode, bytes, regs, block));
    }
  }
  VmAssembler a;
  // The program zeroes R1, then calls `sub` and increments R1 until R1 is no longer below R4.
  // `sub` XORs the byte at R1 with 0x5A in byte mode.
  int loop = a.newLabel(), sub = a.newLabel();
  a.emit(kFilterSub, R(1), R(1));
  a.bind(loop);
  a.jump(kFilterCall, sub);
  a.emit(kFilterInc, R(1));
  a.emit(kFilterCmp, R(1), R(4));
  a.jump(kFilterJb, loop);
  a.emit(kFilterPusha);
  a.emit(kFilterPopa);
  a.jumpOut(kFilterJmp);
  a.bind(sub);
  a.emitByte(kFilterXor, Mem(1), Imm(0x5A));
  a.emit(kFilterRet);
  // R4 = 64 bounds the loop to the first 64 bytes of the 600-byte text block.
  uint32_t regs[7] = {0, 0, 0, kFilterGlobalAddress, 64, 0, 0};
  ok &= Write(dir + "/program-" + std::to_string(n++), Input(1, a.build({1, 2, 3}), regs, text));
  if (!ok) {
    fprintf(stderr, "make_filter_seeds: cannot write into %s\n", dir.c_str());
    return 1;
  }
  printf("%d seeds\n", n);
  return 0;
}
