// Programs, special folders and shortcuts on Windows: the shell does it all.
//
// The engine's headers come before windows.h: it turns some of their names
// (OemToAnsi, AnsiToOem) into macros.
#include "platform/launch.h"
#include "platform/names.h"
#include "platform/text.h"
// clang-format off
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
#include <string.h>
// clang-format on

bool OsStartProgram(const OsLaunch* launch, OsHandle* process) {
  *process = nullptr;
  // SEE_MASK_NOCLOSEPROCESS makes the shell hand back the started process's handle, which the
  // caller then owns and gives to OsWaitForProgram and OsCloseProgram; it may stay null when no
  // new process was started, and both of those accept null.
  SHELLEXECUTEINFOA info;
  memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT;
  // Without this flag the shell shows its own error dialogs; with it, the false return is the only
  // report of a failure.
  if (!launch->showErrors) info.fMask |= SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = launch->verb;
  info.lpFile = launch->file;
  info.lpParameters = launch->parameters;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) return false;
  *process = info.hProcess;
  return true;
}

void OsWaitForProgram(OsHandle process) {
  if (process == nullptr) return;
  HANDLE handle = static_cast<HANDLE>(process);
  // The started program gets up to two seconds to reach its first wait for input; the result is
  // ignored, so a timeout only moves on to the polling below.
  WaitForInputIdle(handle, 2000);
  // Messages keep arriving for this thread's windows; one is taken off the
  // queue per round so that it does not fill, none is acted on.
  while (WaitForSingleObject(handle, 100) == WAIT_TIMEOUT) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
}

void OsCloseProgram(OsHandle process) {
  if (process != nullptr) CloseHandle(static_cast<HANDLE>(process));
}

void OsSleep(uint32_t milliseconds) { Sleep(milliseconds); }

bool OsSpecialFolderPath(int csidl, char* buffer, size_t size) {
  if (size == 0) return false;
  buffer[0] = 0;
  LPITEMIDLIST items = nullptr;
  // The shell allocates the item list, so it is freed with the shell's allocator whether or not it
  // maps to a file system path.
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &items)) || items == nullptr) return false;
  char path[MAX_PATH];
  bool found = SHGetPathFromIDListA(items, path) != FALSE;
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator != nullptr) {
    allocator->Free(items);
    allocator->Release();
  }
  // A path too long for the buffer is refused rather than cut: a 40-character path needs a size of
  // at least 41.
  if (!found || strlen(path) >= size) return false;
  CopyText(buffer, path, size);
  return true;
}

bool OsCreateShortcut(const char* target, const char* linkFile, const char* description,
                      const char* arguments, const char* iconFile) {
  bool saved = false;
  // The shell link object is a COM object: OLE is set up on this thread for this call and torn
  // down before the return.
  OleInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(target);
    link->SetDescription(description);
    if (iconFile != nullptr) link->SetIconLocation(iconFile, 0);
    if (arguments != nullptr) link->SetArguments(arguments);
    char folder[kNameSize];
    // The working directory is the target's own folder, taken from a copy of the target path; an
    // empty folder part sets none.
    CopyText(folder, target, sizeof folder);
    StripNamePart(folder);
    if (folder[0] != 0) link->SetWorkingDirectory(folder);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      WCHAR wideName[MAX_PATH];
      // IPersistFile::Save takes a wide name; a link name that does not convert within MAX_PATH
      // leaves the shortcut unsaved and the result false.
      if (MultiByteToWideChar(CP_ACP, 0, linkFile, -1, wideName, MAX_PATH) > 0) {
        saved = SUCCEEDED(file->Save(wideName, TRUE));
      }
      file->Release();
    }
    link->Release();
  }
  OleUninitialize();
  return saved;
}

void OsNotifyFolderChanged(const char* folder) {
  // The shell is told that the folder's contents changed, so windows showing it refresh.
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr);
}
