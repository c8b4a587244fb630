#include "tools/zev/zev_password.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/types.h"
#include "tools/zev/zev_input.h"
#include "tools/zev/zev_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace zev {

namespace {

// Longer input than this is read no further: it cannot be a password anyway.
constexpr size_t kReadLimit = 4096;

const char* SourceName(PasswordSource source) {
  switch (source) {
    case PasswordSource::kArgument:
      return "-p";
    case PasswordSource::kAsk:
      return "-p-";
    case PasswordSource::kFile:
      return "--password-file";
    case PasswordSource::kEnvironment:
      return "--password-env";
    case PasswordSource::kNone:
      break;
  }
  return "";
}

bool Choose(PasswordSource source, const std::string& value, PasswordChoice& choice,
            std::string* error) {
  if (choice.source != PasswordSource::kNone &&
      !(choice.source == PasswordSource::kArgument && source == PasswordSource::kArgument)) {
    *error = std::string("the password is given twice (") + SourceName(choice.source) + " and " +
             SourceName(source) + "); give it one way only";
    return false;
  }
  WipeString(choice.value);
  choice.source = source;
  choice.value = value;
  return true;
}

// The rules "-p" has always applied, with where the password came from.
void CheckPasswordText(const std::string& password, const std::string& from) {
  if (password.empty()) throw Error("empty password " + from);
  if (password.size() >= static_cast<size_t>(kPasswordSize)) {
    throw Error("password longer than " + std::to_string(kPasswordSize - 1) + " bytes " + from);
  }
  if (password.find('\0') != std::string::npos) {
    throw Error("password contains a zero byte " + from);
  }
}

std::string FromFile(const std::string& file) {
  // The longest password and its CR LF: a first line that has not ended by
  // then is too long whatever follows, and the file is read no further.
  std::vector<uint8_t> start =
      ReadFileStart(std::filesystem::path(file), kPasswordSize + 1, "password file");
  const auto end = std::find(start.begin(), start.end(), uint8_t{'\n'});
  std::string line(start.begin(), end);
  volatile uint8_t* bytes = start.data();
  for (size_t i = 0; i < start.size(); ++i) bytes[i] = 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string FromEnvironment(const std::string& name) {
#ifdef _WIN32
  // The C runtime's copy drops empty variables: the process's own block
  // tells an empty one from one that is not set.
  char value[kReadLimit];
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    throw Error("environment variable " + name + " is not set");
  }
  // Longer than the buffer: too long for a password all the same.
  std::string password(value, length < sizeof value ? length : sizeof value);
  SecureZeroMemory(value, sizeof value);
  return password;
#else
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) throw Error("environment variable " + name + " is not set");
  return value;
#endif
}

#ifdef _WIN32

// The console's mode while echo is off, for the Ctrl+C handler.
HANDLE gInput = nullptr;
DWORD gSavedMode = 0;

// Ctrl+C (or a closed window) while the echo is off: the mode is given back
// (it outlives the program) before the next handler ends the program.
BOOL WINAPI RestoreEcho(DWORD) {
  SetConsoleMode(gInput, gSavedMode);
  return FALSE;
}

// One line from the console without echo, in the ANSI code page.
std::string ReadHidden(const char* prompt) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {
    throw Error(
        "-p- asks for the password on a console, and standard input is not one (give it with "
        "--password-file=FILE or --password-env=NAME)");
  }
  gInput = input;
  gSavedMode = mode;
  SetConsoleCtrlHandler(RestoreEcho, TRUE);
  SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                            ENABLE_PROCESSED_INPUT);
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  std::wstring typed;
  wchar_t unit = 0;
  DWORD got = 0;
  bool ended = false;
  while (typed.size() < kReadLimit && ReadConsoleW(input, &unit, 1, &got, nullptr) && got == 1) {
    if (unit == L'\n') {
      ended = true;
      break;
    }
    typed += unit;
  }
  SetConsoleMode(input, mode);
  SetConsoleCtrlHandler(RestoreEcho, FALSE);
  std::fputc('\n', stderr);
  if (!typed.empty() && typed.back() == L'\r') typed.pop_back();
  std::string bytes;
  if (!typed.empty()) {
    BOOL lossy = FALSE;
    const int size =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, typed.data(),
                            static_cast<int>(typed.size()), nullptr, 0, nullptr, &lossy);
    bytes.assign(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, typed.data(),
                          static_cast<int>(typed.size()), bytes.data(), size, nullptr, &lossy);
    }
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    if (size <= 0 || lossy) {
      WipeString(bytes);
      throw Error("the password typed has characters the ANSI code page cannot hold");
    }
  }
  if (!ended && bytes.empty()) throw Error("no password typed (end of input)");
  return bytes;
}

#else

// The terminal's settings while echo is off, for the signal handler.
termios gSavedTerminal;
volatile sig_atomic_t gEchoOff = 0;

// Ctrl+C (or a kill) while the echo is off: the echo is given back before
// the signal ends the program as it would have.
void RestoreEchoAndReraise(int sig) {
  if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  const char newline = '\n';
  (void)!write(STDERR_FILENO, &newline, 1);
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string ReadHidden(const char* prompt) {
  termios terminal;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &terminal) != 0) {
    throw Error(
        "-p- asks for the password on a terminal, and standard input is not one (give it with "
        "--password-file=FILE or --password-env=NAME)");
  }
  // The echo goes off before the prompt shows: nothing typed after it is
  // ever echoed, however quickly.
  struct sigaction quiet = {};
  quiet.sa_handler = RestoreEchoAndReraise;
  sigemptyset(&quiet.sa_mask);
  struct sigaction before[3];
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  gSavedTerminal = terminal;
  for (size_t k = 0; k < std::size(kSignals); ++k) sigaction(kSignals[k], &quiet, &before[k]);
  termios silent = terminal;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  silent.c_lflag |= ICANON;
  gEchoOff = 1;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &silent);
  std::fputs(prompt, stderr);
  std::fflush(stderr);

  std::string typed;
  bool ended = false;
  char c = 0;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (typed.size() < kReadLimit) typed += c;
  }
  c = 0;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &terminal);
  gEchoOff = 0;
  for (size_t k = 0; k < std::size(kSignals); ++k) sigaction(kSignals[k], &before[k], nullptr);
  std::fputc('\n', stderr);
  if (!typed.empty() && typed.back() == '\r') typed.pop_back();
  if (!ended && typed.empty()) throw Error("no password typed (end of input)");
  return typed;
}

#endif

std::string Ask(bool confirm) {
  std::string first = ReadHidden("Password: ");
  try {
    CheckPasswordText(first, "typed");
    if (confirm) {
      std::string second = ReadHidden("Repeat the password: ");
      const bool same = first == second;
      WipeString(second);
      if (!same) throw Error("the passwords typed differ; nothing was written");
    }
  } catch (...) {
    WipeString(first);
    throw;
  }
  return first;
}

}  // namespace

bool ParsePasswordOption(const std::string& arg, PasswordChoice& choice, std::string* error) {
  static const char kFile[] = "--password-file";
  static const char kEnvironment[] = "--password-env";
  if (arg == "-p-") {
    Choose(PasswordSource::kAsk, "", choice, error);
    return true;
  }
  for (const char* option : {kFile, kEnvironment}) {
    const size_t length = std::strlen(option);
    if (arg.compare(0, length, option) != 0) continue;
    if (arg.size() == length || (arg[length] == '=' && arg.size() == length + 1)) {
      *error = std::string("option ") + option + " needs a value (" + option +
               (option == kFile ? "=FILE)" : "=NAME)");
      return true;
    }
    if (arg[length] != '=') continue;
    Choose(option == kFile ? PasswordSource::kFile : PasswordSource::kEnvironment,
           arg.substr(length + 1), choice, error);
    return true;
  }
  return false;
}

bool ChoosePlainPassword(const std::string& password, PasswordChoice& choice, std::string* error) {
  return Choose(PasswordSource::kArgument, password, choice, error);
}

std::string ObtainPassword(const PasswordChoice& choice, bool confirm) {
  std::string password;
  std::string from;
  switch (choice.source) {
    case PasswordSource::kNone:
      return "";
    case PasswordSource::kArgument:
      return choice.value;
    case PasswordSource::kAsk:
      return Ask(confirm);
    case PasswordSource::kFile:
      password = FromFile(choice.value);
      from = "in the first line of '" + choice.value + "'";
      break;
    case PasswordSource::kEnvironment:
      password = FromEnvironment(choice.value);
      from = "in environment variable " + choice.value;
      break;
  }
  try {
    CheckPasswordText(password, from);
  } catch (...) {
    WipeString(password);
    throw;
  }
  return password;
}

void WipeString(std::string& text) {
  volatile char* bytes = text.data();
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace zev
