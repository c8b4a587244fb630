// "x" and "t": RunExtraction as the self-extractor runs it, with the console
// front end (frontend/console) answering the engine's questions.
//
// The driver writes into the current folder, so for "x" the destination
// becomes the current folder for the run (the archive's name is made
// absolute first). "t" is the driver's own test command: every entry is
// decoded and checked as "x" would, and nothing is created anywhere, so it
// runs wherever it is started.
#include "tools/zev/zev_extract.h"

#include <cstdio>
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
FrontEndHooks gHooks;
void (*gConsoleClosingStep)() = nullptr;

void ClosingStep() {
  if (gConsoleClosingStep != nullptr) gConsoleClosingStep();
  FinishConsoleOutput();
}

}  // namespace

int ExtractArchive(const ExtractRequest& request) {
  InitLeadByteTable();
  InstallConsoleFrontEnd();
  // The console's hooks with one addition: the closing step also finishes
  // the console's output when the engine ends the process.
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

  const fs::path home = fs::current_path(ec);
  if (!request.test && request.into) {
    try {
      fs::create_directories(*request.into);
      fs::current_path(*request.into);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "zev: cannot use the destination folder: %s\n", error.what());
      return Fatal;
    }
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
  fs::current_path(home, ec);
  if (CurrentExitCode() == Success && gServiceState.runState != 0) CombineCode(Cancelled);
  return CurrentExitCode();
}

}  // namespace zev
