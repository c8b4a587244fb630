// The "ACL" and "STM" service blocks, applied to the output they follow.
//
// Both are handled by the output's place - its folder, reached without
// following a link, and its own name there - the same way the output was
// made (platform/names.h). A stream is written through a DiskFile of its
// own, so data that fails its check removes the stream and never the file.
#include "extract/ntfs_data.h"

#include <string.h>

#include "archive/archive_reader.h"
#include "extract/extract_options.h"
#include "platform/disk_file.h"
#include "platform/endian.h"
#include "platform/error_reporter.h"
#include "platform/interface_text.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"
#include "unpack/comments.h"

namespace {

const char kSecurityBlockName[] = "ACL";
const char kStreamBlockName[] = "STM";

// A stream path ("name:stream") this long or longer is refused, whatever the
// name buffers could hold.
constexpr size_t kStreamPathLimit = 1026;

constexpr uint32_t kFileAttributeReadOnly = 0x01;

// Self-relative security descriptor: revision, padding, control, then the
// offsets of owner, group, SACL and DACL.
constexpr size_t kDescriptorHeaderSize = 20;
constexpr uint16_t kControlDaclPresent = 0x0004;
constexpr uint16_t kControlSaclPresent = 0x0010;
constexpr uint16_t kControlSelfRelative = 0x8000;
constexpr size_t kSidHeaderSize = 8;
constexpr uint8_t kSidMaxSubAuthorities = 15;
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceHeaderSize = 4;

bool gPrivilegesRequested = false;
bool gSaclAllowed = false;
bool gSecurityNoticeGiven = false;

bool SidFits(const uint8_t* data, size_t size, uint32_t offset) {
  if (offset > size || size - offset < kSidHeaderSize) return false;
  const uint8_t* sid = data + offset;
  if (sid[0] != 1 || sid[1] > kSidMaxSubAuthorities) return false;
  return size - offset >= kSidHeaderSize + 4u * sid[1];
}

// The ACL lies within the data and its entries within the ACL.
bool AclFits(const uint8_t* data, size_t size, uint32_t offset) {
  if (offset > size || size - offset < kAclHeaderSize) return false;
  const uint8_t* acl = data + offset;
  const size_t aclSize = LoadLittle16(acl + 2);
  const uint32_t aceCount = LoadLittle16(acl + 4);
  if (aclSize < kAclHeaderSize || aclSize > size - offset) return false;
  size_t at = kAclHeaderSize;
  for (uint32_t i = 0; i < aceCount; ++i) {
    if (aclSize - at < kAceHeaderSize) return false;
    const size_t aceSize = LoadLittle16(acl + at + 2);
    if (aceSize < kAceHeaderSize || aceSize > aclSize - at) return false;
    at += aceSize;
  }
  return true;
}

bool IsControlUnit(wchar c) { return c < 0x20 || c == 0x7F; }

bool SameUnitsIgnoreCase(const wchar* units, const char* ascii, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    wchar c = units[i];
    if (c >= 'a' && c <= 'z') c = static_cast<wchar>(c - 'a' + 'A');
    if (c != static_cast<uint8_t>(ascii[i])) return false;
  }
  return true;
}

// The notice shows the stream's name in the ANSI code page where it has
// one.
void StreamNotRestored(const wchar* stream, const char* name) {
  char shown[kNameSize];
  if (!WideToAnsi(stream, shown, sizeof(shown))) CopyText(shown, ":?", sizeof(shown));
  LogLine(LoadText(kTextStreamNotRestored), shown, name);
}

struct ServiceDataSource {
  ArchiveReader* reader;
  const char* password;
};

bool FillFromServiceData(DiskFile& stream, void* context) {
  auto* source = static_cast<ServiceDataSource*>(context);
  return LoadServiceData(*source->reader, nullptr, &stream, source->password);
}

struct ZoneMarkSource {
  const uint8_t* data;
  uint32_t size;
};

// Quietly: a mark that cannot be written is a warning, not a question.
bool FillFromBytes(DiskFile& stream, void* context) {
  auto* source = static_cast<ZoneMarkSource*>(context);
  uint32_t written = 0;
  return source->size == 0 || (OsWriteFile(stream.handle, source->data, source->size, &written) &&
                               written == source->size);
}

enum class StreamWrite { kWritten, kNoPlace, kTooLong, kNotCreated, kNotFilled };

// The stream `stream` (":name") of the output `name`, `wideName`, created at
// the output's place (never through a link) and filled by `fill`; a stream
// that is not filled goes with its DiskFile. Writing the stream must not
// change the file: a read-only file is opened up for it, and its attributes
// and times are put back afterwards. `shownName` names the stream in what
// the DiskFile reports.
StreamWrite WriteStreamOf(const char* name, const wchar* wideName, const wchar* stream,
                          const char* shownName, bool (*fill)(DiskFile&, void*), void* context) {
  OutputPlace place;
  if (FindOutputPlace(name, wideName, &place) != PlaceResult::kFound) return StreamWrite::kNoPlace;
  uint32_t attributes = 0;
  OsFileTime created, accessed, modified;
  OsHandle host =
      OsOpenEntryIn(place.folder, place.leaf, &attributes, &created, &accessed, &modified);
  const bool readOnly = host != kInvalidHandle && (attributes & kFileAttributeReadOnly) != 0;
  if (readOnly) OsSetFileAttributesByHandle(host, attributes & ~kFileAttributeReadOnly);

  StreamWrite result;
  if (WideLength(place.leaf) + WideLength(stream) >= static_cast<size_t>(kNameSize)) {
    result = StreamWrite::kTooLong;
  } else {
    WideAppend(place.leaf, stream);
    DiskFile streamFile;
    if (!streamFile.CreateIn(place, shownName, nullptr, OutputMode::kStream)) {
      result = StreamWrite::kNotCreated;
    } else if (fill(streamFile, context) && streamFile.Close()) {
      result = StreamWrite::kWritten;
    } else {
      result = StreamWrite::kNotFilled;
    }
  }

  if (host != kInvalidHandle) {
    OsSetFileTime(host, &created, &accessed, &modified);
    if (readOnly) OsSetFileAttributesByHandle(host, attributes);
    OsCloseHandle(host);
  }
  return result;
}

}  // namespace

bool CheckStreamName(const wchar* units, size_t count, wchar* out, size_t outSize) {
  static const char kDataType[] = ":$DATA";
  constexpr size_t kDataTypeLength = sizeof(kDataType) - 1;
  if (count < 2 || units[0] != ':') return false;
  size_t end = count;
  // The one colon the name may hold is the one before its type.
  if (end > kDataTypeLength &&
      SameUnitsIgnoreCase(units + end - kDataTypeLength, kDataType, kDataTypeLength)) {
    end -= kDataTypeLength;
  }
  const size_t length = end - 1;  // without the leading colon
  if (length == 0 || length + 2 > outSize) return false;
  const wchar* name = units + 1;
  if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'))) return false;
  for (size_t i = 0; i < length; ++i) {
    const wchar c = name[i];
    if (c == '\\' || c == '/' || c == ':' || IsControlUnit(c)) return false;
  }
  out[0] = ':';
  memcpy(out + 1, name, length * sizeof(wchar));
  out[length + 1] = 0;
  return true;
}

bool DescriptorParts(const uint8_t* data, size_t size, uint32_t* parts) {
  *parts = 0;
  if (size < kDescriptorHeaderSize || data[0] != 1) return false;
  const uint16_t control = LoadLittle16(data + 2);
  if ((control & kControlSelfRelative) == 0) return false;
  const uint32_t owner = LoadLittle32(data + 4);
  const uint32_t group = LoadLittle32(data + 8);
  const uint32_t sacl = LoadLittle32(data + 12);
  const uint32_t dacl = LoadLittle32(data + 16);
  if (owner != 0) {
    if (!SidFits(data, size, owner)) return false;
    *parts |= kSecurityOwner;
  }
  if (group != 0) {
    if (!SidFits(data, size, group)) return false;
    *parts |= kSecurityGroup;
  }
  // A list that is absent or null is not taken: a null DACL would let
  // everyone do anything with the file.
  if ((control & kControlSaclPresent) != 0 && sacl != 0) {
    if (!AclFits(data, size, sacl)) return false;
    *parts |= kSecuritySacl;
  }
  if ((control & kControlDaclPresent) != 0 && dacl != 0) {
    if (!AclFits(data, size, dacl)) return false;
    *parts |= kSecurityDacl;
  }
  return true;
}

void EnablePrivileges() {
  if (gPrivilegesRequested) return;
  gPrivilegesRequested = true;
  gSaclAllowed = OsEnablePrivilege("SeSecurityPrivilege");
  OsEnablePrivilege("SeRestorePrivilege");
}

bool SaclAllowed() { return gSaclAllowed; }

void ResetNtfsNotices() { gSecurityNoticeGiven = false; }

void RestoreSecurity(ArchiveReader& reader, const char* password, const char* name,
                     const wchar* wideName) {
  if (NtMajorVersion() == 0) return;
  GrowArray<uint8_t> descriptor;
  if (!LoadServiceData(reader, &descriptor, nullptr, password)) return;
  if (!OsKeepsNtfsData()) {
    if (!gSecurityNoticeGiven) LogLine("%s", LoadText(kTextSecurityNotRestored));
    gSecurityNoticeGiven = true;
    return;
  }
  EnablePrivileges();
  uint32_t parts = 0;
  if (!DescriptorParts(descriptor.Data(), descriptor.Size(), &parts)) {
    CombineCode(Warning);
    return;
  }
  uint32_t information = parts & (kSecurityOwner | kSecurityGroup | kSecurityDacl);
  if (gSaclAllowed) information |= parts & kSecuritySacl;
  if (information == 0) return;
  OutputPlace place;
  if (FindOutputPlace(name, wideName, &place) != PlaceResult::kFound ||
      !OsSetSecurityIn(place.folder, place.leaf, information, descriptor.Data(),
                       descriptor.Size())) {
    CombineCode(Warning);
  }
}

void RestoreStream(ArchiveReader& reader, const char* password, const char* name,
                   const wchar* wideName, bool ownZone) {
  if (NtMajorVersion() == 0) return;
  const GrowArray<uint8_t>& extra = reader.service.extraData;
  const size_t count = extra.Size() / 2;

  wchar full[kNameSize];
  if (wideName != nullptr && wideName[0] != 0) {
    WideCopyN(full, wideName, kNameSize);
    full[kNameSize - 1] = 0;
  } else if (!AnsiToWide(name, full, kNameSize)) {
    full[0] = 0;
  }
  // A one-letter name is written ".\a" so that it is not read as a drive.
  size_t pathLength = WideLength(full);
  if (pathLength == 1) pathLength += 2;
  if (pathLength + count >= kStreamPathLimit) {
    CombineCode(BadChecksum);
    return;
  }
  GrowArray<wchar> units;
  units.Add(static_cast<uint32_t>(count + 1));
  BytesToWide(extra.Data(), units.Data(), count);
  wchar stream[kNameSize];
  if (!CheckStreamName(units.Data(), count, stream, kNameSize)) {
    CombineCode(BadChecksum);
    LogError(LoadText(kTextUnsafeStreamName), name);
    return;
  }
  // The archive's own zone would replace the one the file was just given.
  if (ownZone && IsZoneStream(stream)) return;
  if (!OsKeepsNtfsData()) {
    // Checked all the same: a damaged archive is reported as one.
    if (LoadServiceData(reader, nullptr, nullptr, password)) StreamNotRestored(stream, name);
    return;
  }

  char shownName[kNameSize + 2];
  OsFormat(shownName, sizeof(shownName), "%s", name);
  {
    char shownStream[kNameSize];
    if (WideToAnsi(stream, shownStream, sizeof(shownStream))) {
      OsFormat(shownName, sizeof(shownName), "%s%s", name, shownStream);
    }
  }
  ServiceDataSource source = {&reader, password};
  switch (WriteStreamOf(name, wideName, stream, shownName, FillFromServiceData, &source)) {
    case StreamWrite::kNoPlace:
    case StreamWrite::kNotCreated:
      ReportCreateFailure(shownName);
      CombineCode(CreateFailed);
      break;
    case StreamWrite::kTooLong:
      CombineCode(BadChecksum);
      break;
    case StreamWrite::kWritten:
    case StreamWrite::kNotFilled:  // what the data's check found is reported
      break;
  }
}

bool IsZoneStream(const wchar* stream) {
  static const char kZone[] = ":ZONE.IDENTIFIER";
  constexpr size_t kZoneLength = sizeof(kZone) - 1;
  return WideLength(stream) == kZoneLength && SameUnitsIgnoreCase(stream, kZone, kZoneLength);
}

void WriteZoneMark(const char* name, const wchar* wideName, const uint8_t* mark, uint32_t size) {
  if (!OsKeepsNtfsData()) return;
  static const wchar kZoneStreamName[] = u":Zone.Identifier";
  ZoneMarkSource source = {mark, size};
  if (WriteStreamOf(name, wideName, kZoneStreamName, name, FillFromBytes, &source) !=
      StreamWrite::kWritten) {
    CombineCode(Warning);
  }
}

void ApplyServiceBlock(const ExtractOptions& options, ArchiveReader& reader, const char* password,
                       const char* name, const wchar* wideName) {
  const char* blockName = reader.service.name;
  if (strcmp(blockName, kSecurityBlockName) == 0) {
    if (options.restoreSecurity) RestoreSecurity(reader, password, name, wideName);
  } else if (strcmp(blockName, kStreamBlockName) == 0) {
    RestoreStream(reader, password, name, wideName, options.zoneMark != nullptr);
  }
}
