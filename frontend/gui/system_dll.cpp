// The module's libraries come from the system folder only. A self-extractor
// is typically run from a Downloads folder, where a page may have dropped a
// DLL named like one the program loads: the ordinary search would take the
// program's folder first. Statically imported libraries are all on the
// system's list of known DLLs, which the loader never takes from elsewhere;
// everything else is loaded here.
#include "frontend/gui/gui.h"

namespace {

// SetDefaultDllDirectories exists from Windows 8 (and 7 with its update);
// older systems get full paths instead.
bool gSearchRestricted = false;

}  // namespace

void RestrictDllSearch() {
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) gSearchRestricted = true;
  // Where the default cannot be changed, at least the current folder is
  // taken out of the search of libraries that other libraries load.
  SetDllDirectoryA("");
}

HMODULE LoadSystemLibrary(const char* name) {
  if (gSearchRestricted) return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  char path[MAX_PATH + 32];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  if (path[length - 1] != '\\') path[length++] = '\\';
  lstrcpynA(path + length, name, static_cast<int>(sizeof(path) - length));
  return LoadLibraryA(path);
}
