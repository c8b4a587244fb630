// The process-wide error reporter: the exit code and the fatal exit.
#pragma once

#include "platform/types.h"

// Resets the exit code to Success and arms the cancel break; runs when the
// front end starts reading an archive (together with BuildCrc32Table).
void ResetErrorReporter();
ExitCode CurrentExitCode();
void CombineCode(ExitCode code);
// Records the code, closes/deletes registered files, lets the front end show
// what happened (ClosingStep) and ends the process with `code`. Returns only
// for Cancelled before the first reset.
void Terminate(ExitCode code);
[[noreturn]] void ReportOutOfMemory();
void ReportOpenFailure(const char* name);
void ReportCreateFailure(const char* name);
[[noreturn]] void ReportReadFailure(const char* name);
[[noreturn]] void ReportWriteFailure(const char* name);
[[noreturn]] void ReportSeekFailure(const char* name);
[[noreturn]] void ReportCloseFailure(const char* name);
bool AskWriteRetry(const char* name);
void PollCancel();
