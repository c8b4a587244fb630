// Windows tests: a file, a folder's stream or a file's stream read whole by
// the name the system takes ("file:stream").
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <optional>
#include <string>

// The whole contents; nothing when it cannot be opened.
inline std::optional<std::string> ReadWholeW(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(h);
  return out;
}
#endif
