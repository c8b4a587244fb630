// PackedDataIO: the pipe between an entry's packed bytes and its unpacked
// bytes.
//
// The input side hands out at most the entry's packed size, follows the entry
// into the next volume, checksums split parts and decrypts in place in the
// caller's buffer (no copy). The output side writes to a file, to a memory
// buffer or nowhere (test mode), always counting and checksumming. Both sides
// poll for a user break, which keeps the dialog responsive during long work.
#pragma once

#include "crypt/aes.h"
#include "platform/types.h"

class ArchiveReader;
class DiskFile;
struct FileHeader;

class PackedDataIO {
 public:
  PackedDataIO();
  ~PackedDataIO();
  PackedDataIO(const PackedDataIO&) = delete;
  PackedDataIO& operator=(const PackedDataIO&) = delete;

  void reset();
  void setFiles(ArchiveReader* source, DiskFile* dest);
  void setDecryption(int unpVersion, const char* password, const uint8_t* salt, bool atLeast36);
  void setMemoryTarget(uint8_t* buffer, uint32_t size);
  // Reads up to count packed bytes; the buffer needs 15 bytes of slack for
  // the last decrypted block. 0 at the end of the entry, -1 on failure.
  int32_t readPacked(uint8_t* buffer, int32_t count);
  void writeUnpacked(const uint8_t* buffer, int32_t count);
  void unstore(int64_t unpackedSize);

  ArchiveReader* sourceArchive;
  DiskFile* destFile;
  FileHeader* subHeader;
  int64_t packedLeft;
  bool continuesInNextVolume;
  bool nextVolumeMissing;
  char commandLetter;
  int decryptVersion;
  AesDecryptor decryptor;
  uint32_t packedCrc;
  uint32_t unpackedCrc;
  uint64_t packedReadForFile;
  uint64_t unpackedWritten;
  uint64_t archiveSize;
  bool showProgress;
  bool testMode;
  bool skipCrc;
  bool toMemory;
  uint8_t* memoryPos;
  uint32_t memoryLeft;
};
