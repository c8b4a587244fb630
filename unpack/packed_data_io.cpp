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
//
// The memory source is the same contract without a file behind it: a decoder
// cannot tell it from an archive entry, which is what lets decoder tests and
// fuzz targets run on buffers.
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

PackedDataIO::PackedDataIO()
    : sourceArchive(nullptr),
      sourceMemory(nullptr),
      fromMemory(false),
      sink(UnpackedSink::Test()),
      packedLeft(0),
      continuesInNextVolume(false),
      nextVolumeMissing(false),
      decryptVersion(0),
      packedCrc(kCrcStart),
      unpackedCrc(kCrcStart),
      packedReadForFile(0),
      unpackedWritten(0),
      archiveSize(0),
      showProgress(true) {
  BuildAesTables();
}

PackedDataIO::~PackedDataIO() = default;

// ---- setting up -----------------------------------------------------------------

void PackedDataIO::beginArchive(ArchiveReader& reader) {
  archiveSize = static_cast<uint64_t>(reader.Length());
}

void PackedDataIO::beginEntry(ArchiveReader& reader, const FileHeader& header, const char* password,
                              const UnpackedSink& entrySink) {
  sourceArchive = &reader;
  sourceMemory = nullptr;
  fromMemory = false;
  sink = entrySink;
  packedLeft = header.fullPackSize;
  continuesInNextVolume = (header.flags & kFileContinuesInNext) != 0;
  nextVolumeMissing = false;
  packedCrc = kCrcStart;
  unpackedCrc = kCrcStart;
  packedReadForFile = 0;
  unpackedWritten = 0;

  const int version = (header.flags & kFileEncrypted) != 0 ? header.unpVersion : 0;
  const bool havePassword = password != nullptr && password[0] != 0;
  decryptVersion = havePassword ? version : 0;
  // Without a password, or for a version before AES, the decryptor keeps
  // the key it has.
  SetupKey(&decryptor, password, (header.flags & kFileSalt) != 0 ? header.salt : nullptr,
           version >= 36, version < kFirstAesVersion);
}

void PackedDataIO::beginMemory(const uint8_t* data, int64_t size, const UnpackedSink& entrySink) {
  sourceArchive = nullptr;
  sourceMemory = data;
  fromMemory = true;
  sink = entrySink;
  packedLeft = size;
  continuesInNextVolume = false;
  nextVolumeMissing = false;
  decryptVersion = 0;
  packedCrc = kCrcStart;
  unpackedCrc = kCrcStart;
  packedReadForFile = 0;
  unpackedWritten = 0;
}

void PackedDataIO::endEntry() {
  sourceArchive = nullptr;
  sourceMemory = nullptr;
  fromMemory = false;
  sink = UnpackedSink::Test();
}

// ---- input side ---------------------------------------------------------------

int32_t PackedDataIO::readPacked(uint8_t* buffer, int32_t count) {
  if (fromMemory) return readFromMemory(buffer, count);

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
    // The switch checks each finished part against the CRC of its own
    // packed bytes - of the block being read, a file's or a service block's.
    const FileHeader& part =
        sourceArchive->currentType == kServiceBlock ? sourceArchive->service : sourceArchive->file;
    if ((part.flags & kFileContinuesInNext) != 0) {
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

int32_t PackedDataIO::readFromMemory(uint8_t* buffer, int32_t count) {
  int64_t n = packedLeft < count ? packedLeft : count;
  if (n < 0) n = 0;
  if (n > 0) memcpy(buffer, sourceMemory, static_cast<size_t>(n));
  sourceMemory += n;
  packedLeft -= n;
  packedReadForFile += static_cast<uint64_t>(n);
  PollCancel();
  return static_cast<int32_t>(n);
}

// ---- output side --------------------------------------------------------------

UnpackResult PackedDataIO::writeUnpacked(const uint8_t* buffer, int32_t count) {
  if (count < 0) count = 0;
  switch (sink.kind) {
    case UnpackedSink::kMemory:
      // A chunk that does not fit is dropped whole; the CRC below still
      // covers it, so the caller's check tells the short result apart.
      if (count > 0 && static_cast<uint32_t>(count) <= sink.memorySize) {
        memcpy(sink.memory, buffer, static_cast<size_t>(count));
        sink.memory += count;
        sink.memorySize -= static_cast<uint32_t>(count);
      }
      break;
    case UnpackedSink::kFile:
      // A failed write asks for a retry and, refused, ends the run inside
      // DiskFile; whatever returns here was written.
      if (sink.file != nullptr) sink.file->Write(buffer, count);
      break;
    case UnpackedSink::kTest:
    case UnpackedSink::kSolidSkip:
      break;
  }
  unpackedWritten += static_cast<uint64_t>(count);
  if (sink.kind != UnpackedSink::kSolidSkip) {
    unpackedCrc = UpdateCrc32(unpackedCrc, buffer, static_cast<size_t>(count));
  }
  PollCancel();
  return UnpackResult::Ok;
}

// ---- stored entries -----------------------------------------------------------

UnpackResult PackedDataIO::unstore(int64_t unpackedSize) {
  uint8_t* buffer = static_cast<uint8_t*>(AllocOrDie(kStoreBufferSize + kCipherSlack));
  UnpackResult result = UnpackResult::Ok;
  for (;;) {
    // The end of the packed bytes, or a read that failed, ends the copy; the
    // entry's check then judges what was written.
    int32_t n = readPacked(buffer, kStoreBufferSize);
    if (n <= 0) break;
    // Packed bytes beyond the declared size are consumed but not written.
    if (unpackedSize >= 0 && n > unpackedSize) n = static_cast<int32_t>(unpackedSize);
    result = writeUnpacked(buffer, n);
    if (result != UnpackResult::Ok) break;
    if (unpackedSize >= 0) unpackedSize -= n;
  }
  FreeBlock(buffer);
  return result;
}
