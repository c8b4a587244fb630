// PackedDataIO: the pipe between an entry's packed bytes and its unpacked
// bytes.
//
// Whoever runs an entry sets the pipe up in one call: beginEntry for an
// archive entry (the reader, its header, the password, the sink), or
// beginMemory for packed bytes that already sit in a buffer (decoder tests
// and fuzz targets, which need no archive file). A decoder sees only the two
// ends: readPacked hands out the entry's packed bytes, writeUnpacked takes
// the unpacked ones. Behind readPacked the archive source hands out at most
// the entry's packed size, follows a split entry into the next volume,
// checksums split parts and decrypts in place in the caller's buffer (no
// copy). Behind writeUnpacked the sink writes to a file, to a memory buffer
// or nowhere, always counting and (but for a solid skip) checksumming.
//
// The rule for code on either side of this pipe, read with
// unpack/unpack_result.h: the LZ, PPM and filter decoders never print, ask
// or end the process; they return an UnpackResult and the extraction driver
// turns it into the message and the exit code. The pipe itself is the one
// place under the driver that meets the front end while an entry's data
// flows: it reports progress and polls for a user break (which keeps the
// dialog responsive during long work), and its file writes ask before they
// give up. Today a break, a refused write retry, a read error or a failed
// allocation ends the run right there, inside the platform layer, so
// writeUnpacked and unstore return Ok whenever they return at all; their
// results are the road such failures take up to the driver once they no
// longer end the run on the spot, and decoders pass them on from the start.
#pragma once

#include "crypt/aes.h"
#include "platform/types.h"
#include "unpack/unpack_result.h"

class ArchiveReader;
class DiskFile;
struct FileHeader;

// Where an entry's unpacked bytes go. Every sink counts the bytes; all but a
// solid skip keep their CRC-32.
struct UnpackedSink {
  enum Kind : uint8_t {
    kFile,       // written to an open DiskFile
    kMemory,     // copied into a caller's buffer
    kTest,       // written nowhere, checksummed: the data is only checked
    kSolidSkip,  // written nowhere, not checksummed: an entry decoded only
                 // so that the entries after it in a solid stream decode
  };

  static UnpackedSink File(DiskFile& file) { return {kFile, &file, nullptr, 0}; }
  // A chunk that does not fit in what is left of the buffer is dropped
  // whole; its bytes still enter the CRC, so a check tells the short result
  // apart.
  static UnpackedSink Memory(uint8_t* buffer, uint32_t size) {
    return {kMemory, nullptr, buffer, size};
  }
  static UnpackedSink Test() { return {kTest, nullptr, nullptr, 0}; }
  static UnpackedSink SolidSkip() { return {kSolidSkip, nullptr, nullptr, 0}; }

  Kind kind;
  DiskFile* file;
  uint8_t* memory;
  uint32_t memorySize;
};

class PackedDataIO {
 public:
  PackedDataIO();
  ~PackedDataIO();
  PackedDataIO(const PackedDataIO&) = delete;
  PackedDataIO& operator=(const PackedDataIO&) = delete;

  // ---- setting up ----
  // The progress display counts against this archive file's size until a
  // volume switch inside readPacked renews it.
  void beginArchive(ArchiveReader& reader);
  // One entry of `reader`'s archive, whose packed data starts at the
  // reader's position: at most header.fullPackSize bytes, then on into the
  // next volume while the entry's part has the split-after flag. With the
  // encrypted flag and a non-empty password the bytes are decrypted (the
  // decryptor keeps its key for entries of versions that do not derive one).
  // Counters, CRCs and the volume state start afresh. `header` gives only
  // these starting values; while reading, the reader's own file header
  // (which a volume switch renews) says whether a part is split.
  void beginEntry(ArchiveReader& reader, const FileHeader& header, const char* password,
                  const UnpackedSink& sink);
  // Packed bytes from memory: `size` plain bytes at `data`, no archive, no
  // volumes, no decryption, no progress. The buffer must outlive the entry.
  void beginMemory(const uint8_t* data, int64_t size, const UnpackedSink& sink);
  // Drops the pointers to the reader, the buffers and the output file, which
  // may go once the entry is done; the results below stay readable.
  void endEntry();
  // Progress reports after each read (on by default).
  void setProgressShown(bool shown) { showProgress = shown; }

  // ---- the two ends a decoder sees ----
  // Reads up to count packed bytes; the buffer needs 15 bytes of slack for
  // the last decrypted block. 0 at the end of the entry, -1 on failure.
  int32_t readPacked(uint8_t* buffer, int32_t count);
  UnpackResult writeUnpacked(const uint8_t* buffer, int32_t count);

  // Copies an entry stored without compression: every packed byte is read,
  // at most unpackedSize of them are written (all of them when it is
  // negative).
  UnpackResult unstore(int64_t unpackedSize);

  // ---- results of the entry ----
  // CRC-32 of the bytes passed to writeUnpacked (of none for a solid skip):
  // what the entry's header check is compared with.
  uint32_t unpackedCrc32() const { return unpackedCrc ^ 0xFFFFFFFFu; }
  uint64_t unpackedSize() const { return unpackedWritten; }
  // The part read last goes on in the next volume.
  bool continuesInNext() const { return continuesInNextVolume; }
  // A read needed the next volume and did not get it.
  bool volumeMissing() const { return nextVolumeMissing; }
  // Every packed byte of the entry, in every volume it spans, was handed out.
  bool allPackedRead() const {
    return packedLeft == 0 && !continuesInNextVolume && !nextVolumeMissing;
  }

 private:
  int32_t readFromMemory(uint8_t* buffer, int32_t count);

  ArchiveReader* sourceArchive;
  const uint8_t* sourceMemory;
  bool fromMemory;     // the packed bytes come from sourceMemory, not an archive
  UnpackedSink sink;   // a memory sink's buffer and size advance as bytes land
  int64_t packedLeft;  // of the entry's part in the current volume
  bool continuesInNextVolume;
  bool nextVolumeMissing;
  int decryptVersion;  // 0: the packed bytes are plain
  AesDecryptor decryptor;
  uint32_t packedCrc;          // running, of a split part's packed bytes
  uint32_t unpackedCrc;        // running, not inverted
  uint64_t packedReadForFile;  // from the current volume
  uint64_t unpackedWritten;
  uint64_t archiveSize;
  bool showProgress;
};
