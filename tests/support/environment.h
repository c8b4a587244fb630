// Environment variables for tests: set for this process and the programs it
// starts, and put back when a test ends.
#pragma once

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

// Sets `name` (null `value`: removes it). On Windows both the process's block
// (what started programs inherit, GetEnvironmentVariable) and the C runtime's
// copy (getenv) change.
inline void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// The value of `name`; empty, with `*present` false, when it is not set.
inline std::string GetVariable(const char* name, bool* present = nullptr) {
  bool found;
  std::string value;
#ifdef _WIN32
  char buffer[32768];
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
  found = n != 0 && n < sizeof(buffer);
  if (found) value.assign(buffer, n);
#else
  const char* text = std::getenv(name);
  found = text != nullptr;
  if (found) value = text;
#endif
  if (present != nullptr) *present = found;
  return value;
}

// Sets a variable for one test and puts the old value (or its absence) back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    old_ = GetVariable(name, &had_);
    SetVariable(name, value);
  }
  ~ScopedVariable() { SetVariable(name_.c_str(), had_ ? old_.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};
