// PackedDataIO: reading an entry's packed bytes, writing its unpacked bytes.
//
// The read path copies nothing: bytes go from the archive file straight into
// the caller's buffer and are decrypted there. AES works on whole 16-byte
// units, so the last unit of an entry is decrypted in full even when only a
// few of its bytes belong to the entry; that is why callers leave 15 bytes of
// slack behind the count they ask for.
//
// A split entry is followed across volumes inside one readPacked call: when
// the part in this volume is used up, OpenNextVolume moves the reader to the
// continuation, packedLeft is renewed from what it reports, and the same call
// keeps filling the buffer. The decoder above never sees a volume boundary.
#include "unpack/packed_data_io.h"

#include <string.h>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "archive/volumes.h"
#include "crypt/key_setup.h"
#include "platform/disk_file.h"
#include "platform/error_reporter.h"
#include "platform/memory.h"
#include "platform/services.h"

namespace {

constexpr uint32_t kCrcStart = 0xFFFFFFFFu;
// Versions below this one used an older cipher that this system does not
// decode; their key is not derived.
constexpr int kFirstAesVersion = 29;
constexpr int32_t kStoreBufferSize = 65536;
// Room behind a read for the rest of its last cipher unit.
constexpr int32_t kCipherSlack = 16;

}  // namespace

PackedDataIO::PackedDataIO() : memoryPos(nullptr), memoryLeft(0) {
  BuildAesTables();
  reset();
}

PackedDataIO::~PackedDataIO() = default;

void PackedDataIO::reset() {
  toMemory = false;
  testMode = false;
  skipCrc = false;
  continuesInNextVolume = false;
  nextVolumeMissing = false;
  showProgress = true;
  packedLeft = 0;
  packedReadForFile = 0;
  unpackedWritten = 0;
  archiveSize = 0;
  decryptVersion = 0;
  sourceArchive = nullptr;
  destFile = nullptr;
  subHeader = nullptr;
  commandLetter = 0;
  packedCrc = kCrcStart;
  unpackedCrc = kCrcStart;
}

void PackedDataIO::setFiles(ArchiveReader* source, DiskFile* dest) {
  if (source != nullptr) sourceArchive = source;
  if (dest != nullptr) destFile = dest;
}

void PackedDataIO::setDecryption(int unpVersion, const char* password, const uint8_t* salt,
                                 bool atLeast36) {
  const bool havePassword = password != nullptr && password[0] != 0;
  decryptVersion = havePassword ? unpVersion : 0;
  SetupKey(&decryptor, password, salt, atLeast36, unpVersion < kFirstAesVersion);
}

void PackedDataIO::setMemoryTarget(uint8_t* buffer, uint32_t size) {
  toMemory = true;
  memoryPos = buffer;
  memoryLeft = size;
}

// ---- input side ---------------------------------------------------------------

int32_t PackedDataIO::readPacked(uint8_t* buffer, int32_t count) {
  int32_t total = 0;
  bool readFailed = false;

  while (count > 0) {
    // packedLeft comes from the archive; a negative one is nothing to read.
    int64_t n = packedLeft < count ? packedLeft : count;
    if (n < 0) n = 0;

    if (sourceArchive == nullptr || !sourceArchive->IsOpen()) return -1;
    const int32_t got = sourceArchive->Read(buffer + total, static_cast<int32_t>(n));
    if (got < 0) {
      readFailed = true;
      break;
    }
    const FileHeader& governing = subHeader != nullptr ? *subHeader : sourceArchive->file;
    if ((governing.flags & kFileContinuesInNext) != 0) {
      packedCrc = UpdateCrc32(packedCrc, buffer + total, static_cast<size_t>(got));
    }

    packedReadForFile += static_cast<uint64_t>(got);
    total += got;
    count -= got;
    packedLeft -= got;

    if (packedLeft != 0 || !continuesInNextVolume) break;
    const VolumeSwitch next = OpenNextVolume(sourceArchive, packedCrc);
    if (next.opened) {
      // The per-part fields start again; the unpacked side runs on across
      // the parts, so the last part's CRC checks the whole entry.
      continuesInNextVolume = next.continuesInNextVolume;
      packedLeft = next.packedSize;
      archiveSize = next.archiveSize;
      packedReadForFile = 0;
      packedCrc = kCrcStart;
    }
    if (!next.onContinuation) {
      nextVolumeMissing = true;
      return -1;
    }
  }

  if (sourceArchive != nullptr && showProgress) {
    ShowProgress(archiveSize, static_cast<uint64_t>(sourceArchive->blockStart) + packedReadForFile);
  }

  int32_t result = -1;
  if (!readFailed) {
    if (decryptVersion != 0 && total > 0) {
      decryptor.DecryptBlocks(buffer, (total + 15) & ~15);
    }
    result = total;
  }
  PollCancel();
  return result;
}

// ---- output side --------------------------------------------------------------

void PackedDataIO::writeUnpacked(const uint8_t* buffer, int32_t count) {
  if (count < 0) count = 0;
  if (toMemory) {
    // A chunk that does not fit is dropped whole; the CRC below still covers
    // it, so the caller's check tells the short result apart.
    if (count > 0 && static_cast<uint32_t>(count) <= memoryLeft) {
      memcpy(memoryPos, buffer, static_cast<size_t>(count));
      memoryPos += count;
      memoryLeft -= static_cast<uint32_t>(count);
    }
  } else if (!testMode && destFile != nullptr) {
    destFile->Write(buffer, count);
  }
  unpackedWritten += static_cast<uint64_t>(count);
  if (!skipCrc) unpackedCrc = UpdateCrc32(unpackedCrc, buffer, static_cast<size_t>(count));
  PollCancel();
}

// ---- stored entries -----------------------------------------------------------

void PackedDataIO::unstore(int64_t unpackedSize) {
  uint8_t* buffer = static_cast<uint8_t*>(AllocOrDie(kStoreBufferSize + kCipherSlack));
  for (;;) {
    int32_t n = readPacked(buffer, kStoreBufferSize);
    if (n <= 0) break;
    // Packed bytes beyond the declared size are consumed but not written.
    if (unpackedSize >= 0 && n > unpackedSize) n = static_cast<int32_t>(unpackedSize);
    writeUnpacked(buffer, n);
    if (unpackedSize >= 0) unpackedSize -= n;
  }
  FreeBlock(buffer);
}
