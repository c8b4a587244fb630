// The archive writer of the packer: the block format as bytes, and a writer
// that puts blocks into a new archive file.
//
// Two layers. The encoders (EncodeMainHeader, EncodeFileHeader,
// EncodeEndHeader) are pure functions from field values to header bytes with
// the header check filled in; they derive the layout flags (high sizes, wide
// name, salt, extended times) from the fields so a header can never claim a
// field it does not carry. Tests and fixture builders use them directly to make
// headers that no real file could give (sizes above 4 GB, odd flag mixes).
//
// ArchiveWriter streams a whole archive: signature and main block, an optional
// "CMT" block, folder and file entries, end block. Each entry's header is
// written first with a zero CRC, the data is streamed behind it while its
// CRC-32 is computed, and the header is then rewritten in place: the header's
// size depends only on its layout, never on the CRC, so nothing moves. The
// same patch-after-data step is what later compressed, encrypted and split
// entries need (their packed size is known only at the end).
//
// The archive is written under a temporary name next to the target and renamed
// over it only by Commit(); an error or an unwinding exception removes the
// temporary file, so a failed run never leaves a half-written archive.
//
// Planned extensions and where they fit (none is implemented yet):
//  - Compression (methods 0x31..0x35, version 29): a Transform stage between
//    the DataSource and the output, fed per entry, flushed at the entry's end;
//    packSize comes from the patch step. Whether high sizes are needed is
//    decided from the unpacked size plus the encoder's worst-case growth,
//    since the layout must be fixed before the data.
//  - Solid (-s): main flag 0x0008, file flag 0x0010 on every entry after the
//    first, one encoder state kept across entries by the writer.
//  - Encryption (-p): a second Transform after compression (AES-128 CBC,
//    whole 16-byte units, packSize rounded up), a per-entry salt (the salt
//    field of BlockFields, flag 0x0400 is derived), file flag 0x0004.
//    Header encryption (-hp): main flags 0x0080 | 0x0200 with encryptVersion;
//    every header after the main one goes out through EmitHeader() as
//    salt + AES(header padded to 16). EmitHeader is the single place headers
//    reach the file, so the patch step re-encrypts with the same salt and the
//    stored size does not change.
//  - Volumes (-v SIZE): the output becomes a sequence of files. AddFile asks
//    how much room the current volume has; an entry that does not fit is cut:
//    each part gets its own header (flag 0x0001 on all but the first part,
//    0x0002 on all but the last), fileCrc of a non-last part is the CRC-32 of
//    that part's packed bytes, the last part's is the whole entry's CRC.
//    Every volume has main flag 0x0001 (plus 0x0010 for the new numbering)
//    and an end block with flag 0x0001 except the last (0x0008 adds the
//    volume number). Volume names follow the reader's stepping rule: with the
//    new numbering name.partN.zev (digits widened as the count needs), with
//    the old one name.zev, name.z00, name.z01 ...; the stepping function will
//    live beside the writer and be tested against the engine's StepVolumeName.
//  - SFX (zev sfx MODULE ARCHIVE OUTPUT): module bytes then archive bytes.
//    Readers find the signature only within the first 524,279 bytes of the
//    file, so a larger module must be refused with a clear error.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/zev/zev_names.h"
#include "tools/zev/zev_times.h"

namespace zev {

// ============================================================================
// Format constants
// ============================================================================

inline constexpr std::array<uint8_t, 7> kSignature = {'Z', 'e', 'v', '!', 0x1A, 0x07, 0x00};

enum BlockType : uint8_t {
  kMainBlock = 0x73,
  kFileBlock = 0x74,
  kServiceBlock = 0x7A,
  kEndBlock = 0x7B,
};

// Main block flags.
inline constexpr uint16_t kMainVolume = 0x0001;
inline constexpr uint16_t kMainSolid = 0x0008;
inline constexpr uint16_t kMainNewNumbering = 0x0010;
inline constexpr uint16_t kMainHeadersEncrypted = 0x0080;
inline constexpr uint16_t kMainEncryptVersion = 0x0200;

// File and service block flags.
inline constexpr uint16_t kFileContinuedBefore = 0x0001;
inline constexpr uint16_t kFileContinuedAfter = 0x0002;
inline constexpr uint16_t kFileEncrypted = 0x0004;
inline constexpr uint16_t kFileSolid = 0x0010;
inline constexpr uint16_t kFileFolder = 0x00E0;
inline constexpr uint16_t kFileHighSizes = 0x0100;
inline constexpr uint16_t kFileWideName = 0x0200;
inline constexpr uint16_t kFileSalt = 0x0400;
inline constexpr uint16_t kFileExtendedTimes = 0x1000;
// "A 32-bit data size follows the base header": true of every file and
// service block (packSize sits there), so generic block walkers can skip them.
inline constexpr uint16_t kLongBlock = 0x8000;

// End block flags.
inline constexpr uint16_t kEndNextVolume = 0x0001;
inline constexpr uint16_t kEndDataCrc = 0x0002;
inline constexpr uint16_t kEndVolumeNumber = 0x0008;

inline constexpr uint8_t kHostWindows = 2;
inline constexpr uint8_t kMethodStored = 0x30;
// Version 29 for every entry, stored ones included: it is the format the
// extractor decodes, readers accept it without a special case for stored
// data, and 20 or more keeps the per-part checks of split entries enabled.
inline constexpr uint8_t kUnpVersion = 29;

inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;

// Readers hold at most 1023 characters of a name.
inline constexpr size_t kMaxNameUnits = 1023;

// Service flag of a "CMT" block: the comment is UTF-16 little-endian.
inline constexpr uint32_t kCommentUtf16 = 0x01;

// Every failure of the packer is reported as one of these; the message is
// meant for the user as it stands.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ============================================================================
// Checks
// ============================================================================

// The reflected CRC-32 register step (polynomial 0xEDB88320); neither presets
// nor inverts. Kept separate from the engine's routine on purpose: fixtures
// made here check the engine's CRC instead of sharing its faults.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);
// CRC-32 of a whole buffer (preset 0xFFFFFFFF, inverted): the fileCrc value.
uint32_t Crc32(const void* data, size_t size);
// Header check: low 16 bits of the inverted CRC-32 over bytes 2.. of a header.
uint16_t HeaderCheck(const uint8_t* header, size_t size);

// ============================================================================
// Header encoders
// ============================================================================

// Field values of a file (0x74) or service (0x7A) block.
struct BlockFields {
  uint8_t type = kFileBlock;
  // Semantic flags (folder, solid, encrypted, continued). The layout flags
  // 0x0100, 0x0200, 0x0400 and 0x1000 are derived from the fields below and
  // any given value of them is ignored.
  uint16_t flags = kLongBlock;
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
  uint8_t hostOs = kHostWindows;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0;
  uint8_t unpVersion = kUnpVersion;
  uint8_t method = kMethodStored;
  uint32_t attributes = 0;
  std::vector<uint8_t> name;       // the name field as stored
  bool wideName = false;           // flag 0x0200
  std::vector<uint8_t> extraData;  // service blocks only
  std::optional<std::array<uint8_t, 8>> salt;
  std::vector<uint8_t> extendedTimes;  // empty: no flag 0x1000
  // Force the high-size fields even for small sizes (fixtures); they are
  // always written when a size does not fit 32 bits or is 0xFFFFFFFF, which
  // would read as "size unknown" without them.
  bool forceHighSizes = false;
};

std::vector<uint8_t> EncodeMainHeader(uint16_t flags);
// Throws Error when the header would not fit its 16-bit size, or for a
// service block with fields whose bytes readers would take for extra data.
std::vector<uint8_t> EncodeFileHeader(const BlockFields& fields);
std::vector<uint8_t> EncodeEndHeader(uint16_t flags, uint32_t dataCrc = 0,
                                     uint16_t volumeNumber = 0);

// ============================================================================
// Entries and data
// ============================================================================

// Bytes of one entry. Read returns 0 only at the end; errors throw Error.
class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual size_t Read(uint8_t* buffer, size_t size) = 0;
};

class FileDataSource : public DataSource {
 public:
  explicit FileDataSource(const std::filesystem::path& path);
  size_t Read(uint8_t* buffer, size_t size) override;

 private:
  std::filesystem::path path_;
  std::ifstream in_;
};

class MemoryDataSource : public DataSource {
 public:
  explicit MemoryDataSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  size_t Read(uint8_t* buffer, size_t size) override;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

struct EntryInfo {
  std::u16string name;  // archive path, '\' between components
  bool folder = false;
  uint64_t size = 0;  // bytes the DataSource must deliver
  uint32_t attributes = kAttrArchive;
  LocalStamp modified;
  std::optional<LocalStamp> created;
  std::optional<LocalStamp> accessed;
};

struct WriterOptions {
  WideNameForm wideForm = WideNameForm::kPacked;
  bool extendedTimes = true;  // flag 0x1000 with the modification time
};

// The header fields of an entry before its data is known (CRC 0). Exposed so
// that tests and fixture builders can start from a real entry's header.
BlockFields FieldsForEntry(const EntryInfo& entry, const WriterOptions& options);

// ============================================================================
// ArchiveWriter
// ============================================================================

class ArchiveWriter {
 public:
  // Creates the temporary file next to `target` and writes the signature and
  // the main block. Throws Error when `target` exists and !overwrite, or when
  // nothing can be created there.
  ArchiveWriter(const std::filesystem::path& target, const WriterOptions& options, bool overwrite);
  ~ArchiveWriter();  // discards the temporary file unless committed
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // The "CMT" block must come right after the main block, where readers look
  // for it; calling this after an entry throws std::logic_error.
  void AddComment(const std::vector<uint8_t>& text, bool utf16, const LocalStamp& time);
  void AddFolder(const EntryInfo& entry);
  // Streams exactly entry.size bytes from `source`; a source that ends early
  // throws Error (the file changed while it was read).
  void AddFile(const EntryInfo& entry, DataSource& source);
  // Writes the end block and renames the temporary file over the target.
  void Commit();
  // Removes the temporary file; later calls do nothing.
  void Discard();

  const std::filesystem::path& temporaryPath() const { return tempPath_; }

 private:
  void EmitHeader(const std::vector<uint8_t>& header);
  void WriteRaw(const void* data, size_t size);
  void FailIfBad(const char* what);

  std::filesystem::path target_;
  std::filesystem::path tempPath_;
  WriterOptions options_;
  bool overwrite_;
  std::ofstream out_;
  bool open_ = false;
  bool committed_ = false;
  bool entriesWritten_ = false;
};

// Removes the pending temporary archive when the process is interrupted
// (SIGINT, SIGTERM). Installed once by the command-line front end.
void InstallInterruptCleanup();

}  // namespace zev
