// Fuzz target: PPM blocks of format 29/36, two ways.
//
// Decode: the bytes after a 4-byte header are an entry's packed stream whose
// first byte is forced to a PPM block header (its memory byte kept to 1 or
// 2 MB, so arenas fill and restart often and inputs stay fast), decoded by
// the Unpacker into a test sink; the header's first byte asks for a second,
// solid pass that continues the model. Whatever the bytes, decode returns a
// result and writes no more than the entry's size.
//
// Round trip: the bytes are text for the packer's encoder (order and memory
// from the header), and the engine must decode exactly that text back with
// the same number of model restarts.
//
// One Unpacker serves every decode input, so a model left behind by a broken
// stream meets the next input, as in a solid extraction.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/crc32.h"
#include "fuzz/silent_front_end.h"
#include "platform/services.h"
#include "tools/zev/ppm/ppm_encoder.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

namespace {

constexpr size_t kHeaderBytes = 4;

PackedDataIO* gIo = nullptr;
Unpacker* gUnpacker = nullptr;

void Decode(const uint8_t* data, size_t size) {
  std::vector<uint8_t> packed(data + kHeaderBytes, data + size);
  if (packed.empty()) return;
  packed[0] |= 0x80;
  if ((packed[0] & 0x20) && packed.size() > 1) packed[1] &= 1;
  const bool solidAgain = data[0] & 1;
  const int64_t destSize = (static_cast<int64_t>(data[1]) << 16) | (data[2] << 8) | data[3];
  for (int pass = 0; pass < (solidAgain ? 2 : 1); ++pass) {
    gIo->beginMemory(packed.data(), static_cast<int64_t>(packed.size()), UnpackedSink::Test());
    gUnpacker->setDestSize(destSize);
    UnpackResult result = gUnpacker->decode(29, pass > 0);
    if (gIo->unpackedSize() > static_cast<uint64_t>(destSize)) abort();
    if (result != UnpackResult::Ok && result != UnpackResult::BadData) abort();
    gIo->endEntry();
  }
}

void RoundTrip(const uint8_t* data, size_t size) {
  static const int kOrders[8] = {2, 3, 4, 6, 8, 16, 31, 64};
  const int order = kOrders[data[1] & 7];
  const int memoryMb = 1 + (data[2] & 1);
  std::vector<uint8_t> text(data + kHeaderBytes, data + size);
  std::vector<uint8_t> packed;
  zev::PpmEncoder encoder(packed);
  if (!encoder.startBlock(order, memoryMb, data[3])) abort();
  for (uint8_t b : text) {
    // A symbol the model cannot code ends the round trip; the packer then
    // stores the data another way.
    if (!encoder.putByte(b)) return;
  }
  if (!encoder.endEntry()) return;

  std::vector<uint8_t> out(text.size());
  PackedDataIO io;
  Unpacker unpacker(io);
  unpacker.initWindow(nullptr);
  io.beginMemory(packed.data(), static_cast<int64_t>(packed.size()),
                 UnpackedSink::Memory(out.data(), static_cast<uint32_t>(out.size())));
  unpacker.setDestSize(static_cast<int64_t>(text.size()));
  if (unpacker.decode(29, false) != UnpackResult::Ok) abort();
  if (io.unpackedSize() != text.size() || out != text) abort();
  if (unpacker.ppmModel().restarts != encoder.ppmModel().restarts) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::InstallSilentFrontEnd();
  BuildCrc32Table();
  gIo = new PackedDataIO();
  gUnpacker = new Unpacker(*gIo);
  gUnpacker->initWindow(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  gServiceState.runState = 0;
  if (data[0] & 2) {
    RoundTrip(data, size);
  } else {
    Decode(data, size);
  }
  return 0;
}
