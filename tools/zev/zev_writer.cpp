// Header encoders and the streaming archive writer.
#include "tools/zev/zev_writer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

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
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Bytes(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
  void Bytes(const std::vector<uint8_t>& v) { Bytes(v.data(), v.size()); }

  // Fills headSize and headCrc of a header built with placeholders.
  std::vector<uint8_t> Finish() {
    if (bytes_.size() > 0xFFFF) throw Error("header too large (name or extra data too long)");
    const uint16_t size = static_cast<uint16_t>(bytes_.size());
    bytes_[5] = static_cast<uint8_t>(size);
    bytes_[6] = static_cast<uint8_t>(size >> 8);
    const uint16_t check = HeaderCheck(bytes_.data(), bytes_.size());
    bytes_[0] = static_cast<uint8_t>(check);
    bytes_[1] = static_cast<uint8_t>(check >> 8);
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

std::vector<uint8_t> EncodeFileHeader(const BlockFields& f) {
  const bool high = f.forceHighSizes || f.packSize >= 0xFFFFFFFFu || f.unpSize >= 0xFFFFFFFFu;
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
  h.U32(static_cast<uint32_t>(f.unpSize));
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

// The temporary archive in progress, for the signal handler. A fixed buffer:
// the handler must not allocate.
char gPendingTemp[4096];

void SetPendingTemp(const std::filesystem::path& path) {
  gPendingTemp[0] = 0;
  try {
    const std::string native = path.string();
    if (native.size() < sizeof gPendingTemp)
      std::memcpy(gPendingTemp, native.c_str(), native.size() + 1);
  } catch (...) {
    // Not representable in the narrow encoding: no cleanup on interrupt.
  }
}

extern "C" void RemovePendingAndReraise(int sig) {
  if (gPendingTemp[0]) std::remove(gPendingTemp);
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

ArchiveWriter::ArchiveWriter(const std::filesystem::path& target, const WriterOptions& options,
                             bool overwrite)
    : target_(target), options_(options), overwrite_(overwrite) {
  std::error_code ec;
  if (!overwrite_ && std::filesystem::exists(std::filesystem::symlink_status(target_, ec))) {
    throw Error("'" + target_.string() + "' already exists (use -y to overwrite it)");
  }
  if (std::filesystem::is_directory(target_, ec)) {
    throw Error("'" + target_.string() + "' is a folder");
  }
  // Next to the target, so the final rename stays within one file system.
  std::random_device random;
  const std::filesystem::path folder = target_.parent_path();
  for (int attempt = 0; attempt < 100 && !open_; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.zevtmp", static_cast<unsigned>(random()));
    std::filesystem::path candidate = folder / ("." + target_.filename().string() + suffix);
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) continue;
    out_.open(candidate, std::ios::binary | std::ios::trunc);
    if (!out_) break;
    tempPath_ = candidate;
    open_ = true;
  }
  if (!open_) throw Error("cannot create '" + target_.string() + "'");
  SetPendingTemp(tempPath_);
  WriteRaw(kSignature.data(), kSignature.size());
  EmitHeader(EncodeMainHeader(0));
}

ArchiveWriter::~ArchiveWriter() { Discard(); }

void ArchiveWriter::Discard() {
  if (committed_ || tempPath_.empty()) return;
  if (out_.is_open()) out_.close();
  std::error_code ec;
  std::filesystem::remove(tempPath_, ec);
  tempPath_.clear();
  gPendingTemp[0] = 0;
  open_ = false;
}

void ArchiveWriter::FailIfBad(const char* what) {
  if (!out_) throw Error(std::string("cannot ") + what + " '" + tempPath_.string() + "'");
}

void ArchiveWriter::WriteRaw(const void* data, size_t size) {
  if (!open_) throw std::logic_error("archive writer used after commit or discard");
  out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  FailIfBad("write");
}

void ArchiveWriter::EmitHeader(const std::vector<uint8_t>& header) {
  WriteRaw(header.data(), header.size());
}

void ArchiveWriter::AddComment(const std::vector<uint8_t>& text, bool utf16,
                               const LocalStamp& time) {
  if (entriesWritten_) throw std::logic_error("the comment must precede every entry");
  if (text.size() >= 0xFFFFFFFFu) throw Error("comment too large");
  BlockFields f;
  f.type = kServiceBlock;
  f.flags = kLongBlock;
  f.packSize = f.unpSize = text.size();
  f.fileCrc = Crc32(text.data(), text.size());
  f.fileTime = ToDosTime(time);
  f.attributes = utf16 ? kCommentUtf16 : 0;
  f.name = {'C', 'M', 'T'};
  EmitHeader(EncodeFileHeader(f));
  WriteRaw(text.data(), text.size());
}

void ArchiveWriter::AddFolder(const EntryInfo& entry) {
  EntryInfo folder = entry;
  folder.folder = true;
  folder.size = 0;
  EmitHeader(EncodeFileHeader(FieldsForEntry(folder, options_)));
  entriesWritten_ = true;
}

void ArchiveWriter::AddFile(const EntryInfo& entry, DataSource& source) {
  BlockFields fields = FieldsForEntry(entry, options_);
  const std::streampos headerPos = out_.tellp();
  EmitHeader(EncodeFileHeader(fields));
  entriesWritten_ = true;

  std::vector<uint8_t> buffer(1 << 20);
  uint64_t left = entry.size;
  uint32_t crc = 0xFFFFFFFFu;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    const size_t got = source.Read(buffer.data(), want);
    if (got == 0) throw Error("'" + Utf16ToUtf8(entry.name) + "' became shorter while it was read");
    crc = Crc32Update(crc, buffer.data(), got);
    WriteRaw(buffer.data(), got);
    left -= got;
  }
  fields.fileCrc = crc ^ 0xFFFFFFFFu;

  const std::vector<uint8_t> header = EncodeFileHeader(fields);
  const std::streampos end = out_.tellp();
  out_.seekp(headerPos);
  FailIfBad("seek in");
  EmitHeader(header);
  out_.seekp(end);
  FailIfBad("seek in");
}

void ArchiveWriter::Commit() {
  EmitHeader(EncodeEndHeader(0));
  out_.close();
  if (out_.fail()) throw Error("cannot finish writing '" + tempPath_.string() + "'");
  open_ = false;
  std::error_code ec;
  if (!overwrite_ && std::filesystem::exists(std::filesystem::symlink_status(target_, ec))) {
    throw Error("'" + target_.string() + "' already exists (use -y to overwrite it)");
  }
  std::filesystem::rename(tempPath_, target_, ec);
  if (ec && overwrite_) {
    // Hosts whose rename does not replace an existing file.
    std::error_code removed;
    std::filesystem::remove(target_, removed);
    ec.clear();
    std::filesystem::rename(tempPath_, target_, ec);
  }
  if (ec) throw Error("cannot rename to '" + target_.string() + "': " + ec.message());
  committed_ = true;
  gPendingTemp[0] = 0;
}

}  // namespace zev
