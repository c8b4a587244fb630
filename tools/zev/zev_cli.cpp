// zev: the packer's command line. Parses arguments and hands the work to the
// writer library ("a") or to the engine's reader ("l"); nothing else lives
// here.
//
// Exit codes of "a": 0 written, 1 written but some entries were skipped,
// 2 nothing written (usage error or failure). "l" exits with the engine's
// exit code.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/zev/zev_list.h"
#include "tools/zev/zev_pack.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitWarning = 1;
constexpr int kExitError = 2;

const char kUsage[] =
    "Usage: zev COMMAND [options] ARGUMENTS\n"
    "\n"
    "Commands:\n"
    "  a [options] ARCHIVE PATH...  create ARCHIVE from files and folders\n"
    "  l ARCHIVE                    list the entries of ARCHIVE\n"
    "\n"
    "Options of a:\n"
    "  -y               overwrite ARCHIVE if it exists\n"
    "  -z FILE          store FILE as the archive comment (bytes as they are)\n"
    "  --comment-utf16  read the -z FILE as UTF-8 and store it as UTF-16\n"
    "  -e               store the contents of folder PATHs, named relative to\n"
    "                   the folder itself (default: each PATH under its own name)\n"
    "  --wide=FORM      form of names that code page 437 cannot hold:\n"
    "                   packed (default: OEM name, zero, packed UTF-16) or utf8\n"
    "  --no-ext-time    store DOS times only (no sub-second modification time)\n"
    "  --ctime          also store creation times, where the host keeps them\n"
    "  --atime          also store access times\n"
    "  --               end of options\n"
    "\n"
    "Entries are stored uncompressed. Names use '\\' between folders.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zev: %s\nTry 'zev --help'.\n", message.c_str());
  return kExitError;
}

// Options planned for later releases are recognised so that the message says
// what is missing rather than calling them unknown.
bool IsPlannedOption(const std::string& arg) {
  static const char* const kPlanned[] = {"-p", "-hp", "-v", "-s", "-m"};
  for (const char* planned : kPlanned) {
    if (arg.rfind(planned, 0) == 0) return true;
  }
  return false;
}

int RunAdd(const std::vector<std::string>& args) {
  zev::PackOptions options;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-y") {
      options.overwrite = true;
    } else if (arg == "-e") {
      options.contents = true;
    } else if (arg == "-z") {
      if (i + 1 >= args.size()) return UsageError("option -z needs a FILE");
      options.commentFile = fs::path(args[++i]);
    } else if (arg.rfind("-z", 0) == 0) {
      options.commentFile = fs::path(arg.substr(2));
    } else if (arg == "--comment-utf16") {
      options.commentUtf16 = true;
    } else if (arg == "--wide=packed") {
      options.writer.wideForm = zev::WideNameForm::kPacked;
    } else if (arg == "--wide=utf8") {
      options.writer.wideForm = zev::WideNameForm::kUtf8;
    } else if (arg == "--no-ext-time") {
      options.writer.extendedTimes = false;
    } else if (arg == "--ctime") {
      options.storeCreated = true;
    } else if (arg == "--atime") {
      options.storeAccessed = true;
    } else if (IsPlannedOption(arg)) {
      return UsageError("option " + arg + " is not supported yet");
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  if (options.commentUtf16 && !options.commentFile) {
    return UsageError("--comment-utf16 needs -z FILE");
  }
  if (positional.empty()) return UsageError("missing ARCHIVE");
  if (positional.size() < 2) return UsageError("missing PATH to pack");

  std::vector<fs::path> inputs(positional.begin() + 1, positional.end());
  try {
    const zev::PackReport report = zev::PackArchive(fs::path(positional[0]), inputs, options);
    for (const std::string& warning : report.warnings) {
      std::fprintf(stderr, "zev: warning: %s\n", warning.c_str());
    }
    std::printf("%zu files, %zu folders, %llu bytes\n", report.files, report.folders,
                static_cast<unsigned long long>(report.bytes));
    return report.warnings.empty() ? 0 : kExitWarning;
  } catch (const zev::Error& error) {
    std::fprintf(stderr, "zev: %s\n", error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zev: unexpected failure: %s\n", error.what());
  }
  return kExitError;
}

int RunList(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (const std::string& arg : args) {
    if (!arg.empty() && arg[0] == '-' && arg != "-") return UsageError("unknown option " + arg);
    positional.push_back(arg);
  }
  if (positional.empty()) return UsageError("missing ARCHIVE");
  if (positional.size() > 1) return UsageError("l takes one ARCHIVE");
  return zev::ListArchive(positional[0]);
}

}  // namespace

int main(int argc, char** argv) {
  zev::InstallInterruptCleanup();
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "a") return RunAdd(args);
  if (command == "l") return RunList(args);
  if (command == "x" || command == "t" || command == "sfx") {
    return UsageError("command " + command + " is not supported yet");
  }
  return UsageError("unknown command " + command);
}
