// The services the engine asks of the user interface, and the run state
// behind them.
//
// The engine (archive/, extract/, unpack/, crypt/, platform/) never touches a
// window or a terminal. It calls these functions; their rules (error
// counting, the password asked once per run, the overwrite shortcuts,
// percentages) are implemented once in services.cpp, and the numbered texts
// with their ring of buffers in interface_text.h. What is left - showing a
// line, asking a question, pumping window messages - is the presentation,
// supplied by the active front end as FrontEndHooks (the Win32 dialogs, the
// console, or the recording front end of the tests). The engine owns this
// contract so that it builds without any front end; a front end depends on
// it, never the other way round.
//
// Every text handed to a hook is showable: no control character reaches a
// front end from a line, a question or a name (MakeShowable, platform/text.h),
// so a terminal never takes a name from an archive for a command.
#pragma once

#include <stdarg.h>

#include "platform/os.h"
#include "platform/types.h"

// The part of the run state the engine reads and writes. The front end keeps
// its own settings (frontend/settings.h) beside it and acts on these fields
// too: it wipes the password at the end of the run, decides the end of the
// run by runState and errorCount, and its Cancel sets runState.
struct ServiceState {
  int32_t runState;              // 0 running, 1 cancelled, 2 closing; only moves forward
  int32_t errorCount;            // errors shown or counted by LogError; only grows
  char password[kPasswordSize];  // asked once per run
  // Something decrypted with `password` passed its check (or the user gave
  // the same password again after a failure): a later failure is damage.
  bool passwordConfirmed;
  bool overwriteAll;
  bool skipExisting;
  void* messageOwner;  // window that owns message boxes; null without one
};

extern ServiceState gServiceState;

// Answers of the replace question as the presentation reports them.
enum ReplaceChoice : int {
  kReplaceNoQuestion = 0,  // nothing could be shown
  kReplaceYes = 'Y',
  kReplaceNo = 'N',
  kReplaceYesToAll = 'A',
  kReplaceNoToAll = 'L',
  kReplaceRename = 'R',  // the new name is in the buffer
  kReplaceRenameAbandoned = 'r',
  kReplaceCancel = 'C',
};

// The file a replace question is about, as the engine found it by the name
// pair it is about to write. A front end never looks the shown name up
// itself: that name may hold "?" for characters it cannot show, and the file
// the ANSI form names need not be the one the wide form names.
struct ExistingFile {
  bool found;  // false: it could not be found again; no size or time is shown
  bool isFolder;
  uint64_t size;
  OsFileTime modified;  // UTC
};

struct FrontEndHooks {
  // Shows one line of the message log; isError gives the bold red form.
  void (*showLine)(const char* text, bool isError);
  // Shows a percentage (0..100) of the current extraction.
  void (*showPercent)(int percent);
  // Asks for a password for `name`. True when the user confirmed (the buffer
  // of kPasswordSize holds the answer, perhaps empty), false on cancel.
  // `note` is null for the first question; when the password typed before
  // failed, it says so ("Wrong password for <name>") and is shown with the
  // question.
  bool (*askPassword)(const char* name, const char* note, char* buffer);
  // Asks for the next volume; the buffer (kNameSize) holds the expected name
  // and may be changed. True when the user confirmed.
  bool (*askNextVolume)(char* name);
  // Asks whether to replace the file shown as `name` (kNameSize buffer;
  // Rename writes the new name into it, at most 79 characters).
  ReplaceChoice (*askReplace)(char* name, const ExistingFile* existing, uint32_t newSize,
                              uint32_t newDosTime);
  // Dispatches at most one waiting window message; never blocks.
  void (*pumpOneMessage)();
  // The front end's share of a fatal exit; returns when it may end.
  void (*closingStep)();
  // Optional translation of a built-in text (kind "s"); may be null.
  const char* (*translate)(const char* text);
  // Asks whether a failed write should be tried again; `text` is the
  // formatted "Write error in the file %s..." message. True for Retry. The
  // Win32 front end shows its Retry/Cancel box (owned by messageOwner, caption
  // kTextError) here; null means no retry.
  bool (*askWriteRetry)(const char* text);
  // Optional: the bytes behind each percentage - `done` of the current
  // volume's `total` (the position in its file). Called before showPercent;
  // may be null.
  void (*showBytes)(uint64_t total, uint64_t done);
};

// Installs the presentation. Null hooks are skipped (treated as "nothing shown").
void SetFrontEndHooks(const FrontEndHooks* hooks);
const FrontEndHooks* CurrentFrontEndHooks();

void ReportMessage(const char* format, ...);
void ReportMessageV(const char* format, va_list args);
void LogError(const char* format, ...);
void LogLine(const char* format, ...);
void LogPlain(const char* text);
// The notice shown as an entry's data starts: extracted, only decoded for a
// solid archive ("Skipping"), or checked by a test that writes nothing.
enum class FileNotice { Extracting, Skipping, Testing };
bool NotifyFile(const char* name, FileNotice notice);
void ShowProgress(uint64_t total, uint64_t done);
bool AskPassword(const char* name, char* buffer);
// The first check of data decrypted with `password` failed. A password the
// user typed in this run, with which nothing has passed a check yet, is most
// likely mistyped: the caller asks again (AskPasswordAgain) instead of
// reporting damage. A password given otherwise (an option) is never asked
// again, and once a check passed, a failure is damage.
bool PasswordMayBeWrong(const char* password);
// Data decrypted with `password` passed its check.
void ConfirmPassword(const char* password);
enum class PasswordRetry {
  kNone,          // cancelled (runState 1) or an empty answer: no password
  kNewPassword,   // `password` holds another one: try the data again
  kSamePassword,  // the same one again: taken as right, the data is damaged
};
// Asks for the password again after `password` (kPasswordSize, the one that
// failed) did not open `name`; the question says it was wrong. The answer
// replaces the run's password and is written into `password`.
PasswordRetry AskPasswordAgain(const char* name, char* password);
bool AskNextVolume(char* name);
// Asks about replacing the file the pair `name`, `wideName` (may be null)
// creates. The question shows that file's name (ShownName) with its own size
// and time, and "Y" clears that file's attributes. On "R" `name` (kNameSize)
// holds the new name as typed: the caller cleans it and drops the wide name.
void AskReplace(char* answer, char* name, const wchar* wideName, uint32_t newSize,
                uint32_t newDosTime);
void PumpOneMessage();
int NtMajorVersion();
// Replaces the remembered system answer (tests drive the non-NT branches of
// the name-pair rule with 0); a negative value asks the system again.
void OverrideNtMajorVersion(int version);
void ClosingStep();
uint32_t PercentOf(uint32_t done, uint32_t total);
