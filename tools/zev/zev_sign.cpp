// Signing through osslsigncode: finding it, running it, keeping its words.
#include "tools/zev/zev_sign.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "tools/zev/zev_names.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process's own environment, which posix_spawn passes on to the tool.
extern char** environ;
#endif

namespace zev {

namespace {

namespace fs = std::filesystem;

constexpr char kTool[] = "osslsigncode";

// Reports a tool that cannot be had as SigningToolMissing rather than Error; only outside Windows
// does the hint suggest installing it.
[[noreturn]] void ThrowMissing(const std::string& why) {
  throw SigningToolMissing(
      "cannot sign: " + why +
#ifndef _WIN32
      "; install it (Debian: apt-get install osslsigncode), or"
#else
      "; instead,"
#endif
      " leave out the --sign-* options and sign OUTPUT later: after the archive and anything "
      "else is appended, never before (see 'Signing' in the README)");
}

#ifndef _WIN32

// What the tool printed, without OpenSSL's error queue (lines of the form
// "4070A967CE7F0000:error:0688010A:...") and its passphrase prompts, which
// bury the one line that says what went wrong; all of it when nothing else
// is left.
std::string ToolWords(const std::string& printed) {
  // Lines are split at LF, with trailing CR and spaces cut and empty lines dropped. A queue line
  // is one whose first character that is not an upper-case hex digit is the colon of ":error:". So
  // "4070A967CE7F0000:error:..." is dropped, while "Failed:error:" stops at 'a' and is kept. Each
  // kept line goes on a line of its own, indented.
  std::vector<std::string> lines, kept;
  size_t start = 0;
  while (start < printed.size()) {
    size_t end = printed.find('\n', start);
    if (end == std::string::npos) end = printed.size();
    std::string line = printed.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  for (const std::string& line : lines) {
    const size_t colon = line.find(":error:");
    const bool queue = colon != std::string::npos && colon > 0 &&
                       line.find_first_not_of("0123456789ABCDEF") == colon;
    if (!queue && line.find("pass phrase:") == std::string::npos) kept.push_back(line);
  }
  if (kept.empty()) kept = lines;
  std::string words;
  for (const std::string& line : kept) words += "\n  " + line;
  return words.empty() ? " (it printed nothing)" : words;
}

// Runs `argv` with standard input from /dev/null and its standard output and
// error together in `printed`, in a session of its own: no controlling
// terminal, so nothing it starts can stop to ask there. The exit code, or -1
// when it could not be started or did not exit.
int RunTool(const std::vector<std::string>& argv, std::string* printed) {
  // The pipe's write end becomes the child's standard output and error and is closed in the parent
  // right after spawning, so read sees end of file once the tool and anything it left running have
  // closed it. posix_spawn takes args[0] as a path without searching, so `argv` must start with
  // the tool's path, as FindSigningTool gives it.
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int started = posix_spawn(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeEnds[1]);
  if (started != 0) {
    close(pipeEnds[0]);
    *printed = "cannot start it: " + std::generic_category().message(started);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    // A read cut short by a signal is tried again; any other error ends reading, as end of file
    // does.
    const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
    if (got > 0) {
      // Enough to say what went wrong; a tool that runs on is still waited for.
      if (printed->size() < 65536) printed->append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeEnds[0]);
  int status = 0;
  // A tool ended by a signal gives -1, like one that could not be waited for.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace

// Splits `searchPath` at each ':' and takes the first regular, executable file named kTool, made
// absolute. An empty entry means the current folder, so "/usr/bin::/opt" tries /usr/bin, . and
// /opt in that order. On Windows it always throws.
fs::path FindSigningTool(const std::string& searchPath) {
#ifdef _WIN32
  (void)searchPath;
  ThrowMissing(std::string(kTool) + " is not available to the Windows build of zev");
#else
  size_t start = 0;
  for (;;) {
    size_t end = searchPath.find(':', start);
    if (end == std::string::npos) end = searchPath.size();
    const std::string folder = searchPath.substr(start, end - start);
    const fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / kTool;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
      return fs::absolute(candidate, ec);
    }
    if (end == searchPath.size()) break;
    start = end + 1;
  }
  ThrowMissing(std::string(kTool) + " was not found on PATH");
#endif
}

// The password file is checked only when given. Each file must be a regular file that opens for
// reading, so a wrong path is named here rather than in the tool's output.
void CheckSigningFiles(const SignOptions& options) {
  const std::pair<const char*, const fs::path*> files[] = {
      {"certificate", &options.certificate},
      {"key", &options.key},
      {"password file", options.passwordFile ? &*options.passwordFile : nullptr},
  };
  for (const auto& [what, path] : files) {
    if (path == nullptr) continue;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec) || !std::ifstream(*path, std::ios::binary)) {
      throw Error(std::string("cannot read the signing ") + what + " '" + Shown(*path) + "'");
    }
  }
}

void SignInPlace(const fs::path& tool, const fs::path& file, const SignOptions& options,
                 const std::string& shownName) {
#ifdef _WIN32
  (void)tool;
  (void)file;
  (void)options;
  (void)shownName;
  ThrowMissing(std::string(kTool) + " is not available to the Windows build of zev");
#else
  // The signed copy is written in the file's folder under a ".NAME.xxxxxxxx.signed" name made of
  // eight random hex digits, then renamed over the file, so a failed run leaves the file as it
  // was.
  std::random_device random;
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
  const fs::path signedCopy =
      file.parent_path() / ("." + file.filename().string() + "." + tag + ".signed");
  std::vector<std::string> argv = {
      tool.string(),       "sign", "-h", "sha256", "-certs", options.certificate.string(), "-key",
      options.key.string()};
  if (options.passwordFile) {
    argv.push_back("-readpass");
    argv.push_back(options.passwordFile->string());
  }
  if (!options.timestampUrl.empty()) {
    argv.push_back("-t");
    argv.push_back(options.timestampUrl);
  }
  argv.insert(argv.end(), {"-in", file.string(), "-out", signedCopy.string()});

  std::string printed;
  const int code = RunTool(argv, &printed);
  std::error_code ec;
  // A zero exit without the copy also counts as a failure. A code of -1 (not started, or did not
  // exit) reads "failed" instead of an exit code, and the password hint is added whenever no
  // password file was given.
  if (code != 0 || !fs::is_regular_file(signedCopy, ec)) {
    fs::remove(signedCopy, ec);
    std::string message = "signing '" + shownName + "' failed: " + kTool;
    message += code >= 0 ? " exited with code " + std::to_string(code) : std::string(" failed");
    message += " and said:" + ToolWords(printed);
    if (!options.passwordFile) message += "\n(an encrypted key needs --sign-pass-file=FILE)";
    throw Error(message);
  }
  // If the rename fails, the signed copy is removed and the unsigned file stays under its name.
  fs::rename(signedCopy, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(signedCopy, ignored);
    throw Error("cannot put the signed '" + shownName + "' in place: " + ec.message());
  }
#endif
}

}  // namespace zev
