// The front-end services the engine calls, and the run state they use.
//
// The rules live here once - the error count, silence after a cancel, the
// password asked once per run, the overwrite shortcuts, the percentage - so
// that every front end (Win32 dialogs, console, the tests' recorder) only
// supplies presentation through FrontEndHooks. A hook left null means "this
// front end cannot show that": nothing is shown and no answer is given.
#include "platform/services.h"

#include <string.h>

#include "platform/file_time.h"
#include "platform/interface_text.h"
#include "platform/memory.h"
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
  // Names reach lines through formats: the whole line is made showable.
  // Every line was formatted into a name-sized buffer.
  char shown[kNameSize];
  CopyText(shown, text, sizeof(shown));
  MakeShowable(shown);
  gHooks.showLine(shown, isError);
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

void DescribeExisting(const char* name, const wchar* wideName, ExistingFile* existing) {
  *existing = ExistingFile{};
  FoundEntry found;
  if (!FindSingle(name, wideName, &found)) return;
  existing->found = true;
  existing->isFolder = found.isDirectory;
  existing->size = found.size;
  existing->modified = found.rawTimes[2];
}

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

bool NotifyFile(const char* name, FileNotice notice) {
  const int text = notice == FileNotice::Skipping  ? kTextSkipping
                   : notice == FileNotice::Testing ? kTextTesting
                                                   : kTextExtracting;
  LogLine(LoadText(text), name);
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
  if (gHooks.showBytes != nullptr) gHooks.showBytes(total, done);
  uint32_t percent = PercentOf(static_cast<uint32_t>(done), static_cast<uint32_t>(total));
  if (gHooks.showPercent != nullptr) gHooks.showPercent(static_cast<int>(percent));
  PumpOneMessage();
}

// ---- questions ------------------------------------------------------------------

namespace {

// The question itself; `note` (may be null) says why it is asked again.
bool AskPasswordWithNote(const char* name, const char* note, char* buffer) {
  buffer[0] = 0;
  if (gHooks.askPassword == nullptr) return false;
  char shown[kNameSize];
  CopyText(shown, name != nullptr ? name : "", sizeof(shown));
  MakeShowable(shown);
  if (!gHooks.askPassword(shown, note, buffer)) {
    buffer[0] = 0;
    MarkCancelled();
    return false;
  }
  buffer[kPasswordSize - 1] = 0;
  if (buffer[0] == 0) return false;  // not kept: the next item asks again
  CopyText(gServiceState.password, buffer, kPasswordSize);
  gServiceState.passwordConfirmed = false;
  return true;
}

}  // namespace

bool AskPassword(const char* name, char* buffer) {
  if (gServiceState.password[0] == 0) return AskPasswordWithNote(name, nullptr, buffer);
  CopyText(buffer, gServiceState.password, kPasswordSize);
  return buffer[0] != 0;
}

bool PasswordMayBeWrong(const char* password) {
  return password[0] != 0 && !gServiceState.passwordConfirmed &&
         strcmp(password, gServiceState.password) == 0;
}

void ConfirmPassword(const char* password) {
  if (password[0] != 0 && strcmp(password, gServiceState.password) == 0) {
    gServiceState.passwordConfirmed = true;
  }
}

PasswordRetry AskPasswordAgain(const char* name, char* password) {
  char failed[kPasswordSize];
  CopyText(failed, password, sizeof(failed));
  WipeMemory(gServiceState.password, sizeof(gServiceState.password));
  char shown[kNameSize];
  CopyText(shown, name != nullptr ? name : "", sizeof(shown));
  MakeShowable(shown);
  char note[kNameSize];
  OsFormat(note, sizeof(note), LoadText(kTextWrongPassword), shown);
  PasswordRetry retry = PasswordRetry::kNewPassword;
  if (!AskPasswordWithNote(name, note, password)) {
    retry = PasswordRetry::kNone;
  } else if (strcmp(password, failed) == 0) {
    // The same answer again: the user is sure of it, and the same key would
    // fail the same way. It is the right password, and the data is damaged.
    gServiceState.passwordConfirmed = true;
    retry = PasswordRetry::kSamePassword;
  }
  WipeMemory(failed, sizeof(failed));
  return retry;
}

bool AskNextVolume(char* name) {
  if (gHooks.askNextVolume == nullptr) return false;
  // The question shows a showable copy; only a name the user changed comes
  // back, so an unchanged answer keeps the real name.
  char shown[kNameSize];
  CopyText(shown, name, sizeof(shown));
  MakeShowable(shown);
  char asked[kNameSize];
  CopyText(asked, shown, sizeof(asked));
  bool confirmed = gHooks.askNextVolume(asked);
  asked[kNameSize - 1] = 0;
  if (strcmp(asked, shown) != 0) CopyText(name, asked, kNameSize);
  return confirmed;
}

void AskReplace(char* answer, char* name, const wchar* wideName, uint32_t newSize,
                uint32_t newDosTime) {
  // Found once, by the pair the file is written under; a Rename that is
  // abandoned asks again about the same file.
  char shown[kNameSize] = "";
  ExistingFile existing = {};
  bool looked = false;
  for (;;) {
    char choice;
    if (gServiceState.overwriteAll) {
      choice = 'Y';
    } else if (gServiceState.skipExisting) {
      choice = 'N';
    } else {
      ReplaceChoice asked = kReplaceNoQuestion;
      char buffer[kNameSize];
      if (gHooks.askReplace != nullptr) {
        if (!looked) {
          looked = true;
          ShownName(name, wideName, shown, sizeof(shown));
          DescribeExisting(name, wideName, &existing);
        }
        CopyText(buffer, shown, sizeof(buffer));
        asked = gHooks.askReplace(buffer, &existing, newSize, newDosTime);
      }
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
          buffer[kNameSize - 1] = 0;
          CopyText(name, buffer, kNameSize);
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
