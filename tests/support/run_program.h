// Runs a built program as a child process for end-to-end tests: arguments,
// working folder, standard input, and standard output and error caught in
// files. Both the console-module and the end-to-end suites drive their
// self-extractors through it, on POSIX and under Wine alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
  std::string All() const { return out + err; }
};

std::ostream& operator<<(std::ostream& os, const RunResult& r);

// Runs `program args` in `workDir` with standard input read from `stdinPath`
// (a file or a device such as /dev/null), standard output and error caught in
// files of the folder `io`. On POSIX hosts `fileSizeLimit` (when not 0) caps
// the size of every file the program writes, SIGXFSZ ignored, so a write
// beyond it fails as on a full disk, and `memoryLimit` (when not 0) caps its
// address space, so a large allocation fails as on a machine without the
// memory. A program that has not ended after two
// minutes is killed and fails the test: a module must never wait for input
// that cannot come.
RunResult RunProgramFrom(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workDir,
                         const std::filesystem::path& stdinPath, const std::filesystem::path& io,
                         uint64_t fileSizeLimit = 0, uint64_t memoryLimit = 0);

// The same with standard input read from a file of `io` that holds `input`.
RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir, const std::string& input,
                     const std::filesystem::path& io, uint64_t fileSizeLimit = 0,
                     uint64_t memoryLimit = 0);

// Runs a command line through the host's shell (std::system) and gives the
// command's exit code, or -1 when it did not exit normally. Under Wine the
// command processor itself now and then fails to start (std::system gives -1
// before anything ran); that is tried again a few times, since the command
// never ran. A command that ran is never repeated.
int RunShellCommand(const std::string& command);
