// The self-extractor's script from the packer's side: options that write it,
// a check that reads it as the module does, and the "script" command.
//
// The module reads its script (the archive comment) without a word of
// complaint: a misspelt command, a space before "=", a block without its "}"
// are passed over in silence, and a publisher learns of them from a user. So
// the packer writes the script from options (--title, --path, ...), refusing
// a value the script cannot carry rather than writing it wrong, and reads
// every comment it stores with the same rules the module uses (its own
// ReadLine and SplitField), naming each line the module would ignore or
// misread.
//
// The generated lines follow the text of -z FILE when both are given. Of two
// commands that set one thing (Title, Path, Silent, Overwrite, License), the
// module keeps the later line, so an option wins over FILE (except Silent,
// which no later line changes once it is 1); Text blocks are shown one after
// the other; Setup, Presetup, Shortcut and Delete all run, FILE's first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/zev/zev_sfx.h"
#include "tools/zev/zev_usage.h"

namespace zev {

// ---- options that write the script -----------------------------------------

struct ScriptOptions {
  std::optional<std::string> title;  // values as given on the command line
  std::optional<std::filesystem::path> text;
  std::optional<std::filesystem::path> license;
  std::optional<std::string> licenseTitle;
  std::optional<std::string> path;
  bool savePath = false;
  std::optional<std::string> setup;
  std::optional<std::string> presetup;
  std::vector<std::string> shortcuts;
  std::optional<std::string> silent;     // "1" or "2"
  std::optional<std::string> overwrite;  // "0", "1" or "2"
  std::optional<std::string> tempMode;   // "" (no question) or QUESTION[,TITLE]
  std::vector<std::string> deletes;

  bool Empty() const;
};

// The script options with their argument forms and help lines.
constexpr size_t kScriptOptionCount = 13;
extern const OptionHelp kScriptOptions[kScriptOptionCount];

// Takes args[i] (and args[i + 1] for "--opt VALUE", advancing i) when it is
// one of kScriptOptions: true. `error` is set for a missing or repeated value.
// False, with nothing changed, for any other argument.
bool TakeScriptOption(const std::vector<std::string>& args, size_t& i, ScriptOptions& options,
                      std::string& error);

// The script lines the options give, with CR LF line ends, in UTF-8 (text
// files that are not UTF-8 are kept as their bytes; see BuildComment). Throws
// Error for a value or file the script cannot carry.
std::string GenerateScript(const ScriptOptions& options);

// ---- the comment as stored ---------------------------------------------------

struct ScriptWarning {
  std::string source;  // the file the line came from, or "comment" for the lines added to it
  size_t line = 0;     // 1-based, in `source`'s numbering (0: the whole text)
  std::string message;
};

struct AssembledComment {
  std::vector<uint8_t> text;  // as given: UTF-8, or ANSI bytes when not UTF-8
  std::vector<ScriptWarning> warnings;
};

// The comment of `zev a` / `zev sfx`: the text of `commentFile` (-z) followed
// by the lines of `options`, checked. Throws Error when a file cannot be
// read, the options cannot be written, or the parts mix encodings (a file
// that is not UTF-8 beside text that is UTF-8 beyond ASCII).
AssembledComment AssembleComment(const std::optional<std::filesystem::path>& commentFile,
                                 const ScriptOptions& options);

// The comment of `zev sfx` in its stored form, dated SOURCE_DATE_EPOCH when
// that is set (as `zev a` dates it) and now otherwise. `replace`: the
// archive's own comment may go (-z FILE was given).
SfxComment StoredSfxComment(const AssembledComment& comment, bool replace);

// Prints `warnings` to stderr as "SOURCE:LINE: warning: MESSAGE".
void PrintScriptWarnings(const std::vector<ScriptWarning>& warnings);

// ---- the check ----------------------------------------------------------------

// What the module would ignore or misread in `script` (bytes as stored
// before the comment's conversion, UTF-8 or ANSI), line by line.
std::vector<ScriptWarning> CheckScript(const std::string& script, const std::string& source);

// ---- the "script" command -------------------------------------------------------

// zev script check FILE | zev script show ARCHIVE. Exit codes: check 0 clean,
// 1 warnings, 2 usage or read error; show 0 printed, 1 no comment, 2 usage
// or an archive that cannot be read.
int RunScriptCommand(const std::vector<std::string>& args);

}  // namespace zev
