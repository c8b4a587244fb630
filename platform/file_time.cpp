// File times and directory scanning.
//
// TimeValue keeps local broken-down time plus the exact part below a second,
// so a FILETIME read from disk and written back comes out unchanged. The
// search step is written once for both name widths; which one runs follows
// the name-pair rule (NT family: wide names).
#include "platform/file_time.h"

#include <string.h>

#include "platform/names.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

// Joins the two 32-bit halves of a file time into one 64-bit count, high word above low; for
// example high 1 and low 5 give 4294967301.
inline uint64_t Ticks(const OsFileTime& t) { return (static_cast<uint64_t>(t.high) << 32) | t.low; }

// The inverse of Ticks: the low 32 bits become the first member and the high 32 bits the second,
// the same order Ticks reads them in.
inline OsFileTime FromTicks(uint64_t ticks) {
  return OsFileTime{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// The raw times are kept in creation, access, modification order, the order PassedTimes and
// OsSetFileTime use, so they can be written back exactly; the TimeValue copies are converted to
// local time.
void FillCommon(FoundEntry* entry, uint32_t attributes, uint32_t sizeHigh, uint32_t sizeLow,
                const OsFileTime& created, const OsFileTime& accessed, const OsFileTime& modified) {
  entry->size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  entry->attributes = attributes;
  entry->rawTimes[0] = created;
  entry->rawTimes[1] = accessed;
  entry->rawTimes[2] = modified;
  entry->modified.FromFileTime(modified);
  entry->created.FromFileTime(created);
  entry->accessed.FromFileTime(accessed);
}

// True for an empty name. Any character below 0x20 or above 0x7F makes it false, so the wide name
// is dropped only when the ANSI name already says everything.
bool IsPlainAscii(const wchar* text) {
  for (; *text != 0; ++text) {
    if (*text < 0x20 || *text > 0x7F) return false;
  }
  return true;
}

bool IsPlainAscii(const char* text) {
  for (; *text != 0; ++text) {
    uint8_t c = static_cast<uint8_t>(*text);
    if (c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

// One step of a search: a new one for kInvalidHandle, else the next entry of
// a running one. A failed continuation gives kInvalidHandle and leaves the
// running handle to its owner.
OsHandle SearchStep(OsHandle running, const char* mask, const wchar* wideMask, FoundEntry* entry) {
  // A non-zero NT major version selects the wide search. A given wide mask is used first;
  // otherwise the ANSI mask is converted, and a failed conversion leaves an empty mask.
  if (NtMajorVersion() != 0) {
    wchar search[kNameSize];
    if (wideMask != nullptr && wideMask[0] != 0) {
      WideCopyN(search, wideMask, kNameSize - 1);
      search[kNameSize - 1] = 0;
    } else if (!AnsiToWide(mask, search, kNameSize)) {
      search[0] = 0;
    }
    OsFindDataW data;
    OsHandle handle = running;
    if (handle == kInvalidHandle) {
      handle = OsFindFirstFileW(search, &data);
      if (handle == kInvalidHandle) return kInvalidHandle;
    } else if (!OsFindNextFileW(handle, &data)) {
      return kInvalidHandle;
    }
    // The find call returns only the entry's own name, so the mask's folder prefix is put back in
    // front. For example, mask "C:\a\*.txt" with found "b.txt" has a folder length of 5 and gives
    // "C:\a\b.txt".
    size_t folder = static_cast<size_t>(NamePart(search) - search);
    size_t nameLength = WideLength(data.fileName);
    // Clips the found name so that prefix, name and terminator fit in kNameSize.
    if (folder + nameLength >= static_cast<size_t>(kNameSize)) nameLength = kNameSize - 1 - folder;
    memcpy(entry->wideName, search, folder * sizeof(wchar));
    memcpy(entry->wideName + folder, data.fileName, nameLength * sizeof(wchar));
    entry->wideName[folder + nameLength] = 0;
    // If conversion fails, the ANSI name is ended at its last byte and keeps whatever part was
    // written; the short name is emptied instead.
    if (!WideToAnsi(entry->wideName, entry->name, kNameSize)) entry->name[kNameSize - 1] = 0;
    if (!WideToAnsi(data.alternateName, entry->shortName, kNameSize)) entry->shortName[0] = 0;
    FillCommon(entry, data.attributes, data.sizeHigh, data.sizeLow, data.created, data.accessed,
               data.modified);
    // Under the name-pair rule an empty wide name means the ANSI name is to be used, so a
    // plain-ASCII wide name is cleared.
    if (IsPlainAscii(entry->wideName)) entry->wideName[0] = 0;
    return handle;
  }

  // The ANSI search mirrors the wide one: the ANSI mask comes first, then the converted wide mask,
  // else empty.
  char search[kNameSize];
  if (mask != nullptr && mask[0] != 0) {
    CopyText(search, mask, kNameSize);
  } else if (wideMask == nullptr || !WideToAnsi(wideMask, search, kNameSize)) {
    search[0] = 0;
  }
  OsFindDataA data;
  OsHandle handle = running;
  if (handle == kInvalidHandle) {
    handle = OsFindFirstFileA(search, &data);
    if (handle == kInvalidHandle) return kInvalidHandle;
  } else if (!OsFindNextFileA(handle, &data)) {
    return kInvalidHandle;
  }
  size_t folder = static_cast<size_t>(NamePart(search) - search);
  memcpy(entry->name, search, folder);
  CopyText(entry->name + folder, data.fileName, kNameSize - folder);
  if (!AnsiToWide(entry->name, entry->wideName, kNameSize)) entry->wideName[0] = 0;
  CopyText(entry->shortName, data.alternateName, kNameSize);
  FillCommon(entry, data.attributes, data.sizeHigh, data.sizeLow, data.created, data.accessed,
             data.modified);
  if (IsPlainAscii(entry->name)) entry->wideName[0] = 0;
  return handle;
}

}  // namespace

// ---- TimeValue ------------------------------------------------------------------------

void TimeValue::FromFileTime(const OsFileTime& utc) {
  // The UTC time is made local, then split into fields. Rebuilding it with milliseconds zeroed
  // gives the whole second, and the difference is the part below a second in file-time units.
  OsFileTime local{0, 0};
  OsSystemTime st{};
  OsFileTimeToLocalFileTime(&utc, &local);
  OsFileTimeToSystemTime(&local, &st);
  year = st.year;
  month = st.month;
  day = st.day;
  hour = st.hour;
  minute = st.minute;
  second = st.second;
  st.milliseconds = 0;
  OsFileTime whole{0, 0};
  OsSystemTimeToFileTime(&st, &whole);
  // Only the low words are subtracted. The difference is under one second, so even when a carry
  // reached the high word the unsigned wrap still yields the right small value.
  remainder = static_cast<int32_t>(local.low - whole.low);
}

void TimeValue::ToFileTime(OsFileTime* utc) const {
  OsSystemTime st{};
  st.year = static_cast<uint16_t>(year);
  st.month = static_cast<uint16_t>(month);
  st.day = static_cast<uint16_t>(day);
  st.hour = static_cast<uint16_t>(hour);
  st.minute = static_cast<uint16_t>(minute);
  st.second = static_cast<uint16_t>(second);
  OsFileTime local{0, 0};
  OsSystemTimeToFileTime(&st, &local);
  // The part below a second is added back before the conversion to UTC, so FromFileTime followed
  // by ToFileTime returns the original file time.
  local = FromTicks(Ticks(local) + static_cast<uint64_t>(static_cast<int64_t>(remainder)));
  *utc = OsFileTime{0, 0};
  OsLocalFileTimeToFileTime(&local, utc);
}

int64_t TimeValue::ToTicks() const {
  // An unset value counts as 0, so in EarlierThan it comes before every set time.
  if (!IsSet()) return 0;
  OsFileTime utc;
  ToFileTime(&utc);
  return static_cast<int64_t>(Ticks(utc));
}

// Packed DOS time: bits 0-4 hold seconds halved, 5-10 minutes, 11-15 hour, 16-20 day, 21-24 month,
// 25-31 years after 1980. For example, 0x00210000 gives day 1, month 1, 1980, 00:00:00. Seconds
// are always even.
void TimeValue::FromDosTime(uint32_t dos) {
  second = static_cast<int32_t>((dos & 0x1F) * 2);
  minute = static_cast<int32_t>((dos >> 5) & 0x3F);
  hour = static_cast<int32_t>((dos >> 11) & 0x1F);
  day = static_cast<int32_t>((dos >> 16) & 0x1F);
  month = static_cast<int32_t>((dos >> 21) & 0x0F);
  year = static_cast<int32_t>(dos >> 25) + 1980;
  remainder = 0;
}

// Compares field by field, including the part below a second, rather than through ticks.
bool TimeValue::SameAs(const TimeValue& other) const {
  return year == other.year && month == other.month && day == other.day && hour == other.hour &&
         minute == other.minute && second == other.second && remainder == other.remainder;
}

bool TimeValue::EarlierThan(const TimeValue& other) const { return ToTicks() < other.ToTicks(); }

bool TimeValue::NotLaterThan(const TimeValue& other) const {
  return EarlierThan(other) || SameAs(other);
}

// ---- DirectoryScan -----------------------------------------------------------------------

DirectoryScan::DirectoryScan()
    : mask{}, wideMask{}, firstCall(true), searchHandle(kInvalidHandle) {}

DirectoryScan::~DirectoryScan() {
  if (searchHandle != kInvalidHandle) OsFindClose(searchHandle);
}

// The wide mask is filled from the ANSI mask only while it is empty, so a wide mask already
// present is kept. firstCall makes the next NextEntry start a new search.
void DirectoryScan::SetMask(const char* newMask) {
  CopyText(mask, newMask, kNameSize);
  if (wideMask[0] == 0 && !AnsiToWide(mask, wideMask, kNameSize)) wideMask[0] = 0;
  firstCall = true;
}

bool DirectoryScan::NextEntry(FoundEntry* entry) {
  for (;;) {
    if (mask[0] == 0 && wideMask[0] == 0) return false;
    if (firstCall) {
      // A search left from an earlier mask is closed before a new one starts.
      if (searchHandle != kInvalidHandle) {
        OsFindClose(searchHandle);
        searchHandle = kInvalidHandle;
      }
      searchHandle = SearchStep(kInvalidHandle, mask, wideMask, entry);
      if (searchHandle == kInvalidHandle) return false;
    } else if (SearchStep(searchHandle, mask, wideMask, entry) == kInvalidHandle) {
      return false;
    }
    entry->isDirectory = IsDirectoryAttribute(entry->attributes);
    firstCall = false;
    const char* name = NamePart(entry->name);
    // NamePart is needed because the entry's name includes its folder. "." and ".." are skipped
    // and the loop fetches the next entry.
    bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    if (!dots) return true;
  }
}

bool FindSingle(const char* name, const wchar* wideName, FoundEntry* entry) {
  // A name with wildcards could match several entries, so it is refused. Otherwise the first match
  // is taken and its search handle closed at once.
  if (HasWildcards(name, wideName)) return false;
  OsHandle handle = SearchStep(kInvalidHandle, name != nullptr ? name : "", wideName, entry);
  if (handle == kInvalidHandle) return false;
  OsFindClose(handle);
  entry->isDirectory = IsDirectoryAttribute(entry->attributes);
  return true;
}

namespace {

// The times that are given and set, as FILETIMEs in the order creation,
// access, modification; null for the others, which stay as they are.
struct PassedTimes {
  // A null or unset time leaves its slot null, so OsSetFileTime keeps that time as it is.
  PassedTimes(const TimeValue* created, const TimeValue* accessed, const TimeValue* modified) {
    const TimeValue* given[3] = {created, accessed, modified};
    for (int i = 0; i < 3; ++i) {
      pass[i] = nullptr;
      if (given[i] != nullptr && given[i]->IsSet()) {
        given[i]->ToFileTime(&times[i]);
        pass[i] = &times[i];
      }
    }
  }
  OsFileTime times[3];
  const OsFileTime* pass[3];
};

}  // namespace

void SetDirectoryTimes(const char* folder, const TimeValue* modified, const TimeValue* created,
                       const TimeValue* accessed) {
  // Nothing is done when NtMajorVersion is 0. A read-only folder has the attribute cleared around
  // the open and restored afterwards, whether or not the open succeeded.
  if (NtMajorVersion() == 0) return;
  uint32_t attributes = OsGetFileAttributesA(folder);
  bool cleared = attributes != kInvalidAttributes && (attributes & kAttrReadOnly) != 0;
  if (cleared) OsSetFileAttributesA(folder, 0);
  OsHandle handle = OsCreateFileA(folder, kAccessWrite, kShareRead | kShareWrite, kOpenExisting,
                                  kFlagBackupSemantics);
  if (handle != kInvalidHandle) {
    PassedTimes times(created, accessed, modified);
    OsSetFileTime(handle, times.pass[0], times.pass[1], times.pass[2]);
    OsCloseHandle(handle);
  }
  if (cleared) OsSetFileAttributesA(folder, attributes);
}

// Sets the times through the folder handle already held rather than by name, and only when
// NtMajorVersion is non-zero.
void SetFolderTimes(OsFolder folder, const TimeValue* modified, const TimeValue* created,
                    const TimeValue* accessed) {
  if (NtMajorVersion() == 0) return;
  PassedTimes times(created, accessed, modified);
  OsSetFolderTimes(folder, times.pass[0], times.pass[1], times.pass[2]);
}
