// Fuzz target: arbitrary bytes as the packed stream of an entry of format
// 29/36, decoded by the Unpacker from memory into a test sink.
//
// The first byte chooses whether the same bytes are decoded a second time as
// a solid continuation (tables, window and distances carried over) and
// whether the entry's size is unknown (then the stream alone ends it); the
// next three give a known unpacked size, so the destSize limit and the
// flush that stops a stream running past it are reached too. One Unpacker
// serves every input, as one serves every entry of an extraction, so state
// left behind by a broken stream is exercised by the next. Whatever the
// bytes, decode must return a result: a crash, a sanitizer report or an
// exit is a finding.

#include <cstdint>
#include <cstdlib>

#include "archive/crc32.h"
#include "fuzz/silent_front_end.h"
#include "platform/services.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

namespace {

constexpr size_t kHeaderBytes = 4;

PackedDataIO* gIo = nullptr;
Unpacker* gUnpacker = nullptr;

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
  const bool solidAgain = data[0] & 1;
  const int version = data[0] & 2 ? 36 : 29;
  const bool sizeUnknown = data[0] & 4;
  const int64_t destSize = (static_cast<int64_t>(data[1]) << 16) | (data[2] << 8) | data[3];
  const uint8_t* packed = data + kHeaderBytes;
  const int64_t packedSize = static_cast<int64_t>(size - kHeaderBytes);

  for (int pass = 0; pass < (solidAgain ? 2 : 1); ++pass) {
    gIo->beginMemory(packed, packedSize, UnpackedSink::Test());
    if (sizeUnknown) {
      gUnpacker->setDestSizeUnknown();
    } else {
      gUnpacker->setDestSize(destSize);
    }
    UnpackResult result = gUnpacker->decode(version, pass > 0);
    // Never more than the entry's size reaches the output.
    if (!sizeUnknown && gIo->unpackedSize() > static_cast<uint64_t>(destSize)) abort();
    if (result != UnpackResult::Ok && result != UnpackResult::BadData) abort();
    gIo->endEntry();
  }
  return 0;
}
