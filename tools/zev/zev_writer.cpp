// Header encoders and the streaming archive writer.
#include "tools/zev/zev_writer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <system_error>

#include "platform/endian.h"
#include "tools/zev/filters/filter_plan.h"
#include "tools/zev/mixed/segment_choice.h"
#include "tools/zev/ppm/ppm_encoder.h"
#include "tools/zev/zev_aes.h"
#include "tools/zev/zev_crypt.h"
#include "tools/zev/zev_input.h"
#include "tools/zev/zev_module_options.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_volumes.h"

namespace zev {

// ============================================================================
// Checks
// ============================================================================

namespace {

struct Crc32Table {
  uint32_t entry[256];
  Crc32Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      entry[i] = c;
    }
  }
};

const Crc32Table kCrcTable;

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) crc = kCrcTable.entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t Crc32(const void* data, size_t size) {
  return Crc32Update(0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

uint16_t HeaderCheck(const uint8_t* header, size_t size) {
  if (size <= 2) return 0;  // the inverted preset, cut to 16 bits
  return static_cast<uint16_t>(~Crc32Update(0xFFFFFFFFu, header + 2, size - 2) & 0xFFFF);
}

// ============================================================================
// Header encoders
// ============================================================================

namespace {

class HeaderBytes {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreLittle16(b, v);
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    StoreLittle32(b, v);
    Bytes(b, 4);
  }
  void Bytes(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
  void Bytes(const std::vector<uint8_t>& v) { Bytes(v.data(), v.size()); }

  // Fills headSize and headCrc of a header built with placeholders.
  std::vector<uint8_t> Finish() {
    if (bytes_.size() > 0xFFFF) throw Error("header too large (name or extra data too long)");
    StoreLittle16(bytes_.data() + 5, static_cast<uint16_t>(bytes_.size()));
    StoreLittle16(bytes_.data(), HeaderCheck(bytes_.data(), bytes_.size()));
    return std::move(bytes_);
  }

  void Base(uint8_t type, uint16_t flags) {
    U16(0);  // headCrc, filled by Finish
    U8(type);
    U16(flags);
    U16(0);  // headSize, filled by Finish
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::vector<uint8_t> EncodeMainHeader(uint16_t flags) {
  HeaderBytes h;
  h.Base(kMainBlock, flags & static_cast<uint16_t>(~kMainEncryptVersion));
  h.U16(0);  // reserved
  h.U32(0);  // reserved
  return h.Finish();
}

std::vector<uint8_t> EncodeMainHeader(uint16_t flags, uint8_t encryptVersion) {
  HeaderBytes h;
  h.Base(kMainBlock, flags | kMainEncryptVersion);
  h.U16(0);  // reserved
  h.U32(0);  // reserved
  h.U8(encryptVersion);
  return h.Finish();
}

std::vector<uint8_t> EncodeFileHeader(const BlockFields& f) {
  const bool high = f.forceHighSizes || f.packSize >= 0xFFFFFFFFu ||
                    (!f.unpSizeUnknown && f.unpSize >= 0xFFFFFFFFu);
  if (high && f.unpSizeUnknown) {
    throw Error("a header with high sizes cannot say that its size is unknown");
  }
  if (f.type == kServiceBlock && (high || !f.extendedTimes.empty())) {
    // Readers size a service block's extra data as everything between the
    // name and the salt, so these fields would be read as extra data.
    throw Error("a service block cannot carry high sizes or extended times");
  }
  if (f.type != kServiceBlock && !f.extraData.empty()) {
    throw Error("only service blocks carry extra data");
  }
  uint16_t flags =
      f.flags &
      static_cast<uint16_t>(~(kFileHighSizes | kFileWideName | kFileSalt | kFileExtendedTimes));
  if (high) flags |= kFileHighSizes;
  if (f.wideName) flags |= kFileWideName;
  if (f.salt) flags |= kFileSalt;
  if (!f.extendedTimes.empty()) flags |= kFileExtendedTimes;
  if (f.name.size() > 0xFFFF) throw Error("name too long");

  HeaderBytes h;
  h.Base(f.type, flags);
  h.U32(static_cast<uint32_t>(f.packSize));
  h.U32(f.unpSizeUnknown ? 0xFFFFFFFFu : static_cast<uint32_t>(f.unpSize));
  h.U8(f.hostOs);
  h.U32(f.fileCrc);
  h.U32(f.fileTime);
  h.U8(f.unpVersion);
  h.U8(f.method);
  h.U16(static_cast<uint16_t>(f.name.size()));
  h.U32(f.attributes);
  if (high) {
    h.U32(static_cast<uint32_t>(f.packSize >> 32));
    h.U32(static_cast<uint32_t>(f.unpSize >> 32));
  }
  h.Bytes(f.name);
  h.Bytes(f.extraData);
  if (f.salt) h.Bytes(f.salt->data(), f.salt->size());
  h.Bytes(f.extendedTimes);
  return h.Finish();
}

std::vector<uint8_t> EncodeEndHeader(uint16_t flags, uint32_t dataCrc, uint16_t volumeNumber) {
  HeaderBytes h;
  h.Base(kEndBlock, flags);
  if (flags & kEndDataCrc) h.U32(dataCrc);
  if (flags & kEndVolumeNumber) h.U16(volumeNumber);
  return h.Finish();
}

// ============================================================================
// Data sources
// ============================================================================

FileDataSource::FileDataSource(const std::filesystem::path& path)
    : path_(path), in_(path, std::ios::binary) {
  if (!in_) throw Error("cannot open '" + path.string() + "' for reading");
}

size_t FileDataSource::Read(uint8_t* buffer, size_t size) {
  in_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  const std::streamsize got = in_.gcount();
  if (in_.bad() || (got == 0 && !in_.eof())) {
    throw Error("cannot read '" + path_.string() + "'");
  }
  return static_cast<size_t>(got);
}

size_t MemoryDataSource::Read(uint8_t* buffer, size_t size) {
  const size_t n = std::min(size, bytes_.size() - pos_);
  if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

// ============================================================================
// Entry fields
// ============================================================================

BlockFields FieldsForEntry(const EntryInfo& entry, const WriterOptions& options) {
  if (entry.name.empty()) throw Error("empty entry name");
  if (entry.name.size() > kMaxNameUnits) {
    throw Error("name longer than 1023 characters: " + Utf16ToUtf8(entry.name));
  }
  if (entry.name.find(u'\0') != std::u16string::npos) {
    throw Error("name contains a zero character");
  }
  BlockFields f;
  f.type = kFileBlock;
  f.flags = kLongBlock | (entry.folder ? kFileFolder : 0);
  f.hostOs = kHostWindows;
  f.fileTime = ToDosTime(entry.modified);
  f.unpVersion = kUnpVersion;
  f.method = kMethodStored;
  f.attributes = entry.attributes | (entry.folder ? kAttrDirectory : 0);
  if (!entry.folder) f.packSize = f.unpSize = entry.size;
  EncodedName name = EncodeName(entry.name, options.wideForm);
  f.name = std::move(name.field);
  f.wideName = name.wide;
  if (options.extendedTimes) {
    f.extendedTimes =
        EncodeExtendedTimes(&entry.modified, entry.created ? &*entry.created : nullptr,
                            entry.accessed ? &*entry.accessed : nullptr);
  }
  return f;
}

// ============================================================================
// Interrupt cleanup
// ============================================================================

namespace {

// The temporary volumes in progress, for the signal handler: their names are
// the prefix followed by the volume index and ".zevtmp". Fixed buffers, and
// digits formatted by hand: the handler must not allocate.
char gPendingPrefix[4096];
volatile std::sig_atomic_t gPendingCount = 0;

const char kTempSuffix[] = ".zevtmp";

void SetPendingPrefix(const std::filesystem::path& prefix) {
  gPendingCount = 0;
  gPendingPrefix[0] = 0;
  try {
    const std::string native = prefix.string();
    if (native.size() + 32 < sizeof gPendingPrefix)
      std::memcpy(gPendingPrefix, native.c_str(), native.size() + 1);
  } catch (...) {
    // Not representable in the narrow encoding: no cleanup on interrupt.
  }
}

extern "C" void RemovePendingAndReraise(int sig) {
  const size_t prefixLength = std::strlen(gPendingPrefix);
  if (prefixLength > 0) {
    char name[sizeof gPendingPrefix + 32];
    std::memcpy(name, gPendingPrefix, prefixLength);
    for (long index = 0; index < static_cast<long>(gPendingCount); ++index) {
      char digits[24];
      int n = 0;
      long v = index;
      do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v > 0);
      size_t at = prefixLength;
      while (n > 0) name[at++] = digits[--n];
      std::memcpy(name + at, kTempSuffix, sizeof kTempSuffix);
      std::remove(name);
    }
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void InstallInterruptCleanup() {
  std::signal(SIGINT, RemovePendingAndReraise);
  std::signal(SIGTERM, RemovePendingAndReraise);
}

// ============================================================================
// ArchiveWriter
// ============================================================================

namespace {

namespace fs = std::filesystem;

constexpr size_t kCipherUnit = 16;
// An end block without its optional fields.
constexpr size_t kEndHeaderSize = 7;
constexpr size_t kChunkSize = 1 << 20;

uint64_t RoundUpToUnit(uint64_t size) {
  return (size + kCipherUnit - 1) / kCipherUnit * kCipherUnit;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string ModuleLimitReason() {
  return "readers find the archive only within the first " + std::to_string(kMaxSfxModuleSize) +
         " bytes of a self-extractor";
}

Error ModuleTooLarge(uint64_t size, const std::string& shownName) {
  return Error("module '" + shownName + "' is " + std::to_string(size) + " bytes; " +
               ModuleLimitReason());
}

// CBC encryption of one entry's data: whole units go out as they fill, the
// rest is padded with zeros at the end.
class EntryEncryptor {
 public:
  EntryEncryptor(const CipherKey& key) : cipher_(key.key.data(), key.initVector.data()) {}

  // Encrypts what completes whole units and returns them (in `out`).
  void Process(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (pendingSize_ > 0) {
      const size_t take = std::min(size, kCipherUnit - pendingSize_);
      std::memcpy(pending_ + pendingSize_, data, take);
      pendingSize_ += take;
      data += take;
      size -= take;
      if (pendingSize_ < kCipherUnit) return;
      out.insert(out.end(), pending_, pending_ + kCipherUnit);
      pendingSize_ = 0;
    }
    const size_t whole = size / kCipherUnit * kCipherUnit;
    out.insert(out.end(), data, data + whole);
    std::memcpy(pending_, data + whole, size - whole);
    pendingSize_ = size - whole;
    cipher_.EncryptCbc(out.data(), out.size());
  }

  // The last, zero-padded unit (nothing when the data ended on a unit).
  void Finish(std::vector<uint8_t>& out) {
    out.clear();
    if (pendingSize_ == 0) return;
    std::memset(pending_ + pendingSize_, 0, kCipherUnit - pendingSize_);
    out.assign(pending_, pending_ + kCipherUnit);
    pendingSize_ = 0;
    cipher_.EncryptCbc(out.data(), out.size());
  }

 private:
  Aes128Encryptor cipher_;
  uint8_t pending_[kCipherUnit] = {};
  size_t pendingSize_ = 0;
};

}  // namespace

// The key every encrypted header of the set is written with.
struct ArchiveWriter::HeaderCipher {
  Salt salt;
  CipherKey key;
};

// One entry on its way out: the fields all parts share, and the part being
// written in the current volume.
struct ArchiveWriter::Part {
  BlockFields fields;  // as for the whole entry (placeholders for sizes and CRC)
  std::u16string name;
  int index = 0;  // 0 for the first part
  std::streampos headerPos;
  size_t storedHeaderSize = 0;
  uint64_t bytes = 0;  // packed bytes of this part
  uint32_t crc = 0xFFFFFFFFu;
};

ArchiveWriter::ArchiveWriter(const fs::path& target, const WriterOptions& options, bool overwrite)
    : target_(target), options_(options), overwrite_(overwrite) {
  if (options_.encryptHeaders && options_.password.empty()) {
    throw Error("header encryption needs a password");
  }
  if (!options_.password.empty()) CheckPassword(options_.password);
  std::error_code ec;
  if (options_.sfxModule) {
    // Checked before anything is created; kept until the first volume is.
    const fs::path& module = *options_.sfxModule;
    module_ = ReadSfxModule(module);
    CheckSfxModule(module_, Shown(module));
    if (options_.sfxModuleFlags != 0) {
      SetModuleOptionFlags(module_, options_.sfxModuleFlags, Shown(module));
    }
    ApplyModuleEdits(module_, options_.sfxEdits, Shown(target_.filename()), Shown(module));
    if (!options_.sfxTranslation.empty()) {
      AppendTranslation(module_, options_.sfxTranslation, Shown(module));
    }
  } else if (!options_.sfxTranslation.empty()) {
    throw Error("a translation needs a self-extractor module");
  } else if (options_.sfxModuleFlags != 0) {
    throw Error("module options need a self-extractor module");
  } else if (!options_.sfxEdits.Empty()) {
    throw Error("module resources need a self-extractor module");
  }
  if (fs::is_directory(target_, ec)) throw Error("'" + Shown(target_) + "' is a folder");

  // Next to the target, so the final renames stay within one file system.
  // The tag is chosen so that the first temporary name is free; later
  // volumes use the same tag with their own index.
  std::random_device random;
  const fs::path folder = target_.parent_path();
  for (int attempt = 0; attempt < 100 && tempTag_.empty(); ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    const fs::path prefix = folder / ("." + target_.filename().string() + "." + tag + ".");
    if (Exists(prefix.string() + "0" + kTempSuffix)) continue;
    tempTag_ = tag;
    SetPendingPrefix(prefix);
  }
  if (tempTag_.empty()) throw Error("cannot create '" + Shown(target_) + "'");

  if (options_.level < 0 || options_.level > lz::kMaxLevel) {
    throw Error("compression level " + std::to_string(options_.level) + " is not 0..5");
  }
  if (options_.ppm || options_.level == lz::kMaxLevel) {
    if (!PpmOrderIsCodable(options_.ppmOrder)) {
      throw Error("PPM order " + std::to_string(options_.ppmOrder) +
                  " is not 2..16, 19, 22, ... 64");
    }
    if (options_.ppmMemoryMb < 1 || options_.ppmMemoryMb > 256) {
      throw Error("PPM memory " + std::to_string(options_.ppmMemoryMb) + " MB is not 1..256");
    }
    if (options_.ppmMatchMin != 0 && (options_.ppmMatchMin < 32 || options_.ppmMatchMin > 287)) {
      throw Error("PPM match length " + std::to_string(options_.ppmMatchMin) +
                  " is not 0 or 32..287");
    }
    if (options_.ppmRunMin != 0 && (options_.ppmRunMin < 4 || options_.ppmRunMin > 259)) {
      throw Error("PPM run length " + std::to_string(options_.ppmRunMin) + " is not 0 or 4..259");
    }
  }
  if (options_.ppm || options_.level == lz::kMaxLevel) {
    streamEncoder_ = std::make_unique<StreamEncoder>(
        lz::kMaxLevel, PpmSettings{options_.ppmOrder, options_.ppmMemoryMb,
                                   static_cast<uint32_t>(options_.ppmMatchMin),
                                   static_cast<uint32_t>(options_.ppmRunMin)});
  } else if (options_.level > 0 && options_.filters) {
    // LZ alone, but through the stream encoder, which applies filter plans.
    streamEncoder_ = std::make_unique<StreamEncoder>(options_.level, PpmSettings{});
  } else if (options_.level > 0) {
    encoder_ = std::make_unique<lz::LzEncoder>(options_.level);
  }
  if (options_.encryptHeaders) {
    headerCipher_ = std::make_unique<HeaderCipher>();
    headerCipher_->salt = RandomSalt();
    headerCipher_->key = DeriveKey(options_.password, headerCipher_->salt);
  }
  try {
    OpenVolume();
  } catch (...) {
    // No destructor runs for a constructor that throws.
    Discard();
    throw;
  }
  tempPath_ = volumes_.front().temp;
}

ArchiveWriter::~ArchiveWriter() { Discard(); }

void ArchiveWriter::Discard() {
  if (committed_ || volumes_.empty()) return;
  if (out_.is_open()) out_.close();
  std::error_code ec;
  for (const Volume& volume : volumes_) fs::remove(volume.temp, ec);
  volumes_.clear();
  tempPath_.clear();
  gPendingCount = 0;
  gPendingPrefix[0] = 0;
  open_ = false;
}

std::vector<fs::path> ArchiveWriter::volumes() const {
  std::vector<fs::path> names;
  for (const Volume& volume : volumes_) names.push_back(volume.target);
  return names;
}

uint16_t ArchiveWriter::MainFlags() const {
  uint16_t flags = 0;
  if (options_.volumeSize > 0) {
    flags |= kMainVolume;
    if (!options_.oldVolumeNames) flags |= kMainNewNumbering;
  }
  if (options_.solid) flags |= kMainSolid;
  if (options_.encryptHeaders) flags |= kMainHeadersEncrypted;
  return flags;
}

void ArchiveWriter::OpenVolume() {
  Volume volume;
  if (volumes_.empty()) {
    volume.target =
        options_.volumeSize > 0 ? FirstVolumeName(target_, options_.oldVolumeNames) : target_;
  } else {
    volume.target = NextVolumeName(volumes_.back().target, options_.oldVolumeNames);
  }
  std::error_code ec;
  if (!overwrite_ && Exists(volume.target)) {
    throw Error("'" + Shown(volume.target) + "' already exists (use -y to overwrite it)");
  }
  if (fs::is_directory(volume.target, ec)) {
    throw Error("'" + Shown(volume.target) + "' is a folder");
  }
  volume.temp = target_.parent_path() / ("." + target_.filename().string() + "." + tempTag_ + "." +
                                         std::to_string(volumes_.size()) + kTempSuffix);
  if (Exists(volume.temp)) throw Error("cannot create '" + Shown(volume.target) + "'");
  out_.open(volume.temp, std::ios::binary | std::ios::trunc);
  if (!out_) throw Error("cannot create '" + Shown(volume.target) + "'");
  const bool first = volumes_.empty();
  volumes_.push_back(volume);
  gPendingCount = static_cast<std::sig_atomic_t>(volumes_.size());
  open_ = true;
  blocksInVolume_ = 0;

  if (first && !module_.empty()) {
    WriteRaw(module_.data(), module_.size());
    moduleBytes_ = module_.size();
    module_ = std::vector<uint8_t>();
  }
  archiveStart_ = out_.tellp();
  WriteRaw(kSignature.data(), kSignature.size());
  EmitHeader(options_.encryptHeaders ? EncodeMainHeader(MainFlags(), kHeaderEncryptVersion)
                                     : EncodeMainHeader(MainFlags()));
}

void ArchiveWriter::CloseVolume(bool more) {
  EmitHeader(EncodeEndHeader(more ? kEndNextVolume : 0));
  out_.close();
  if (out_.fail()) throw Error("cannot finish writing '" + Shown(volumes_.back().temp) + "'");
  open_ = false;
}

uint64_t ArchiveWriter::StoredSize(size_t headSize) const {
  return headerCipher_ ? Salt().size() + RoundUpToUnit(headSize) : headSize;
}

uint64_t ArchiveWriter::VolumeUsed() {
  const std::streamoff at = out_.tellp();
  FailIfBad("write");
  return static_cast<uint64_t>(at - archiveStart_);
}

uint64_t ArchiveWriter::RoomLeft() {
  if (options_.volumeSize == 0) return UINT64_MAX;
  // The end block (7 bytes, no optional fields) always has its room kept.
  const uint64_t reserved = VolumeUsed() + StoredSize(kEndHeaderSize);
  return reserved >= options_.volumeSize ? 0 : options_.volumeSize - reserved;
}

void ArchiveWriter::EnsureRoom(uint64_t bytes, const std::u16string& what) {
  if (bytes <= RoomLeft()) return;
  if (blocksInVolume_ == 0) {
    throw Error("volume size " + std::to_string(options_.volumeSize) + " is too small for " +
                (what.empty() ? std::string("the archive header") : "'" + Utf16ToUtf8(what) + "'"));
  }
  CloseVolume(true);
  OpenVolume();
  if (bytes > RoomLeft()) EnsureRoom(bytes, what);  // reports the fresh volume's lack of room
}

void ArchiveWriter::FailIfBad(const char* what) {
  if (!out_) {
    const fs::path& file = volumes_.empty() ? target_ : volumes_.back().temp;
    throw Error(std::string("cannot ") + what + " '" + Shown(file) + "'");
  }
}

void ArchiveWriter::WriteRaw(const void* data, size_t size) {
  if (!open_) throw std::logic_error("archive writer used after commit or discard");
  out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  FailIfBad("write");
}

void ArchiveWriter::EmitHeader(const std::vector<uint8_t>& header) {
  // The main block is always plain; so is every block of an archive without
  // header encryption.
  if (!headerCipher_ || header[2] == kMainBlock) {
    WriteRaw(header.data(), header.size());
  } else {
    std::vector<uint8_t> stored(header);
    stored.resize(RoundUpToUnit(header.size()), 0);
    // Each header is its own chain from the derived initial vector: readers
    // set the key up afresh before every header.
    Aes128Encryptor cipher(headerCipher_->key.key.data(), headerCipher_->key.initVector.data());
    cipher.EncryptCbc(stored.data(), stored.size());
    WriteRaw(headerCipher_->salt.data(), headerCipher_->salt.size());
    WriteRaw(stored.data(), stored.size());
  }
  if (header[2] != kMainBlock) ++blocksInVolume_;
}

void ArchiveWriter::RewriteHeader(std::streampos at, const std::vector<uint8_t>& header,
                                  size_t storedSize) {
  if (StoredSize(header.size()) != storedSize) {
    throw std::logic_error("a rewritten header changed its size");
  }
  const std::streampos end = out_.tellp();
  out_.seekp(at);
  FailIfBad("seek in");
  const size_t blocks = blocksInVolume_;
  EmitHeader(header);
  blocksInVolume_ = blocks;
  out_.seekp(end);
  FailIfBad("seek in");
}

void ArchiveWriter::AddComment(const std::vector<uint8_t>& text, bool utf16,
                               const LocalStamp& time) {
  if (entriesWritten_) throw std::logic_error("the comment must precede every entry");
  if (text.size() >= 0xFFFFFFFFu) throw Error("comment too large");
  // Readers look for the comment in the first volume only: it is never cut,
  // and never encrypted (it is shown before any password is asked).
  WriteServiceBlock({'C', 'M', 'T'}, {}, utf16 ? kCommentUtf16 : 0, text, time, false, false,
                    u"the comment");
}

void ArchiveWriter::AddServiceBlock(const std::string& name, const std::vector<uint8_t>& extraData,
                                    const std::vector<uint8_t>& data, const LocalStamp& time) {
  if (!entriesWritten_) throw std::logic_error("a service block must follow an entry");
  const std::u16string what =
      u"the " + std::u16string(name.begin(), name.end()) + u" block of " + lastEntryName_;
  // Service data is the entry's own data (a stream is file content): with a
  // password it is encrypted like the entry it follows.
  WriteServiceBlock(std::vector<uint8_t>(name.begin(), name.end()), extraData, 0, data, time,
                    !options_.password.empty(), true, what);
}

void ArchiveWriter::WriteServiceBlock(const std::vector<uint8_t>& name,
                                      const std::vector<uint8_t>& extraData, uint32_t attributes,
                                      const std::vector<uint8_t>& data, const LocalStamp& time,
                                      bool encrypt, bool mayCut, const std::u16string& what) {
  if (data.size() >= 0xFFFFFFFFu) throw Error(Utf16ToUtf8(what) + " is too large");
  Part part;
  part.name = what;
  BlockFields& f = part.fields;
  f.type = kServiceBlock;
  f.flags = kLongBlock;
  f.unpSize = data.size();
  f.fileTime = ToDosTime(time);
  f.attributes = attributes;
  f.name = name;
  f.extraData = extraData;
  // Compressed at the archive's level when that is smaller. Service data is
  // read with a decoder of its own, never as part of a solid stream, so it
  // takes an encoder of its own too.
  std::vector<uint8_t> packed;
  if (options_.level > 0 && !data.empty()) {
    lz::LzEncoder(options_.level).encodeEntry(data.data(), data.size(), false, packed);
  }
  const bool compressed = !packed.empty() && packed.size() < data.size();
  if (compressed) f.method = static_cast<uint8_t>(kMethodStored + options_.level);
  const std::vector<uint8_t>& payload = compressed ? packed : data;
  std::vector<uint8_t> encrypted;
  if (encrypt && !payload.empty()) {
    const Salt salt = RandomSalt();
    f.flags |= kFileEncrypted;
    f.salt = salt;
    f.unpVersion = kEncryptedUnpVersion;
    EntryEncryptor encryptor(DeriveKey(options_.password, salt));
    std::vector<uint8_t> tail;
    encryptor.Process(payload.data(), payload.size(), encrypted);
    encryptor.Finish(tail);
    encrypted.insert(encrypted.end(), tail.begin(), tail.end());
  }
  const std::vector<uint8_t>& stored = f.salt ? encrypted : payload;
  f.packSize = stored.size();

  if (!mayCut && StoredSize(EncodeFileHeader(f).size()) + stored.size() > RoomLeft()) {
    throw Error(Utf16ToUtf8(what) + " does not fit in the first volume");
  }
  // Cut across volumes like entry data when it does not fit: the reader's
  // volume switch follows a service block's parts as it follows an entry's.
  BeginPart(part, !stored.empty());
  WritePacked(part, stored.data(), stored.size());
  FinishPart(part, false, Crc32(data.data(), data.size()));
}

void ArchiveWriter::AddFolder(const EntryInfo& entry) {
  EntryInfo folder = entry;
  folder.folder = true;
  folder.size = 0;
  BlockFields fields = FieldsForEntry(folder, options_);
  if (options_.solid && entriesWritten_) fields.flags |= kFileSolid;
  const std::vector<uint8_t> header = EncodeFileHeader(fields);
  EnsureRoom(StoredSize(header.size()), entry.name);
  EmitHeader(header);
  entriesWritten_ = true;
  lastEntryName_ = entry.name;
}

void ArchiveWriter::BeginPart(Part& part, bool hasData) {
  BlockFields fields = part.fields;
  fields.packSize = 0;
  fields.fileCrc = 0;
  if (part.index > 0) fields.flags |= kFileContinuedBefore;
  const std::vector<uint8_t> header = EncodeFileHeader(fields);
  part.storedHeaderSize = StoredSize(header.size());
  // A part is never empty: a header without any of its data would only
  // move the whole entry one volume on.
  EnsureRoom(part.storedHeaderSize + (hasData ? 1 : 0), part.name);
  part.headerPos = out_.tellp();
  EmitHeader(header);
  part.bytes = 0;
  part.crc = 0xFFFFFFFFu;
}

void ArchiveWriter::FinishPart(Part& part, bool more, uint32_t wholeCrc) {
  BlockFields fields = part.fields;
  fields.packSize = part.bytes;
  if (part.index > 0) fields.flags |= kFileContinuedBefore;
  if (more) fields.flags |= kFileContinuedAfter;
  // A part followed by another carries the check of its own packed bytes;
  // the last part the check of the whole unpacked entry.
  fields.fileCrc = more ? part.crc ^ 0xFFFFFFFFu : wholeCrc;
  RewriteHeader(part.headerPos, EncodeFileHeader(fields), part.storedHeaderSize);
}

void ArchiveWriter::WritePacked(Part& part, const uint8_t* data, size_t size) {
  while (size > 0) {
    uint64_t room = RoomLeft();
    if (room == 0) {
      FinishPart(part, true, 0);
      CloseVolume(true);
      OpenVolume();
      ++part.index;
      BeginPart(part, true);
      room = RoomLeft();
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, room));
    part.crc = Crc32Update(part.crc, data, n);
    WriteRaw(data, n);
    part.bytes += n;
    data += n;
    size -= n;
  }
}

void ArchiveWriter::AddFile(const EntryInfo& entry, DataSource& source) {
  Part part;
  part.fields = FieldsForEntry(entry, options_);
  part.name = entry.name;
  const bool encrypted = !options_.password.empty();
  std::optional<EntryEncryptor> encryptor;
  if (encrypted) {
    const Salt salt = RandomSalt();
    part.fields.flags |= kFileEncrypted;
    part.fields.salt = salt;
    part.fields.unpVersion = kEncryptedUnpVersion;
    encryptor.emplace(DeriveKey(options_.password, salt));
  }
  if (options_.solid && entriesWritten_) part.fields.flags |= kFileSolid;
  if (options_.progress) options_.progress(0);

  // Compression needs the whole entry before its header: the stream decides
  // the method and the packed size, and so the header's layout.
  std::vector<uint8_t> whole;
  std::vector<uint8_t> stream;
  uint32_t crc = 0xFFFFFFFFu;
  bool compressed = false;
  if (encoder_ || streamEncoder_) {
    whole.resize(static_cast<size_t>(entry.size));
    size_t have = 0;
    while (have < whole.size()) {
      const size_t want = std::min(whole.size() - have, kChunkSize);
      const size_t got = source.Read(whole.data() + have, want);
      if (got == 0) {
        throw Error("'" + Utf16ToUtf8(entry.name) + "' became shorter while it was read");
      }
      have += got;
    }
    crc = Crc32Update(crc, whole.data(), whole.size());
    bool coded = true;
    if (streamEncoder_) {
      coded = EncodeMixed(whole, streamStarted_ && options_.solid, stream);
    } else {
      encoder_->encodeEntry(whole.data(), whole.size(), streamStarted_ && options_.solid, stream,
                            options_.progress);
    }
    streamStarted_ = true;
    // A solid stream keeps every entry, even one that did not shrink (see
    // the header of zev_writer.h).
    compressed = coded && (options_.solid || stream.size() < whole.size());
    if (compressed) {
      const int level = options_.ppm ? lz::kMaxLevel : options_.level;
      part.fields.method = static_cast<uint8_t>(kMethodStored + level);
      part.fields.flags |= kFileWindow4M;
    }
  }
  const std::vector<uint8_t>* payload = compressed                     ? &stream
                                        : (encoder_ || streamEncoder_) ? &whole
                                                                       : nullptr;

  // The layout is fixed before the data: high sizes when the whole entry
  // needs them, in every part alike.
  const uint64_t dataSize = payload ? payload->size() : entry.size;
  const uint64_t packedSize = encrypted ? RoundUpToUnit(dataSize) : dataSize;
  part.fields.packSize = packedSize;
  part.fields.unpSize = entry.size;
  part.fields.unpSizeUnknown = options_.unknownSizes;
  if (packedSize >= 0xFFFFFFFFu || (!options_.unknownSizes && entry.size >= 0xFFFFFFFFu)) {
    part.fields.forceHighSizes = true;
  }

  BeginPart(part, packedSize > 0);
  entriesWritten_ = true;
  lastEntryName_ = entry.name;

  std::vector<uint8_t> packed;
  auto emit = [&](const uint8_t* bytes, size_t size) {
    if (encryptor) {
      encryptor->Process(bytes, size, packed);
      WritePacked(part, packed.data(), packed.size());
    } else {
      WritePacked(part, bytes, size);
    }
  };
  if (payload) {
    for (size_t at = 0; at < payload->size(); at += kChunkSize) {
      emit(payload->data() + at, std::min(kChunkSize, payload->size() - at));
    }
  } else {
    std::vector<uint8_t> buffer(kChunkSize);
    uint64_t left = entry.size;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      const size_t got = source.Read(buffer.data(), want);
      if (got == 0) {
        throw Error("'" + Utf16ToUtf8(entry.name) + "' became shorter while it was read");
      }
      crc = Crc32Update(crc, buffer.data(), got);
      emit(buffer.data(), got);
      left -= got;
      if (options_.progress) options_.progress(entry.size - left);
    }
  }
  if (encryptor) {
    encryptor->Finish(packed);
    WritePacked(part, packed.data(), packed.size());
  }
  FinishPart(part, false, crc ^ 0xFFFFFFFFu);
}

namespace {

// The filter x86 code gets. The planner marks x86 code E8E9; E8 alone (only
// calls converted) measured smaller on the corpus's x86 files in total with
// our LZ (bench/filter_bench: libz3.so.4 -m3 7,569,100 against 7,629,484,
// mingw-dlls.tar about equal, libstdc++.so.6 0.3 % larger): the jumps that
// E8E9 converts are mostly short ones whose relative form repeats better.
constexpr filters::FilterKind kX86Filter = filters::FilterKind::kE8;

std::vector<filters::FilterBlock> PlanEntryFilters(const std::vector<uint8_t>& data) {
  std::vector<filters::FilterBlock> plan = filters::PlanFilters(data);
  for (filters::FilterBlock& b : plan) {
    if (b.kind == filters::FilterKind::kE8E9) b.kind = kX86Filter;
  }
  return plan;
}

}  // namespace

// One entry through the stream encoder: with -mp one PPM stretch, at -m5
// the stretches ChooseSegments gives, and outside a solid archive the
// smaller of that and LZ alone (a trial costs nothing there: the next entry
// starts afresh). An entry the PPM model cannot code goes out as LZ, except
// in a solid archive, whose model and window cannot be taken back.
bool ArchiveWriter::EncodeMixed(const std::vector<uint8_t>& data, bool solid,
                                std::vector<uint8_t>& stream) {
  const std::vector<Segment> lzOnly{{BlockCoder::kLz, data.size()}};
  std::vector<Segment> segments =
      options_.ppm                      ? std::vector<Segment>{{BlockCoder::kPpm, data.size()}}
      : options_.level == lz::kMaxLevel ? ChooseSegments(data.data(), data.size())
                                        : lzOnly;
  const bool anyPpm = std::any_of(segments.begin(), segments.end(),
                                  [](const Segment& s) { return s.coder == BlockCoder::kPpm; });
  const std::vector<filters::FilterBlock> plan =
      options_.filters ? PlanEntryFilters(data) : std::vector<filters::FilterBlock>{};
  stream.clear();
  bool ok = false;
  try {
    ok = streamEncoder_->encodeEntry(data.data(), data.size(), anyPpm ? segments : lzOnly, solid,
                                     stream, options_.progress, plan);
  } catch (const PpmNoMemory&) {
    throw Error("no memory for a PPM model of " + std::to_string(options_.ppmMemoryMb) + " MB");
  }
  if (!ok && solid) throw Error("the PPM model could not code an entry of a solid archive");
  if (anyPpm && !options_.solid && !options_.ppm) {
    std::vector<uint8_t> lz;
    streamEncoder_->encodeEntry(data.data(), data.size(), lzOnly, false, lz, options_.progress,
                                plan);
    if (!ok || lz.size() < stream.size()) stream.swap(lz);
    return true;
  }
  if (!ok) {
    stream.clear();
    streamEncoder_->encodeEntry(data.data(), data.size(), lzOnly, solid, stream, options_.progress,
                                plan);
  }
  return true;
}

void ArchiveWriter::AddPrepackedFile(const EntryInfo& entry, const PrepackedData& data) {
  Part part;
  part.fields = FieldsForEntry(entry, options_);
  part.fields.method = data.method;
  part.fields.unpVersion = data.unpVersion;
  part.name = entry.name;
  std::optional<EntryEncryptor> encryptor;
  if (!options_.password.empty()) {
    const Salt salt = RandomSalt();
    part.fields.flags |= kFileEncrypted;
    part.fields.salt = salt;
    part.fields.unpVersion = kEncryptedUnpVersion;
    encryptor.emplace(DeriveKey(options_.password, salt));
  }
  const bool solid = data.solid ? *data.solid : options_.solid && entriesWritten_;
  if (solid) part.fields.flags |= kFileSolid;
  const uint64_t packedSize = encryptor ? RoundUpToUnit(data.packed.size()) : data.packed.size();
  part.fields.packSize = packedSize;
  part.fields.unpSize = entry.size;
  part.fields.unpSizeUnknown = options_.unknownSizes;
  if (packedSize >= 0xFFFFFFFFu || (!options_.unknownSizes && entry.size >= 0xFFFFFFFFu)) {
    part.fields.forceHighSizes = true;
  }

  BeginPart(part, packedSize > 0);
  entriesWritten_ = true;
  lastEntryName_ = entry.name;
  if (encryptor) {
    std::vector<uint8_t> packed;
    encryptor->Process(data.packed.data(), data.packed.size(), packed);
    WritePacked(part, packed.data(), packed.size());
    encryptor->Finish(packed);
    WritePacked(part, packed.data(), packed.size());
  } else {
    WritePacked(part, data.packed.data(), data.packed.size());
  }
  FinishPart(part, false, data.unpackedCrc);
}

void ArchiveWriter::Commit() {
  CloseVolume(false);
  std::error_code ec;
  if (!overwrite_) {
    for (const Volume& volume : volumes_) {
      if (Exists(volume.target)) {
        throw Error("'" + Shown(volume.target) + "' already exists (use -y to overwrite it)");
      }
    }
  }
  // Later volumes of an earlier set under these names: refused now, removed
  // only once nothing else can fail before the renames.
  std::vector<fs::path> leftovers;
  if (options_.volumeSize > 0) {
    leftovers = LaterVolumesPresent(volumes_.back().target, options_.oldVolumeNames);
    if (!leftovers.empty() && !overwrite_) RefuseLaterVolume(leftovers.front());
  }
  if (options_.finishFirstVolume) {
    options_.finishFirstVolume(volumes_.front().temp, volumes_.front().target);
  }
  RemoveLaterVolumes(leftovers);
  for (size_t i = 0; i < volumes_.size(); ++i) {
    const Volume& volume = volumes_[i];
    ec.clear();
    fs::rename(volume.temp, volume.target, ec);
    if (ec && overwrite_) {
      // Hosts whose rename does not replace an existing file.
      std::error_code removed;
      fs::remove(volume.target, removed);
      ec.clear();
      fs::rename(volume.temp, volume.target, ec);
    }
    if (ec) {
      // Volumes already in place would make an incomplete set: take them
      // back out; the temporary ones go with Discard().
      const std::string message =
          "cannot rename to '" + Shown(volume.target) + "': " + ec.message();
      std::error_code ignored;
      for (size_t k = 0; k < i; ++k) fs::remove(volumes_[k].target, ignored);
      volumes_.erase(volumes_.begin(), volumes_.begin() + static_cast<std::ptrdiff_t>(i));
      throw Error(message);
    }
  }
  if (options_.sfxModule) MarkExecutable(volumes_.front().target);
  committed_ = true;
  gPendingCount = 0;
  gPendingPrefix[0] = 0;
}

std::vector<uint8_t> ReadSfxModule(const fs::path& path) {
  return ReadLimitedFile(path, kMaxSfxModuleSize, "module", "; " + ModuleLimitReason());
}

void CheckSfxModule(const std::vector<uint8_t>& module, const std::string& shownName) {
  if (module.size() > kMaxSfxModuleSize) throw ModuleTooLarge(module.size(), shownName);
  const auto hit = std::search(module.begin(), module.end(), kSignature.begin(), kSignature.end());
  if (hit != module.end()) {
    throw Error("module '" + shownName + "' contains the archive signature at offset " +
                std::to_string(hit - module.begin()) +
                "; readers would take it for the start of the archive");
  }
}

void AppendTranslation(std::vector<uint8_t>& module, const std::vector<uint8_t>& block,
                       const std::string& shownName) {
  // The module looks for the block's marker in 64 rounds of 8192 bytes that
  // overlap by 16: a marker starting beyond them is never seen.
  constexpr size_t kMarkerScanEnd = 64 * (8192 - 16);
  if (module.size() > kMarkerScanEnd) {
    throw Error("module '" + shownName + "' is " + std::to_string(module.size()) +
                " bytes; a translation block after it would not be found (at most " +
                std::to_string(kMarkerScanEnd) + ")");
  }
  module.insert(module.end(), block.begin(), block.end());
  CheckSfxModule(module, shownName + " and its translation block");
}

void MarkExecutable(const fs::path& path) {
  // Execute permission wherever read permission is given; hosts without
  // such bits (Windows) ignore the request.
  std::error_code ec;
  const fs::perms current = fs::status(path, ec).permissions();
  if (ec) return;
  fs::perms add = fs::perms::none;
  if ((current & fs::perms::owner_read) != fs::perms::none) add |= fs::perms::owner_exec;
  if ((current & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
  if ((current & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
  fs::permissions(path, add, fs::perm_options::add, ec);
}

}  // namespace zev
