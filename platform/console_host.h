// The host's half of the console's output: the raw writes behind the cleaned
// ones of platform/console.h. Only platform/console.cpp calls these; anything
// else writes through ConsoleWrite, ConsoleWriteLine or ConsoleRedrawLine, so
// that no text reaches the terminal uncleaned.
#pragma once

#include "platform/console.h"
#include "platform/types.h"

// Writes `length` ANSI bytes as they are (converted to the terminal's
// encoding); never splits a character the caller kept whole.
void HostConsoleWrite(ConsoleStream stream, const char* text, size_t length);
// Starts (`on`) or ends the bold red of an error line when the stream is a
// terminal; nothing on redirected output.
void HostConsoleHighlight(ConsoleStream stream, bool on);
// The host's line end.
void HostConsoleLineEnd(ConsoleStream stream);
