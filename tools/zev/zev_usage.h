// What zev says about itself: one table of options per command, from which
// `zev help CMD` / `zev CMD --help` print the command's page, and against
// which a mistyped long option finds its likely meaning ("did you mean
// --password-file?"). `zev --help` lists the commands, `zev --version` names
// the build.
//
// The tables describe; the command parsers in zev_cli.cpp still take the
// options themselves (their forms are too varied for one generic rule:
// -m0 .. -m5, -pPASSWORD glued, -p- for a prompt, --sfx MODULE and
// --sfx=MODULE). A group of options shared by several commands (passwords,
// signing, module resources) is one table that each command lists.
//
// Our own table rather than a parser library such as CLI11: the library
// would not take these forms without special cases either, it brings its own
// error texts and exit codes where zev keeps "zev: WHAT: REASON" and the
// extractor's codes, and the cross build for Windows would need its headers
// found outside the toolchain's root.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zev {

// One option of a command: its name as typed ("--lang", "-y"), the form of
// its value as the help shows it after the name ("=FILE", " PASSWORD", "[=1|2]",
// "" for none) and one line of help. A value written after a space (" SIZE")
// is the next argument; `nextArgument` says the same for an option whose help
// shows "=VALUE" but which also takes "--opt VALUE".
struct OptionHelp {
  const char* name;
  const char* argument;
  const char* help;
  bool nextArgument = false;

  // Whether the argument after this option is its value.
  bool TakesNextArgument() const { return nextArgument || argument[0] == ' '; }
};

struct OptionGroup {
  const char* title;  // "Options", "Passwords", ...
  const OptionHelp* options;
  size_t count;
};

template <size_t N>
constexpr OptionGroup Group(const char* title, const OptionHelp (&options)[N]) {
  return OptionGroup{title, options, N};
}

struct CommandHelp {
  const char* name;     // "a"
  const char* usage;    // "zev a [options] ARCHIVE PATH..."
  const char* summary;  // one line: what the command does
  std::vector<OptionGroup> groups;
  std::string notes;  // paragraphs after the options; may be empty
};

// Every command, in the order `zev --help` lists them.
const std::vector<CommandHelp>& Commands();
// The command called `name`; null when there is none.
const CommandHelp* FindCommand(const std::string& name);

// The page of `zev help CMD`, and the overview of `zev --help`.
std::string CommandHelpText(const CommandHelp& command);
std::string OverviewText();
// `zev --version`: name, version and the kind of build.
std::string VersionText();

// Whether `args` (before "--") ask for the command's help: "--help" or "-h"
// anywhere an option may stand (never the value of an option before it).
bool AsksForHelp(const CommandHelp& command, const std::vector<std::string>& args);

// "unknown option --pasword-file; did you mean --password-file?" - the
// suggestion only when one or a few options of `command` are close (a prefix
// of theirs, or a few letters apart).
std::string UnknownOptionText(const CommandHelp& command, const std::string& arg);
// The same for a command name.
std::string UnknownCommandText(const std::string& name);

// The edit distance between two words, a swap of neighbours counting as one
// step (optimal string alignment).
size_t EditDistance(const std::string& a, const std::string& b);

}  // namespace zev
