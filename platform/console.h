// What a console front end needs from the host beyond the engine's os.h: the
// command line and the module's own path, the environment, and a terminal to
// write lines to and read answers from.
//
// Texts cross this boundary in the engine's ANSI form (Windows-1252 on POSIX
// hosts, see os.h); the host side converts: UTF-8 for POSIX terminals and
// pipes, WriteConsoleW/ReadConsoleW for a Windows console. Only fixed buffers
// are used: the console modules must stay small.
#pragma once

#include "platform/types.h"

enum ConsoleStream : int { kConsoleIn = 0, kConsoleOut = 1, kConsoleErr = 2 };

// The process's command line in the Windows form, ANSI: the program path, then
// the arguments. Windows takes GetCommandLineA and ignores argc/argv. POSIX
// rebuilds it from argv: the program path is always quoted (a POSIX path is
// full of "/", which the tail rule would take for a switch), every other
// argument is quoted when it holds a space or a tab or is empty, with the
// backslash and quote escapes of the Windows argument rules. Cut to size - 1
// characters.
void ConsoleCommandLine(int argc, char** argv, char* buffer, size_t size);

// Full path of the running executable: `name` in ANSI, `wideName` (may be
// null) in UTF-16 for hosts whose paths may hold characters the ANSI code page
// lacks. Both buffers have `size` characters. False when the path is unknown
// or does not fit (the buffers are then empty).
bool ConsoleModuleFileName(char* name, wchar* wideName, size_t size);

// Sets an environment variable for this process and the programs it starts.
bool ConsoleSetEnvironment(const char* name, const char* value);

// Whether the stream is an interactive terminal (a Windows console).
bool ConsoleIsTerminal(ConsoleStream stream);

// How many columns a line written to the stream may take: the terminal's
// width (POSIX: TIOCGWINSZ; Windows: the console window's width less its
// last column, where a console moves to the next line by itself); without a
// terminal, or when it does not tell, COLUMNS when it holds a number from 1
// to 4096, otherwise 80.
int ConsoleColumns(ConsoleStream stream);

// ---- writing ---------------------------------------------------------------------
// Every text the console shows goes out through the three calls below, and
// they clean it on the way (platform/console.cpp): much of it comes from the
// archive (names, the script's titles, questions and paths, translations),
// and a terminal takes control characters in it for commands - clearing the
// screen, setting the window title, moving the cursor over a line to forge
// another. So, in ConsoleWrite, ConsoleWriteLine and ConsoleRedrawLine:
//  - a line feed stays: multi-line texts (the TempMode question, the error
//    summaries, a translated message) need it;
//  - a CR right before a line feed is dropped: it is the same line end in
//    Windows form, and alone it would move the cursor back;
//  - a tab becomes one space: words stay apart, and the text takes exactly
//    as many columns as it has characters;
//  - every other control character (C0, DEL, the C1 range as the code page
//    maps it) is shown as "?", as the engine shows one in a name.
// The only controls that reach the terminal are the console's own: the
// highlight, the line end and the return of ConsoleRedrawLine.

// Writes text (no line end added): prompts.
void ConsoleWrite(ConsoleStream stream, const char* text);
// Writes one line and the host's line end. `highlight` makes it bold red when
// the stream is a terminal (ANSI escapes on POSIX, console attributes on
// Windows); redirected output gets the plain text.
void ConsoleWriteLine(ConsoleStream stream, const char* text, bool highlight);
// Goes back to the start of the terminal's current line and writes `text`
// there (no line end): a status drawn over itself, the progress bar.
void ConsoleRedrawLine(ConsoleStream stream, const char* text);

enum ConsoleReadResult {
  kConsoleLine,         // a line (without its line end) is in the buffer
  kConsoleEnd,          // end of input: nothing more will come
  kConsoleInterrupted,  // the user pressed Ctrl+C while the question waited
};
// Reads one line from the console's input. Without `echo` a terminal does not
// show what is typed (the line end is written afterwards, since the user's
// Enter was not shown either); input that is not a terminal is read as it
// is. A line longer than the buffer is cut; the rest of it is consumed. A last
// line without a line end is still a line; the next read reports the end.
ConsoleReadResult ConsoleReadLine(char* buffer, size_t size, bool echo);

// Ctrl+C (and, on POSIX, SIGTERM): the first one is only noted, for the front
// end to turn into a cancel at its next chance, so that unfinished output is
// removed; a second one ends the process the host's usual way.
void ConsoleInstallInterruptHandler();
bool ConsoleInterrupted();

// Test seam: points a stream at a file (a host path; the input is opened for
// reading, an output is created or truncated). A null path restores the
// process's own stream. False when the file cannot be opened.
bool ConsoleRedirect(ConsoleStream stream, const char* hostPath);
