// The console front end: FrontEndHooks on a terminal (see the header for where
// each kind of output goes and how answers are read).
//
// The rules of the services (error counting, the password asked once, the
// overwrite shortcuts, the repeated replace question after an abandoned
// rename) live in the engine's platform/services.cpp; this file only shows
// and asks.
#include "frontend/console/console_frontend.h"

#include <string.h>

#include "display/html_text.h"
#include "frontend/console/text_wrap.h"
#include "frontend/run_sequence.h"
#include "frontend/script.h"
#include "frontend/script_files.h"
#include "frontend/settings.h"
#include "frontend/setup_launch.h"
#include "frontend/translation.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/interface_text.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

// The rename dialog keeps at most 79 characters of a new name.
constexpr size_t kRenameSize = 80;

// ---- sections -------------------------------------------------------------------
// The parts of a run - the title, the text, the license, the destination
// question, the progress, the result - are set apart by one blank line. A
// part is only announced: the blank line goes out with its first output, so
// a part that shows nothing (a silent run's progress) leaves no gap.

bool gWroteAny = false;
bool gSectionPending = false;

void StartSection() { gSectionPending = true; }

// Before anything is written to `stream`.
void BeforeOutput(ConsoleStream stream) {
  if (gSectionPending && gWroteAny) ConsoleWriteLine(stream, "", false);
  gSectionPending = false;
  gWroteAny = true;
}

// ---- progress bar -------------------------------------------------------------

constexpr int kBarWidth = 30;
constexpr uint32_t kBarInterval = 100;  // milliseconds between redraws

bool gBarVisible = false;
int gBarPercent = -1;
uint32_t gBarTick = 0;

void EraseBar() {
  if (!gBarVisible) return;
  // Spaces rather than an erase escape: the same text works on every terminal.
  ConsoleRedrawLine(kConsoleErr, "                                        ");
  ConsoleRedrawLine(kConsoleErr, "");
  gBarVisible = false;
  gBarPercent = -1;
}

void ShowPercent(int percent) {
  if (percent == gBarPercent || gSettings.silentMode == 1) return;
  uint32_t now = OsGetTickCount();
  // A visible bar is redrawn at most every kBarInterval, except to show the
  // end; the percentage is kept unchanged so the next call tries again.
  if (gBarVisible && percent != 100 && now - gBarTick < kBarInterval) return;
  if (!ConsoleIsTerminal(kConsoleErr)) return;
  if (!gBarVisible) BeforeOutput(kConsoleErr);
  char bar[64];
  int filled = percent * kBarWidth / 100;
  int used = 0;
  bar[used++] = '[';
  for (int i = 0; i < kBarWidth; ++i) bar[used++] = i < filled ? '#' : '.';
  bar[used++] = ']';
  bar[used] = 0;
  char text[80];
  OsFormat(text, sizeof(text), "%s %3d%%", bar, percent);
  ConsoleRedrawLine(kConsoleErr, text);
  gBarVisible = true;
  gBarPercent = percent;
  gBarTick = now;
}

// ---- lines ----------------------------------------------------------------------

void ShowLine(const char* text, bool isError) {
  if (!isError && gSettings.silentMode == 1) return;
  EraseBar();
  BeforeOutput(isError ? kConsoleErr : kConsoleOut);
  if (isError) {
    ConsoleWriteLine(kConsoleErr, text, true);
  } else {
    ConsoleWriteLine(kConsoleOut, text, false);
  }
}

// ---- questions ------------------------------------------------------------------

// Writes the prompt and reads the answer. When the input is not a terminal
// the answer is written after the prompt (never a password), so a transcript
// of a scripted run reads like a typed one.
ConsoleReadResult Ask(const char* prompt, char* answer, size_t size, bool echo) {
  EraseBar();
  BeforeOutput(kConsoleErr);
  ConsoleWrite(kConsoleErr, prompt);
  ConsoleReadResult result = ConsoleReadLine(answer, size, echo);
  if (!ConsoleIsTerminal(kConsoleIn)) {
    // Input that is not typed may hold anything; the console's write shows
    // it without control characters.
    if (result == kConsoleLine && echo) ConsoleWrite(kConsoleErr, answer);
    ConsoleWrite(kConsoleErr, "\n");
  } else if (result != kConsoleLine) {
    ConsoleWrite(kConsoleErr, "\n");
  }
  return result;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The answer without surrounding spaces, compared ignoring ASCII case.
bool AnswerIs(const char* answer, const char* word) {
  while (*answer == ' ' || *answer == '\t') ++answer;
  for (; *word != 0; ++word, ++answer) {
    if (LowerAscii(*answer) != *word) return false;
  }
  while (*answer == ' ' || *answer == '\t') ++answer;
  return *answer == 0;
}

bool AnswerIsAny(const char* answer, const char* const* words) {
  for (; *words != nullptr; ++words) {
    if (AnswerIs(answer, *words)) return true;
  }
  return false;
}

bool AskPasswordHook(const char* name, const char* note, char* buffer) {
  // Why it is asked again, as an error line just above the question.
  if (note != nullptr) {
    EraseBar();
    ConsoleWriteLine(kConsoleErr, note, true);
  }
  char prompt[kNameSize + 64];
  OsFormat(prompt, sizeof(prompt), "Enter password for the encrypted file %s: ", name);
  return Ask(prompt, buffer, kPasswordSize, false) == kConsoleLine;
}

bool AskNextVolumeHook(char* name) {
  char prompt[kNameSize + 256];
  OsFormat(prompt, sizeof(prompt),
           "You need to have the following volume to continue extraction:\n  %s\n"
           "Press Enter to try again, type another name, or \"c\" to cancel: ",
           name);
  char answer[kNameSize];
  if (Ask(prompt, answer, sizeof(answer), true) != kConsoleLine) return false;
  static const char* const kCancel[] = {"c", "cancel", nullptr};
  if (AnswerIsAny(answer, kCancel)) return false;
  if (answer[0] != 0) CopyText(name, answer, kNameSize);
  return true;
}

// 1234567 as "1,234,567".
void FormatNumber(uint64_t value, char* out) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  int used = 0;
  for (int i = count - 1; i >= 0; --i) {
    out[used++] = digits[i];
    if (i > 0 && i % 3 == 0) out[used++] = ',';
  }
  out[used] = 0;
}

void FormatStamp(const OsSystemTime& t, char* out, size_t size) {
  OsFormat(out, size, "%s %04u-%02u-%02u %02u:%02u", LoadText(kTextModifiedOn),
           static_cast<unsigned>(t.year), static_cast<unsigned>(t.month),
           static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
           static_cast<unsigned>(t.minute));
}

// The existing file's size and local modification time, and the new file's
// size and DOS time as it is stored, as the replace dialog shows them. The
// existing file is the one the engine found by the name pair it writes, not
// whatever the shown name would find.
void DescribeReplace(const char* name, const ExistingFile& found, uint32_t newSize,
                     uint32_t newDosTime, char* out, size_t size) {
  char existing[160] = "";
  if (found.found) {
    OsFileTime local;
    OsSystemTime stamp;
    char when[64] = "";
    if (OsFileTimeToLocalFileTime(&found.modified, &local) &&
        OsFileTimeToSystemTime(&local, &stamp)) {
      FormatStamp(stamp, when, sizeof(when));
    }
    char number[32] = "";
    if (!found.isFolder) FormatNumber(found.size, number);
    OsFormat(existing, sizeof(existing), "  existing: %s%s%s%s%s\n", number,
             number[0] != 0 ? " " : "", number[0] != 0 ? LoadText(kTextBytes) : "",
             number[0] != 0 && when[0] != 0 ? ", " : "", when);
  }

  OsSystemTime stamp = {};
  uint32_t date = newDosTime >> 16;
  stamp.year = static_cast<uint16_t>((date >> 9) + 1980);
  stamp.month = static_cast<uint16_t>((date >> 5) & 15);
  stamp.day = static_cast<uint16_t>(date & 31);
  stamp.hour = static_cast<uint16_t>((newDosTime >> 11) & 31);
  stamp.minute = static_cast<uint16_t>((newDosTime >> 5) & 63);
  char when[64];
  FormatStamp(stamp, when, sizeof(when));
  char number[32] = "";
  if (!(found.found && found.isFolder) || newSize != 0) FormatNumber(newSize, number);
  char incoming[160];
  OsFormat(incoming, sizeof(incoming), "  new:      %s%s%s%s%s\n", number,
           number[0] != 0 ? " " : "", number[0] != 0 ? LoadText(kTextBytes) : "",
           number[0] != 0 ? ", " : "", when);

  OsFormat(out, size, "The following file already exists: %s\n%s%s", name, existing, incoming);
}

// Copies at most kRenameSize - 1 characters, never half of a double-byte one.
void CopyNewName(char* name, const char* answer) {
  const char* end = answer;
  while (*end != 0) {
    const char* next = NextChar(end);
    if (static_cast<size_t>(next - answer) > kRenameSize - 1) break;
    end = next;
  }
  size_t length = static_cast<size_t>(end - answer);
  for (size_t i = 0; i < length; ++i) name[i] = answer[i];
  name[length] = 0;
}

ReplaceChoice AskRename(char* name) {
  char prompt[kNameSize + 32];
  OsFormat(prompt, sizeof(prompt), "Rename %s to: ", name);
  char answer[kNameSize];
  ConsoleReadResult result = Ask(prompt, answer, sizeof(answer), true);
  if (result == kConsoleInterrupted) return kReplaceCancel;
  // An empty name, or the end of input, abandons the rename: the replace
  // question comes back, as after the rename dialog's Cancel.
  if (result == kConsoleEnd || answer[0] == 0) return kReplaceRenameAbandoned;
  CopyNewName(name, answer);
  return kReplaceRename;
}

ReplaceChoice AskReplaceHook(char* name, const ExistingFile* existing, uint32_t newSize,
                             uint32_t newDosTime) {
  char description[kNameSize + 512];
  DescribeReplace(name, *existing, newSize, newDosTime, description, sizeof(description));
  EraseBar();
  BeforeOutput(kConsoleErr);
  ConsoleWrite(kConsoleErr, description);

  static const char* const kYes[] = {"y", "yes", nullptr};
  static const char* const kNo[] = {"n", "no", nullptr};
  static const char* const kYesToAll[] = {"a", "all", "yes to all", nullptr};
  static const char* const kNoToAll[] = {"l", "none", "no to all", nullptr};
  static const char* const kRename[] = {"r", "rename", nullptr};
  static const char* const kCancel[] = {"c", "cancel", nullptr};
  for (;;) {
    char answer[64];
    ConsoleReadResult result =
        Ask("Replace it? [Y]es, [N]o, Yes to [A]ll, No to a[L]l, [R]ename, [C]ancel: ", answer,
            sizeof(answer), true);
    if (result != kConsoleLine) return kReplaceCancel;
    if (AnswerIsAny(answer, kYes)) return kReplaceYes;
    if (AnswerIsAny(answer, kNo)) return kReplaceNo;
    if (AnswerIsAny(answer, kYesToAll)) return kReplaceYesToAll;
    if (AnswerIsAny(answer, kNoToAll)) return kReplaceNoToAll;
    if (AnswerIsAny(answer, kRename)) return AskRename(name);
    if (AnswerIsAny(answer, kCancel)) return kReplaceCancel;
    // Anything else: the question again.
  }
}

bool AskWriteRetryHook(const char* text) {
  EraseBar();
  BeforeOutput(kConsoleErr);
  ConsoleWriteLine(kConsoleErr, text, true);
  static const char* const kRetry[] = {"r", "retry", nullptr};
  static const char* const kCancel[] = {"c", "cancel", nullptr};
  for (;;) {
    char answer[64];
    if (Ask("[R]etry or [C]ancel: ", answer, sizeof(answer), true) != kConsoleLine) return false;
    if (AnswerIsAny(answer, kRetry)) return true;
    if (AnswerIsAny(answer, kCancel)) return false;
  }
}

// No window messages on a console. The one event that stands for the
// dialog's Cancel button is Ctrl+C, noted by the interrupt handler.
void PumpOneMessageHook() {
  if (ConsoleInterrupted() && gServiceState.runState == 0) gServiceState.runState = 1;
}

// Everything the user should read is already on the terminal. A fatal end
// skips the end of the run, so the temporary folder goes here.
void ClosingStepHook() {
  EraseBar();
  if (gSettings.tempMode) RemoveTempFolder();
}

const FrontEndHooks kConsoleHooks = {
    .showLine = ShowLine,
    .showPercent = ShowPercent,
    .askPassword = AskPasswordHook,
    .askNextVolume = AskNextVolumeHook,
    .askReplace = AskReplaceHook,
    .pumpOneMessage = PumpOneMessageHook,
    .closingStep = ClosingStepHook,
    .translate = TranslateMessageText,
    .askWriteRetry = AskWriteRetryHook,
    .showBytes = nullptr,
};

// ---- the script's services ----------------------------------------------------

// The destination "field": the folder the run extracts into.
char gDestination[kNameSize];
char gLicenseTitle[kScriptLineSize];
bool gDialogEnded = false;

void SetTitleHook(void*, const char* title) {
  if (gSettings.silentMode == 1) return;
  StartSection();
  ShowLine(title, false);
}

void ShowDestinationHook(void*, const char* destination, const char*) {
  CopyText(gDestination, destination, sizeof(gDestination));
  ToHostPathForm(gDestination);
}

// A question answered Yes or No; the end of input or Ctrl+C is No.
bool AskYesNo(const char* question) {
  static const char* const kYes[] = {"y", "yes", nullptr};
  static const char* const kNo[] = {"n", "no", nullptr};
  for (;;) {
    char answer[64];
    if (Ask(question, answer, sizeof(answer), true) != kConsoleLine) return false;
    if (AnswerIsAny(answer, kYes)) return true;
    if (AnswerIsAny(answer, kNo)) return false;
  }
}

bool AskYesNoHook(void*, const char* question, const char* title) {
  EraseBar();
  StartSection();
  if (title != nullptr && title[0] != 0) {
    BeforeOutput(kConsoleErr);
    ConsoleWriteLine(kConsoleErr, title, false);
  }
  char prompt[kScriptLineSize + 16];
  OsFormat(prompt, sizeof(prompt), "%s [y/n]: ", question);
  return AskYesNo(prompt);
}

void EndDialogHook(void*, int) { gDialogEnded = true; }

void SetLicenseTitleHook(void*, const char* title) {
  CopyText(gLicenseTitle, title, sizeof(gLicenseTitle));
}

const ScriptServices kConsoleScriptServices = {
    .setTitle = SetTitleHook,
    .showDestination = ShowDestinationHook,
    .programFilesFolder = ProgramFilesFolder,
    .readSavedPath = ReadSavedPath,
    .tempFolderName = TempFolderName,
    .askYesNo = AskYesNoHook,
    .endDialog = EndDialogHook,
    .setLicenseTitle = SetLicenseTitleHook,
    .runProgram = RunProgram,
    .deleteMatches = DeleteMatches,
    .createShortcut = CreateScriptShortcut,
};

// Writes a comment text as plain lines: the terminal shows what a text
// control would, broken between words where a line is wider than the
// terminal (the console's write cleans what is left of control characters).
void WriteText(ConsoleStream stream, const char* text) {
  char* plain = TextForDisplay(text);
  char* wrapped = WrapText(plain, ConsoleColumns(stream));
  FreeBlock(plain);
  if (wrapped[0] != 0) BeforeOutput(stream);
  char* line = wrapped;
  while (*line != 0) {
    char* end = line;
    while (*end != 0 && *end != '\r' && *end != '\n') ++end;
    char* next = end;
    if (*next == '\r') ++next;
    if (*next == '\n') ++next;
    *end = 0;
    ConsoleWriteLine(stream, line, false);
    line = next;
  }
  FreeBlock(wrapped);
}

}  // namespace

void InstallConsoleScriptServices(const char* destination) {
  CopyText(gDestination, destination, sizeof(gDestination));
  ToHostPathForm(gDestination);
  gLicenseTitle[0] = 0;
  gDialogEnded = false;
  SetScriptServices(&kConsoleScriptServices);
}

const char* ConsoleDestination() { return gDestination; }

bool ConsoleDialogEnded() { return gDialogEnded; }

void ShowConsoleText(const char* text) {
  EraseBar();
  StartSection();
  WriteText(kConsoleOut, text);
}

bool AskLicense(const char* text) {
  EraseBar();
  StartSection();
  BeforeOutput(kConsoleErr);
  ConsoleWriteLine(kConsoleErr, gLicenseTitle[0] != 0 ? gLicenseTitle : "License", false);
  WriteText(kConsoleErr, text);
  StartSection();
  return AskYesNo("Do you accept the license? [y/n]: ");
}

bool AskDestination() {
  StartSection();
  char prompt[kNameSize + 32];
  // A path is one line whatever it holds: the environment a Path expands
  // may bring a line feed, which the console's write would keep.
  char shown[kNameSize];
  CopyText(shown, gDestination, sizeof(shown));
  MakeShowable(shown);
  OsFormat(prompt, sizeof(prompt), "Extract to [%s]: ", shown);
  char answer[kNameSize];
  if (Ask(prompt, answer, sizeof(answer), true) != kConsoleLine) return false;
  if (answer[0] != 0) CopyText(gDestination, answer, sizeof(gDestination));
  return true;
}

void ShowConsoleError(const char* text) { ShowLine(text, true); }

void StartConsoleSection() { StartSection(); }

void ShowConsoleResult() {
  // The Install step left the destination the current folder: its full path
  // is what the user looks for, whatever relative form was typed.
  char folder[kNameSize];
  uint32_t length = OsGetCurrentDirectory(folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) CopyText(folder, gDestination, sizeof folder);
  ToHostPathForm(folder);
  MakeShowable(folder);
  char line[kNameSize + kMessageSize];
  if (gSettings.filesExtracted == 1) {
    OsFormat(line, sizeof line, LoadText(kTextExtractedOneFile), folder);
  } else {
    OsFormat(line, sizeof line, LoadText(kTextExtractedFiles), gSettings.filesExtracted, folder);
  }
  StartSection();
  ShowLine(line, false);
}

void InstallConsoleFrontEnd() {
  gWroteAny = false;
  gSectionPending = false;
  gBarVisible = false;
  gBarPercent = -1;
  gBarTick = 0;
  FrontEndHooks hooks = kConsoleHooks;
  // Standard input is never read: what a deployment tool leaves there is
  // not an answer.
  if (gSettings.unattended) UseUnattendedAnswers(&hooks);
  SetFrontEndHooks(&hooks);
}

void FinishConsoleOutput() { EraseBar(); }
