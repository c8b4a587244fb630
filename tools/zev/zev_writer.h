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
// "CMT" block, folder and file entries each followed by the service blocks
// that belong to it ("ACL", "STM"), end block. Each entry's header is
// written first with placeholder values, the data is streamed behind it while
// its CRC-32 is computed, and the header is then rewritten in place: the
// header's size depends only on its layout (fixed before the data from the
// entry's worst-case packed size), never on the CRC or the final sizes, so
// nothing moves.
//
// Between the source and the file the data passes through stages:
//
//   DataSource -> CRC-32 of the unpacked bytes -> [AES-128 CBC] -> volume cutter
//
//  - Encryption (-p): a per-entry random salt (flag 0x0400), flag 0x0004 and
//    unpack version 36, so readers derive the key with the input-keeping
//    hash. The packed data is the CBC ciphertext of the data padded with
//    zeros to a whole 16-byte unit; packSize counts the padded bytes, unpSize
//    the real ones, fileCrc is the CRC-32 of the unpacked data.
//  - Header encryption (-hp): main flags 0x0080 | 0x0200 with encryptVersion
//    36 (a 14-byte main header); every later header reaches the file through
//    EmitHeader() as salt + AES(header padded with zeros to 16), headSize
//    counting the plain header. One salt (one derivation) serves all headers
//    of the set, so neither the packer nor a reader - whose key cache then
//    always hits - pays the 262144 hashing rounds per block; each header
//    still starts its own CBC chain. The end block is encrypted like any
//    other and carries a correct check, so readers accept it without the
//    unchecked-end-block exception (end flag 0x0004 is never written).
//    EmitHeader is the single place headers reach the file, so the in-place
//    rewrite re-encrypts with the same key and the stored size stays.
//  - Volumes (-v SIZE): the output is a sequence of files named by the
//    reader's stepping rule (zev_volumes.h). SIZE bounds the archive bytes of
//    each volume (a self-extractor's module in front of the first volume is
//    not counted), room for the end block always kept. An entry that does not
//    fit is cut: each part gets its own header (flag 0x0001 on all but the
//    first part, 0x0002 on all but the last, the salt of the entry in all),
//    fileCrc of a non-last part is the CRC-32 of that part's packed bytes,
//    the last part's the whole entry's; unpSize is the whole entry's in every
//    part. An encrypted entry is one CBC stream cut at arbitrary bytes, which
//    readers decrypt across the cut. Every volume has main flag 0x0001 (plus
//    0x0010 for the new numbering) and ends with an end block, flag 0x0001
//    when another volume follows.
//  - Solid (-s): main flag 0x0008 and file flag 0x0010 on every entry after
//    the first; with compression the entries form one stream (below).
//  - Self-extractor (--sfx MODULE): the module's bytes come first in the first
//    volume's file, which is marked executable. Readers take the first
//    signature within the first 524,279 bytes of the file, so a module longer
//    than 524,272 bytes, or one that holds the signature bytes itself, is
//    refused (CheckSfxModule).
//
// The archive is written under temporary names next to the target and renamed
// over it only by Commit(); an error or an unwinding exception removes every
// temporary volume, so a failed run never leaves a half-written archive.
//
//  - Compression (level 1..5): the entry is read whole and compressed with
//    the LZ encoder into a stream of format 29 (method 0x30 + level, unpack
//    version 29, window-size field 0x00C0 for the 4 MB window); that stream
//    is the entry's data for the stages after it. An entry whose stream is
//    not smaller than its bytes is stored instead (method 0x30), except in a
//    solid archive: there the decoder's window holds only what it decoded,
//    so an entry left out of the encoder would be missing from the window the
//    next entries' matches refer to. One encoder carries its window, recent
//    distances and tables through every file of a solid archive, exactly as
//    the decoder carries them from entry to entry.
//  - PPM (-mp): the entry is one PPM block of the engine's model (ends with
//    the end-of-entry escape), the escape byte the entry's rarest byte; in a
//    solid archive the model continues (headers without a restart). An
//    entry the model cannot code is stored, or in a solid archive coded
//    again with a fresh model.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/zev/lz/lz_encoder.h"
#include "tools/zev/mixed/stream_encoder.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_pe_resources.h"
#include "tools/zev/zev_times.h"

namespace zev {

class StreamEncoder;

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
// Compressed: 0x30 + the level, 1 (fastest) .. 5 (best).
inline constexpr uint8_t kMethodFastest = 0x31;
inline constexpr uint8_t kMethodBest = 0x35;
// The window-size field of the file flags (bits 5..7), the value for the
// 4 MB window the encoder uses. All three bits set would mark a folder.
inline constexpr uint16_t kFileWindow4M = 0x00C0;
// Version 29 for every entry, stored ones included: it is the format the
// extractor decodes, readers accept it without a special case for stored
// data, and 20 or more keeps the per-part checks of split entries enabled.
inline constexpr uint8_t kUnpVersion = 29;
// Encrypted entries: version 36 makes readers derive the key with the hash
// that keeps its input, the only form the packer writes.
inline constexpr uint8_t kEncryptedUnpVersion = 36;
// Header encryption version of the main header (byte 13, flag 0x0200).
inline constexpr uint8_t kHeaderEncryptVersion = 36;

// Readers look for the signature in the first 524,279 bytes of a file (7
// bytes read first, then a 524,272-byte window), so an archive may start at
// most this far into a self-extractor.
inline constexpr uint64_t kMaxSfxModuleSize = 524279 - 7;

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
  // Say "size unknown" instead of unpSize: 0xFFFFFFFF in a header without
  // the high sizes, as a packer must that reads its data from a pipe. Such a
  // header cannot have high sizes (a packed size of 4 GB or more throws).
  bool unpSizeUnknown = false;
};

// 13 bytes; flag 0x0200 is dropped since no encryptVersion byte follows.
std::vector<uint8_t> EncodeMainHeader(uint16_t flags);
// 14 bytes: flag 0x0200 set and the encryptVersion byte appended.
std::vector<uint8_t> EncodeMainHeader(uint16_t flags, uint8_t encryptVersion);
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

// For tests and fixture builders: the packed form of an entry made
// elsewhere (a hand-built stream today, an encoder's output later), written
// as it is. The writer still encrypts it and cuts it into volumes.
struct PrepackedData {
  std::vector<uint8_t> packed;  // the stream as a decoder reads it (plain)
  uint32_t unpackedCrc = 0;     // CRC-32 of the bytes it decodes to (fileCrc)
  uint8_t method = 0x33;
  // Encrypted entries always get kEncryptedUnpVersion, the only key form
  // the writer derives.
  uint8_t unpVersion = kUnpVersion;
  // Flag 0x0010; unset: the writer's rule (every entry after the first of a
  // solid archive).
  std::optional<bool> solid;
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
  // Non-empty: entry data encrypted with it (-p). At most 127 bytes.
  std::string password;
  // Headers encrypted too (-hp); needs the password.
  bool encryptHeaders = false;
  bool solid = false;  // -s
  // Archive bytes per volume (-v); 0 writes one file.
  uint64_t volumeSize = 0;
  // arc.zev, arc.z00, ... instead of arc.part1.zev, arc.part2.zev, ...
  bool oldVolumeNames = false;
  // Self-extractor module written in front of the first volume (--sfx).
  std::optional<std::filesystem::path> sfxModule;
  // Translation block written between the module and the archive (--lang;
  // zev_lang.h builds it). Needs sfxModule.
  std::vector<uint8_t> sfxTranslation;
  // Called in Commit() with the complete first volume under its temporary
  // name and its final name, before any volume is renamed into place: the
  // last change to it (signing a self-extractor, zev_sign.h). What it throws
  // fails the Commit, and the temporary volumes are discarded.
  std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& target)>
      finishFirstVolume;
  // Flags set in the module's options record (frontend/module_options.h;
  // --no-zone-mark, --unattended). Needs sfxModule; 0 leaves the module as it is.
  uint32_t sfxModuleFlags = 0;
  // Manifest, icon and version information set in the module (--admin,
  // --icon, --product, ...; zev_pe_resources.h). Needs sfxModule.
  ModuleEdits sfxEdits;
  // Compression level of file entries (-m): 0 stores them, 1..5 compress.
  int level = 0;
  // PPM instead of LZ for file entries (-mp): each entry one PPM block of
  // this order (2..16, 19, 22, ... 64) and model memory (1..256 MB). In a
  // solid archive the model goes on from entry to entry.
  // The same order and memory serve the PPM blocks level 5 chooses.
  bool ppm = false;
  int ppmOrder = kDefaultPpmOrder;
  int ppmMemoryMb = kDefaultPpmMemoryMb;
  // The shortest escape-4 match (32..287) and escape-5 run (4..259) of the
  // PPM blocks; 0 codes every byte through the model.
  int ppmMatchMin = kDefaultPpmMatchMin;
  int ppmRunMin = kDefaultPpmRunMin;
  // Filters (level 1..5 and -mp): each entry's content is scanned for x86
  // code, 24-bit pictures, PCM sound and tables (filter_plan.h), and the
  // blocks found go through their standard filters. zev turns them on unless
  // --no-filters is given.
  bool filters = false;
  // Called now and then while file data is read and compressed, with the
  // number of the entry's bytes done (0 at its start).
  std::function<void(uint64_t)> progress;
  // For tests: every file entry says its unpacked size is unknown
  // (BlockFields::unpSizeUnknown), as entries packed from a pipe do. zev
  // itself always knows the size and never sets it.
  bool unknownSizes = false;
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
  // the main block (after the module, for a self-extractor). With volumes the
  // first volume's name is FirstVolumeName(target) and the later ones follow
  // it. Throws Error when a target exists and !overwrite, when nothing can be
  // created there, or for options that cannot work (a password readers would
  // refuse, header encryption without one, a module too large).
  ArchiveWriter(const std::filesystem::path& target, const WriterOptions& options, bool overwrite);
  ~ArchiveWriter();  // discards the temporary file unless committed
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // The "CMT" block must come right after the main block, where readers look
  // for it; calling this after an entry throws std::logic_error. With a
  // compression level the text is compressed when that makes it smaller.
  void AddComment(const std::vector<uint8_t>& text, bool utf16, const LocalStamp& time);
  // A service block (name "ACL", "STM", ...) belonging to the entry written
  // last: it goes directly after that entry's last part. Valid only after an
  // entry (std::logic_error otherwise). Like the comment, the data gets an
  // encoder of its own and is compressed when that is smaller; unlike it, it
  // is encrypted with the archive's password, and cut across volumes when it
  // does not fit the room left (each part repeats the extra data).
  void AddServiceBlock(const std::string& name, const std::vector<uint8_t>& extraData,
                       const std::vector<uint8_t>& data, const LocalStamp& time);
  void AddFolder(const EntryInfo& entry);
  // Streams exactly entry.size bytes from `source`; a source that ends early
  // throws Error (the file changed while it was read).
  void AddFile(const EntryInfo& entry, DataSource& source);
  // For tests: an entry of entry.size unpacked bytes whose packed bytes are
  // given (PrepackedData).
  void AddPrepackedFile(const EntryInfo& entry, const PrepackedData& data);
  // Writes the end block and renames the temporary files over the targets.
  void Commit();
  // Removes the temporary files; later calls do nothing.
  void Discard();

  // The first volume's temporary file.
  const std::filesystem::path& temporaryPath() const { return tempPath_; }
  // The files of the archive, first volume first (final names); complete
  // after Commit().
  std::vector<std::filesystem::path> volumes() const;
  // Bytes of the self-extractor module in front of the first volume (0 for
  // a plain archive).
  uint64_t moduleBytes() const { return moduleBytes_; }

 private:
  bool EncodeMixed(const std::vector<uint8_t>& data, bool solid, std::vector<uint8_t>& stream);
  struct Volume {
    std::filesystem::path target;
    std::filesystem::path temp;
  };
  struct HeaderCipher;
  struct Part;

  void OpenVolume();
  void CloseVolume(bool more);
  // Stored size of a header of `headSize` bytes (encrypted: salt + units).
  uint64_t StoredSize(size_t headSize) const;
  uint64_t VolumeUsed();
  uint64_t RoomLeft();
  // Moves to a fresh volume unless `bytes` fit the current one.
  void EnsureRoom(uint64_t bytes, const std::u16string& what);
  void EmitHeader(const std::vector<uint8_t>& header);
  void RewriteHeader(std::streampos at, const std::vector<uint8_t>& header, size_t storedSize);
  void BeginPart(Part& part, bool hasData);
  void FinishPart(Part& part, bool more, uint32_t wholeCrc);
  void WritePacked(Part& part, const uint8_t* data, size_t size);
  void WriteRaw(const void* data, size_t size);
  // The comment's and every other service block's way out. `what` names the
  // block in errors.
  void WriteServiceBlock(const std::vector<uint8_t>& name, const std::vector<uint8_t>& extraData,
                         uint32_t attributes, const std::vector<uint8_t>& data,
                         const LocalStamp& time, bool encrypt, bool mayCut,
                         const std::u16string& what);
  void FailIfBad(const char* what);
  uint16_t MainFlags() const;

  std::filesystem::path target_;
  std::filesystem::path tempPath_;
  WriterOptions options_;
  bool overwrite_;
  std::ofstream out_;
  bool open_ = false;
  bool committed_ = false;
  bool entriesWritten_ = false;
  std::u16string lastEntryName_;  // the entry service blocks now belong to
  std::vector<Volume> volumes_;
  std::string tempTag_;              // shared by the temporary names of this run
  std::streamoff archiveStart_ = 0;  // signature offset in the current file
  size_t blocksInVolume_ = 0;        // blocks after the main block
  std::unique_ptr<HeaderCipher> headerCipher_;
  std::unique_ptr<lz::LzEncoder> encoder_;  // with a level; one stream for a solid archive
  // With -mp or -m5: LZ and PPM blocks over one stream (one for a solid
  // archive).
  std::unique_ptr<StreamEncoder> streamEncoder_;
  bool streamStarted_ = false;   // the encoder has coded an entry of this archive
  std::vector<uint8_t> module_;  // self-extractor module, until it is written
  uint64_t moduleBytes_ = 0;
};

// The module file at `path`, read no further than kMaxSfxModuleSize + 1 bytes:
// Error when it cannot be read or is larger.
std::vector<uint8_t> ReadSfxModule(const std::filesystem::path& path);
// Refuses (Error) a self-extractor module that readers could not see past:
// one larger than their signature scan, or one holding the signature bytes
// itself (the first occurrence in the file is taken for the archive).
void CheckSfxModule(const std::vector<uint8_t>& module, const std::string& shownName);
// Appends a translation block (zev_lang.h) to a checked module: refused
// (Error) when the module finds no block that far in, or when module and block
// together fail CheckSfxModule.
void AppendTranslation(std::vector<uint8_t>& module, const std::vector<uint8_t>& block,
                       const std::string& shownName);
// Gives execute permission wherever read permission is given (POSIX hosts).
void MarkExecutable(const std::filesystem::path& path);

// Removes the pending temporary volumes when the process is interrupted
// (SIGINT, SIGTERM). Installed once by the command-line front end.
void InstallInterruptCleanup();

}  // namespace zev
