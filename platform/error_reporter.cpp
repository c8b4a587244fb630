// The process exit code and the fatal exit.
//
// The exit code only moves the ways CombineCode allows, so the worst thing
// that happened in a run decides how the process ends. A failure that cannot
// be survived goes through Terminate, which first removes every output file
// still being written: a half-extracted file must never be left looking
// complete.
#include "platform/error_reporter.h"

#include "platform/disk_file.h"
#include "platform/interface_text.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

ExitCode gExitCode = Success;
// Clear until the first reset: a cancel before any archive is read does not
// end the process.
bool gBreakArmed = false;

bool gPollStarted = false;
uint32_t gPollStartTick = 0;

[[noreturn]] void EndProcess(ExitCode code) {
  CombineCode(code);
  CloseRegisteredFiles();
  ClosingStep();
  OsExitProcess(static_cast<uint32_t>(code));
}

}  // namespace

void ResetErrorReporter() {
  gExitCode = Success;
  gBreakArmed = true;
}

ExitCode CurrentExitCode() { return gExitCode; }

void CombineCode(ExitCode code) {
  switch (code) {
    case Warning:
    case Cancelled:
      if (gExitCode == Success) gExitCode = code;
      break;
    case Fatal:
      if (gExitCode == Success || gExitCode == Warning) gExitCode = code;
      break;
    default:
      gExitCode = code;
      break;
  }
}

void Terminate(ExitCode code) {
  if (code == Cancelled && !gBreakArmed) return;
  EndProcess(code);
}

void ReportOutOfMemory() {
  // LogError, not ReportMessage: this is shown even after a cancel.
  LogError("%s", LoadText(kTextOutOfMemory));
  EndProcess(OutOfMemory);
}

void ReportOpenFailure(const char* name) { ReportMessage(LoadText(kTextCannotOpen), name); }

void ReportCreateFailure(const char* name) { ReportMessage(LoadText(kTextCannotCreate), name); }

void ReportReadFailure(const char* name) {
  ReportMessage(LoadText(kTextReadError), name);
  EndProcess(Fatal);
}

void ReportWriteFailure(const char* name) {
  ReportMessage(LoadText(kTextWriteError), name);
  EndProcess(WriteFailed);
}

void ReportSeekFailure(const char* name) {
  // No built-in text has this number; only a translation can give it words.
  ReportMessage(LoadText(kTextSeekError), name);
  EndProcess(Fatal);
}

void ReportCloseFailure(const char* name) {
  ReportMessage(LoadText(kTextCloseError), name);
  EndProcess(Fatal);
}

bool AskWriteRetry(const char* name) {
  const FrontEndHooks* hooks = CurrentFrontEndHooks();
  if (hooks->askWriteRetry == nullptr) return false;
  uint32_t savedError = OsGetLastError();
  char text[kNameSize];
  OsFormat(text, sizeof(text), LoadText(kTextWriteError), name);
  MakeShowable(text);
  bool retry = hooks->askWriteRetry(text);
  OsSetLastError(savedError);
  return retry;
}

void PollCancel() {
  uint32_t now = OsGetTickCount();
  if (!gPollStarted) {
    // The start is taken once per process and never renewed.
    gPollStarted = true;
    gPollStartTick = now;
  }
  if (now - gPollStartTick <= 100) return;
  if (gServiceState.runState != 0) {
    CombineCode(Cancelled);
    Terminate(Cancelled);
    return;
  }
  PumpOneMessage();
}
