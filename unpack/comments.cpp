#include "unpack/comments.h"

#include <new>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "platform/disk_file.h"
#include "platform/error_reporter.h"
#include "platform/text.h"
#include "unpack/packed_data_io.h"
#include "unpack/unpacker.h"

namespace {

constexpr uint8_t kHighestServiceMethod = 0x35;
// Service attribute bit: the data is UTF-16 little-endian text.
constexpr uint32_t kServiceUtf16 = 0x01;
// Where an old-style comment block sits: after the signature and the main
// header's fixed part.
constexpr int64_t kOldCommentOffset = 20;
// Decoded sizes up to this get their buffer before the data is checked.
constexpr uint32_t kTrustedSize = 1048576;

// Reads the packed data of the reader's service block into `sink` and checks
// it. The size is checked besides the CRC: a memory target drops what does not
// fit, so data longer than announced could still match its CRC.
bool DataPassesCheck(ArchiveReader& reader, const FileHeader& header, const char* password,
                     const UnpackedSink& sink) {
  PackedDataIO io;
  io.beginEntry(reader, header, password, sink);
  io.setProgressShown(false);
  if (header.method == kMethodStore) {
    io.unstore(header.unpSize);
  } else {
    Unpacker* decoder = new (AllocOrDie(sizeof(Unpacker))) Unpacker(io);
    decoder->initWindow(nullptr);
    decoder->setDestSize(header.unpSize);
    // A version the decoder does not know stops it at once; the check then
    // fails.
    decoder->decode(header.unpVersion, false);
    decoder->~Unpacker();
    FreeBlock(decoder);
  }
  io.endEntry();
  return io.unpackedCrc32() == header.fileCrc && io.unpackedSize() == header.unpSize;
}

}  // namespace

char* ReadCommentOfFile(const char* name, uint32_t* length) {
  *length = 0;
  ResetErrorReporter();
  BuildCrc32Table();
  ArchiveReader reader;
  // What the open reported stands; a reader it left closed has no comment.
  reader.OpenArchive(name, nullptr);
  GrowArray<uint8_t> buffer;
  if (!LoadArchiveComment(reader, buffer)) return nullptr;
  const uint32_t size = buffer.Size();
  char* text = static_cast<char*>(AllocOrDie(static_cast<size_t>(size) + 1));
  memcpy(text, buffer.Data(), size);
  text[size] = 0;
  *length = size;
  return text;
}

bool LoadArchiveComment(ArchiveReader& reader, GrowArray<uint8_t>& buffer) {
  // An open that failed after the main header was read leaves hasComment set
  // on a closed file; asking such a file for its position would end the run.
  if (!reader.IsOpen() || !reader.hasComment) return false;
  SavedPosition keep(reader);
  if ((reader.main.flags & kMainOldComment) != 0) {
    // The old comment form is not read; its header is still checked.
    reader.Seek(static_cast<int64_t>(reader.archiveOffset) + kOldCommentOffset, 0);
    reader.FetchHeader();
    return false;
  }
  reader.Seek(static_cast<int64_t>(reader.archiveOffset) + kBaseHeaderSize + reader.main.headSize,
              0);
  if (reader.FindServiceBlock("CMT") == 0) return false;
  return LoadCommentData(reader, buffer) > 0;
}

uint32_t LoadCommentData(ArchiveReader& reader, GrowArray<uint8_t>& buffer) {
  const bool utf16 = (reader.service.attributes & kServiceUtf16) != 0;
  if (!LoadServiceData(reader, &buffer, nullptr)) return 0;
  uint32_t n = buffer.Size();
  if (!utf16) return n;

  n /= 2;  // an odd last byte is no character
  if (n == 0) {
    buffer.Resize(0);
    return 0;
  }
  GrowArray<wchar> wide;
  wide.Resize(n + 1);
  BytesToWide(buffer.Data(), wide.Data(), n);
  wide[n] = 0;
  if (n > (UINT32_MAX - 1) / 4) ReportOutOfMemory();
  buffer.Resize(4 * n + 1);
  char* text = reinterpret_cast<char*>(buffer.Data());
  WideToAnsi(wide.Data(), text, static_cast<int>(4 * n));
  text[4 * n] = 0;
  const uint32_t length = static_cast<uint32_t>(strlen(text));
  buffer.Resize(length);
  return length;
}

bool LoadServiceData(ArchiveReader& reader, GrowArray<uint8_t>* buffer, DiskFile* file,
                     const char* entryPassword) {
  const FileHeader& header = reader.service;
  if (reader.lastHeaderCrc != header.headCrc) {
    CombineCode(BadChecksum);
    return false;
  }
  if (header.method < kMethodStore || header.method > kHighestServiceMethod ||
      header.unpVersion > kHighestVersion) {
    return false;
  }
  if (header.packSize == 0 && (header.flags & kFileContinuesInNext) == 0) return true;

  const bool encrypted = (header.flags & kFileEncrypted) != 0;
  // Without an entry's password, encrypted data is read with the one the
  // reader has: the one given beforehand, or the one the header-password
  // question filled in.
  const char* key =
      entryPassword != nullptr && entryPassword[0] != 0 ? entryPassword : reader.password;
  if (encrypted && key[0] == 0) return false;

  const char* password = encrypted ? key : nullptr;
  uint8_t* memory = nullptr;
  if (file == nullptr && buffer != nullptr) {
    // A few header bytes can claim gigabytes: a large text is decoded and
    // checked once without a buffer, and only data that passes gets one.
    // (Data going on in the next volume cannot be read twice.)
    if (header.unpSize > kTrustedSize && (header.flags & kFileContinuesInNext) == 0) {
      const int64_t dataStart = reader.Tell();
      if (!DataPassesCheck(reader, header, password, UnpackedSink::Test())) {
        CombineCode(BadChecksum);
        buffer->Clear();
        return false;
      }
      reader.Seek(dataStart, 0);
    }
    buffer->Resize(header.unpSize);
    memory = buffer->Data();
  }
  const UnpackedSink sink = file != nullptr     ? UnpackedSink::File(*file)
                            : memory != nullptr ? UnpackedSink::Memory(memory, header.unpSize)
                                                : UnpackedSink::Test();
  if (!DataPassesCheck(reader, header, password, sink)) {
    CombineCode(BadChecksum);
    if (buffer != nullptr) buffer->Clear();
    return false;
  }
  return true;
}
