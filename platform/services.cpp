// The front-end services the engine calls, and the run state they use.
//
// The rules live here once - the error count, silence after a cancel, the
// password asked once per run, the overwrite shortcuts, the percentage - so
// that every front end (Win32 dialogs, console, the tests' recorder) only
// supplies presentation through FrontEndHooks. A hook left null means "this
// front end cannot show that": nothing is shown and no answer is given.
#include "platform/services.h"

#include "platform/interface_text.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/text.h"

ServiceState gServiceState;

namespace {

FrontEndHooks gHooks;  // all null until a front end installs itself

// Shows one line without disturbing the last-error value a caller may still
// read: presentation code (window messages, terminal writes) may change it.
void ShowLine(const char* text, bool isError) {
  if (gHooks.showLine == nullptr) return;
  uint32_t savedError = OsGetLastError();
  gHooks.showLine(text, isError);
  OsSetLastError(savedError);
}

void MarkCancelled() {
  // runState only moves forward: a closing front end (2) stays closing.
  if (gServiceState.runState == 0) gServiceState.runState = 1;
}

void LogErrorV(const char* format, va_list args) {
  if (format == nullptr) {
    gServiceState.errorCount++;
    return;
  }
  if (format[0] == 0) return;
  char text[kNameSize];
  OsFormatV(text, sizeof(text), format, args);
  ShowLine(text, true);
  gServiceState.errorCount++;
}

void LogLineV(const char* format, va_list args) {
  char text[kNameSize];
  OsFormatV(text, sizeof(text), format, args);
  ShowLine(text, false);
}

// LogPlain formats its text without arguments. "%%" becomes "%" as any
// formatter would make it, but a conversion that would fetch an argument
// ("%s" in a volume name, say) is copied as it stands: there is no argument to
// fetch, and reading one would take whatever lies on the stack.
void FormatWithoutArguments(const char* text, char* out, size_t size) {
  size_t used = 0;
  for (const char* p = text; *p != 0 && used + 1 < size; ++p) {
    if (p[0] == '%' && p[1] == '%') ++p;
    out[used++] = *p;
  }
  out[used] = 0;
}

int gNtMajorVersion = -1;  // not asked yet

}  // namespace

void SetFrontEndHooks(const FrontEndHooks* hooks) {
  if (hooks == nullptr) {
    gHooks = FrontEndHooks{};
  } else {
    gHooks = *hooks;
  }
}

const FrontEndHooks* CurrentFrontEndHooks() { return &gHooks; }

// ---- message log ------------------------------------------------------------

void ReportMessageV(const char* format, va_list args) {
  if (gServiceState.runState != 0 || format == nullptr || format[0] == 0) return;
  uint32_t savedError = OsGetLastError();
  char text[kScriptLineSize];
  OsFormatV(text, sizeof(text), format, args);
  LogError("%s", text);
  // Restored unconditionally: a caller that saw "no error" must still see it.
  OsSetLastError(savedError);
}

void ReportMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportMessageV(format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogErrorV(format, args);
  va_end(args);
}

void LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLineV(format, args);
  va_end(args);
}

void LogPlain(const char* text) {
  if (text == nullptr) return;
  char line[kNameSize];
  FormatWithoutArguments(text, line, sizeof(line));
  ShowLine(line, false);
}

// ---- progress -----------------------------------------------------------------

bool NotifyFile(const char* name, bool skipping) {
  LogLine(LoadText(skipping ? kTextSkipping : kTextExtracting), name);
  PumpOneMessage();
  return gServiceState.runState == 0;
}

uint32_t PercentOf(uint32_t done, uint32_t total) {
  // The shift keeps done * 100 inside 32 bits.
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return done * 100 / total;
}

void ShowProgress(uint64_t total, uint64_t done) {
  uint32_t percent = PercentOf(static_cast<uint32_t>(done), static_cast<uint32_t>(total));
  if (gHooks.showPercent != nullptr) gHooks.showPercent(static_cast<int>(percent));
  PumpOneMessage();
}

// ---- questions ------------------------------------------------------------------

bool AskPassword(const char* name, char* buffer) {
  if (gServiceState.password[0] == 0) {
    buffer[0] = 0;
    if (gHooks.askPassword == nullptr) return false;
    if (!gHooks.askPassword(name, buffer)) {
      buffer[0] = 0;
      MarkCancelled();
      return false;
    }
    buffer[kPasswordSize - 1] = 0;
    if (buffer[0] == 0) return false;  // not kept: the next item asks again
    CopyText(gServiceState.password, buffer, kPasswordSize);
    return true;
  }
  CopyText(buffer, gServiceState.password, kPasswordSize);
  return buffer[0] != 0;
}

bool AskNextVolume(char* name) {
  if (gHooks.askNextVolume == nullptr) return false;
  bool confirmed = gHooks.askNextVolume(name);
  name[kNameSize - 1] = 0;
  return confirmed;
}

void AskReplace(char* answer, char* name, uint32_t newSize, uint32_t newDosTime) {
  for (;;) {
    char choice;
    if (gServiceState.overwriteAll) {
      choice = 'Y';
    } else if (gServiceState.skipExisting) {
      choice = 'N';
    } else {
      ReplaceChoice asked = kReplaceNoQuestion;
      if (gHooks.askReplace != nullptr) asked = gHooks.askReplace(name, newSize, newDosTime);
      switch (asked) {
        case kReplaceYes:
          choice = 'Y';
          break;
        case kReplaceNo:
          choice = 'N';
          break;
        case kReplaceYesToAll:
          gServiceState.overwriteAll = true;
          choice = 'Y';
          break;
        case kReplaceNoToAll:
          gServiceState.skipExisting = true;
          choice = 'N';
          break;
        case kReplaceRename:
          name[kNameSize - 1] = 0;
          choice = 'R';
          break;
        case kReplaceRenameAbandoned:
          continue;  // the question comes back for the same file
        case kReplaceCancel:
          MarkCancelled();
          choice = 'C';
          break;
        default:
          return;  // nothing could be asked: the answer stays as it was
      }
    }
    // The answer only: the existing file stays exactly as it is until its
    // replacement is complete and takes its place (extract/output_files.cpp),
    // read-only or not.
    *answer = choice;
    return;
  }
}

// ---- window messages, system, exit ------------------------------------------------

void PumpOneMessage() {
  if (gHooks.pumpOneMessage != nullptr) gHooks.pumpOneMessage();
}

int NtMajorVersion() {
  if (gNtMajorVersion < 0) gNtMajorVersion = OsQueryNtMajorVersion();
  return gNtMajorVersion;
}

void OverrideNtMajorVersion(int version) { gNtMajorVersion = version; }

void ClosingStep() {
  if (gHooks.closingStep != nullptr) gHooks.closingStep();
}
