// Folders on Windows (platform/folders.h): one Win32, registry or shell call
// each. The saved destinations are REG_SZ values of the user's own key, and
// trees go through the shell's delete, silent and without confirmation.
#define WIN32_LEAN_AND_MEAN
#include <string.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/folders.h"
#include "platform/os.h"

namespace {

const char kSavedKey[] = "Software\\Kestrin SFX";
const char kVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// Reads the string value `name` of `key` under `root` into `buffer`, at most
// `limit` bytes of it, always terminated.
bool ReadString(HKEY root, const char* key, const char* name, char* buffer, size_t size,
                size_t limit) {
  if (buffer == nullptr || size == 0) return false;
  HKEY opened;
  if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(size < limit ? size : limit);
  LONG status =
      RegQueryValueExA(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // A stored string need not carry its terminator.
  if (bytes > 0 && buffer[bytes - 1] == 0) return true;
  if (bytes >= size) return false;
  buffer[bytes] = 0;
  return true;
}

}  // namespace

uint32_t OsGetCurrentDirectory(char* buffer, uint32_t size) {
  return GetCurrentDirectoryA(size, buffer);
}

bool OsSetCurrentDirectory(const char* path) { return SetCurrentDirectoryA(path) != FALSE; }

bool OsTempFolder(char* buffer, size_t size) {
  char path[MAX_PATH + 2];
  DWORD length = GetTempPathA(sizeof(path) - 1, path);
  if (length == 0 || length >= sizeof(path) - 1) return false;
  if (path[length - 1] != '\\' && path[length - 1] != '/') {
    path[length++] = '\\';
    path[length] = 0;
  }
  if (length + 1 > size) return false;
  memcpy(buffer, path, length + 1);
  return true;
}

bool OsProgramFilesFolder(char* buffer, size_t size) {
  return ReadString(HKEY_LOCAL_MACHINE, kVersionKey, "ProgramFilesDir", buffer, size, 1024);
}

bool OsReadSavedValue(const char* valueName, char* buffer, size_t size) {
  return ReadString(HKEY_CURRENT_USER, kSavedKey, valueName, buffer, size, size);
}

bool OsWriteSavedValue(const char* valueName, const char* data) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSavedKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG status = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                               static_cast<DWORD>(strlen(data) + 1));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool OsDeleteTree(const char* path) {
  // The shell takes a list of names, each NUL-terminated, the list ended by
  // one more NUL.
  char names[kNameSize + 2];
  size_t length = strlen(path);
  if (length == 0 || length + 2 > sizeof(names)) return false;
  memcpy(names, path, length);
  names[length] = 0;
  names[length + 1] = 0;
  SHFILEOPSTRUCTA operation;
  memset(&operation, 0, sizeof(operation));
  operation.wFunc = FO_DELETE;
  operation.pFrom = names;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  return SHFileOperationA(&operation) == 0 && !operation.fAnyOperationsAborted;
}

bool OsCreatePrivateFolder(const char* path, OsFolderIdentity* identity) {
  if (identity == nullptr) return false;
  identity->device = 0;
  identity->inode = 0;
  return OsCreateDirectoryA(path);
}

OsFolderRemoval OsDeleteFolderIfSame(const char* path, const OsFolderIdentity* identity) {
  // A junction or link in its place leads elsewhere: the shell would empty
  // what it leads to.
  uint32_t attributes = OsGetFileAttributesA(path);
  if (identity == nullptr || attributes == kInvalidAttributes ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return OsFolderRemoval::kNotTheSame;
  }
  return OsDeleteTree(path) ? OsFolderRemoval::kRemoved : OsFolderRemoval::kIncomplete;
}

bool OsDeleteAtRestart(const char* name) {
  return MoveFileExA(name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}
