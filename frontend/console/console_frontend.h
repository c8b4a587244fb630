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

// Unattended (gSettings.unattended, the module's options): the questions get
// the answers of UseUnattendedAnswers and nothing is read from standard
// input; silent mode 1 comes with it, and errors and the summary are on
// standard error as always.
//
// Makes the console the active FrontEndHooks and forgets any bar state.
void InstallConsoleFrontEnd();
// Wipes a progress bar still on the screen; called before the process ends.
void FinishConsoleOutput();

// The script's services on a terminal (frontend/script.h): the title written
// as a line, the destination kept for the question below, questions asked
// and Yes/No read, the OS actions of the host. `destination` is where the
// run extracts unless the script or the user says otherwise.
void InstallConsoleScriptServices(const char* destination);
// The destination as it stands: the start value, a Path or the temporary folder.
const char* ConsoleDestination();
// The TempMode question was answered No: the run ends without extracting.
bool ConsoleDialogEnded();
// Writes a comment text (HTML or plain) as plain lines on standard output,
// broken between words at the terminal's width.
void ShowConsoleText(const char* text);
// Shows the license text on standard error and asks for acceptance; the end
// of input or Ctrl+C declines.
bool AskLicense(const char* text);
// Asks for the destination with the current one as default (an empty answer
// keeps it). False when the end of input or Ctrl+C cancels.
bool AskDestination();
// One error line (standard error, highlighted on a terminal).
void ShowConsoleError(const char* text);
// The parts of a run (the title, the text, the license, the destination
// question, the progress, the result) are set apart by one blank line, which
// is written with a part's first output: this starts a part.
void StartConsoleSection();
// The last line of a successful Install: how many files went into which
// folder (the current one, where the Install step left the run), in a part
// of its own. Hidden in silent mode 1, as every plain line.
void ShowConsoleResult();
