// DiskFile: the one file object of the engine, and the table of open files.
//
// Every file is named by an ANSI name and an optional wide twin; the wide OS
// call is used on the NT family when the wide name is non-empty. Open files
// are registered in a process-wide table of 256 slots so that a fatal failure
// can close every file and delete every unfinished output (CloseRegisteredFiles).
#pragma once

#include "platform/os.h"
#include "platform/types.h"

struct OutputPlace;
struct TimeValue;

// How CreateIn makes an output file at its place.
enum class OutputMode {
  kNew,          // nothing may stand there yet: the file is created exclusively
  kReplacement,  // written beside what stands there, moved over it by Commit
  kInPlace,      // an existing device or pipe, opened as it is
  kStream,       // the place's name is "entry:stream": that stream, created or emptied
};

class DiskFile {
 public:
  DiskFile();
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  bool Open(const char* name, const wchar* wideName, bool forUpdate, bool shared);
  bool OpenOrReport(const char* name, const wchar* wideName);
  bool Create(const char* name, const wchar* wideName);
  bool CreateOrReport(const char* name, const wchar* wideName);
  // An extracted file at `place` (the place's folder passes to this object).
  // A replacement is written to a temporary file in the same folder and
  // takes the place of the existing entry only in Commit, so a failure at any
  // point before - Delete, the destructor, the fatal clean-up - removes the
  // temporary file and leaves the existing one as it was. Where the file
  // system allows, the temporary also goes with the process when the run is
  // killed (OsCreateTemporaryIn). `name` and `wideName` become the file's
  // names for messages either way.
  bool CreateIn(OutputPlace& place, const char* name, const wchar* wideName, OutputMode mode);
  // Closes the file and, for a replacement, moves it over what it replaces.
  // False when that move fails; the temporary file is then removed.
  bool Commit();
  bool Close();
  bool Delete();
  int32_t Read(void* buffer, int32_t count);
  uint8_t ReadByte();
  void Write(const void* buffer, int32_t count);
  void Seek(int64_t offset, int origin);
  bool SeekQuiet(int64_t offset, int origin);
  int64_t Tell();
  int64_t Length();
  bool Truncate();
  void Reserve(int64_t length);
  void SetTimes(const TimeValue* modified, const TimeValue* created, const TimeValue* accessed);
  // Through the handle while the file is open, else by its names.
  void SetAttributes(uint32_t attributes);
  bool IsCharDeviceOrPipe();
  bool IsOpen() const { return handle != kInvalidHandle; }

  OsHandle handle;
  bool isCreated;
  bool reportErrors;
  bool openShared;
  char name[kNameSize];
  wchar wideName[kNameSize];
  uint32_t closeCount;

 private:
  // Where a file made by CreateIn lies: its folder, its own name there (none
  // for an unnamed temporary) and, for a replacement not yet committed, the
  // name it is to take.
  struct Placement {
    OsFolder folder;
    wchar leaf[kNameSize];
    wchar replaces[kNameSize];
    bool stream;
    bool selfRemoving;  // the system removes it when its handle closes
  };

  int32_t ReadOnce(void* buffer, int32_t count);
  void StoreNames(const char* name, const wchar* wideName);
  void ReleasePlacement();

  Placement* placement;  // null unless made by CreateIn
};

// Puts a file back at its position when the scope ends, unless the file was
// closed (and perhaps reopened) meanwhile.
class SavedPosition {
 public:
  explicit SavedPosition(DiskFile& file);
  ~SavedPosition();

 private:
  DiskFile& file_;
  int64_t position_;
  uint32_t closeCount_;
};

constexpr int kOpenFileSlots = 256;
// Closes every registered file and deletes every registered file this run
// created; true when all went well. Used by Terminate.
bool CloseRegisteredFiles();
