// The archive block format and its header reader.
//
// An archive is the 7-byte signature "Zev!" 1A 07 00 followed by blocks: the
// main block, file and service blocks (each followed by its packed data) and
// an end block. Every block starts with the 7-byte base header (check value,
// type, flags, header size). ArchiveReader is the open archive: it finds the
// signature (the archive usually sits behind the self-extractor's own code),
// reads one header at a time, checks it, decrypts it when the archive
// encrypts its headers, and keeps the header of the block just read. The
// packed data itself is read by the pipeline straight from this DiskFile.
//
// Archive bytes are untrusted: a header may claim more fields than it holds,
// names may claim more bytes than the header has, sizes may point anywhere.
// The reader never reads outside what it holds and every header moves the
// walk forward, so any walk ends.
#pragma once

#include "crypt/aes.h"
#include "platform/disk_file.h"
#include "platform/file_time.h"
#include "platform/memory.h"
#include "platform/types.h"

// ---- the format -------------------------------------------------------------

// The signature's bytes are deliberately not spelled out in any header: the
// module's own file must never hold them (archive_reader.cpp says why).
constexpr int kSignatureSize = 7;
constexpr int kBaseHeaderSize = 7;
constexpr int kMainHeaderSize = 13;
// Signature plus a 13-byte main header: blocks from here on are encrypted in
// an archive with encrypted headers.
constexpr int kFirstEncryptedBlock = kSignatureSize + kMainHeaderSize;
// The signature scan reads this much after the first 7 bytes, in one read.
constexpr int kScanBufferSize = 524288;
constexpr int kScanReadSize = kScanBufferSize - 16;
// Highest header-encryption and compression version this reader handles.
constexpr int kHighestVersion = 36;

// Block types.
constexpr uint32_t kMainBlock = 0x73;
constexpr uint32_t kFileBlock = 0x74;
constexpr uint32_t kOldCommentBlock = 0x75;
constexpr uint32_t kMarkerBlock = 0x76;
constexpr uint32_t kOldMarkerBlock = 0x79;
constexpr uint32_t kServiceBlock = 0x7A;
constexpr uint32_t kEndBlock = 0x7B;

// Flag of any block other than file and service blocks: a 32-bit data size
// follows the base header.
constexpr uint16_t kBlockHasDataSize = 0x8000;

// Main flags.
constexpr uint16_t kMainVolume = 0x0001;
constexpr uint16_t kMainOldComment = 0x0002;
constexpr uint16_t kMainSolid = 0x0008;
constexpr uint16_t kMainNewNumbering = 0x0010;
constexpr uint16_t kMainHeadersEncrypted = 0x0080;
constexpr uint16_t kMainEncryptVersion = 0x0200;

// File and service block flags.
constexpr uint16_t kFileContinuedFromPrevious = 0x0001;
constexpr uint16_t kFileContinuesInNext = 0x0002;
constexpr uint16_t kFileEncrypted = 0x0004;
constexpr uint16_t kFileCheckFieldsRead = 0x0008;
constexpr uint16_t kFileSolid = 0x0010;
constexpr uint16_t kFileFolderMask = 0x00E0;
constexpr uint16_t kFileHighSizes = 0x0100;
constexpr uint16_t kFileWideName = 0x0200;
constexpr uint16_t kFileSalt = 0x0400;
constexpr uint16_t kFileVersionSuffix = 0x0800;
constexpr uint16_t kFileExtendedTimes = 0x1000;

// End flags.
constexpr uint16_t kEndNextVolume = 0x0001;
constexpr uint16_t kEndDataCrc = 0x0002;
constexpr uint16_t kEndUncheckedEncrypted = 0x0004;
constexpr uint16_t kEndVolumeNumber = 0x0008;

// File-block methods.
constexpr uint8_t kMethodStore = 0x30;

// `unpSize` in a header without high sizes: the packer did not know the size.
constexpr uint32_t kUnknownUnpSize = 0xFFFFFFFFu;

// Size of the scratch area a name field is taken into; longer fields are cut.
constexpr int kNameScratchSize = 4096;

// ---- headers in memory ------------------------------------------------------

struct BlockHeader {
  uint16_t headCrc = 0;
  uint32_t type = 0;
  uint16_t flags = 0;
  uint16_t headSize = 0;
};

struct MainHeader : BlockHeader {
  uint16_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint8_t encryptVersion = 0;
};

// Every field of a file or service header but its extra data: plain values,
// so that a header can be kept aside and put back as a whole (the volume
// switch does, for a file that proves not to be the next volume).
struct FileHeaderFields : BlockHeader {
  uint32_t packSize = 0;
  uint32_t unpSize = 0;
  uint8_t hostOs = 0;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0;
  uint8_t unpVersion = 0;
  uint8_t method = 0;
  uint16_t nameSize = 0;
  uint32_t attributes = 0;
  uint32_t highPackSize = 0;
  uint32_t highUnpSize = 0;
  char name[kNameSize] = {};       // OEM code page
  wchar wideName[kNameSize] = {};  // empty when the block has no wide name
  // CRC-32 of the name field as stored (as far as it is taken): names the
  // entry whatever is later done to `name`, so that the parts of a split
  // entry can be matched up.
  uint32_t nameFieldCrc = 0;
  // A name longer than its buffer is kept by its safe relative part (the part
  // the extraction uses anyway) when that fits; when even that does not, the
  // buffer holds the name cut and its flag is set, and the extraction skips
  // the entry rather than write it under a cut name.
  bool nameTooLong = false;
  bool wideNameTooLong = false;
  uint8_t salt[8] = {};
  TimeValue modTime = {};
  TimeValue createTime = {};
  TimeValue accessTime = {};
  TimeValue archiveTime = {};
  int64_t fullPackSize = 0;
  int64_t fullUnpSize = 0;
  // The packer did not know the unpacked size (it read from a pipe) and said
  // so with an `unpSize` of 0xFFFFFFFF and no high sizes. fullUnpSize then
  // means nothing: the entry is as long as its data turns out, and its CRC
  // is the only check. Everything that would use the size asks this first.
  bool unpSizeUnknown = false;
};

// A file block (type 0x74) or a service block (0x7A).
struct FileHeader : FileHeaderFields {
  GrowArray<uint8_t> extraData;  // service blocks only
};

struct EndHeader : BlockHeader {
  uint32_t dataCrc = 0;
  uint16_t volumeNumber = 0;
};

class ArchiveReader;

// The bytes of one header as read (decrypted when encrypted), and the
// little-endian takes that parse them.
//
// A take that reaches beyond `filled` (a header shorter than its fields, or
// a file that ends inside a header) yields zero for every missing byte and
// sets `overrun`; `takePos` still advances by the full size, so it keeps
// naming the field position the header claims. The header check then
// decides what the header is worth, exactly as for a header whose bytes
// were all present.
class RawHeader {
 public:
  RawHeader(ArchiveReader& source, AesDecryptor* cipher);
  RawHeader(const RawHeader&) = delete;
  RawHeader& operator=(const RawHeader&) = delete;

  void Fill(int32_t n);
  uint8_t TakeU8();
  uint16_t TakeU16();
  uint32_t TakeU32();
  void TakeBytes(void* destination, uint32_t n);
  // Moves past n bytes without looking at them.
  void SkipBytes(uint32_t n);
  // CRC-32 register (start 0xFFFFFFFF, not inverted) over the bytes from
  // offset 2 up to takePos (processedOnly) or up to filled.
  uint32_t HeaderCrc(bool processedOnly) const;
  // Bytes decrypted ahead of `filled` (the cipher's padding).
  int32_t Padding() const { return static_cast<int32_t>(bytes.Size()) - filled; }

  GrowArray<uint8_t> bytes;
  int32_t filled = 0;
  int32_t takePos = 0;
  ArchiveReader& source;
  AesDecryptor* cipher;
  bool overrun = false;  // some take asked for bytes beyond `filled`
};

// The 16-bit check value of a header from HeaderCrc's register.
inline uint16_t HeaderCheckValue(uint32_t crcRegister) {
  return static_cast<uint16_t>(~crcRegister & 0xFFFF);
}

// Decodes the packed wide form of a name. `field` is the whole name field
// (fieldSize bytes); `packed` (packedSize bytes) is the part after its first
// zero. Writes at most `room` characters, the terminator included. Operands
// missing at the end of the packed bytes, and field bytes beyond the field,
// read as 0; nothing outside the two ranges is read and nothing beyond
// output[room - 1] is written. A room of 0 writes nothing.
void DecodeWideName(const uint8_t* field, size_t fieldSize, const uint8_t* packed,
                    size_t packedSize, wchar* output, size_t room);

// ---- the reader ---------------------------------------------------------------

// Where the walk stands, apart from the file and service headers: plain
// values, so the volume switch can keep them and put them back as a whole
// when a file proves not to be the next volume.
struct ReaderWalkState {
  uint8_t signature[kSignatureSize];
  uint32_t currentType;
  BlockHeader block;  // the base header just read
  MainHeader main;
  EndHeader end;
  int64_t blockStart;
  int64_t nextBlock;
  bool isSolid;
  bool isVolume;
  bool hasComment;
  bool headersEncrypted;
  uint32_t archiveOffset;
  bool brokenHeader;
  uint16_t lastHeaderCrc;
};

class ArchiveReader : public DiskFile, public ReaderWalkState {
 public:
  // A reader with a password buffer of its own that opens archives unshared.
  ArchiveReader();
  // `password` (kPasswordSize characters, owned by the caller; null for a
  // buffer of the reader's own) is the password of encrypted headers. When
  // it is empty the header-password question is asked and its answer
  // written into it, so the caller finds the password there afterwards (the
  // extraction driver starts its entries' password from it). `shared` opens
  // archives so that other processes may write them.
  ArchiveReader(char* password, bool shared);
  ~ArchiveReader() override;

  bool OpenArchive(const char* name, const wchar* wideName);
  bool Identify(bool tolerant);
  void IdentifyOrFail(bool tolerant);
  int32_t FetchHeader();
  void SkipToNextBlock();
  int32_t FindHeaderOfType(uint32_t type);
  int32_t FindServiceBlock(const char* serviceName);
  bool IsFolderEntry() const;
  bool IsLabelEntry() const;
  void NormalizeAttributes();

  AesDecryptor headerCipher;
  uint8_t headerSalt[8];
  char* password;  // the caller's buffer, or ownPassword
  char ownPassword[kPasswordSize];
  FileHeader file;
  FileHeader service;

 private:
  void Init();
  bool FindSignature(const uint8_t* expected);
  void ParseFileHeader(RawHeader& raw, FileHeader& header, bool isService);
  void ReportCorrupt(const char* what, ExitCode code);
  // FetchHeader's one read of a header. An encrypted header that fails its
  // check sets *wrongKey and returns 0 with nothing reported: FetchHeader
  // decides whether to ask for the password again or report it.
  int32_t ReadHeader(bool* wrongKey);
};
