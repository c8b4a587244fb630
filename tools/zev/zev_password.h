// Passwords that do not pass through the command line, where every other
// process of the machine can read them: asked on the terminal without echo
// (-p-, -hp-), read from a file (--password-file=FILE) or taken from an
// environment variable (--password-env=NAME). "-p PASSWORD" stays for the
// scripts that use it.
//
// Whatever the source, the password is the same bytes "-p" would take: the
// system's ANSI code page (the terminal's input is converted to it on
// Windows), 1..127 bytes, no zero byte.
#pragma once

#include <string>

namespace zev {

enum class PasswordSource { kNone, kArgument, kAsk, kFile, kEnvironment };

struct PasswordChoice {
  PasswordSource source = PasswordSource::kNone;
  // The password itself (kArgument), the file (kFile) or the variable's name
  // (kEnvironment).
  std::string value;
};

// Takes `arg` when it chooses a password source without the password on
// the command line: "-p-" (ask), "--password-file=FILE" or
// "--password-env=NAME". True when it was one of them; *error is then set
// for a missing value, or for a second source (which one would count?).
bool ParsePasswordOption(const std::string& arg, PasswordChoice& choice, std::string* error);

// "-p PASSWORD" (or "-hp PASSWORD"): false, with *error set, after another
// source; given twice, the last counts, as it always has.
bool ChoosePlainPassword(const std::string& password, PasswordChoice& choice, std::string* error);

// The password the choice names; for kAsk `confirm` asks twice (a new
// archive: a typing mistake would lock it for good). Throws Error with the
// file, the variable or the reason: unreadable or empty file, unset or
// empty variable, no terminal to ask on, answers that differ, too long.
// kNone gives "".
std::string ObtainPassword(const PasswordChoice& choice, bool confirm);

// Overwrites the characters before the string lets them go.
void WipeString(std::string& text);

}  // namespace zev
