// Child processes for the end-to-end suites (see run_program.h).
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/temp_folder.h"

namespace fs = std::filesystem;

// Shows the exit code and both captured streams, so an assertion that streams a RunResult prints
// all of the child's output.
std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  return os << "exit " << r.code << "\n--- stdout:\n" << r.out << "\n--- stderr:\n" << r.err;
}

namespace {
#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

// A non-empty argument with no space, tab or quote passes bare. Anything else, the empty string
// included, is wrapped in quotes so it stays one argument.
std::wstring QuotedArgument(const std::string& utf8) {
  std::wstring arg = Wide(utf8);
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  return L"\"" + arg + L"\"";  // no argument here holds a quote or ends in '\'
}
#endif

}  // namespace

RunResult RunProgramFrom(const fs::path& program, const std::vector<std::string>& args,
                         const fs::path& workDir, const fs::path& stdinPath, const fs::path& io,
                         uint64_t fileSizeLimit, uint64_t memoryLimit) {
  RunResult result;
  // The folder must exist before the child's stdout and stderr files are created in it.
  fs::create_directories(io);
  const fs::path& inName = stdinPath;
  const fs::path outName = io / "stdout.txt";
  const fs::path errName = io / "stderr.txt";
#ifdef _WIN32
  EXPECT_EQ(fileSizeLimit, 0u) << "no file size limits on this host";
  EXPECT_EQ(memoryLimit, 0u) << "no memory limits on this host";
  // An inheritable handle is needed for the three files to reach the child, together with the TRUE
  // inherit flag given to CreateProcessW.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE in = CreateFileW(inName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(outName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileW(errName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(in, INVALID_HANDLE_VALUE);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  EXPECT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  for (const std::string& arg : args) commandLine += L" " + QuotedArgument(arg);
  const std::wstring dir = workDir.wstring();
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     dir.c_str(), &startup, &process)) {
    // 120000 ms is the two-minute limit. A child still running is terminated with code 99, then
    // given five more seconds to end.
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << program << " did not end";
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.code = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    ADD_FAILURE() << "CreateProcess failed for " << program << ": " << GetLastError();
  }
  // The parent's copies are closed whether or not the child started.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
#else
  const std::string path = program.string();
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into words, which must stay unchanged until execv. It is built before fork, so the
  // child only calls open, chdir, dup2, setrlimit and execv.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int inFd = open(inName.c_str(), O_RDONLY);
    int outFd = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errFd = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Each setup failure has its own exit code: 120 for files or folder, 122 and 123 for the
    // limits, and 121 when execv returns.
    if (inFd < 0 || outFd < 0 || errFd < 0 || chdir(workDir.c_str()) != 0) _exit(120);
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (fileSizeLimit != 0) {
      // The limit is set after the output files are open; they stay small.
      signal(SIGXFSZ, SIG_IGN);
      // Soft and hard limits are both set, so the program cannot raise the soft one again.
      struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit),
                             static_cast<rlim_t>(fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
    }
    if (memoryLimit != 0) {
      struct rlimit limit = {static_cast<rlim_t>(memoryLimit), static_cast<rlim_t>(memoryLimit)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(123);
    }
    execv(path.c_str(), argv.data());
    _exit(121);
  }
  EXPECT_GT(pid, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    // Polling with WNOHANG every 5 ms, instead of a blocking wait, lets the two-minute deadline be
    // checked.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << program << " did not end";
      // The blocking wait after SIGKILL reaps the child and fills in status.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A normal exit gives its code. A signal gives 128 plus the signal number, so SIGKILL (9)
  // becomes 137.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  // The files are read after the child has ended. A missing file reads as an empty string.
  result.out = ReadWholeFile(outName);
  result.err = ReadWholeFile(errName);
  return result;
}

RunResult RunProgram(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& workDir, const std::string& input, const fs::path& io,
                     uint64_t fileSizeLimit, uint64_t memoryLimit) {
  fs::create_directories(io);
  const fs::path inName = io / "stdin.txt";
  // The temporary stream is flushed and closed at the end of this statement, before the child
  // opens the file.
  std::ofstream(inName, std::ios::binary) << input;
  return RunProgramFrom(program, args, workDir, inName, io, fileSizeLimit, memoryLimit);
}

int RunShellCommand(const std::string& command) {
#ifdef _WIN32
  int status = -1;
  // Only -1, meaning the command processor did not start, is tried again: up to three attempts,
  // 200 ms apart. Any other value, a failing exit code included, is returned at once.
  for (int attempt = 0; attempt < 3 && status == -1; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    status = std::system(command.c_str());
  }
  return status;
#else
  const int status = std::system(command.c_str());
  // On POSIX, std::system gives a wait status, decoded here to the exit code. A command killed by
  // a signal maps to -1.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}
