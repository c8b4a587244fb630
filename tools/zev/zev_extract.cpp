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
#include "platform/interface_text.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/types.h"
#include "tools/zev/zev_progress.h"

namespace zev {

namespace {

namespace fs = std::filesystem;

// The state the closing step needs when the engine ends the process.
FrontEndHooks gHooks;
FrontEndHooks gConsole;
ProgressMeter* gMeter = nullptr;

// Where the volumes before the current one end, in bytes read so far.
uint64_t gVolumesBefore = 0;
uint64_t gVolumeTotal = 0;
uint64_t gVolumeDone = 0;

void EraseMeter() {
  if (gMeter != nullptr) gMeter->Erase();
}

void ClosingStep() {
  EraseMeter();
  if (gConsole.closingStep != nullptr) gConsole.closingStep();
  FinishConsoleOutput();
}

// The position restarts in each volume of a set: a new total, or a position
// before the last one, is the next volume.
void ShowBytes(uint64_t total, uint64_t done) {
  if (gMeter == nullptr) return;
  if (total != gVolumeTotal || done < gVolumeDone) {
    gVolumesBefore += gVolumeTotal;
    gVolumeTotal = total;
  }
  gVolumeDone = done;
  gMeter->Update(gVolumesBefore + done, gVolumesBefore + total);
}

// Every line and question of the console goes over a wiped progress line.
void ShowLine(const char* text, bool isError) {
  EraseMeter();
  gConsole.showLine(text, isError);
}
bool AskPasswordFirst(const char* name, const char* note, char* buffer) {
  EraseMeter();
  return gConsole.askPassword(name, note, buffer);
}
bool AskNextVolumeFirst(char* name) {
  EraseMeter();
  return gConsole.askNextVolume(name);
}
ReplaceChoice AskReplaceFirst(char* name, const ExistingFile* existing, uint32_t newSize,
                              uint32_t newDosTime) {
  EraseMeter();
  return gConsole.askReplace(name, existing, newSize, newDosTime);
}
bool AskWriteRetryFirst(const char* text) {
  EraseMeter();
  return gConsole.askWriteRetry(text);
}

}  // namespace

int ExtractArchive(const ExtractRequest& request) {
  InitLeadByteTable();
  InstallConsoleFrontEnd();
  // The console's hooks with two changes: the closing step also finishes
  // the console's output when the engine ends the process, and zev's own
  // progress line (or none: --no-progress, no terminal) takes the place of
  // the console's bar, wiped before each line and question.
  gConsole = *CurrentFrontEndHooks();
  gHooks = gConsole;
  gHooks.closingStep = ClosingStep;
  gHooks.showPercent = nullptr;
  if (request.progress) {
    gHooks.showBytes = ShowBytes;
    if (gConsole.showLine != nullptr) gHooks.showLine = ShowLine;
    if (gConsole.askPassword != nullptr) gHooks.askPassword = AskPasswordFirst;
    if (gConsole.askNextVolume != nullptr) gHooks.askNextVolume = AskNextVolumeFirst;
    if (gConsole.askReplace != nullptr) gHooks.askReplace = AskReplaceFirst;
    if (gConsole.askWriteRetry != nullptr) gHooks.askWriteRetry = AskWriteRetryFirst;
  }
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
  ProgressMeter meter(request.progress);
  gMeter = &meter;
  gVolumesBefore = gVolumeTotal = gVolumeDone = 0;
  {
    ExtractOptions options;
    CopyText(options.commandText, request.test ? "T" : "X", sizeof(options.commandText));
    options.fileMasks.Add("*", nullptr);
    options.archiveNames.Add(ansi.c_str(), wide.c_str());
    CopyText(options.presetPassword, request.password.c_str(), sizeof(options.presetPassword));
    RunExtraction(options);
    WipeMemory(options.presetPassword, sizeof(options.presetPassword));
    // The driver passes over a file that is no archive without a word; here
    // it is the one file asked for, so that is the run's failure.
    if (options.archivesFound == 0 && CurrentExitCode() != OpenFailed) {
      ReportMessage(LoadText(kTextUnknownFormat));
      CombineCode(Fatal);
    }
  }
  // The end block after the last entry is never reported: a run that went
  // through the whole archive shows all of it.
  if (CurrentExitCode() == Success && gVolumeTotal > 0) {
    meter.Update(gVolumesBefore + gVolumeTotal, gVolumesBefore + gVolumeTotal);
  }
  meter.Finish();
  gMeter = nullptr;
  FinishConsoleOutput();
  fs::current_path(home, ec);
  if (CurrentExitCode() == Success && gServiceState.runState != 0) CombineCode(Cancelled);
  return CurrentExitCode();
}

}  // namespace zev
