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
#include "tools/zev/zev_input.h"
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

bool gQuiet = false;

// Every line and question of the console goes over a wiped progress line;
// -q keeps the errors only.
void ShowLine(const char* text, bool isError) {
  if (gQuiet && !isError) return;
  EraseMeter();
  gConsole.showLine(text, isError);
}

// The closing line of a test: every entry passed, or how many files failed.
// Nothing when the run ended otherwise (a skipped entry, a cancel): its
// lines said so.
struct EntryCounts {
  uint32_t folders = 0, files = 0, failed = 0;
};

void ShowVerdict(const EntryCounts& done) {
  std::string counts = CountOf(done.files, "file");
  if (done.folders > 0) counts += ", " + CountOf(done.folders, "folder");
  if (done.failed > 0) {
    std::printf("%s of %s failed\n", GroupedDigits(done.failed).c_str(),
                CountOf(done.files, "file").c_str());
  } else if (CurrentExitCode() == Success) {
    std::printf("All OK: %s\n", counts.c_str());
  }
  std::fflush(stdout);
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
  gQuiet = request.quiet;
  if (request.quiet && gConsole.showLine != nullptr) gHooks.showLine = ShowLine;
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
    std::fprintf(stderr, "zev: %s: the name cannot be converted\n", request.archive.c_str());
    return Fatal;
  }
  if (ec || ansi.size() >= static_cast<size_t>(kNameSize) ||
      wide.size() >= static_cast<size_t>(kNameSize)) {
    std::fprintf(stderr, "zev: %s: name too long\n", request.archive.c_str());
    return Fatal;
  }
  if (const std::string why = WhyUnreadable(archive); !why.empty()) {
    std::fprintf(stderr, "zev: %s: %s\n", request.archive.c_str(), why.c_str());
    return OpenFailed;
  }
  if (request.password.size() >= static_cast<size_t>(kPasswordSize)) {
    std::fprintf(stderr, "zev: password longer than %d bytes\n", kPasswordSize - 1);
    return Fatal;
  }

  const fs::path home = fs::current_path(ec);
  if (!request.test && request.into) {
    std::error_code failure;
    fs::create_directories(*request.into, failure);
    if (!failure) fs::current_path(*request.into, failure);
    if (failure) {
      const std::u8string shown = request.into->u8string();
      std::fprintf(stderr, "zev: %s: cannot be the destination folder: %s\n",
                   std::string(shown.begin(), shown.end()).c_str(), failure.message().c_str());
      return Fatal;
    }
  }

  ResetErrorReporter();
  BuildCrc32Table();
  ProgressMeter meter(request.progress);
  gMeter = &meter;
  gVolumesBefore = gVolumeTotal = gVolumeDone = 0;
  bool verdict = false;
  EntryCounts done;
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
      meter.Erase();
      std::fprintf(stderr, "zev: %s: %s\n", request.archive.c_str(), kNotAnArchive);
      CombineCode(Fatal);
    }
    verdict = request.test && options.archivesFound > 0 && !request.quiet;
    done = {options.foldersDone, options.filesDone, options.filesFailed};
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
  if (verdict) ShowVerdict(done);
  return CurrentExitCode();
}

}  // namespace zev
