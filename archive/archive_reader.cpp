// The header reader: signature scan, header parsing and checks, encrypted
// headers, and the walks built on them.
//
// Shape of a header read: the 7-byte base header is read first (one Fill),
// then the rest of the header by its size (a second Fill), and the fields
// are taken from the bytes held. Encrypted headers are stored as an 8-byte
// salt and whole 16-byte cipher units, so a Fill may decrypt bytes ahead of
// the ones it was asked for; they wait in the buffer as padding and are
// skipped with the block.
//
// Trust boundaries. Every value that comes from the archive and could take
// the reader outside a buffer or stop the walk from moving forward is tested
// with LIKELY_VALID, so `grep LIKELY_VALID` lists them all. It only tests
// and hints the branch; what a failed test means (a report, a cut, a zero)
// is decided where it stands, since this reader reports through the front
// end itself. (SAFETY_CHECK, in unpack/unpack_result.h, is the decoders'
// test that also returns.)
//   - takes beyond the bytes of a header (they yield zeros, RawHeader);
//   - header sizes below the base header;
//   - name fields longer than the scratch area, and the packed wide form
//     pointing outside the name field;
//   - service-block extra data longer than what is left of the header;
//   - block positions that overflow or do not move forward;
//   - lead bytes at the very end of a name.

#include "archive/archive_reader.h"

#include <string.h>

#include "archive/crc32.h"
#include "crypt/key_setup.h"
#include "platform/endian.h"
#include "platform/error_reporter.h"
#include "platform/interface_text.h"
#include "platform/names.h"
#include "platform/services.h"
#include "platform/text.h"

// True when a value read from the archive keeps within bounds. Only a branch
// hint: it keeps the hostile cases out of the way of the ordinary path and
// marks the trust boundary; it returns nothing by itself.
#define LIKELY_VALID(ok) (__builtin_expect(!!(ok), 1))

namespace {

// Fixed part of a file or service header: base header to `attributes`.
constexpr int kFileHeaderFixedSize = 32;
constexpr int kSaltSize = 8;

// The signature, each byte raised by one. The self-extractor scans its own
// file from the start, so the signature must not appear anywhere in the
// module's code or data, or the scan would find the module instead of the
// archive behind it. The bias is read through a volatile so the compiler
// cannot fold the lowered bytes back into a constant.
const uint8_t kRaisedSignature[kSignatureSize] = {'Z' + 1, 'e' + 1, 'v' + 1, '!' + 1,
                                                  0x1B,    0x08,    0x01};
volatile uint8_t gSignatureBias = 1;

void LoadSignature(uint8_t out[kSignatureSize]) {
  const uint8_t bias = gSignatureBias;
  for (int i = 0; i < kSignatureSize; i++)
    out[i] = static_cast<uint8_t>(kRaisedSignature[i] - bias);
}

const char kCommentServiceName[] = "CMT";
const char kBrokenServiceSuffix[] = "- ???";

// Moves a file position by a size the archive gives. False when the size is
// negative or the result would not fit a signed 64-bit position; the caller
// then treats the block as one whose successor does not lie beyond it.
inline bool AdvancePosition(int64_t& position, int64_t delta) {
  return LIKELY_VALID(delta >= 0 && !__builtin_add_overflow(position, delta, &position));
}

inline uint32_t Smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

// ---- RawHeader ----------------------------------------------------------------

RawHeader::RawHeader(ArchiveReader& source, AesDecryptor* cipher)
    : source(source), cipher(cipher) {}

void RawHeader::Fill(int32_t n) {
  if (n <= 0) return;
  if (cipher != nullptr) {
    // Only the part not already decrypted ahead is read, in whole units.
    int32_t need = n - Padding();
    if (need <= 0) {
      filled += n;
      return;
    }
    need = (need + 15) & ~15;
    uint32_t old = bytes.Size();
    bytes.Add(static_cast<uint32_t>(need));
    int32_t got = source.Read(bytes.Data() + old, need);
    // Bytes the file did not have are zeros (Add) and are decrypted like
    // the rest: a cut header then fails its check instead of reading stale
    // memory.
    cipher->DecryptBlocks(bytes.Data() + old, need);
    if (got > 0) filled += n;
    return;
  }
  bytes.Resize(static_cast<uint32_t>(filled));
  bytes.Add(static_cast<uint32_t>(n));
  int32_t got = source.Read(bytes.Data() + filled, n);
  if (got > 0) filled += got;
  bytes.Resize(static_cast<uint32_t>(filled));
}

void RawHeader::TakeBytes(void* destination, uint32_t n) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t available = takePos < filled ? static_cast<uint32_t>(filled - takePos) : 0;
  uint32_t have = Smaller(n, available);
  if (have > 0) memcpy(out, bytes.Data() + takePos, have);
  if (!LIKELY_VALID(have == n)) {
    memset(out + have, 0, n - have);
    overrun = true;
  }
  SkipBytes(n);
}

void RawHeader::SkipBytes(uint32_t n) {
  // A header has at most 65535 bytes and a handful of fields, so this cannot
  // come near the limit; saturating keeps it an honest bound all the same.
  int64_t next = static_cast<int64_t>(takePos) + n;
  takePos = next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next);
}

uint8_t RawHeader::TakeU8() {
  uint8_t b = 0;
  TakeBytes(&b, 1);
  return b;
}

uint16_t RawHeader::TakeU16() {
  uint8_t b[2];
  TakeBytes(b, 2);
  return LoadLittle16(b);
}

uint32_t RawHeader::TakeU32() {
  uint8_t b[4];
  TakeBytes(b, 4);
  return LoadLittle32(b);
}

uint32_t RawHeader::HeaderCrc(bool processedOnly) const {
  int32_t endPos = filled;
  if (processedOnly && takePos < endPos) endPos = takePos;
  if (filled <= 2 || endPos <= 2) return 0xFFFFFFFFu;
  return UpdateCrc32(0xFFFFFFFFu, bytes.Data() + 2, static_cast<size_t>(endPos - 2));
}

// ---- names ---------------------------------------------------------------------------

namespace {

// Copies a name of `length` characters (complete unless `cut`) into its
// kNameSize buffer. One that does not fit keeps its safe relative part when
// that fits; false when even that does not (or the name was cut before it got
// here): the buffer then holds the name cut to size.
template <class C>
bool KeepName(const C* text, size_t length, bool cut, C* name) {
  const C* kept = text;
  if (length > static_cast<size_t>(kNameSize - 1) && !cut) kept = SafeRelativePath(text, nullptr);
  size_t keptLength = length - static_cast<size_t>(kept - text);
  bool fits = !cut && keptLength <= static_cast<size_t>(kNameSize - 1);
  if (!fits) {
    kept = text;
    keptLength = length < static_cast<size_t>(kNameSize - 1) ? length : kNameSize - 1;
  }
  memcpy(name, kept, keptLength * sizeof(C));
  name[keptLength] = 0;
  return fits;
}

}  // namespace

// ---- DecodeWideName -------------------------------------------------------------

void DecodeWideName(const uint8_t* field, size_t fieldSize, const uint8_t* packed,
                    size_t packedSize, wchar* output, size_t room) {
  if (room == 0) return;
  size_t o = 0;
  if (packedSize > 0) {
    size_t i = 1;
    // An operand the packed bytes do not hold reads as 0 and ends the loop.
    auto operand = [&]() -> uint32_t {
      if (!LIKELY_VALID(i < packedSize)) {
        i = packedSize;
        return 0;
      }
      return packed[i++];
    };
    // A field byte beyond the name field reads as 0.
    auto fieldByte = [&](size_t at) -> uint32_t {
      return LIKELY_VALID(at < fieldSize) ? field[at] : 0;
    };
    const uint32_t high = static_cast<uint32_t>(packed[0]) << 8;
    uint32_t flags = 0;
    int flagBits = 0;
    while (i < packedSize && o < room) {
      if (flagBits == 0) {
        flags = packed[i++];
        flagBits = 8;
      }
      switch (flags >> 6) {
        case 0:
          output[o++] = static_cast<wchar>(operand());
          break;
        case 1:
          output[o++] = static_cast<wchar>(high + operand());
          break;
        case 2: {
          uint32_t low = operand();
          output[o++] = static_cast<wchar>(low + (operand() << 8));
          break;
        }
        default: {
          uint32_t length = operand();
          if (length & 0x80) {
            uint32_t correction = operand();
            for (uint32_t n = (length & 0x7F) + 2; n > 0 && o < room; n--, o++)
              output[o] = static_cast<wchar>(high + ((fieldByte(o) + correction) & 0xFF));
          } else {
            for (uint32_t n = length + 2; n > 0 && o < room; n--, o++)
              output[o] = static_cast<wchar>(fieldByte(o));
          }
          break;
        }
      }
      flags = (flags << 2) & 0xFF;
      flagBits -= 2;
    }
  }
  output[o < room ? o : room - 1] = 0;
}

// ---- ArchiveReader: construction --------------------------------------------------

ArchiveReader::ArchiveReader() : ArchiveReader(nullptr, false) {}

ArchiveReader::ArchiveReader(char* givenPassword, bool shared)
    : password(givenPassword != nullptr ? givenPassword : ownPassword), ownPassword{} {
  openShared = shared;
  Init();
}

// The FileHeaders' extra data release themselves; the DiskFile part closes
// the file.
ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::Init() {
  BuildAesTables();
  memset(headerSalt, 0, sizeof(headerSalt));
  memset(signature, 0, sizeof(signature));
  currentType = 0;
  main.type = kMainBlock;
  main.headSize = kMainHeaderSize;
  file.modTime.Clear();
  file.createTime.Clear();
  file.accessTime.Clear();
  file.archiveTime.Clear();
  service.modTime.Clear();
  service.createTime.Clear();
  service.accessTime.Clear();
  service.archiveTime.Clear();
  blockStart = 0;
  nextBlock = 0;
  isSolid = isVolume = hasComment = headersEncrypted = false;
  archiveOffset = 0;
  brokenHeader = false;
  lastHeaderCrc = 0;
}

// ---- opening and identification ------------------------------------------------

bool ArchiveReader::OpenArchive(const char* archiveName, const wchar* archiveWideName) {
  if (!OpenOrReport(archiveName, archiveWideName)) return false;
  if (!Identify(false)) {
    ReportMessage(LoadText(kTextUnknownFormat));
    Close();
    return false;
  }
  return true;
}

void ArchiveReader::IdentifyOrFail(bool tolerant) {
  if (Identify(tolerant)) return;
  ReportMessage(LoadText(kTextUnknownFormat));
  Terminate(Fatal);
}

// The archive usually sits behind the module's code: one read covers the
// window, and only positions holding 'Z' are compared in full.
bool ArchiveReader::FindSignature(const uint8_t* expected) {
  const int64_t start = Tell();
  uint8_t* window = static_cast<uint8_t*>(AllocOrDie(kScanBufferSize));
  int32_t got = Read(window, kScanReadSize);
  bool found = false;
  if (got >= kSignatureSize) {
    const uint8_t* const last = window + (got - kSignatureSize);  // last full candidate
    const uint8_t* p = window;
    while (p <= last) {
      p = static_cast<const uint8_t*>(memchr(p, expected[0], last - p + 1));
      if (p == nullptr) break;
      if (memcmp(p, expected, kSignatureSize) == 0) {
        archiveOffset = static_cast<uint32_t>(start + (p - window));
        found = true;
        break;
      }
      p++;
    }
  }
  FreeBlock(window);
  if (!found) return false;
  Seek(archiveOffset, 0);
  Read(signature, kSignatureSize);
  return true;
}

bool ArchiveReader::Identify(bool tolerant) {
  headersEncrypted = false;  // the main block is always plain
  if (Read(signature, kSignatureSize) != kSignatureSize) return false;
  archiveOffset = 0;
  uint8_t expected[kSignatureSize];
  LoadSignature(expected);
  if (memcmp(signature, expected, kSignatureSize) != 0 && !FindSignature(expected)) return false;

  // A main block that cannot be read at all (cut file, size below 7, no
  // forward position) leaves nothing to identify; the header fields and the
  // check value would be those of an earlier read.
  if (FetchHeader() == 0) return false;
  SkipToNextBlock();
  if (lastHeaderCrc != main.headCrc) {
    ReportMessage(LoadText(kTextArchiveHeaderCorrupt));
    if (!tolerant) return false;
  }

  isVolume = (main.flags & kMainVolume) != 0;
  isSolid = (main.flags & kMainSolid) != 0;
  hasComment = (main.flags & kMainOldComment) != 0;
  headersEncrypted = (main.flags & kMainHeadersEncrypted) != 0;

  if (main.encryptVersion > kHighestVersion) {
    CombineCode(Warning);
    return false;
  }

  // Pre-scan of the service blocks right after the main block for a
  // comment. With encrypted headers this is where the password is asked.
  const int64_t savedPosition = Tell();
  const int64_t savedStart = blockStart;
  const int64_t savedNext = nextBlock;
  while (FetchHeader() > 0 && currentType == kServiceBlock) {
    if (strcmp(service.name, kCommentServiceName) == 0) hasComment = true;
    SkipToNextBlock();
  }
  // A failed encrypted header closed the file; callers see that.
  if (IsOpen()) Seek(savedPosition, 0);
  blockStart = savedStart;
  nextBlock = savedNext;
  return true;
}

// ---- reading one header -----------------------------------------------------------

void ArchiveReader::ReportCorrupt(const char* what, ExitCode code) {
  ReportMessage(LoadText(kTextHeaderCorrupt), what);
  brokenHeader = true;
  CombineCode(code);
}

// A header that fails its check after decryption was decrypted with a wrong
// key or is damaged. The first one read with a password the user typed in
// this run (nothing has passed with it yet) is taken for a mistyped password:
// the user is told and asked again, and the same header is read again with
// the new password. The same password given again is the user's word that it
// is right: the header is then damaged, as is any failure once a header has
// passed.
int32_t ArchiveReader::FetchHeader() {
  for (;;) {
    const int64_t previousNext = nextBlock;
    bool wrongKey = false;
    const int32_t got = ReadHeader(&wrongKey);
    if (!wrongKey) return got;
    if (PasswordMayBeWrong(password)) {
      const PasswordRetry retry = AskPasswordAgain(name, password);
      if (retry == PasswordRetry::kNewPassword) {
        Seek(blockStart, 0);
        nextBlock = previousNext;
        continue;
      }
      if (retry == PasswordRetry::kNone) {
        // As a cancelled first question.
        Close();
        Terminate(Cancelled);
        return 0;  // only before the reporter is armed
      }
    }
    ReportMessage(LoadText(kTextEncryptedCrcFailed), name);
    Close();
    brokenHeader = true;
    CombineCode(BadChecksum);
    return 0;
  }
}

int32_t ArchiveReader::ReadHeader(bool* wrongKey) {
  // A reader that closed itself after a failed encrypted header has no
  // further block; asking the closed file for its position would end the run.
  if (!IsOpen()) return 0;
  blockStart = Tell();
  RawHeader raw(*this, nullptr);

  const bool decrypt =
      headersEncrypted && blockStart >= static_cast<int64_t>(archiveOffset) + kFirstEncryptedBlock;
  if (decrypt) {
    if (Read(headerSalt, kSaltSize) != kSaltSize) return 0;
    if (password[0] == 0 && !AskPassword(name, password)) {
      Close();
      Terminate(Cancelled);
      return 0;  // only before the reporter is armed
    }
    SetupKey(&headerCipher, password, headerSalt, main.encryptVersion >= kHighestVersion, false);
    raw.cipher = &headerCipher;
  }

  raw.Fill(kBaseHeaderSize);
  if (raw.filled == 0) {
    const int64_t length = Length();
    if (blockStart > length || nextBlock > length) {
      ReportMessage(LoadText(kTextUnexpectedEnd));
      CombineCode(Warning);
    }
    return 0;
  }

  block.headCrc = raw.TakeU16();
  block.type = raw.TakeU8();
  block.flags = raw.TakeU16();
  block.headSize = raw.TakeU16();
  if (!LIKELY_VALID(block.headSize >= kBaseHeaderSize)) {
    ReportCorrupt("???", BadChecksum);
    return 0;
  }

  // The old-style comment block and a main header with an embedded comment
  // are read as 13 bytes; their size still covers the whole block.
  const bool shortForm = block.type == kOldCommentBlock ||
                         (block.type == kMainBlock && (block.flags & kMainOldComment));
  raw.Fill(shortForm ? kMainHeaderSize - kBaseHeaderSize : block.headSize - kBaseHeaderSize);

  nextBlock = blockStart;
  bool positionOk = AdvancePosition(nextBlock, block.headSize);

  switch (block.type) {
    case kMainBlock:
      static_cast<BlockHeader&>(main) = block;
      main.reserved1 = raw.TakeU16();
      main.reserved2 = raw.TakeU32();
      if (main.flags & kMainEncryptVersion) main.encryptVersion = raw.TakeU8();
      break;
    case kFileBlock:
    case kServiceBlock: {
      FileHeader& header = block.type == kFileBlock ? file : service;
      ParseFileHeader(raw, header, block.type == kServiceBlock);
      positionOk = positionOk && AdvancePosition(nextBlock, header.fullPackSize);
      break;
    }
    case kEndBlock:
      static_cast<BlockHeader&>(end) = block;
      if (end.flags & kEndDataCrc) end.dataCrc = raw.TakeU32();
      if (end.flags & kEndVolumeNumber) end.volumeNumber = raw.TakeU16();
      break;
    default:
      if (block.flags & kBlockHasDataSize)
        positionOk = positionOk && AdvancePosition(nextBlock, raw.TakeU32());
      break;
  }

  lastHeaderCrc = HeaderCheckValue(raw.HeaderCrc(false));
  currentType = block.type;

  if (decrypt) {
    positionOk = positionOk && AdvancePosition(nextBlock, raw.Padding() + kSaltSize);
    if (lastHeaderCrc != block.headCrc) {
      // An end block with flag 0x0004 is accepted unchecked when the last 7
      // stored bytes of its encrypted header are zero.
      bool acceptedEnd = false;
      if (block.type == kEndBlock && (block.flags & kEndUncheckedEncrypted)) {
        const int64_t position = Tell();
        Seek(position - 7, 0);
        acceptedEnd = true;
        for (int k = 0; k < 7; k++)
          if (ReadByte() != 0) acceptedEnd = false;
        Seek(position, 0);
      }
      if (!acceptedEnd) {
        *wrongKey = true;
        return 0;
      }
    } else {
      ConfirmPassword(password);
    }
  }

  if (!LIKELY_VALID(positionOk && nextBlock > blockStart)) {
    ReportCorrupt("???", BadChecksum);
    return 0;
  }
  return raw.filled;
}

void ArchiveReader::ParseFileHeader(RawHeader& raw, FileHeader& header, bool isService) {
  static_cast<BlockHeader&>(header) = block;
  header.packSize = raw.TakeU32();
  header.unpSize = raw.TakeU32();
  header.hostOs = raw.TakeU8();
  header.fileCrc = raw.TakeU32();
  header.fileTime = raw.TakeU32();
  header.unpVersion = raw.TakeU8();
  header.method = raw.TakeU8();
  header.nameSize = raw.TakeU16();
  header.attributes = raw.TakeU32();
  header.unpSizeUnknown = false;
  if (header.flags & kFileHighSizes) {
    header.highPackSize = raw.TakeU32();
    header.highUnpSize = raw.TakeU32();
  } else {
    header.highPackSize = 0;
    header.highUnpSize = 0;
    if (header.unpSize == kUnknownUnpSize) {
      // The fields keep their customary values for an unknown size, but
      // nothing decides by them: the fact is the flag.
      header.unpSizeUnknown = true;
      header.unpSize = 0;
      header.highUnpSize = 0x7FFFFFFF;
    }
  }
  // A high half of 0x80000000 or more makes a negative size; FetchHeader
  // refuses to move the walk by it.
  header.fullPackSize =
      static_cast<int64_t>(static_cast<uint64_t>(header.highPackSize) << 32 | header.packSize);
  header.fullUnpSize =
      static_cast<int64_t>(static_cast<uint64_t>(header.highUnpSize) << 32 | header.unpSize);

  // The name field. Only the first 4095 bytes are kept (no valid name is
  // anywhere near that); the rest of the field is stepped over, so the
  // fields after it are still taken from where they lie.
  uint8_t scratch[kNameScratchSize];
  const uint32_t held = Smaller(header.nameSize, kNameScratchSize - 1);
  raw.TakeBytes(scratch, held);
  scratch[held] = 0;
  raw.SkipBytes(header.nameSize - held);
  header.nameFieldCrc = UpdateCrc32(0xFFFFFFFFu, scratch, held);
  const size_t textLength = strlen(reinterpret_cast<const char*>(scratch));
  // Without a zero in the scratch area the narrow text may go on beyond it.
  const bool fieldCut = held < header.nameSize;
  header.nameTooLong = !KeepName(reinterpret_cast<const char*>(scratch), textLength,
                                 fieldCut && textLength == held, header.name);
  header.wideNameTooLong = false;

  const uint32_t saltBytes = (header.flags & kFileSalt) ? kSaltSize : 0;
  if (isService) {
    // Extra data fills the header up to the salt. The size the header
    // implies ignores the high sizes; what is left of the header bounds it.
    int32_t extra =
        header.headSize - kFileHeaderFixedSize - header.nameSize - static_cast<int32_t>(saltBytes);
    const int32_t left = header.headSize - raw.takePos - static_cast<int32_t>(saltBytes);
    if (!LIKELY_VALID(extra <= left)) extra = left;
    if (extra > 0) {
      header.extraData.Resize(static_cast<uint32_t>(extra));
      raw.TakeBytes(header.extraData.Data(), static_cast<uint32_t>(extra));
    }
  } else {
    if (header.flags & kFileWideName) {
      // Decoded whole (as far as the scratch area goes) and then kept like
      // the narrow name.
      wchar wide[kNameScratchSize];
      bool wideCut = fieldCut;
      if (textLength == held) {
        // No zero in the field: the whole field is UTF-8. The narrow name
        // is rebuilt from it so that every narrow name is in OEM form; when
        // it has no ANSI form the field's own bytes stay.
        Utf8ToWide(reinterpret_cast<const char*>(scratch), wide, kNameScratchSize);
      } else {
        // OEM name, a zero, then the packed wide form.
        DecodeWideName(scratch, held, scratch + textLength + 1, held - textLength - 1, wide,
                       kNameScratchSize);
        // Runs of the packed form may fill the whole room.
        wideCut = wideCut || WideLength(wide) == kNameScratchSize - 1;
      }
      header.wideNameTooLong = !KeepName(wide, WideLength(wide), wideCut, header.wideName);
      if (textLength == held) {
        char ansi[kNameSize];
        if (WideToAnsi(header.wideName, ansi, kNameSize)) {
          AnsiToOem(ansi, header.name);
          header.nameTooLong = header.wideNameTooLong;
        }
      }
      if (header.wideName[0] == 0) header.flags &= ~kFileWideName;
    } else {
      header.wideName[0] = 0;
    }

    // Normalization: old versions mark folders by attribute only; systems
    // other than the DOS family get plain attributes; one separator.
    if (header.unpVersion < 20 && (header.attributes & kAttrDirectory))
      header.flags |= kFileFolderMask;
    if (header.hostOs >= 6)
      header.attributes =
          (header.flags & kFileFolderMask) == kFileFolderMask ? kAttrDirectory : kAttrArchive;
    for (char* p = header.name; *p != 0;) {
      if (*p == '/' || *p == '\\') *p = '\\';
      char* following = NextChar(p);
      // A lead byte right before the terminator has no trail byte.
      if (!LIKELY_VALID(following == p + 1 || p[1] != 0)) break;
      p = following;
    }
    for (wchar* p = header.wideName; *p != 0; p++)
      if (*p == u'/') *p = u'\\';
  }

  if (saltBytes != 0) raw.TakeBytes(header.salt, kSaltSize);

  header.modTime.FromDosTime(header.fileTime);
  header.createTime.Clear();
  header.accessTime.Clear();
  header.archiveTime.Clear();

  if (header.flags & kFileExtendedTimes) {
    // Four 4-bit groups: modification, creation, access, archiving.
    const uint32_t word = raw.TakeU16();
    TimeValue* times[4] = {&header.modTime, &header.createTime, &header.accessTime,
                           &header.archiveTime};
    for (int k = 0; k < 4; k++) {
      const uint32_t group = (word >> (12 - 4 * k)) & 0xF;
      if ((group & 0x8) == 0) continue;
      TimeValue& t = *times[k];
      if (k != 0) t.FromDosTime(raw.TakeU32());
      if (group & 0x4) t.second += 1;
      const int count = static_cast<int>(group & 0x3);
      uint32_t remainder = 0;
      for (int j = 0; j < count; j++)
        remainder |= static_cast<uint32_t>(raw.TakeU8()) << ((j + 3 - count) * 8);
      t.remainder = static_cast<int32_t>(remainder);
    }
  }

  // The first check; a failing header is kept and the walk goes on.
  const uint32_t crc = raw.HeaderCrc((block.flags & kFileCheckFieldsRead) != 0);
  if (HeaderCheckValue(crc) != header.headCrc) {
    if (isService) {
      size_t length = strlen(header.name);
      for (const char* s = kBrokenServiceSuffix; *s != 0 && length < kNameSize - 1; s++)
        header.name[length++] = *s;
      header.name[length] = 0;
    }
    brokenHeader = true;
    CombineCode(Warning);
    ReportMessage(LoadText(kTextHeaderCorrupt), OemToAnsiShared(header.name));
  }
}

// ---- walking ------------------------------------------------------------------------

void ArchiveReader::SkipToNextBlock() { Seek(nextBlock, 0); }

int32_t ArchiveReader::FindHeaderOfType(uint32_t type) {
  for (uint32_t count = 0;;) {
    const int32_t size = FetchHeader();
    if (size == 0) return 0;
    if (currentType == kEndBlock && type != kEndBlock) return 0;
    if (++count % 128 == 0) PollCancel();
    if (currentType == type) return size;
    SkipToNextBlock();
  }
}

int32_t ArchiveReader::FindServiceBlock(const char* serviceName) {
  for (;;) {
    const int32_t size = FetchHeader();
    if (size == 0 || currentType == kEndBlock) return 0;
    if (currentType == kServiceBlock && strcmp(service.name, serviceName) == 0) return size;
    SkipToNextBlock();
  }
}

// ---- the current file header ---------------------------------------------------------

bool ArchiveReader::IsFolderEntry() const {
  return (file.flags & kFileFolderMask) == kFileFolderMask;
}

bool ArchiveReader::IsLabelEntry() const {
  return file.hostOs <= 2 && (file.attributes & kAttrLabel) != 0;
}

void ArchiveReader::NormalizeAttributes() {
  if (file.hostOs <= 2) return;
  file.attributes = IsFolderEntry() ? kAttrDirectory : kAttrArchive;
}
