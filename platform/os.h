// The operating-system boundary.
//
// Every call the engine makes to the host goes through these functions. They
// keep the shape of the Win32 calls the engine was designed around (name
// pairs, FILETIMEs, attribute words, last-error values), so the portable code
// above them reads the same on every host. platform/win32/ forwards them to
// Win32; platform/posix/ emulates them on a Western single-byte system:
// ANSI code page Windows-1252, OEM code page 437, no lead bytes, "\" accepted
// as a path separator and names handed to the OS as UTF-8.
//
// Nothing here reports errors to the user; results and OsGetLastError() do.
#pragma once

#include <stdarg.h>

#include "platform/types.h"

typedef void* OsHandle;
// Same bit pattern as Win32's INVALID_HANDLE_VALUE.
inline OsHandle const kInvalidHandle = reinterpret_cast<OsHandle>(static_cast<intptr_t>(-1));

// Last-error values the engine tests for (Win32 numbering).
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorHandleEof = 38;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

// ---- heap -----------------------------------------------------------------
// Process heap; null on failure (callers call ReportOutOfMemory themselves).
void* OsHeapAlloc(size_t size);
void* OsHeapReAlloc(void* block, size_t size);  // block may be null
void OsHeapFree(void* block);                   // block may be null
// A hint that a large heap block is read at random all over (the PPM
// model's memory): where the system can back it with large pages, it should,
// since the page-table walks otherwise cost as much as the misses themselves.
// Changes nothing the program can see; may do nothing.
void OsHintRandomAccess(void* block, size_t size);

// ---- files ----------------------------------------------------------------
enum : uint32_t { kAccessRead = 1, kAccessWrite = 2 };
enum : uint32_t { kShareRead = 1, kShareWrite = 2 };
enum OsDisposition { kOpenExisting, kCreateAlways };
enum : uint32_t { kFlagSequentialScan = 1, kFlagBackupSemantics = 2 };
enum OsFileType { kFileTypeUnknown, kFileTypeDisk, kFileTypeChar, kFileTypePipe };

OsHandle OsCreateFileA(const char* name, uint32_t access, uint32_t share, OsDisposition how,
                       uint32_t flags);
OsHandle OsCreateFileW(const wchar* name, uint32_t access, uint32_t share, OsDisposition how,
                       uint32_t flags);
bool OsReadFile(OsHandle h, void* buffer, uint32_t count, uint32_t* done);
bool OsWriteFile(OsHandle h, const void* buffer, uint32_t count, uint32_t* done);
// origin: 0 start, 1 current, 2 end. newPos may be null.
bool OsSeek(OsHandle h, int64_t offset, int origin, int64_t* newPos);
bool OsSetEndOfFile(OsHandle h);
bool OsCloseHandle(OsHandle h);
OsFileType OsGetFileType(OsHandle h);

// FILETIME: 100-nanosecond intervals since 1601-01-01.
struct OsFileTime {
  uint32_t low;
  uint32_t high;
};
bool OsSetFileTime(OsHandle h, const OsFileTime* created, const OsFileTime* accessed,
                   const OsFileTime* modified);

uint32_t OsGetFileAttributesA(const char* name);  // kInvalidAttributes on failure
uint32_t OsGetFileAttributesW(const wchar* name);
bool OsSetFileAttributesA(const char* name, uint32_t attributes);
bool OsSetFileAttributesW(const wchar* name, uint32_t attributes);
bool OsDeleteFileA(const char* name);
bool OsDeleteFileW(const wchar* name);
bool OsCreateDirectoryA(const char* name);
bool OsCreateDirectoryW(const wchar* name);
bool OsMoveFileA(const char* from, const char* to);
// GetFullPathNameA: length written (without terminator), 0 on failure,
// or the size needed when the buffer is too small.
uint32_t OsGetFullPathNameA(const char* name, uint32_t size, char* buffer);

uint32_t OsGetLastError();
void OsSetLastError(uint32_t error);

// ---- output below the current folder, links never followed ----------------
// Extraction writes only below the current folder, and nothing found there
// may send a write elsewhere: an OsFolder is a folder reached from the
// current folder one component at a time, none of them a link, and files are
// created, moved and removed in it by bare names (one component, wide form),
// so no name given later is resolved through a link.
//   POSIX: the folder is a descriptor; openat/mkdirat/renameat/unlinkat with
//   O_NOFOLLOW work relative to it.
//   Windows: the folder is its path, with every folder on the way held open
//   without delete sharing so that none can be swapped for a link while the
//   path is used; links (reparse points) are refused on the way and never
//   opened through at the end (FILE_FLAG_OPEN_REPARSE_POINT, CREATE_NEW,
//   replacing moves).
struct OsFolderState;
typedef OsFolderState* OsFolder;

enum OsEntryKind {
  kEntryNone,    // nothing by that name
  kEntryFile,    // a plain file
  kEntryFolder,  // a folder (not a link to one)
  kEntryLink,    // a link (symbolic link, junction, any reparse point), whatever it leads to
  kEntryDevice,  // a device, pipe or socket
};

enum OsFolderStep {
  kStepEntered,    // the folder existed and is now the current one
  kStepCreated,    // it was made, and is now the current one
  kStepMissing,    // it does not exist (and was not to be made)
  kStepLink,       // a link stands there: not followed
  kStepNotFolder,  // something else stands there
  kStepFailed,     // see OsGetLastError
};

// The current folder; null on failure.
OsFolder OsOpenCurrentFolder();
void OsCloseFolder(OsFolder folder);  // null is fine
// Moves `folder` down into its subfolder `name`, making it first when `create`
// is set and nothing stands there. On any result but Entered and Created the
// folder stays where it was.
OsFolderStep OsEnterFolder(OsFolder folder, const wchar* name, bool create);
// What stands at `name` in the folder, not following a link.
OsEntryKind OsQueryEntry(OsFolder folder, const wchar* name);
// A file opened for reading and writing. mustBeNew: created, failing with
// kErrorFileExists when anything (a link that leads nowhere included) has the
// name. Otherwise an existing entry that is not a link is opened as it is (no
// truncation): used for devices and pipes only.
OsHandle OsCreateFileIn(OsFolder folder, const wchar* name, bool mustBeNew);
// Moves the file `from` over `to` in the same folder, replacing whatever
// file or link is there (the link itself, never what it leads to), a
// read-only file included; a folder is never replaced.
bool OsMoveOver(OsFolder folder, const wchar* from, const wchar* to);
// Removes the file or link `name` (never what a link leads to, never a
// folder), a read-only file included.
bool OsRemoveEntry(OsFolder folder, const wchar* name);
// The file a replacement is written to, in `folder`, made so that it goes
// with the process: should the run be killed before OsKeepTemporary, the
// system removes it and nothing is left beside the file it was to replace.
//   Linux: an unnamed file (O_TMPFILE); `leaf` is left empty.
//   Windows: a fresh temporary name, written to `leaf`, whose handle marks
//   the file for deletion (its disposition) until OsKeepTemporary clears it.
// Where the file system refuses that, the file is an ordinary one under a
// fresh temporary name in `leaf` (*selfRemoving false), and a killed run
// leaves it behind. `leaf` holds kTemporaryLeafSize characters.
constexpr int kTemporaryLeafSize = 32;
OsHandle OsCreateTemporaryIn(OsFolder folder, wchar* leaf, bool* selfRemoving);
// Makes a self-removing temporary an ordinary file under a name in `leaf`
// (Linux: a fresh one, written there, the file linked under it; Windows:
// the name it has, its disposition cleared), so that closing it keeps it.
// False when that cannot be done; the file then still goes when closed.
bool OsKeepTemporary(OsFolder folder, OsHandle h, wchar* leaf);
// Tests only: OsCreateTemporaryIn takes the ordinary form, as it does where
// the file system refuses the self-removing one.
void OsForceOrdinaryTemporaries(bool force);
// Attributes and times of the folder itself (the one entered last).
bool OsSetFolderAttributes(OsFolder folder, uint32_t attributes);
bool OsSetFolderTimes(OsFolder folder, const OsFileTime* created, const OsFileTime* accessed,
                      const OsFileTime* modified);
// SetFileAttributes through an open file handle.
bool OsSetFileAttributesByHandle(OsHandle h, uint32_t attributes);

// ---- NTFS security descriptors and alternate data streams ------------------
// Hosts whose file systems have neither (POSIX) answer false here and fail
// the calls below with kErrorNotSupported.
constexpr uint32_t kErrorNotSupported = 50;
bool OsKeepsNtfsData();
// Enables the named privilege ("SeSecurityPrivilege", ...) in the process
// token; true only when the system really granted it.
bool OsEnablePrivilege(const char* privilegeName);
// Which parts of a security descriptor a call sets.
enum : uint32_t {
  kSecurityOwner = 1,
  kSecurityGroup = 2,
  kSecurityDacl = 4,
  kSecuritySacl = 8,
};
// Applies the `information` parts of a self-relative descriptor of `size`
// bytes to the entry `name` (a file or a folder) of `folder`. A link
// standing at the name is refused, never followed.
bool OsSetSecurityIn(OsFolder folder, const wchar* name, uint32_t information,
                     const void* descriptor, uint32_t size);
// The entry `name` of `folder` (a file or a folder, never a link) opened to
// read and change its attributes and times (OsSetFileAttributesByHandle,
// OsSetFileTime); kInvalidHandle when there is none.
OsHandle OsOpenEntryIn(OsFolder folder, const wchar* name, uint32_t* attributes,
                       OsFileTime* created, OsFileTime* accessed, OsFileTime* modified);
// The stream `name` of the form "entry:stream" in `folder`, created or
// emptied, for writing; the entry itself is never reached through a link.
OsHandle OsCreateStreamIn(OsFolder folder, const wchar* name);
bool OsRemoveStreamIn(OsFolder folder, const wchar* name);
// The zone a downloaded file was marked with: its ":Zone.Identifier" stream,
// read whole into `buffer` (`size` bytes), its length in *length. kNone when
// the file has no such stream (or its file system keeps no streams, POSIX
// hosts included); kUnreadable when it has one that cannot be read, or one
// larger than `size`.
enum class ZoneStream { kNone, kRead, kUnreadable };
ZoneStream OsReadZoneStream(const wchar* path, uint8_t* buffer, uint32_t size, uint32_t* length);

// ---- directory search -----------------------------------------------------
struct OsFindDataA {
  uint32_t attributes;
  OsFileTime created, accessed, modified;
  uint32_t sizeHigh, sizeLow;
  char fileName[260];
  char alternateName[14];  // 8.3 name; empty where the system has none
};
struct OsFindDataW {
  uint32_t attributes;
  OsFileTime created, accessed, modified;
  uint32_t sizeHigh, sizeLow;
  wchar fileName[260];
  wchar alternateName[14];
};
OsHandle OsFindFirstFileA(const char* mask, OsFindDataA* data);
OsHandle OsFindFirstFileW(const wchar* mask, OsFindDataW* data);
bool OsFindNextFileA(OsHandle h, OsFindDataA* data);
bool OsFindNextFileW(OsHandle h, OsFindDataW* data);
bool OsFindClose(OsHandle h);

// ---- code pages -----------------------------------------------------------
// MultiByteToWideChar / WideCharToMultiByte on the ANSI code page with a
// source length of -1: results count the terminator; 0 on failure (including
// a destination too small). WideToAnsi fails rather than substitute a default
// character when a character has no ANSI form.
int OsAnsiToWide(const char* src, wchar* dst, int dstSize);
int OsWideToAnsi(const wchar* src, char* dst, int dstSize);
int OsAnsiMaxCharSize();              // GetCPInfo(CP_ACP).MaxCharSize
bool OsIsDBCSLeadByte(uint8_t byte);  // IsDBCSLeadByte
// OemToCharBuffA / CharToOemBuffA over len bytes (src may equal dst).
void OsOemToAnsiBuff(const char* src, char* dst, uint32_t len);
void OsAnsiToOemBuff(const char* src, char* dst, uint32_t len);
// CharUpperA on one character.
char OsAnsiUpperChar(char c);
// CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT):
// 1 less, 2 equal, 3 greater; lengths of -1 mean "up to the terminator".
int OsCompareIgnoreCase(const char* a, int lenA, const char* b, int lenB);
// ExpandEnvironmentStringsA: every %NAME% of a variable that exists is
// replaced by its value; other text (unknown names, a lone "%") is kept.
// False when the result does not fit `size` characters; the destination then
// holds as much as fits, terminated (size >= 1).
bool OsExpandEnvironmentStrings(const char* source, char* destination, uint32_t size);

// ---- time -----------------------------------------------------------------
struct OsSystemTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
bool OsFileTimeToLocalFileTime(const OsFileTime* utc, OsFileTime* local);
bool OsLocalFileTimeToFileTime(const OsFileTime* local, OsFileTime* utc);
bool OsFileTimeToSystemTime(const OsFileTime* ft, OsSystemTime* st);
bool OsSystemTimeToFileTime(const OsSystemTime* st, OsFileTime* ft);
uint32_t OsGetTickCount();

// ---- process --------------------------------------------------------------
[[noreturn]] void OsExitProcess(uint32_t code);
// True where a path that begins with "/" starts at the root of the file
// system (POSIX hosts); on Windows such a path is read like any other.
bool OsSlashStartsAtRoot();
// GetVersionExA: major version on the NT family, 0 otherwise. POSIX hosts
// answer 10 (an NT-family system).
int OsQueryNtMajorVersion();
// GetVersionExA's build number (0 when it fails); POSIX hosts answer 0.
uint32_t OsQueryBuildNumber();
// printf-style formatting limited to what wvsprintfA also knows (%s %d %u %x
// %c %ld %lu %%, widths and precision); engine code uses nothing else.
// Always terminates; output is cut to size - 1 characters.
int OsFormatV(char* buffer, size_t size, const char* format, va_list args);
int OsFormat(char* buffer, size_t size, const char* format, ...);

// ---- texts ----------------------------------------------------------------
// The host's own wording of message text `id` where the built-in one names
// something the host does not have (a POSIX build has no Windows to reboot
// and no information window); null where the built-in text fits.
const char* OsHostText(int id);
