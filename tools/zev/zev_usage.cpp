// The tables behind zev's help and its suggestions for mistyped options.
#include "tools/zev/zev_usage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tools/zev/zev_script.h"

#ifndef ZEV_VERSION
// When the build does not define ZEV_VERSION, VersionText prints "unknown" where the version would
// stand.
#define ZEV_VERSION "unknown"
#endif
#ifndef ZEV_BUILD_KIND
// When the build does not define ZEV_BUILD_KIND, VersionText ends with "unknown build" instead of
// the kind of build.
#define ZEV_BUILD_KIND "unknown build"
#endif

namespace zev {

namespace {

// ---- the tables ---------------------------------------------------------------------

// Every command that runs long: a, sfx, x and t.
const OptionHelp kRunOptions[] = {
    {"-q", "", "quiet: no progress and no summary, only warnings and errors"},
    {"--quiet", "", "the same as -q"},
    {"--progress", "", "draw the progress line even when stderr is not a terminal"},
    {"--no-progress", "", "never draw the progress line"},
};

// Only "a" uses this table. AppendOption prints the argument column straight after the name, so it
// starts with '=' or a space. "-m0 .. -m5" is a display form: it is never a suggestion, because
// IsLongName only accepts names that start with "--".
const OptionHelp kAddOptions[] = {
    {"-m0 .. -m5", "", "compression: -m0 stores, -m1 fastest, -m5 strongest (default -m3)"},
    {"-mp", "", "compress everything with the PPM model (better on text, slower)"},
    {"--no-filters", "", "no filters for x86 code, pictures, sound and tables"},
    {"--ppm-order", "=N", "PPM model order: 2..16, 19, 22, ... 64 (default 16)"},
    {"--ppm-mem", "=MB", "PPM model memory, 1..256 MB (default 128); extracting needs as much"},
    {"--ppm-match", "=N", "PPM copies repeats of N bytes or more, 32..287, 0 never (default 128)"},
    {"--ppm-run", "=N", "PPM copies runs of one byte of N or more, 4..259, 0 never (default 0)"},
    {"-s", "", "solid archive: the files compressed as one stream"},
    {"-v", " SIZE", "split into volumes of SIZE bytes (suffix k, m): arc.part1.zev, ..."},
    {"--old-volume-names", "", "name volumes arc.zev, arc.z00, arc.z01, ... instead"},
    {"-e", "", "store the contents of folder PATHs, without the folder's own name"},
    {"-y", "", "replace ARCHIVE (and the later volumes of an earlier, larger set)"},
    {"-z", " FILE", "store FILE (UTF-8) as the archive comment, at most 16 MiB"},
    {"--comment-utf16", "", "store the -z FILE as UTF-16 even when Windows-1252 holds it"},
    {"--wide", "=FORM", "names code page 437 cannot hold: packed (default) or utf8"},
    {"--no-ext-time", "", "store DOS times only (no sub-second modification time)"},
    {"--ctime", "", "also store creation times, where the host keeps them"},
    {"--atime", "", "also store access times"},
    {"--time", "=T", "reproducible: later times stored as T (@SECONDS or YYYY-MM-DDTHH:MM:SSZ)"},
    {"--ntfs", "", "Windows build: also store security descriptors and data streams"},
    {"--", "", "end of options"},
};

// Only "a" uses this table. The reading commands use kReadPasswordOptions, which has no -hp, -hp-
// or --encrypt-headers.
const OptionHelp kAddPasswordOptions[] = {
    {"-p", " PASSWORD", "encrypt the data of the entries (AES-128)"},
    {"-hp", " PASSWORD", "encrypt the data and every header (names, sizes)"},
    {"-p-", "", "ask for the password twice on the terminal, without echo"},
    {"-hp-", "", "the same, and encrypt the headers"},
    {"--password-file", "=FILE", "the password is the first line of FILE"},
    {"--password-env", "=NAME", "the password is the value of the environment variable NAME"},
    {"--encrypt-headers", "", "encrypt the headers too, with the password of the two above"},
};

// Shared by x, t and l.
const OptionHelp kReadPasswordOptions[] = {
    {"-p", " PASSWORD", "password of encrypted entries and headers (asked when needed)"},
    {"-p-", "", "ask for the password on the terminal, without echo"},
    {"--password-file", "=FILE", "the password is the first line of FILE"},
    {"--password-env", "=NAME", "the password is the value of the environment variable NAME"},
};

// Only "a" lists this option. For "sfx" the module is a positional argument instead.
const OptionHelp kAddSfxOptions[] = {
    {"--sfx", " MODULE", "write MODULE in front of the archive: a self-extractor (or =MODULE)"},
};

// The module's behaviour, for "sfx" and "a --sfx".
const OptionHelp kModuleOptions[] = {
    {"--lang", "=FILE", "put the translation entries of FILE (KEY=\"TEXT\") after the module"},
    {"--no-zone-mark", "", "extracted files do not get a downloaded self-extractor's zone"},
    {"--unattended", "", "run silently and never wait: no question, no message box"},
};

// Both "a" and "sfx" list this group, under titles that say it applies only with a Windows module.
const OptionHelp kResourceOptions[] = {
    {"--admin", "", "the manifest asks for elevation (requireAdministrator)"},
    {"--execution-level", "=LEVEL", "asInvoker, highestAvailable or requireAdministrator"},
    {"--icon", "=FILE", "the self-extractor's icon: an .ico file"},
    {"--product", "=TEXT", "product name of the version information"},
    {"--version", "=A.B.C.D", "version number, 1 to 4 numbers of 0..65535"},
    {"--company", "=TEXT", "company name of the version information"},
    {"--description", "=TEXT", "file description of the version information"},
};

// Both "a" and "sfx" list these options under "Signing".
const OptionHelp kSignOptions[] = {
    {"--sign-cert", "=CERT", "sign with osslsigncode: the certificate(s), PEM or DER"},
    {"--sign-key", "=KEY", "the private key, PEM or DER"},
    {"--sign-pass-file", "=FILE", "the key's password, read from FILE"},
    {"--sign-timestamp", "=URL", "countersign at the time-stamp server URL"},
};

// Appended after a blank line to the notes of "a" and "sfx", so the two commands explain script
// options in the same words.
const char kScriptNotes[] =
    "Script options take --opt=VALUE or --opt VALUE (--silent and --temp-mode\n"
    "only =VALUE). %NAME% in a value is the environment variable NAME of the\n"
    "self-extractor's run. With -z FILE the lines follow FILE's text: of Title,\n"
    "Path, Silent, Overwrite and License the self-extractor keeps the later line,\n"
    "the option's (but not after a Silent=1 in FILE); Text, Setup, Presetup,\n"
    "Shortcut and Delete of both act, FILE's first. zev checks the script it\n"
    "stores and warns about what the self-extractor would ignore or misread.\n";

// These are subcommands shown as options. Their names do not start with "--", so UnknownOptionText
// never suggests them.
const OptionHelp kScriptCommandOptions[] = {
    {"check", " FILE",
     "report, with line numbers, what a self-extractor would ignore or misread in the script "
     "FILE"},
    {"show", " ARCHIVE", "print the script (comment) of ARCHIVE or of a self-extractor"},
};

// The options of "sfx" besides the script, module, resource, signing and output groups that
// BuildCommands adds to it.
const OptionHelp kSfxOptions[] = {
    {"-y", "", "replace OUTPUT (and the later volumes of an earlier, larger set)"},
    {"-z", " FILE", "the script FILE replaces the archive's comment"},
    {"--", "", "end of options"},
};

// Used by "x" together with the password and output groups.
const OptionHelp kExtractOptions[] = {
    {"-o", " DIR", "extract into DIR, created when missing (default: here)"},
    {"-y", "", "replace existing files without asking"},
    {"--", "", "end of options"},
};

// "t" has only the end-of-options marker of its own. Everything else comes from the password and
// output groups.
const OptionHelp kTestOptions[] = {
    {"--", "", "end of options"},
};

// "l" has no output group, so -q and the progress options are not part of its help.
const OptionHelp kListOptions[] = {
    {"--json", "", "the listing as one JSON document"},
};

// Only "lang-keys" uses this table.
const OptionHelp kLangKeysOptions[] = {
    {"--dialog", "=NAME", "keys of dialog NAME's title and controls (STARTDLG, ...)"},
    {"--", "", "end of options"},
};

// NotesOfExitCodes returns this text for "a" and "sfx".
const char kExitCodesOfWriters[] =
    "Exit codes: 0 written; 1 written, but some entries were skipped; 2 nothing\n"
    "written (usage error or failure); 3 nothing written: signing was asked for\n"
    "and osslsigncode is not found.\n";

// NotesOfExitCodes falls back to this text for every name it does not match, which among the
// commands listed here means "x" and "t".
const char kExitCodesOfReaders[] =
    "Exit codes (the extractor's): 0 success; 1 warning; 2 fatal (usage error,\n"
    "not an archive); 3 damaged data or a wrong password; 5 write error; 6 the\n"
    "archive cannot be opened; 8 out of memory; 9 a file or folder cannot be\n"
    "created; 255 cancelled.\n";

// NotesOfExitCodes returns this text only for "l".
const char kExitCodesOfListing[] =
    "Exit codes: the extractor's (zev --help lists them); a file that is no\n"
    "archive or cannot be opened gives 2, encrypted headers and no password 255.\n";

// CommandHelpText appends this after the exit codes, only for x, t, l and a.
const char kPasswordNotes[] =
    "A password given with -p can be seen by every other process of the machine\n"
    "and stays in shell histories: prefer -p-, --password-file or --password-env.\n"
    "One source per run; at most 127 bytes of the system's ANSI code page.\n";

// The order of this list is the order of the command lines in OverviewText. FindCommand returns
// the first entry whose name matches. Groups are printed in the order given here.
std::vector<CommandHelp> BuildCommands() {
  return {
      {"a",
       "zev a [options] ARCHIVE PATH...",
       "create ARCHIVE from files and folders",
       {Group("Options", kAddOptions), Group("Passwords", kAddPasswordOptions),
        Group("Self-extractor", kAddSfxOptions), Group("Script (with --sfx)", kScriptOptions),
        Group("With --sfx", kModuleOptions),
        Group("Module resources (with --sfx, Windows module)", kResourceOptions),
        Group("Signing (with --sfx)", kSignOptions), Group("Output", kRunOptions)},
       "Names use '\\' between folders. A -y with -v also removes the later\n"
       "volumes of an earlier, larger set.\n"
       "Without -e each PATH is stored under its own name: 'zev a out.zev app'\n"
       "stores app\\..., 'zev a -e out.zev app' stores what app holds.\n"
       "\n" +
           std::string(kScriptNotes)},
      {"sfx",
       "zev sfx [options] [MODULE] ARCHIVE OUTPUT",
       "write MODULE followed by ARCHIVE as the self-extractor OUTPUT",
       {Group("Options", kSfxOptions), Group("Script", kScriptOptions),
        Group("Module", kModuleOptions),
        Group("Module resources (Windows module)", kResourceOptions),
        Group("Signing", kSignOptions), Group("Output", kRunOptions)},
       "Without MODULE, the dialog module kestrin-sfx.exe next to zev. The\n"
       "following volumes of a set are copied under OUTPUT's names.\n"
       "A signed module cannot be changed: change the unsigned one, then sign.\n"
       "Script options alone refuse an archive that has a comment; -z FILE\n"
       "replaces it.\n\n" +
           std::string(kScriptNotes)},
      {"script",
       "zev script check FILE | zev script show ARCHIVE",
       "check a self-extractor's script, or print the script of an archive",
       {Group("Commands", kScriptCommandOptions)},
       ""},
      {"x",
       "zev x [options] ARCHIVE",
       "extract ARCHIVE (an archive, a first volume or a self-extractor)",
       {Group("Options", kExtractOptions), Group("Passwords", kReadPasswordOptions),
        Group("Output", kRunOptions)},
       ""},
      {"t",
       "zev t [options] ARCHIVE",
       "test ARCHIVE: decode and check every entry, writing nothing",
       {Group("Options", kTestOptions), Group("Passwords", kReadPasswordOptions),
        Group("Output", kRunOptions)},
       ""},
      {"l",
       "zev l [options] ARCHIVE",
       "list the entries of ARCHIVE (one volume)",
       {Group("Options", kListOptions), Group("Passwords", kReadPasswordOptions)},
       ""},
      {"lang-keys",
       "zev lang-keys [--dialog=NAME] TEXT...",
       "print the translation entry KEY=\"TEXT\" of each English TEXT",
       {Group("Options", kLangKeysOptions)},
       "In TEXT, \\n \\r \\t \\\" and \\\\ stand for a line feed, a carriage return,\n"
       "a tab, a quote and a backslash. --dialog=NAME \"\" is the key of NAME's size\n"
       "entry; --dialog=LTR LTR is the key of the direction entry.\n"},
  };
}

// Picks the exit-code text by command name. "lang-keys" and "script" get inline text, and any
// unmatched name gets the reader codes.
const char* NotesOfExitCodes(const std::string& name) {
  if (name == "a" || name == "sfx") return kExitCodesOfWriters;
  if (name == "lang-keys") return "Exit codes: 0 printed; 2 usage error.\n";
  if (name == "script") {
    return "Exit codes: check 0 clean, 1 warnings, 2 errors; show 0, 1 no comment,\n"
           "2 errors.\n";
  }
  if (name == "l") return kExitCodesOfListing;
  return kExitCodesOfReaders;
}

// ---- formatting ---------------------------------------------------------------------

// The column where the help lines start.
constexpr size_t kHelpColumn = 24;

// Lines end before this column, for an 80-column terminal.
constexpr size_t kLineEnd = 79;

// The name and its value's form, then the help from kHelpColumn (on a line
// of its own after a long name), wrapped at spaces.
void AppendOption(std::string& out, const OptionHelp& option) {
  // The extra 2 keeps at least two spaces between name and help. Example: "
  // --sign-pass-file=FILE" is 23 characters, 23 + 2 = 25 > 24, so the name goes on its own line
  // and the help starts on the next one. "  --ppm-order=N" is 15 characters and shares its line.
  std::string line = std::string("  ") + option.name + option.argument;
  if (line.size() + 2 > kHelpColumn) {
    out += line + "\n";
    line.clear();
  }
  // Pads to column 24. After the clear above, this makes a line of spaces only.
  line.resize(kHelpColumn, ' ');
  std::string help = option.help;
  // Each help line holds at most 79 - 24 = 55 characters. The text is cut at the last space at or
  // before index 55, so each piece fits.
  while (kHelpColumn + help.size() > kLineEnd) {
    size_t cut = help.rfind(' ', kLineEnd - kHelpColumn);
    // With no space to cut at (or only one at index 0), the rest is printed on one line even if it
    // runs past column 79.
    if (cut == std::string::npos || cut == 0) break;
    out += line + help.substr(0, cut) + "\n";
    line.assign(kHelpColumn, ' ');
    // Removes the space at the cut as well, so the continuation line does not start with a blank.
    help.erase(0, cut + 1);
  }
  out += line + help + "\n";
}

// The name as typed, for matching: "--ppm-order" of "--ppm-order", nothing of
// a display form such as "-m0 .. -m5".
bool IsLongName(const char* name) {
  // Requires "--" plus at least one more character, which leaves out the bare "--" end-of-options
  // entry. A space marks a display form rather than something a user types.
  return std::strncmp(name, "--", 2) == 0 && name[2] != 0 && std::strchr(name, ' ') == nullptr;
}

// The options any command takes besides its table.
const OptionHelp kGeneralOptions[] = {
    {"--help", "", "this help"},
    {"-h", "", "the same as --help"},
};

// Visits the command's groups in order, then --help and -h. A name found in several tables is
// visited once per table, so callers that collect names must drop duplicates themselves.
template <typename Visit>
void ForEachOption(const CommandHelp& command, Visit visit) {
  for (const OptionGroup& group : command.groups) {
    for (size_t i = 0; i < group.count; ++i) visit(group.options[i]);
  }
  for (const OptionHelp& option : kGeneralOptions) visit(option);
}

// The candidates close to `word`: those it is a prefix of (when it is long
// enough to mean something), else those at the smallest edit distance within
// a third of its length. At most three, in the order given.
std::vector<std::string> CloseWords(const std::string& word,
                                    const std::vector<std::string>& candidates) {
  std::vector<std::string> close;
  // Prefix matches are tried only for words of three or more characters. Exact equality is
  // excluded, since a candidate must be longer than the word.
  if (word.size() >= 3) {
    for (const std::string& c : candidates) {
      if (c.size() > word.size() && c.compare(0, word.size(), word) == 0) close.push_back(c);
    }
  }
  if (close.empty()) {
    // Example: "--qiuet" has 7 characters, so 7 / 3 = 2 edits are allowed. Its distance to
    // "--quiet" is 1, counted as one swap. best starts one above the allowance, so anything
    // further away is never kept.
    const size_t allowed = std::max<size_t>(1, word.size() / 3);
    size_t best = allowed + 1;
    for (const std::string& c : candidates) {
      const size_t d = EditDistance(word, c);
      // A smaller distance discards the earlier candidates, and an equal one joins them. Only the
      // candidates at the smallest distance remain, in table order.
      if (d < best) {
        best = d;
        close.clear();
      }
      if (d == best) close.push_back(c);
    }
  }
  // Too many matches give no suggestion rather than a cut-down list. For example, "--ppm" is a
  // prefix of four PPM options, so it gets none. The distance search is not tried after that.
  if (close.size() > 3) close.clear();
  return close;
}

// Joins the names as "a", "a or b", or "a, b or c": each separator is ", " except the last, which
// is " or ".
std::string DidYouMean(const std::vector<std::string>& close) {
  if (close.empty()) return "";
  std::string out = "; did you mean ";
  for (size_t i = 0; i < close.size(); ++i) {
    if (i > 0) out += i + 1 == close.size() ? " or " : ", ";
    out += close[i];
  }
  return out + "?";
}

}  // namespace

// Built on first use and kept for the rest of the run, so pointers that FindCommand returns stay
// valid.
const std::vector<CommandHelp>& Commands() {
  static const std::vector<CommandHelp> commands = BuildCommands();
  return commands;
}

// Exact, case-sensitive name match. Returns nullptr for an unknown command.
const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& command : Commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The summary gets a capital first letter and a final period. For example, "create ARCHIVE from
// files and folders" becomes "Create ARCHIVE from files and folders.".
std::string CommandHelpText(const CommandHelp& command) {
  std::string summary = command.summary;
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  std::string out = std::string("Usage: ") + command.usage + "\n" + summary + ".\n";
  for (const OptionGroup& group : command.groups) {
    out += std::string("\n") + group.title + ":\n";
    for (size_t i = 0; i < group.count; ++i) AppendOption(out, group.options[i]);
  }
  out += "\n";
  // Command notes come before the exit codes, separated from the groups by a blank line.
  if (!command.notes.empty()) out += command.notes + "\n";
  // The exit-code texts come from NotesOfExitCodes and already end with a newline.
  out += NotesOfExitCodes(command.name);
  // These four commands take passwords. "sfx", "script" and "lang-keys" get no password note.
  if (command.name == std::string("x") || command.name == std::string("t") ||
      command.name == std::string("l") || command.name == std::string("a")) {
    out += std::string("\n") + kPasswordNotes;
  }
  return out;
}

// Lists the commands in table order, each name padded to column 13. The longest line, "
// lang-keys", is 11 characters, so at least two spaces follow each name.
std::string OverviewText() {
  std::string out =
      "Usage: zev COMMAND [options] ARGUMENTS\n"
      "Packs files into archives and self-extractors, and reads them back.\n"
      "\n"
      "Commands:\n";
  for (const CommandHelp& command : Commands()) {
    std::string line = std::string("  ") + command.name;
    line.resize(13, ' ');
    std::string summary = command.summary;
    // Only the first line of a summary is shown. Without a newline, find returns npos and substr
    // keeps the whole text.
    summary = summary.substr(0, summary.find('\n'));
    out += line + summary + "\n";
  }
  out +=
      "\n"
      "  zev help COMMAND, zev COMMAND --help   the options of COMMAND\n"
      "  zev --version                          the version of this zev\n"
      "\n"
      "Exit codes:\n"
      "  a, sfx     0 written; 1 written, but some entries were skipped;\n"
      "             2 nothing written (usage error or failure, a password that\n"
      "             cannot be read); 3 nothing written: signing was asked for and\n"
      "             osslsigncode is not found (the Windows build never finds it)\n"
      "  l, x, t    the extractor's codes: 0 success; 1 warning (an entry\n"
      "             skipped: unknown method, name too long, a link on its path;\n"
      "             or nothing extracted at all); 2 fatal (usage error,\n"
      "             a password that cannot be read, a file that is no archive;\n"
      "             l: an archive that cannot be opened); 3 checksum (damaged\n"
      "             or cut data, a wrong password, a missing volume); 5 write\n"
      "             error; 6 x, t: the archive cannot be opened; 8 out of\n"
      "             memory; 9 a file or folder cannot be created; 255 cancelled\n"
      "             (Ctrl+C, Cancel or the end of input at a question; l:\n"
      "             encrypted headers and no password)\n"
      "  lang-keys  0 printed; 2 usage error\n";
  return out;
}

// Reads the build-time macros, falling back to the "unknown" texts defined above.
std::string VersionText() {
  return std::string("zev ") + ZEV_VERSION + " (Kestrin SFX packer), " + ZEV_BUILD_KIND + "\n";
}

// Scans only up to "--", since later arguments are operands. When TakesNextArgument holds for the
// option just seen, the next argument is skipped as its value, so a value that happens to read
// "-h" does not count as a request for help.
bool AsksForHelp(const CommandHelp& command, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
    bool takesNext = false;
    ForEachOption(command, [&](const OptionHelp& option) {
      if (arg == option.name && option.TakesNextArgument()) takesNext = true;
    });
    if (takesNext) ++i;
  }
  return false;
}

// Only "--" options get suggestions, matched on the part before '='. Example: "--ppm-ordr=8" is
// compared as "--ppm-ordr" (10 characters, 3 edits allowed). It is one edit from "--ppm-order",
// giving "unknown option --ppm-ordr=8; did you mean --ppm-order?".
std::string UnknownOptionText(const CommandHelp& command, const std::string& arg) {
  std::string text = "unknown option " + arg;
  // rfind from position 0 can only match at the start, so this tests whether the argument begins
  // with "--".
  if (arg.rfind("--", 0) != 0) return text;
  const std::string word = arg.substr(0, arg.find('='));
  std::vector<std::string> candidates;
  // A name visited more than once is added only once, so the suggestion does not repeat it.
  ForEachOption(command, [&](const OptionHelp& option) {
    if (IsLongName(option.name) &&
        std::find(candidates.begin(), candidates.end(), option.name) == candidates.end()) {
      candidates.push_back(option.name);
    }
  });
  return text + DidYouMean(CloseWords(word, candidates));
}

std::string UnknownCommandText(const std::string& name) {
  std::vector<std::string> candidates;
  for (const CommandHelp& command : Commands()) candidates.push_back(command.name);
  // A one-letter command is a letter away from every other one: only a
  // longer word gets a suggestion.
  const std::vector<std::string> close =
      name.size() > 1 ? CloseWords(name, candidates) : std::vector<std::string>{};
  // With nothing close, DidYouMean adds no text and the message is just the unknown name.
  return "unknown command " + name + DidYouMean(close);
}

// Counts insertions, deletions, substitutions and swaps of two neighbouring characters, each
// costing one. Example: "--qiuet" against "--quiet" is 1, a single swap, where plain substitutions
// would cost 2.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Three rows of the table: the one before the previous is for swaps.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  // Row 0 is the cost of building each prefix of b from nothing, which is j insertions.
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // When the last two characters of each prefix are each other's reverse, a swap from two rows
      // and two columns back can be cheaper.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Rotates the rows: "before" takes the old previous row and "previous" takes the row just
    // filled. The old "before" becomes "current" and is overwritten completely in the next pass.
    before.swap(previous);
    previous.swap(current);
  }
  // After the last rotation, "previous" holds the final row. If a is empty, that is row 0, so the
  // result is b's length.
  return previous[b.size()];
}

}  // namespace zev
