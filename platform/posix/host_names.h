// The POSIX layer's name mapping, shared by its files: what os_posix.cpp does
// to every name it hands to the host, for the other files of this folder that
// talk to the host directly (folders_posix.cpp, launch_posix.cpp).
#pragma once

#include "platform/types.h"

// Room for any host path the layer builds.
constexpr size_t kPosixHostPathSize = 4096;

// An ANSI (Windows-1252) name as the host sees it: UTF-8, "\" becoming "/".
// False, with the last error set, for an empty name or one that does not fit.
bool PosixHostName(const char* ansiName, char* host, size_t size);

// ANSI text that is not a path (an argument, a description) as the host
// writes it: UTF-8, "\" kept. False when it does not fit.
bool PosixHostText(const char* ansiText, char* host, size_t size);

// A host (UTF-8) name back in ANSI, separators left as they are. False when
// a character has no Windows-1252 form or the result does not fit.
bool PosixAnsiName(const char* host, char* ansi, size_t size);
