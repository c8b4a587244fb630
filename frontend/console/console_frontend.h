// The console front end: the services the engine asks of a user interface
// (platform/services.h), presented on a terminal.
//
// Where things go:
//  - plain lines ("Extracting %s", volume notices) to standard output;
//  - error lines to standard error, bold red when it is a terminal;
//  - the progress bar to standard error, only when it is a terminal, redrawn
//    in place when the percentage changes (at most every 100 ms), and wiped
//    before any other line is written;
//  - questions to standard error, answers read as lines from standard input
//    (the password without echo). When standard input is not a terminal the
//    answers are read from it all the same, and its end is the Cancel answer:
//    a run fed from /dev/null or a finished pipe never waits.
//
// Silent mode 1 (the "-s" switch) hides the plain lines and the bar; errors
// are still written and every question is still asked, because the engine
// asks exactly where an answer is needed (an overwrite setting answers the
// replace question before it reaches the console).
//
// Ctrl+C is the Cancel button: the first one is turned into runState 1 at the
// engine's next notice or poll, so the unfinished file is removed and the run
// ends with 255; inside a question it is that question's Cancel.
#pragma once

// Makes the console the active FrontEndHooks and forgets any bar state.
void InstallConsoleFrontEnd();
// Wipes a progress bar still on the screen; called before the process ends.
void FinishConsoleOutput();
