// "x" and "t": RunExtraction as the self-extractor runs it, with the console
// front end (frontend/console) answering the engine's questions.
//
// The driver writes into the current folder, so the destination becomes the
// current folder for the run (the archive's name is made absolute first).
//
// The driver has no test mode of its own: the command letter of its options
// only reaches the volume switch, and it always creates the outputs. "t"
// therefore extracts into a fresh private folder and removes it afterwards -
// every data check runs exactly as in "x", at the price of the disk space.
// The folder is also removed when the engine ends the process early (a fatal
// error or a cancel), from the front end's closing step.
#include "tools/zev/zev_extract.h"

#include <cstdio>
#include <random>
#include <system_error>

#include "archive/crc32.h"
#include "extract/extract_options.h"
#include "extract/extractor.h"
#include "frontend/console/console_frontend.h"
#include "platform/console.h"
#include "platform/error_reporter.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/types.h"

namespace zev {

namespace {

namespace fs = std::filesystem;

// The state the closing step needs when the engine ends the process.
fs::path gHome;
fs::path gTestFolder;
FrontEndHooks gHooks;
void (*gConsoleClosingStep)() = nullptr;

void RemoveTree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

void LeaveTestFolder() {
  if (gTestFolder.empty()) return;
  std::error_code ec;
  fs::current_path(gHome, ec);
  RemoveTree(gTestFolder);
  gTestFolder.clear();
}

void ClosingStep() {
  if (gConsoleClosingStep != nullptr) gConsoleClosingStep();
  FinishConsoleOutput();
  LeaveTestFolder();
}

fs::path FreshTestFolder() {
  std::random_device random;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no temporary folder for the test: " + ec.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "zev-t-%08x", static_cast<unsigned>(random()));
    if (fs::create_directory(base / name, ec)) return base / name;
  }
  throw std::runtime_error("cannot create a temporary folder for the test");
}

}  // namespace

int ExtractArchive(const ExtractRequest& request) {
  InitLeadByteTable();
  InstallConsoleFrontEnd();
  // The console's hooks with one addition: the closing step also removes the
  // test folder when the engine ends the process.
  gHooks = *CurrentFrontEndHooks();
  gConsoleClosingStep = gHooks.closingStep;
  gHooks.closingStep = ClosingStep;
  SetFrontEndHooks(&gHooks);
  ConsoleInstallInterruptHandler();
  gServiceState.overwriteAll = request.overwrite;

  // Names as the engine takes them: the ANSI form it shows, and the UTF-16
  // twin it opens with on systems that have wide names.
  std::error_code ec;
  const fs::path archive = fs::absolute(fs::path(request.archive), ec);
  std::string ansi;
  std::u16string wide;
  try {
    ansi = archive.string();
    wide = archive.u16string();
  } catch (const std::exception&) {
    std::fprintf(stderr, "zev: the archive name cannot be converted\n");
    return Fatal;
  }
  if (ec || ansi.size() >= static_cast<size_t>(kNameSize) ||
      wide.size() >= static_cast<size_t>(kNameSize)) {
    std::fprintf(stderr, "zev: archive name too long\n");
    return Fatal;
  }
  if (request.password.size() >= static_cast<size_t>(kPasswordSize)) {
    std::fprintf(stderr, "zev: password longer than %d bytes\n", kPasswordSize - 1);
    return Fatal;
  }

  gHome = fs::current_path(ec);
  fs::path destination;
  try {
    if (request.test) {
      destination = FreshTestFolder();
      gTestFolder = destination;
    } else if (request.into) {
      destination = *request.into;
      fs::create_directories(destination);
    } else {
      destination = gHome;
    }
    fs::current_path(destination);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zev: cannot use the destination folder: %s\n", error.what());
    LeaveTestFolder();
    return Fatal;
  }

  ResetErrorReporter();
  BuildCrc32Table();
  {
    ExtractOptions options;
    CopyText(options.commandText, request.test ? "T" : "X", sizeof(options.commandText));
    options.fileMasks.Add("*", nullptr);
    options.archiveNames.Add(ansi.c_str(), wide.c_str());
    CopyText(options.presetPassword, request.password.c_str(), sizeof(options.presetPassword));
    RunExtraction(options);
    WipeMemory(options.presetPassword, sizeof(options.presetPassword));
  }
  FinishConsoleOutput();
  fs::current_path(gHome, ec);
  LeaveTestFolder();
  if (CurrentExitCode() == Success && gServiceState.runState != 0) CombineCode(Cancelled);
  return CurrentExitCode();
}

}  // namespace zev
