// Symbolic links made by the host, for the tests of extraction into a folder
// that holds links.
//
// Natively the test calls symlink(). The Windows build runs under Wine,
// whose programs see the host's file system and its links, but whose
// CreateSymbolicLinkW does nothing; a Wine program can start a host program,
// though, so the link is made by the host's ln with the host names Wine gives
// for the paths. On Windows proper (no Wine) there is no host to ask, and
// MakeHostLink says so.
#pragma once

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

// Makes `link` a symbolic link to `target` (which need not exist). False when
// this host cannot make one.
inline bool MakeHostLink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  using UnixName = char*(CDECL*)(LPCWSTR);
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return false;
  const std::wstring targetName = std::filesystem::absolute(target).wstring();
  const std::wstring linkName = std::filesystem::absolute(link).wstring();
  char* hostTarget = unixName(targetName.c_str());
  char* hostLink = unixName(linkName.c_str());
  // Wine neither passes a host program's exit code on nor waits for it
  // reliably, and a link that leads nowhere cannot be seen from here: the
  // host program leaves a mark beside the link when it is made.
  const std::filesystem::path mark = std::filesystem::absolute(link).wstring() + L".linked";
  bool made = false;
  if (hostTarget != nullptr && hostLink != nullptr) {
    std::string command =
        std::string("/bin/sh -c \"ln -s \\\"$0\\\" \\\"$1\\\" && : > \\\"$1.linked\\\"\" \"") +
        hostTarget + "\" \"" + hostLink + "\"";
    std::wstring wide(command.begin(), command.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(L"Z:\\bin\\sh", wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
      WaitForSingleObject(process.hProcess, 30000);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      for (int i = 0; i < 3000 && !made; ++i) {
        made = GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!made) Sleep(10);
      }
      if (made) DeleteFileW(mark.c_str());
    }
  }
  if (hostTarget != nullptr) HeapFree(GetProcessHeap(), 0, hostTarget);
  if (hostLink != nullptr) HeapFree(GetProcessHeap(), 0, hostLink);
  return made;
#else
  return symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// Whether `path` is a link itself. Under Wine only a link to a folder shows
// as one (a reparse point); a link to a file looks like the file.
inline bool LooksLikeLink(const std::filesystem::path& path) {
#ifdef _WIN32
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}
