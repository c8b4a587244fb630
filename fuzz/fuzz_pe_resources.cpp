// Fuzz target: the packer's PE resource editor, which reads whatever module
// file the publisher names.
//
// The bytes are tried twice: as a whole module (the headers' own checks),
// and as the resource section of a small well-formed PE32+ frame, so that
// they reach the tree walk even when no header would parse. The first four
// bytes give that section's address (a multiple of 4 KB), which lets a seed
// cut from a real module keep its data addresses. Whatever reads must write
// back and read again as the same list, and the icon reader must survive the
// bytes as an .ico file. Refusals (zev::Error) are the expected outcome of
// most inputs; a crash, a sanitizer report or a changed round trip is not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/endian.h"
#include "tools/zev/zev_pe_resources.h"
#include "tools/zev/zev_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPeAt = 0x40;
constexpr size_t kOptionalAt = kPeAt + 4 + 20;
constexpr size_t kOptionalSize = 240;  // PE32+ with 16 data directories
constexpr size_t kSectionAt = kOptionalAt + kOptionalSize;
constexpr uint32_t kFileAlign = 0x200;
constexpr uint32_t kSectionAlign = 0x1000;

uint32_t AlignUp(uint32_t value, uint32_t to) { return (value + to - 1) / to * to; }

// A module whose one section, placed at `rva`, is `section` and is named by
// the resource directory entry.
Bytes Frame(uint32_t rva, const uint8_t* section, uint32_t size) {
  const uint32_t raw = AlignUp(size, kFileAlign);
  Bytes pe(kFileAlign + raw, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  StoreLittle32(&pe[0x3C], kPeAt);
  std::memcpy(&pe[kPeAt], "PE\0\0", 4);
  StoreLittle16(&pe[kPeAt + 4], 0x8664);  // x86-64
  StoreLittle16(&pe[kPeAt + 6], 1);       // one section
  StoreLittle16(&pe[kPeAt + 20], kOptionalSize);
  StoreLittle16(&pe[kPeAt + 22], 0x22);  // executable, large addresses
  uint8_t* opt = &pe[kOptionalAt];
  StoreLittle16(opt, 0x20B);
  StoreLittle32(opt + 32, kSectionAlign);
  StoreLittle32(opt + 36, kFileAlign);
  StoreLittle32(opt + 56, rva + AlignUp(size, kSectionAlign));  // SizeOfImage
  StoreLittle32(opt + 60, kFileAlign);                          // SizeOfHeaders
  StoreLittle16(opt + 68, 2);                                   // GUI subsystem
  StoreLittle32(opt + 108, 16);
  StoreLittle32(opt + 112 + 2 * 8, rva);
  StoreLittle32(opt + 112 + 2 * 8 + 4, size);
  uint8_t* header = &pe[kSectionAt];
  std::memcpy(header, ".rsrc", 5);
  StoreLittle32(header + 8, size);
  StoreLittle32(header + 12, rva);
  StoreLittle32(header + 16, raw);
  StoreLittle32(header + 20, kFileAlign);
  StoreLittle32(header + 36, 0x40000040);  // initialised data, readable
  if (size != 0) std::memcpy(&pe[kFileAlign], section, size);
  return pe;
}

bool SameResource(const zev::Resource& a, const zev::Resource& b) {
  return a.type == b.type && a.name == b.name && a.language == b.language && a.data == b.data;
}

// Reads `module`; what reads must survive a rewrite with every resource
// kept, and a second rewrite must change nothing.
void ReadAndRewrite(Bytes module) {
  std::vector<zev::Resource> resources;
  try {
    resources = zev::ReadResources(module, "fuzz");
    zev::WriteResources(module, resources, "fuzz");
  } catch (const zev::Error&) {
    return;  // refused: hostile headers, no room for the section, ...
  }
  std::vector<zev::Resource> again;
  std::vector<zev::Resource> twice;
  try {
    again = zev::ReadResources(module, "fuzz");
    zev::WriteResources(module, again, "fuzz");
    twice = zev::ReadResources(module, "fuzz");
  } catch (const zev::Error&) {
    __builtin_trap();  // it refused what it wrote itself
  }
  if (again.size() != resources.size() || twice.size() != again.size()) __builtin_trap();
  for (size_t i = 0; i < again.size(); ++i) {
    if (!SameResource(again[i], twice[i])) __builtin_trap();
  }
  for (const zev::Resource& before : resources) {
    bool kept = false;
    for (const zev::Resource& after : again) kept = kept || SameResource(before, after);
    if (!kept) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ReadAndRewrite(Bytes(data, data + size));
  if (size >= 4) {
    const uint32_t rva = AlignUp(LoadLittle32(data) & 0x00FFF000u, kSectionAlign);
    ReadAndRewrite(
        Frame(rva == 0 ? kSectionAlign : rva, data + 4, static_cast<uint32_t>(size - 4)));
  }
  try {
    (void)zev::ParseIconFile(Bytes(data, data + size), "fuzz");
  } catch (const zev::Error&) {
  }
  return 0;
}
