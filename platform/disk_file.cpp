// DiskFile and the table of open files.
//
// The table exists for the fatal exit: whatever stops the run, every file this
// run created and has not finished is deleted, and every other file closed,
// without anyone having to unwind. Registration is best effort - a 257th open
// file works normally, it is just not cleaned up for us.
#include "platform/disk_file.h"

#include "platform/error_reporter.h"
#include "platform/file_time.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/text.h"

namespace {

DiskFile* gOpenFiles[kOpenFileSlots];
// Non-zero while CloseRegisteredFiles runs: a failed close then keeps its slot.
int gClosingRegistered = 0;

void Register(DiskFile* file) {
  int freeSlot = -1;
  for (int i = 0; i < kOpenFileSlots; ++i) {
    if (gOpenFiles[i] == file) return;
    if (gOpenFiles[i] == nullptr && freeSlot < 0) freeSlot = i;
  }
  if (freeSlot >= 0) gOpenFiles[freeSlot] = file;
}

void Unregister(DiskFile* file) {
  for (int i = 0; i < kOpenFileSlots; ++i) {
    if (gOpenFiles[i] == file) {
      gOpenFiles[i] = nullptr;
      return;
    }
  }
}

// Reads larger than this fail on some character devices and pipes.
constexpr int32_t kDeviceReadLimit = 20000;

}  // namespace

DiskFile::DiskFile()
    : handle(kInvalidHandle),
      isCreated(false),
      reportErrors(true),
      openShared(false),
      name{},
      wideName{},
      closeCount(0),
      placement(nullptr) {}

DiskFile::~DiskFile() {
  if (handle != kInvalidHandle) {
    // Still open: a created file was not finished, so it goes.
    if (isCreated) {
      Delete();
    } else {
      Close();
    }
  }
  // A replacement closed but never committed must not stay beside the file
  // it was to replace (one that removes itself went with its handle).
  if (placement != nullptr && placement->replaces[0] != 0 && !placement->selfRemoving) {
    OsRemoveEntry(placement->folder, placement->leaf);
  }
  ReleasePlacement();
  Unregister(this);
}

void DiskFile::ReleasePlacement() {
  if (placement == nullptr) return;
  OsCloseFolder(placement->folder);
  FreeBlock(placement);
  placement = nullptr;
}

void DiskFile::StoreNames(const char* newName, const wchar* newWideName) {
  if (newWideName != nullptr) {
    if (newWideName != wideName) {
      WideCopyN(wideName, newWideName, kNameSize - 1);
      wideName[kNameSize - 1] = 0;
    }
  } else {
    wideName[0] = 0;
  }
  if (newName != nullptr) {
    if (newName != name) CopyText(name, newName, kNameSize);
  } else {
    // A double-byte code page may need two bytes per wide character.
    char converted[kNameSize * 2];
    if (!WideToAnsi(wideName, converted, sizeof(converted))) converted[0] = 0;
    CopyText(name, converted, kNameSize);
  }
}

// ---- open, create, close, delete ----------------------------------------------

static OsHandle CreateByName(const char* name, const wchar* wideName, uint32_t access,
                             uint32_t share, OsDisposition how, uint32_t flags) {
  if (UseWideName(wideName)) return OsCreateFileW(wideName, access, share, how, flags);
  return OsCreateFileA(name != nullptr ? name : "", access, share, how, flags);
}

bool DiskFile::Open(const char* newName, const wchar* newWideName, bool forUpdate, bool shared) {
  uint32_t access = forUpdate ? (kAccessRead | kAccessWrite) : uint32_t{kAccessRead};
  uint32_t share = (shared || openShared) ? (kShareRead | kShareWrite) : uint32_t{kShareRead};
  OsHandle opened =
      CreateByName(newName, newWideName, access, share, kOpenExisting, kFlagSequentialScan);
  isCreated = false;
  if (opened == kInvalidHandle) return false;
  handle = opened;
  StoreNames(newName, newWideName);
  Register(this);
  return true;
}

bool DiskFile::OpenOrReport(const char* newName, const wchar* newWideName) {
  if (Open(newName, newWideName, false, false)) return true;
  ReportOpenFailure(newName);
  return false;
}

bool DiskFile::Create(const char* newName, const wchar* newWideName) {
  OsHandle created =
      CreateByName(newName, newWideName, kAccessRead | kAccessWrite, kShareRead, kCreateAlways, 0);
  isCreated = true;
  if (created == kInvalidHandle) return false;
  handle = created;
  StoreNames(newName, newWideName);
  Register(this);
  return true;
}

bool DiskFile::CreateOrReport(const char* newName, const wchar* newWideName) {
  if (Create(newName, newWideName)) return true;
  CombineCode(CreateFailed);
  ReportCreateFailure(newName);
  return false;
}

bool DiskFile::CreateIn(OutputPlace& place, const char* newName, const wchar* newWideName,
                        OutputMode mode) {
  ReleasePlacement();
  isCreated = true;
  Placement* made = static_cast<Placement*>(AllocOrDie(sizeof(Placement)));
  made->replaces[0] = 0;
  made->stream = mode == OutputMode::kStream;
  made->selfRemoving = false;
  OsHandle created = kInvalidHandle;
  if (made->stream) {
    WideCopy(made->leaf, place.leaf);
    created = OsCreateStreamIn(place.folder, place.leaf);
  } else if (mode == OutputMode::kReplacement) {
    // Gone with the process if the run is killed while it is written.
    created = OsCreateTemporaryIn(place.folder, made->leaf, &made->selfRemoving);
    WideCopy(made->replaces, place.leaf);
  } else {
    WideCopy(made->leaf, place.leaf);
    created = OsCreateFileIn(place.folder, place.leaf, mode == OutputMode::kNew);
  }
  if (created == kInvalidHandle) {
    FreeBlock(made);
    return false;
  }
  made->folder = place.folder;
  place.folder = nullptr;
  placement = made;
  handle = created;
  StoreNames(newName, newWideName);
  Register(this);
  return true;
}

bool DiskFile::Commit() {
  if (placement == nullptr) return Close();
  bool kept = true;
  if (placement->replaces[0] != 0 && placement->selfRemoving) {
    // Named only now, just before the move: a kill from here to the move
    // leaves the whole new file under its temporary name beside the old one.
    kept = handle != kInvalidHandle && OsKeepTemporary(placement->folder, handle, placement->leaf);
    placement->selfRemoving = !kept;
  }
  bool closed = Close();
  bool moved = true;
  if (placement->replaces[0] != 0) {
    // A file that did not close cleanly may not be whole: it replaces nothing.
    moved = kept && closed && OsMoveOver(placement->folder, placement->leaf, placement->replaces);
    // One that could not be kept went when it was closed.
    if (!moved && kept) OsRemoveEntry(placement->folder, placement->leaf);
  }
  // Done either way: nothing is left for the destructor to remove.
  placement->replaces[0] = 0;
  ReleasePlacement();
  return closed && moved;
}

bool DiskFile::Close() {
  closeCount++;
  if (handle == kInvalidHandle) return true;
  bool closed = OsCloseHandle(handle);
  if (closed || gClosingRegistered == 0) Unregister(this);
  handle = kInvalidHandle;
  if (!closed && reportErrors) ReportCloseFailure(name);
  return closed;
}

bool DiskFile::Delete() {
  if (handle != kInvalidHandle) Close();
  if (placement == nullptr) return DeleteByName(name, wideName);
  // By the folder and the file's own name there: the temporary file of a
  // replacement, never the file it was to replace. One that removes itself
  // went with its handle.
  bool deleted = placement->selfRemoving ? true
                 : placement->stream     ? OsRemoveStreamIn(placement->folder, placement->leaf)
                                         : OsRemoveEntry(placement->folder, placement->leaf);
  placement->replaces[0] = 0;
  ReleasePlacement();
  return deleted;
}

// ---- reading and writing -----------------------------------------------------------

int32_t DiskFile::ReadOnce(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  uint32_t done = 0;
  if (OsReadFile(handle, buffer, static_cast<uint32_t>(count), &done)) {
    return static_cast<int32_t>(done);
  }
  if (count > kDeviceReadLimit && IsCharDeviceOrPipe()) {
    done = 0;
    if (OsReadFile(handle, buffer, kDeviceReadLimit, &done)) return static_cast<int32_t>(done);
  }
  return -1;
}

int32_t DiskFile::Read(void* buffer, int32_t count) {
  int32_t got = ReadOnce(buffer, count);
  if (got < 0 && reportErrors) ReportReadFailure(name);
  return got;
}

uint8_t DiskFile::ReadByte() {
  uint8_t byte = 0;
  Read(&byte, 1);
  return byte;
}

void DiskFile::Write(const void* buffer, int32_t count) {
  if (count <= 0) return;
  for (;;) {
    uint32_t written = 0;
    if (OsWriteFile(handle, buffer, static_cast<uint32_t>(count), &written)) return;
    if (!reportErrors) return;
    if (!AskWriteRetry(name)) ReportWriteFailure(name);
    // The retry writes the whole buffer again, so a partial write is undone.
    if (written > 0 && written < static_cast<uint32_t>(count)) Seek(Tell() - written, 0);
  }
}

// ---- position and length -------------------------------------------------------------

bool DiskFile::SeekQuiet(int64_t offset, int origin) {
  if (handle == kInvalidHandle) return true;
  if (offset < 0 && (origin == 1 || origin == 2)) {
    offset += (origin == 1) ? Tell() : Length();
    origin = 0;
  }
  return OsSeek(handle, offset, origin, nullptr);
}

void DiskFile::Seek(int64_t offset, int origin) {
  if (!SeekQuiet(offset, origin) && reportErrors) ReportSeekFailure(name);
}

int64_t DiskFile::Tell() {
  int64_t position = 0;
  if (!OsSeek(handle, 0, 1, &position)) {
    if (reportErrors) ReportSeekFailure(name);
    return -1;
  }
  return position;
}

int64_t DiskFile::Length() {
  SavedPosition keep(*this);
  Seek(0, 2);
  return Tell();
}

bool DiskFile::Truncate() { return OsSetEndOfFile(handle); }

void DiskFile::Reserve(int64_t length) {
  if (!SeekQuiet(length, 0)) return;
  Truncate();
  Seek(0, 0);
}

// ---- times, attributes, kind --------------------------------------------------------

void DiskFile::SetTimes(const TimeValue* modified, const TimeValue* created,
                        const TimeValue* accessed) {
  OsFileTime times[3];
  const OsFileTime* pass[3] = {nullptr, nullptr, nullptr};
  const TimeValue* given[3] = {created, accessed, modified};
  for (int i = 0; i < 3; ++i) {
    if (given[i] != nullptr && given[i]->IsSet()) {
      given[i]->ToFileTime(&times[i]);
      pass[i] = &times[i];
    }
  }
  OsSetFileTime(handle, pass[0], pass[1], pass[2]);
}

void DiskFile::SetAttributes(uint32_t attributes) {
  // By name, a link put in the file's place would be followed.
  if (handle != kInvalidHandle) {
    OsSetFileAttributesByHandle(handle, attributes);
    return;
  }
  SetAttributesByName(name, wideName, attributes);
}

bool DiskFile::IsCharDeviceOrPipe() {
  if (handle == kInvalidHandle) return false;
  OsFileType type = OsGetFileType(handle);
  return type == kFileTypeChar || type == kFileTypePipe;
}

// ---- SavedPosition ---------------------------------------------------------------------

SavedPosition::SavedPosition(DiskFile& file)
    : file_(file), position_(file.Tell()), closeCount_(file.closeCount) {}

SavedPosition::~SavedPosition() {
  if (file_.closeCount == closeCount_) file_.Seek(position_, 0);
}

// ---- the fatal clean-up ------------------------------------------------------------------

bool CloseRegisteredFiles() {
  gClosingRegistered++;
  bool allDone = true;
  for (int i = 0; i < kOpenFileSlots; ++i) {
    DiskFile* file = gOpenFiles[i];
    if (file == nullptr) continue;
    file->reportErrors = false;
    bool done = file->isCreated ? file->Delete() : file->Close();
    if (done) {
      gOpenFiles[i] = nullptr;
    } else {
      allDone = false;
    }
  }
  gClosingRegistered--;
  return allDone;
}
