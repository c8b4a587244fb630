// File times and directory scanning.
#pragma once

#include "platform/os.h"
#include "platform/types.h"

// A file time broken down in local time, with the sub-second part kept in
// 100 ns units. year == 0 means unset.
struct TimeValue {
  int32_t year, month, day, hour, minute, second, remainder;

  void Clear() { year = month = day = hour = minute = second = remainder = 0; }
  void FromFileTime(const OsFileTime& utc);
  void ToFileTime(OsFileTime* utc) const;
  int64_t ToTicks() const;
  void FromDosTime(uint32_t dos);
  bool IsSet() const { return year != 0; }
  bool SameAs(const TimeValue& other) const;
  bool EarlierThan(const TimeValue& other) const;
  bool NotLaterThan(const TimeValue& other) const;
};

struct FoundEntry {
  char name[kNameSize];
  wchar wideName[kNameSize];
  uint64_t size;
  uint32_t attributes;
  bool isDirectory;
  TimeValue modified, created, accessed;
  OsFileTime rawTimes[3];  // creation, access, write (UTC), as the OS gave them
  char shortName[kNameSize];
};

class DirectoryScan {
 public:
  DirectoryScan();
  ~DirectoryScan();
  DirectoryScan(const DirectoryScan&) = delete;
  DirectoryScan& operator=(const DirectoryScan&) = delete;
  void SetMask(const char* mask);
  bool NextEntry(FoundEntry* entry);

  char mask[kNameSize];
  wchar wideMask[kNameSize];
  bool firstCall;
  OsHandle searchHandle;
};

bool FindSingle(const char* name, const wchar* wideName, FoundEntry* entry);
void SetDirectoryTimes(const char* folder, const TimeValue* modified, const TimeValue* created,
                       const TimeValue* accessed);
// The same for a folder reached without following links (names.h,
// OutputPlace): set on that folder, never through a link.
void SetFolderTimes(OsFolder folder, const TimeValue* modified, const TimeValue* created,
                    const TimeValue* accessed);
