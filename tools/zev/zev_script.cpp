// The script from the packer's side (zev_script.h): options to lines, the
// check, and "zev script check|show".
//
// The check walks the script with the module's own ReadLine and SplitField
// (frontend/script.h), so a line, a field and a block end exactly where the
// module ends them; only what the module does silently with each line is
// put into words here. Environment references are not expanded: they are
// the run's, not the packer's.
#include "tools/zev/zev_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "frontend/script.h"
#include "platform/error_reporter.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"
#include "tools/zev/zev_input.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_pack.h"
#include "tools/zev/zev_pe_resources.h"
#include "tools/zev/zev_repro.h"
#include "tools/zev/zev_writer.h"
#include "unpack/comments.h"

namespace zev {

// The script options: what TakeScriptOption takes and what the help of "a"
// and "sfx" shows. An argument form "" takes no value, "[=...]" an optional
// one, any other a value after "=" or as the next argument.
const OptionHelp kScriptOptions[kScriptOptionCount] = {
    {"--title", "=TEXT", "the self-extractor's window title", true},
    {"--text", "=FILE", "the text shown in its window: FILE, HTML or plain text", true},
    {"--license", "=FILE",
     "a license the user must accept before anything is extracted: FILE, HTML or plain text", true},
    {"--license-title", "=TEXT", "the license window's title (with --license)", true},
    {"--path", "=DIR",
     "the destination offered: a bare name goes under Program Files (~/.local/opt on Linux), "
     ".\\DIR under the folder the self-extractor is started in, \\DIR and C:\\DIR stand",
     true},
    {"--save-path", "", "offer the folder chosen in the last run instead (with --path)"},
    {"--setup", "=CMD",
     "run CMD in the destination after extraction; a PROGRAM with spaces in double quotes, "
     "then its arguments",
     true},
    {"--presetup", "=CMD", "run CMD in the destination before extraction and wait for it", true},
    {"--shortcut", "=FIELDS",
     "make a shortcut (repeatable); FIELDS are TYPE,SOURCE[,FOLDER[,DESCRIPTION[,NAME[,ICON]]]] "
     "with TYPE D desktop, P Programs menu, S Start menu, T Startup",
     true},
    {"--silent", "[=1|2]",
     "1 (the default): nothing is shown; 2: the window is shown and extraction starts by itself"},
    {"--overwrite", "=0|1|2", "existing files: 0 or ask (the default), 1 or replace, 2 or keep",
     true},
    {"--temp-mode", "[=QUESTION[,TITLE]]",
     "extract into a new temporary folder, run Setup there and remove it; ask QUESTION first "
     "(\\n starts a line; TITLE, the box's title, follows the last comma)"},
    {"--delete", "=MASK",
     "delete what MASK matches (wildcards allowed) in the destination before extracting "
     "(repeatable)",
     true},
};

namespace {

namespace fs = std::filesystem;

// The longest line the module reads whole: its line buffer less the terminator.
constexpr size_t kLineLimit = kScriptLineSize - 1;
// The most a text block holds, terminator excluded.
constexpr size_t kBlockLimit = kScriptBlockSize - 1;

// ============================================================================
// Commands as the module knows them
// ============================================================================

// The module's commands; its keyword table and comparison are the module's own.
using enum ScriptCommand;
using Command = ScriptCommand;

// The keyword table is indexed by the command's enum value, so the order of ScriptCommand and the
// order of kScriptKeywords must stay the same.
const char* Keyword(Command command) { return kScriptKeywords[static_cast<int>(command)]; }

// The command a line's name is, compared as the module compares it.
Command FindCommand(const std::string& name) {
  // The length goes with the pointer, so the module compares exactly the bytes of `name`. kUnknown
  // comes back when no keyword matches, and every caller here treats that as "not a command".
  return FindScriptCommand(name.c_str(), static_cast<int>(name.size()));
}

// The name of a line as the module splits it: the text before the first "=".
std::string LineName(const std::string& line) { return line.substr(0, line.find('=')); }

// Characters, as the module's buffers count them: a UTF-8 text becomes one
// byte per character of the ANSI page; any other text is bytes already.
size_t TextLength(const std::string& text) {
  // A text that does not convert as UTF-8 is counted byte for byte, since the module takes such a
  // text as its bytes already.
  if (!Utf8ToUtf16(text)) return text.size();
  // Counting the bytes that are not continuation bytes (10xxxxxx) counts code points: "é" as C3 A9
  // counts 1, "ab" counts 2.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The fields of a value as the module's SplitField gives them, all of them
// (the module uses the first six).
std::vector<std::string> SplitFields(const std::string& value) {
  // Each field goes into a buffer sized like the module's line buffer. The loop ends when
  // SplitField returns null, so an empty value gives whatever SplitField yields for an empty text.
  std::vector<std::string> fields;
  std::vector<char> field(kScriptLineSize);
  const char* position = value.c_str();
  while ((position = SplitField(position, field.data())) != nullptr) fields.push_back(field.data());
  return fields;
}

// Edit distance, case-blind, for the "did you mean" of a misspelt command.
size_t Distance(const std::string& a, const std::string& b) {
  // A single row of the edit-distance table is kept. After the outer step for i, row[j] is the
  // distance between the first i characters of `a` and the first j of `b`.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` carries the previous row's entry at j-1, which the in-place rewrite of the row
    // would otherwise lose.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // The cheapest of deletion, insertion or substitution, where a substitution is free when the
      // characters match case-blind. "Titel" against "Title" costs 2, because the swapped "el"
      // counts as two substitutions.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The keyword `name` is a slip of, or nothing.
std::optional<std::string> NearestKeyword(const std::string& name) {
  // Only distances up to 2 are ever taken. A name shorter than 5 characters may be off by 1, a
  // longer one by 2: "Pth" gives Path (distance 1), "Titel" gives Title (distance 2). On a tie the
  // keyword earlier in the table wins, because the test is strict.
  size_t best = 3;
  std::optional<std::string> found;
  for (const char* keyword : kScriptKeywords) {
    const size_t d = Distance(name, keyword);
    const size_t allowed = name.size() < 5 ? 1 : 2;
    if (d <= allowed && d < best) {
      best = d;
      found = keyword;
    }
  }
  return found;
}

// A non-empty run of letters, digits, '_' and '-'. Line uses it to tell a misspelt command from
// free text.
bool IsWord(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// Strips spaces and tabs at both ends. A text made only of blanks gives "".
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Any letter other than P, S or T names the desktop. Checker::Shortcut reaches this only with D,
// P, S or T.
const char* ShortcutPlace(char type) {
  switch (type) {
    case 'P':
      return "the Programs menu";
    case 'S':
      return "the Start menu";
    case 'T':
      return "the Startup folder";
    default:
      return "the desktop";
  }
}

// ============================================================================
// The check
// ============================================================================

// What one walk over a script found.
struct Analysis {
  // Warnings come from every source, the Finish step included, and are sorted by line before they
  // are returned.
  std::vector<ScriptWarning> warnings;
  // The number of lines walked, counting the line of a NUL byte. AssembleComment compares warning
  // lines with it to tell which warnings belong to the -z file.
  size_t lines = 0;
  // AssembleComment refuses to append option lines when this is non-zero.
  size_t openBlock = 0;  // line of a Text/License block still open at the end, 0 when none
};

// Walks one script line by line and keeps the state that spans lines: the open block, and the line
// of the first Title, Path, License, Overwrite, Silent=1 and SavePath. A Checker is meant for one
// Run, since that state is never reset.
class Checker {
 public:
  explicit Checker(const std::string& source) : source_(source) {}

  // The script is copied so that it can be cut at a NUL without touching the caller's text.
  Analysis Run(const std::string& script) {
    std::string text = script;
    // The module reads the script as a C string, so everything from the first NUL on is dropped
    // before the walk and reported once after it.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    // A buffer one module line long that ReadLine writes the line into. Only ReadLine's return
    // value is used here.
    std::vector<char> name(kScriptLineSize);
    const char* start = text.c_str();
    const char* position = start;
    // ReadLine decides where the next line starts, so line numbers match the module's. A null or
    // an empty rest ends the walk.
    while (position != nullptr && *position != 0) {
      ++line_;
      // The raw line, up to but not including the next CR or LF, is cut here only to look at it.
      // The module's own reading is left to ReadLine.
      const char* end = position + std::strcspn(position, "\r\n");
      const std::string raw(position, end);
      // A lone CR followed by more text is reported. A CR at the very end of the script, or one
      // followed by LF, is not.
      if (*end == '\r' && end[1] != '\n' && end[1] != 0) {
        Warn(std::string("a CR without LF ends this line, and the self-extractor drops the ") +
             "character after it; end lines with CR LF or LF");
      }
      if (line_ == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) {
        Warn(
            "the file begins with a UTF-8 byte-order mark, which the self-extractor reads as "
            "part of the first line");
      }
      if (TextLength(raw) > kLineLimit) {
        Warn("the line is " + std::to_string(TextLength(raw)) +
             " characters long; the self-extractor reads its first " + std::to_string(kLineLimit) +
             " and drops the rest");
      }
      // The line is judged before ReadLine moves past it, so line_ still points at it for every
      // warning.
      Line(raw);
      position = ReadLine(position, name.data(), nullptr, nullptr);
    }
    // The NUL gets a line number of its own, one past the last line walked.
    if (nul != std::string::npos) {
      ++line_;
      Warn("a NUL byte: the self-extractor reads the script only up to here");
    }
    // Finish adds warnings that point back to earlier lines (a block opening, a SavePath). The
    // stable sort puts them in line order and keeps warnings of the same line in the order they
    // were made.
    Finish();
    std::stable_sort(
        analysis_.warnings.begin(), analysis_.warnings.end(),
        [](const ScriptWarning& a, const ScriptWarning& b) { return a.line < b.line; });
    analysis_.lines = line_;
    return analysis_;
  }

 private:
  // `at` of 0 means the line being walked. Finish passes an earlier line explicitly.
  void Warn(const std::string& message, size_t at = 0) {
    analysis_.warnings.push_back({source_, at != 0 ? at : line_, message});
  }

  void Line(const std::string& raw) {
    // While a Text or License block is open, every line goes to BlockLine, commands included.
    if (blockLine_ != 0) {
      BlockLine(raw);
      return;
    }
    // A brace at the start of a line means nothing outside a block. It is only reported, and the
    // line is then still looked at as a command.
    if (!raw.empty() && raw[0] == '{') {
      Warn(
          "a \"{\" outside a block: only a Text line without \"=\" or a License line opens "
          "one, so the lines up to \"}\" are not shown");
    } else if (!raw.empty() && raw[0] == '}') {
      Warn("a \"}\" with no block open");
    }
    // The name is everything before the first '=', or the whole line when there is none, the same
    // split LineName makes.
    const size_t equals = raw.find('=');
    const std::string name = raw.substr(0, equals);
    const Command command = FindCommand(name);
    // `hasEquals` tells "Title" from "Title=". The value is everything after the first '=', so
    // "Title=a=b" has the value "a=b".
    if (command != kUnknown) {
      Act(command, equals != std::string::npos,
          equals != std::string::npos ? raw.substr(equals + 1) : "");
      return;
    }
    // A keyword wrapped in blanks is no command to the module. " Title=x" is reported as a space
    // before "Title", and "Title =x" as a space between "Title" and "=".
    const std::string trimmed = Trimmed(name);
    if (trimmed != name && FindCommand(trimmed) != kUnknown) {
      const bool before = name.find_first_not_of(" \t") != 0;
      Warn(std::string(before ? "a space before \"" : "a space between \"") + trimmed + "\"" +
           (before ? "" : " and \"=\"") + " makes it no command: the self-extractor ignores " +
           "this line");
      return;
    }
    // raw[0] is read only after IsWord has proved the name, and so the line, non-empty. Lines of
    // punctuation, and ';' comment lines, pass silently.
    if (!IsWord(name) || raw[0] == ';') return;  // free text: passed over, as meant
    const std::optional<std::string> nearest = NearestKeyword(name);
    // A bare unknown word such as "Hello" passes as free text. "Hello=1" is reported, and so is
    // "Titel", which also gets a "did you mean".
    if (equals != std::string::npos || nearest) {
      Warn("unknown command \"" + name + "\"" +
           (nearest ? " (did you mean " + *nearest + "?)" : std::string()) +
           ": the self-extractor ignores this line");
    }
  }

  // A line of a Text or License block: shown as text, and read as a command too.
  void BlockLine(const std::string& raw) {
    // A '}' at the start of a line closes the block whatever follows it on that line.
    if (!raw.empty() && raw[0] == '}') {
      blockLine_ = 0;
      return;
    }
    // A '{' before any text of the block has been gathered is the block's opener and is not
    // counted. A '{' later on is text.
    if (!raw.empty() && raw[0] == '{' && blockBytes_ == 0) return;
    // ReadBlock: the line, the spaces at the end of what it has gathered
    // dropped, CR LF; a line that would not fit ends the block.
    std::string trimmed = raw;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    // Whether the line fits is judged on its full length plus CR LF. Starting from 0 bytes, the
    // line "ab  " needs 6. The warning is given once per block.
    const size_t grown = blockBytes_ + TextLength(raw) + 2;
    if (grown > kBlockLimit && !blockFull_) {
      blockFull_ = true;
      Warn("the " + blockKind_ + " block (opened at line " + std::to_string(blockLine_) +
           ") outgrows the " + std::to_string(kBlockLimit) +
           " bytes a block holds: from this line on its text is not shown");
    }
    // What the block holds grows by the trimmed length, since ReadBlock drops the trailing spaces
    // of what it gathers. "ab  " adds 4, not 6.
    blockBytes_ += TextLength(trimmed) + 2;
    // A block line is still looked up as a command, because the module both shows it and acts on
    // it.
    const size_t equals = raw.find('=');
    const Command command = FindCommand(raw.substr(0, equals));
    if (command != kUnknown) {
      Warn("this line of the " + blockKind_ + " block (opened at line " +
           std::to_string(blockLine_) + ") reads as the command " + Keyword(command) +
           ", which the self-extractor acts on as well as showing it; begin it with a space " +
           "to keep it text");
    }
  }

  // The block starts with the lines after the opening one. Byte count and full flag start over for
  // each block.
  void OpenBlock(const std::string& kind) {
    blockLine_ = line_;
    blockKind_ = kind;
    blockBytes_ = 0;
    blockFull_ = false;
  }

  // A second command that sets what an earlier one set.
  void Repeated(Command command, size_t& first, const std::string& effect) {
    if (first != 0) {
      Warn(std::string("a second ") + Keyword(command) + " (the first is at line " +
           std::to_string(first) + "): " + effect);
    } else {
      first = line_;
    }
  }

  // The fields are split for every command but used only by TempMode and Shortcut.
  void Act(Command command, bool hasEquals, const std::string& value) {
    const std::string keyword = Keyword(command);
    const std::vector<std::string> fields = SplitFields(value);
    switch (command) {
      case kDelete:
        if (value.empty()) Warn("Delete without a mask (Delete=MASK) deletes nothing useful");
        break;
      case kText:
        // "Text=..." is a one-line text. Only a bare Text line opens a block.
        if (!hasEquals) OpenBlock("Text");
        break;
      case kTitle:
        if (!hasEquals) Warn("Title without \"=\" gives the window an empty title");
        Repeated(command, title_, "the self-extractor shows the later one");
        break;
      case kPath:
        if (value.empty()) {
          Warn("Path without a folder: the destination is the Program Files folder itself");
        }
        Repeated(command, path_, "the later one is the destination");
        break;
      case kSilent:
        // Once Silent=1 has been seen, each later Silent line is reported as having no effect, and
        // its value is not looked at. The checks then go in order: "yes" (no digit first, read as
        // 2), then "12" (only the '1' counts), then "5" (acts as 2).
        if (silentOne_ != 0) {
          Warn("no effect: Silent=1 at line " + std::to_string(silentOne_) +
               " holds for the whole run");
        } else if (!value.empty() && !std::isdigit(static_cast<unsigned char>(value[0]))) {
          Warn("Silent=" + value + ": the self-extractor reads only the first character, " +
               "which is no digit, and takes 2 (the window is shown and extraction starts by " +
               "itself); use 1 or 2");
        } else if (value.size() > 1) {
          Warn("only the first character of \"" + value + "\" counts: Silent=" + value[0]);
        } else if (!value.empty() && value[0] > '2') {
          Warn("Silent=" + value + " acts as Silent=2");
        }
        // Only the first Silent=1 is recorded, so the warning above always names that line.
        if (silentOne_ == 0 && !value.empty() && value[0] == '1') silentOne_ = line_;
        break;
      case kOverwrite:
        // Only the first character is judged. An empty value gets no warning here, but it still
        // counts as an occurrence for Repeated.
        if (!value.empty() && (value[0] < '0' || value[0] > '2')) {
          Warn("Overwrite=" + value + " has no effect: the self-extractor acts only on 0 (ask), " +
               "1 (replace) or 2 (keep) as the first character");
        } else if (value.size() > 1) {
          Warn("only the first character of \"" + value + "\" counts: Overwrite=" + value[0]);
        }
        Repeated(command, overwrite_, "the later one counts");
        break;
      case kSetup:
      case kPresetup:
        if (value.empty()) {
          Warn(keyword + " without a command (" + keyword + "=PROGRAM ARGUMENTS) runs nothing");
        } else if (std::count(value.begin(), value.end(), '"') % 2 != 0) {
          Warn(
              "unbalanced double quotes: a quote that does not close makes the rest of the "
              "line the program's name");
        }
        break;
      case kTempMode:
        TempMode(value, fields);
        break;
      case kLicense:
        // A License line opens a block with or without "=". The value, when there is one, is where
        // Generate writes the --license-title text.
        Repeated(command, license_, "the license shown is the later one");
        OpenBlock("License");
        break;
      case kExtSign:
        Warn("ExtSign is recognised and does nothing in this self-extractor");
        break;
      case kShortcut:
        Shortcut(value, fields);
        break;
      case kSavePath:
        if (!value.empty()) Warn("SavePath takes no value: \"=" + value + "\" is ignored");
        // Only the first SavePath is recorded, for the Path check in Finish.
        if (savePath_ == 0) savePath_ = line_;
        break;
      case kUnknown:
        break;
    }
  }

  // An empty TempMode is the bare form and needs no check.
  void TempMode(const std::string& value, const std::vector<std::string>& fields) {
    if (value.empty()) return;
    const size_t at = value.find('@');
    // A value with an "@" and no comma is taken as the "@" form, and only an empty part after the
    // "@" is reported. With a comma, the comma fields apply.
    if (value.find(',') == std::string::npos && at != std::string::npos) {
      if (at + 1 == value.size()) {
        Warn("nothing after \"@\": the whole value is the question and the box has no title");
      }
      return;
    }
    // "Go, now?,Setup" splits into 3 fields, so the question would end at "Go".
    if (fields.size() > 2) {
      Warn("TempMode takes a question and a title (QUESTION,TITLE); this value has " +
           std::to_string(fields.size()) + " fields, so the question ends at the first " +
           "comma: put a question that holds a comma in double quotes");
    }
  }

  void Shortcut(const std::string& value, const std::vector<std::string>& fields) {
    if (value.empty()) {
      Warn("Shortcut needs its fields: Shortcut=TYPE,SOURCE[,FOLDER,DESCRIPTION,NAME,ICON]");
      return;
    }
    // The source is the second field. A value of only "D" yields fewer than 2 fields.
    if (fields.size() < 2 || fields[1].empty()) {
      Warn("Shortcut without a source (its second field): the link points nowhere");
    }
    if (fields.size() > 6) {
      Warn("Shortcut has " + std::to_string(fields.size()) +
           " fields; the self-extractor ignores those after the sixth (put a field that holds "
           "a comma in double quotes)");
    }
    const std::string type = fields.empty() ? "" : fields[0];
    // The type letter is upper-cased the way the module does it (ANSI). An empty type gives 0.
    const char letter = static_cast<char>(OsAnsiUpperChar(type.empty() ? 0 : type[0]));
    // strchr finds the string's terminator when it searches for 0, so an empty type has to be
    // tested on its own.
    if (std::strchr("DPST", letter) == nullptr || letter == 0) {
      Warn("Shortcut type \"" + type + "\" is not D, P, S or T: the shortcut goes on the desktop");
    } else if (type.size() > 1) {
      Warn(std::string("only the first letter of \"") + type + "\" counts: " + letter + ", " +
           ShortcutPlace(letter));
    }
  }

  // Runs once after the last line, for what only the whole script shows.
  void Finish() {
    // An unclosed block is reported at its opening line and recorded in openBlock.
    if (blockLine_ != 0) {
      Warn("the " + blockKind_ + " block opened here has no closing \"}\" line: it runs to the " +
               "end of the script, and every line after it is part of its text",
           blockLine_);
      analysis_.openBlock = blockLine_;
    }
    // The warning points at the first SavePath line.
    if (savePath_ != 0 && path_ == 0) {
      Warn("SavePath without a Path line has no effect", savePath_);
    }
  }

  std::string source_;
  Analysis analysis_;
  size_t line_ = 0;
  // 0 while no block is open. BlockLine sets it back to 0 on a closing '}'.
  size_t blockLine_ = 0;  // the open block's Text/License line
  std::string blockKind_;
  // The bytes the open block holds so far as the module counts them: trimmed lines plus CR LF
  // each.
  size_t blockBytes_ = 0;
  // Set once the block is over its limit, so the overflow is reported only once.
  bool blockFull_ = false;
  // The line of the first occurrence of each of these, 0 while there is none.
  size_t title_ = 0, path_ = 0, license_ = 0, overwrite_ = 0, silentOne_ = 0, savePath_ = 0;
};

// ============================================================================
// Options to lines
// ============================================================================

// What an option's argument form in kScriptOptions says of its value.
enum class ValueKind { kRequired, kOptional, kNone };

// An empty argument form takes no value, one beginning with '[' takes an optional one, and any
// other needs one.
ValueKind KindOf(const OptionHelp& option) {
  if (option.argument[0] == 0) return ValueKind::kNone;
  return option.argument[0] == '[' ? ValueKind::kOptional : ValueKind::kRequired;
}

// "--overwrite=0|1|2" from "=0|1|2", "--silent=1|2" from "[=1|2]": the form a
// missing value is asked for with.
std::string WithValue(const OptionHelp& option) {
  // The brackets are stripped: "[=1|2]" becomes "=1|2", so the prompt reads "--silent=1|2".
  std::string form = option.argument;
  if (form[0] == '[') form = form.substr(1, form.size() - 2);
  return option.name + form;
}

// Stores `value` into `slot`; an error when the option was given before.
bool Once(std::optional<std::string>& slot, const std::string& value, const std::string& option,
          std::string& error) {
  // On a repeat the slot keeps the first value. TakeScriptOption reads `error` rather than the
  // returned flag.
  if (slot) {
    error = "option " + option + " given twice";
    return false;
  }
  slot = value;
  return true;
}

// A value that must stand on one line of the script: "NAME=VALUE".
void CheckLineValue(const std::string& option, const std::string& keyword,
                    const std::string& value) {
  // A CR or LF inside a value would end the script line there and start a new one.
  if (value.find_first_of("\r\n") != std::string::npos) {
    throw Error(option + ": the value holds a line break, which would end the script line");
  }
  // Keyword, "=" and value, counted in characters: Title with a 10-character value makes 5+1+10 =
  // 16.
  const size_t length = keyword.size() + 1 + TextLength(value);
  if (length > kLineLimit) {
    throw Error(option + ": the line " + keyword + "=... would be " + std::to_string(length) +
                " characters long; the self-extractor reads at most " + std::to_string(kLineLimit) +
                " of a line");
  }
}

// A field of a comma list written so that SplitField gives it back.
std::string QuoteField(const std::string& text, bool first) {
  // A field stays as it is unless it holds a comma or a quote, or, past the first field, begins
  // with a blank.
  const bool plain = text.find_first_of(",\"") == std::string::npos &&
                     (first || text.empty() || (text[0] != ' ' && text[0] != '\t'));
  if (plain) return text;
  // The field is wrapped in quotes and each inner quote doubled: a"b becomes "a""b", and "Go,
  // now?" becomes "\"Go, now?\"".
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// A text file as a block: "{", its lines, "}". Its bytes are kept (UTF-8 or
// not); each line end becomes CR LF, since the module's reader would take
// the character after a lone CR with it.
std::string BlockFromFile(const std::string& option, const fs::path& file, std::string* bytesOut) {
  // The read is capped at four block sizes. At most four UTF-8 bytes make a character and every
  // line end counts at least one, so a larger file cannot fit; the exact count is made below.
  const std::string shown = option + " " + Shown(file);
  const std::vector<uint8_t> read =
      ReadLimitedFile(file, 4 * static_cast<uint64_t>(kScriptBlockSize), "text file",
                      ", more than a text block holds");
  std::string bytes(read.begin(), read.end());
  // A UTF-8 byte-order mark is dropped, since the module would show it as text.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
    throw Error(shown + ": byte " + std::to_string(nul) +
                " is NUL, which would end the script there");
  }
  std::vector<std::string> lines;
  size_t at = 0;
  // CR LF, a lone CR and a lone LF each end a line. A last line without an end is kept, and a
  // final line end adds no empty line: "a\r\nb\rc\n" gives a, b and c.
  while (at < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(at));
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  // `held` starts at 1 for the terminator, so it is compared with the full kScriptBlockSize while
  // the message names the size less one.
  size_t held = 1;  // the block's terminator
  std::string block = "{\r\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string where = shown + ": line " + std::to_string(i + 1);
    // Any line beginning with '}' would close the block in BlockLine.
    if (!line.empty() && line[0] == '}') {
      throw Error(where + " begins with \"}\", which would end the block early");
    }
    // BlockLine skips a '{' only while nothing has been gathered, so only the first line is
    // affected.
    if (i == 0 && !line.empty() && line[0] == '{') {
      throw Error(where + " begins with \"{\", which the block would skip");
    }
    // The module acts on a block line that reads as a command, so such a line is refused here
    // rather than warned about.
    const Command command = FindCommand(LineName(line));
    if (command != kUnknown) {
      throw Error(where + " reads as the script command " + Keyword(command) +
                  ", which the self-extractor would act on; begin it with a space to keep it " +
                  "text");
    }
    if (TextLength(line) > kLineLimit) {
      throw Error(where + " is " + std::to_string(TextLength(line)) +
                  " characters long; the self-extractor reads at most " +
                  std::to_string(kLineLimit) + " of a line");
    }
    // Trailing spaces are not counted, as in BlockLine, but they are still written out below.
    std::string kept = line;
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    held += TextLength(kept) + 2;
    block += line + "\r\n";
  }
  if (held > static_cast<size_t>(kScriptBlockSize)) {
    throw Error(shown + ": the text takes " + std::to_string(held - 1) +
                " bytes in the self-extractor (each line end as CR LF); a text block holds at " +
                "most " + std::to_string(kBlockLimit));
  }
  // The bytes are handed back without the mark, for AssembleComment's encoding check.
  if (bytesOut != nullptr) *bytesOut = bytes;
  return block + "}\r\n";
}

// A part of the comment and where it came from, for the encoding check.
struct Piece {
  // `name` is how the source is named in messages: an option and its file, or -z and its file.
  std::string name;
  std::string bytes;
};

// Writes the lines in a fixed order: Title, Path, SavePath, Silent, Overwrite, TempMode, Presetup,
// Setup, the Shortcut and Delete lines, then the Text block and the License line with its block.
// Each line ends in CR LF. Errors are thrown as Error.
std::string Generate(const ScriptOptions& o, std::vector<Piece>* pieces) {
  std::string script;
  // A value becomes "KEY=VALUE" after CheckLineValue, and no value a bare keyword. Every value is
  // also recorded in `pieces` when the caller asks for them.
  auto add = [&](const std::string& option, const std::string& keyword,
                 const std::optional<std::string>& value) {
    if (value) {
      CheckLineValue(option, keyword, *value);
      script += keyword + "=" + *value + "\r\n";
      if (pieces != nullptr) pieces->push_back({option, *value});
    } else {
      script += keyword + "\r\n";
    }
  };
  // The title is written on the License line, so there is nowhere to put it without --license.
  if (o.licenseTitle && !o.license) throw Error("--license-title needs --license=FILE");
  if (o.title) add("--title", "Title", o.title);
  if (o.path) add("--path", "Path", o.path);
  if (o.savePath) add("--save-path", "SavePath", std::nullopt);
  if (o.silent) add("--silent", "Silent", o.silent);
  if (o.overwrite) add("--overwrite", "Overwrite", o.overwrite);
  if (o.tempMode) {
    // A --temp-mode given without a value is stored as "", which becomes a bare TempMode line.
    if (o.tempMode->empty()) {
      add("--temp-mode", "TempMode", std::nullopt);
    } else {
      // The title after the last comma; both fields quoted where SplitField
      // would otherwise cut or trim them, and a comma always there, so that
      // an "@" in the question is not taken for the other form.
      const size_t comma = o.tempMode->rfind(',');
      // Without a comma, rfind gives npos: substr keeps the whole text as the question, and the
      // title is "".
      const std::string question = o.tempMode->substr(0, comma);
      const std::string title = comma == std::string::npos ? "" : o.tempMode->substr(comma + 1);
      const std::string value = QuoteField(question, true) + "," + QuoteField(title, false);
      // The value is split back the way the module would, and any difference from the intended
      // question and title is refused rather than written.
      const std::vector<std::string> back = SplitFields(value);
      if (back.empty() || back[0] != question || (back.size() > 1 ? back[1] : "") != title) {
        throw Error("--temp-mode: '" + *o.tempMode + "' cannot be written so that the " +
                    "self-extractor reads it back");
      }
      add("--temp-mode", "TempMode", value);
    }
  }
  auto program = [&](const std::string& option, const std::string& keyword,
                     const std::optional<std::string>& command) {
    if (!command) return;
    // An unclosed quote would make the rest of the line the program's name, as Checker also warns.
    if (std::count(command->begin(), command->end(), '"') % 2 != 0) {
      throw Error(option + ": unbalanced double quotes in '" + *command + "'");
    }
    add(option, keyword, command);
  };
  program("--presetup", "Presetup", o.presetup);
  program("--setup", "Setup", o.setup);
  for (const std::string& shortcut : o.shortcuts) {
    const std::vector<std::string> fields = SplitFields(shortcut);
    const std::string shown = "--shortcut '" + shortcut + "'";
    // The first field must be exactly one letter, D, P, S or T in either case. The Checker accepts
    // longer types, but nothing generated here relies on that.
    if (fields.empty() || fields[0].size() != 1 ||
        std::strchr("DPST", std::toupper(static_cast<unsigned char>(fields[0][0]))) == nullptr) {
      throw Error(shown + ": the first field is the place, one letter: D desktop, P Programs " +
                  "menu, S Start menu, T Startup folder");
    }
    if (fields.size() < 2 || fields[1].empty()) {
      throw Error(shown + ": the second field, the file the shortcut opens, is missing");
    }
    // The module reads six fields, so more would be dropped.
    if (fields.size() > 6) {
      throw Error(shown + ": " + std::to_string(fields.size()) + " fields, at most 6 " +
                  "(TYPE,SOURCE,FOLDER,DESCRIPTION,NAME,ICON); put a field that holds a comma " +
                  "in double quotes");
    }
    add("--shortcut", "Shortcut", shortcut);
  }
  for (const std::string& mask : o.deletes) add("--delete", "Delete", mask);
  if (o.text) {
    std::string bytes;
    // A bare Text line followed by the block, so the block is opened by the line before it.
    script += "Text\r\n" + BlockFromFile("--text", *o.text, &bytes);
    if (pieces != nullptr) pieces->push_back({"--text " + Shown(*o.text), bytes});
  }
  if (o.license) {
    std::string bytes;
    // The License line, bare or carrying the title, goes directly before its block.
    const std::string block = BlockFromFile("--license", *o.license, &bytes);
    add("--license-title", "License", o.licenseTitle);
    script += block;
    if (pieces != nullptr) pieces->push_back({"--license " + Shown(*o.license), bytes});
  }
  return script;
}

// True for an empty text as well.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

// ============================================================================
// zev script check | show
// ============================================================================

int ScriptUsage(const std::string& message) {
  // Exit status 2 is used for usage errors.
  std::fprintf(stderr,
               "zev: script: %s\nUsage: zev script check FILE | zev script show ARCHIVE\n"
               "Try 'zev help script'.\n",
               message.c_str());
  return 2;
}

// Exit status 0 for no warnings, 1 for warnings, and 2 when the file cannot be read.
int CheckFile(const std::string& file) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadLimitedFile(fs::u8path(file), kMaxCommentFile, "script file",
                            ", the most a comment may hold");
  } catch (const Error& error) {
    std::fprintf(stderr, "zev: %s\n", error.what());
    return 2;
  }
  const std::vector<ScriptWarning> warnings =
      CheckScript(std::string(bytes.begin(), bytes.end()), file);
  for (const ScriptWarning& w : warnings) {
    // Written in the "file:line: warning:" form on stdout. The same form goes to stderr in
    // PrintScriptWarnings.
    std::printf("%s:%zu: warning: %s\n", w.source.c_str(), w.line, w.message.c_str());
  }
  if (warnings.empty()) std::printf("%s: no problems found\n", file.c_str());
  return warnings.empty() ? 0 : 1;
}

// The hook through which the module prints a line. The text is converted from ANSI, and a text
// that does not convert prints as an empty line.
void ShowLine(const char* text, bool isError) {
  wchar wide[kNameSize];
  if (!AnsiToWide(text, wide, kNameSize)) wide[0] = 0;
  std::fprintf(stderr, "%s%s\n", isError ? "error: " : "",
               TerminalText(std::u16string(wide)).c_str());
}

// Both streams are flushed so that the output is complete before the command returns.
void ClosingStep() {
  std::fflush(stdout);
  std::fflush(stderr);
}

int ShowComment(const std::string& archive) {
  // Static, so the pointer handed to SetFrontEndHooks stays valid after the function returns.
  static FrontEndHooks hooks{};
  hooks.showLine = ShowLine;
  hooks.closingStep = ClosingStep;
  SetFrontEndHooks(&hooks);
  // The tables and the error reporter are set up before the reader is used.
  InitLeadByteTable();
  ResetErrorReporter();
  BuildCrc32Table();
  // A name that fills the wide buffer is refused before the buffer is filled.
  if (archive.size() >= static_cast<size_t>(kNameSize)) {
    std::fprintf(stderr, "zev: %s: name too long\n", archive.c_str());
    return 2;
  }
  // The buffer is zero-filled and the converted name copied only when it fits, so it always ends
  // in a terminator. It stays empty when the conversion throws.
  wchar wide[kNameSize] = {};
  try {
    const std::u16string converted = fs::u8path(archive).u16string();
    if (converted.size() < static_cast<size_t>(kNameSize)) converted.copy(wide, converted.size());
  } catch (const std::exception&) {
    // Not convertible: the narrow name alone is used.
  }
  // An empty password: the comment is read without decrypting any file.
  char password[kPasswordSize] = {};
  ArchiveReader reader(password, false);
  if (!reader.OpenArchive(archive.c_str(), wide)) {
    std::fprintf(stderr, "zev: %s: cannot be read as an archive or self-extractor\n",
                 archive.c_str());
    return 2;
  }
  GrowArray<uint8_t> comment;
  // A missing comment exits with 1 and an unreadable one with 2.
  if (!reader.hasComment || !LoadArchiveComment(reader, comment)) {
    std::fprintf(stderr, "zev: %s: %s\n", archive.c_str(),
                 reader.hasComment ? "its comment cannot be read"
                                   : "the archive has no comment (no script)");
    return reader.hasComment ? 2 : 1;
  }
  // As the module is handed it: ANSI bytes, converted for the terminal.
  std::string ansi(reinterpret_cast<const char*>(comment.Data()), comment.Size());
  // Room for one UTF-16 unit per ANSI byte plus the terminator. The string is then cut at the
  // terminator the conversion wrote.
  std::u16string units(ansi.size() + 1, u'\0');
  AnsiToWide(ansi.c_str(), units.data(), static_cast<int>(units.size()));
  units.resize(WideLength(units.data()));
  std::string shown = TerminalText(units, true);
  // The output always ends with a line end, even when the comment is empty.
  if (shown.empty() || shown.back() != '\n') shown += '\n';
  std::fputs(shown.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

// ============================================================================
// Public
// ============================================================================

bool ScriptOptions::Empty() const {
  // True only when no script option was given at all.
  return !title && !text && !license && !licenseTitle && !path && !savePath && !setup &&
         !presetup && shortcuts.empty() && !silent && !overwrite && !tempMode && deletes.empty();
}

// Returns true when `args[i]` is a script option, even one in error, in which case `error` is set,
// and false otherwise. `i` is moved on when the value is taken from the next argument.
bool TakeScriptOption(const std::vector<std::string>& args, size_t& i, ScriptOptions& options,
                      std::string& error) {
  const std::string& arg = args[i];
  for (const OptionHelp& option : kScriptOptions) {
    const std::string name = option.name;
    const ValueKind kind = KindOf(option);
    const bool bare = arg == name;
    // The prefix includes '=', so "--license-title=x" never matches "--license".
    if (!bare && arg.rfind(name + "=", 0) != 0) continue;
    std::optional<std::string> value;
    if (!bare) {
      value = arg.substr(name.size() + 1);
      if (kind == ValueKind::kNone) {
        error = "option " + name + " takes no value";
        return true;
      }
    } else if (kind == ValueKind::kRequired) {
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value (" + WithValue(option) + ")";
        return true;
      }
      value = args[++i];
    }
    // An explicit empty value is an error even for an optional one: "--silent=" fails, while a
    // bare "--silent" is fine.
    if (value && value->empty() && kind != ValueKind::kNone) {
      error = "option " + name + " needs a value (" + WithValue(option) + ")";
      return true;
    }
    if (value) {
      // The value is converted from the command line's encoding, and one that does not convert is
      // refused.
      const std::optional<std::string> text = CommandLineText(*value);
      if (!text) {
        error = "the value of " + name + " is not " + kCommandLineEncoding;
        return true;
      }
      value = *text;
    }
    if (name == "--title") {
      Once(options.title, *value, name, error);
    } else if (name == "--text" || name == "--license") {
      std::optional<fs::path>& slot = name == "--text" ? options.text : options.license;
      // The paths are kept as they are. The files are read only by Generate.
      if (slot) {
        error = "option " + name + " given twice";
      } else {
        slot = fs::u8path(*value);
      }
    } else if (name == "--license-title") {
      Once(options.licenseTitle, *value, name, error);
    } else if (name == "--path") {
      Once(options.path, *value, name, error);
    } else if (name == "--save-path") {
      options.savePath = true;
    } else if (name == "--setup") {
      Once(options.setup, *value, name, error);
    } else if (name == "--presetup") {
      Once(options.presetup, *value, name, error);
    } else if (name == "--shortcut") {
      options.shortcuts.push_back(*value);
    } else if (name == "--delete") {
      options.deletes.push_back(*value);
    } else if (name == "--silent") {
      // A bare --silent means 1. Only "1" and "2" are stored.
      const std::string mode = value.value_or("1");
      if (mode != "1" && mode != "2") {
        error = "invalid --silent=" + mode + " (1: nothing shown, 2: the window shown)";
      } else {
        Once(options.silent, mode, name, error);
      }
    } else if (name == "--overwrite") {
      // The words are mapped to digits, so "replace" is stored as "1".
      static const char* const kWords[][2] = {{"ask", "0"}, {"replace", "1"}, {"keep", "2"}};
      std::string mode = *value;
      for (const auto& word : kWords) {
        if (mode == word[0]) mode = word[1];
      }
      if (mode != "0" && mode != "1" && mode != "2") {
        error = "invalid --overwrite=" + *value + " (0 or ask, 1 or replace, 2 or keep)";
      } else {
        Once(options.overwrite, mode, name, error);
      }
    } else if (name == "--temp-mode") {
      // A bare --temp-mode is stored as "", which Generate writes as a bare TempMode line.
      Once(options.tempMode, value.value_or(""), name, error);
    }
    return true;
  }
  return false;
}

// Without pieces, no encoding check is made.
std::string GenerateScript(const ScriptOptions& options) { return Generate(options, nullptr); }

std::vector<ScriptWarning> CheckScript(const std::string& script, const std::string& source) {
  // Each call uses a fresh Checker, so no state carries over between scripts.
  return Checker(source).Run(script).warnings;
}

AssembledComment AssembleComment(const std::optional<fs::path>& commentFile,
                                 const ScriptOptions& options) {
  std::vector<Piece> pieces;
  std::string text;
  std::string fileName;
  Analysis fileAnalysis;
  // The -z file is checked on its own first, to learn its line count and whether it leaves a block
  // open.
  if (commentFile) {
    fileName = Shown(*commentFile);
    const std::vector<uint8_t> bytes =
        ReadLimitedFile(*commentFile, kMaxCommentFile, "comment file", ", the most -z takes");
    text.assign(bytes.begin(), bytes.end());
    pieces.push_back({"-z " + fileName, text});
    fileAnalysis = Checker(fileName).Run(text);
  }
  const std::string generated = Generate(options, &pieces);
  if (!generated.empty()) {
    // Option lines after an unclosed block would become its text, so this is refused rather than
    // only warned about.
    if (fileAnalysis.openBlock != 0) {
      throw Error("-z " + fileName + ": the block opened at line " +
                  std::to_string(fileAnalysis.openBlock) +
                  " has no closing \"}\" line, so the lines of the script options would become " +
                  "part of its text");
    }
    // The file's last line is ended before the generated lines follow, so the two do not run
    // together.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
    text += generated;
  }
  if (text.size() > kMaxCommentFile) {
    throw Error("the comment would be larger than " + std::to_string(kMaxCommentFile) + " bytes");
  }
  // One encoding for the whole comment: text that is not UTF-8 is stored as
  // its bytes, and UTF-8 beside it would be shown as other characters.
  const auto notUtf8 = std::find_if(pieces.begin(), pieces.end(),
                                    [](const Piece& piece) { return !Utf8ToUtf16(piece.bytes); });
  if (notUtf8 != pieces.end()) {
    for (const Piece& piece : pieces) {
      if (Utf8ToUtf16(piece.bytes) && !IsAscii(piece.bytes)) {
        throw Error(notUtf8->name + " is not UTF-8 (it would be stored as its bytes) while " +
                    piece.name + " is UTF-8 beyond ASCII: give both in one encoding, UTF-8");
      }
    }
  }
  AssembledComment assembled;
  assembled.text.assign(text.begin(), text.end());
  // Line numbers of the lines from the file are the file's own.
  for (ScriptWarning& warning : Checker("comment").Run(text).warnings) {
    if (commentFile && warning.line <= fileAnalysis.lines) warning.source = fileName;
    assembled.warnings.push_back(warning);
  }
  return assembled;
}

// The stored time is SOURCE_DATE_EPOCH broken down in UTC when that is set, and a bad value
// throws. Otherwise it is the current time in local time, left at its default when ToLocal gives
// nothing.
SfxComment StoredSfxComment(const AssembledComment& comment, bool replace) {
  SfxComment stored;
  stored.text = EncodeComment(comment.text, false, "the comment");
  stored.replace = replace;
  std::string error;
  if (const std::optional<FileStamp> fixed = SourceDateEpoch(&error)) {
    stored.time = UtcStamp(*fixed);
  } else if (!error.empty()) {
    throw Error(error);
  } else {
    FileStamp now;
    now.seconds = static_cast<int64_t>(std::time(nullptr));
    if (const std::optional<LocalStamp> local = ToLocal(now)) stored.time = *local;
  }
  return stored;
}

// Goes to stderr, unlike the stdout report of "zev script check".
void PrintScriptWarnings(const std::vector<ScriptWarning>& warnings) {
  for (const ScriptWarning& w : warnings) {
    std::fprintf(stderr, "%s:%zu: warning: %s\n", w.source.c_str(), w.line, w.message.c_str());
  }
}

// `args[0]` is the subcommand. After "--" everything is an operand, and a lone "-" is one as well.
int RunScriptCommand(const std::vector<std::string>& args) {
  if (args.empty()) return ScriptUsage("needs check or show");
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!optionsEnded && args[i] == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && args[i].size() > 1 && args[i][0] == '-') {
      return ScriptUsage("unknown option " + args[i]);
    } else {
      operands.push_back(args[i]);
    }
  }
  if (args[0] == "check") {
    if (operands.size() != 1) return ScriptUsage("check takes one FILE");
    return CheckFile(operands[0]);
  }
  if (args[0] == "show") {
    if (operands.size() != 1) return ScriptUsage("show takes one ARCHIVE");
    return ShowComment(operands[0]);
  }
  return ScriptUsage("unknown command " + args[0] + " (check or show)");
}

}  // namespace zev
