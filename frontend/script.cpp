// The script reader and its commands (script.h).
#include "frontend/script.h"

#include <string.h>

#include "frontend/settings.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

// The installed services, zero until SetScriptServices copies a set in; every command tests its
// entry for null before calling it, so a cleared set makes those commands do nothing.
ScriptServices gServices;

using enum ScriptCommand;
using Command = ScriptCommand;

// One pass's buffers; large, so they live on the heap for the pass.
struct LineBuffers {
  char name[kScriptLineSize];
  char value[kScriptLineSize];
  // Six fields, as many as the longest command (Shortcut) uses; RunScript refills all six for
  // every line, emptying those the value has no text for.
  char fields[6][kScriptLineSize];
};

// Appends `text` to the owned text at `*target`, after "<br>" when it already holds text.
void AppendHtml(char** target, const char* text) {
  // For example, "Hi" plus "there" asks for 2 + 4 + 5 + 1 = 12 bytes and gives "Hi<br>there"; with
  // nothing held yet the text is copied alone.
  size_t old = *target != nullptr ? strlen(*target) : 0;
  size_t gap = old != 0 ? 4 : 0;
  size_t add = strlen(text);
  char* grown = static_cast<char*>(ReallocOrDie(*target, old + gap + add + 1));
  if (gap != 0) memcpy(grown + old, "<br>", gap);
  memcpy(grown + old + gap, text, add + 1);
  *target = grown;
}

void DoSilent(const char* value) {
  // Silent mode 1 is kept against any script line. Otherwise a leading digit is the mode and
  // anything else, an empty value too, gives 2: "Silent=1" gives 1, "Silent=yes" gives 2.
  if (gSettings.silentMode == 1) return;
  gSettings.silentMode = value[0] >= '0' && value[0] <= '9' ? value[0] - '0' : 2;
}

void DoOverwrite(const char* value) {
  // An empty value or "1" overwrites everything, "0" clears both flags, "2" skips existing files;
  // any other first character leaves both flags as they were.
  switch (value[0]) {
    case 0:
    case '1':
      gServiceState.overwriteAll = true;
      gServiceState.skipExisting = false;
      break;
    case '0':
      gServiceState.overwriteAll = false;
      gServiceState.skipExisting = false;
      break;
    case '2':
      gServiceState.overwriteAll = false;
      gServiceState.skipExisting = true;
      break;
    default:
      break;
  }
}

void DoPath(void* owner, const char* value) {
  const char* rest = value[0] == '"' ? value + 1 : value;
  char destination[kNameSize];
  char programFiles[kNameSize];
  // A POSIX host reads "/" as "\": a script written for it may use either.
  bool slashIsRoot = OsSlashStartsAtRoot();
  // ".\Acme" drops its ".\" and is not joined to Program Files; a rooted path or one with a drive
  // is taken whole; anything else goes below Program Files, so "Acme" with "C:\Program Files"
  // gives "C:\Program Files\Acme".
  if (rest[0] == '.' && (rest[1] == '\\' || (rest[1] == '/' && slashIsRoot))) {
    CopyText(destination, rest + 2, sizeof destination);
  } else if (rest[0] == '\\' || (rest[0] == '/' && slashIsRoot) ||
             (rest[0] != 0 && rest[1] == ':')) {
    CopyText(destination, rest, sizeof destination);
  } else if (gServices.programFilesFolder != nullptr &&
             gServices.programFilesFolder(programFiles, sizeof programFiles)) {
    CopyText(destination, programFiles, sizeof destination);
    size_t length = strlen(destination);
    if (length == 0 || destination[length - 1] != '\\') {
      CopyText(destination + length, "\\", sizeof destination - length);
      ++length;
    }
    // The separator may have used the last byte; then nothing more is copied.
    if (length < sizeof destination)
      CopyText(destination + length, rest, sizeof destination - length);
  } else {
    CopyText(destination, rest, sizeof destination);
  }
  size_t length = strlen(destination);
  const char* lastQuote = strrchr(destination, '"');
  // Only a quote that ends the path goes, the partner of the one skipped at the start:
  // "\"C:\Apps\"" becomes C:\Apps.
  if (lastQuote != nullptr && lastQuote == destination + length - 1) destination[length - 1] = 0;

  // The script's form stays the default path: a stored destination is found
  // by it. What is offered is the host's form: on POSIX the joined folder and
  // a script's "Acme\Acme Notes" read "/home/u/.local/opt/Acme/Acme Notes",
  // and so does a destination an earlier version stored with "\".
  CopyText(gSettings.defaultPath, destination, sizeof gSettings.defaultPath);
  // defaultPath already holds the script's form, so a stored destination replaces only what is
  // shown.
  if (gSettings.savePath && gServices.readSavedPath != nullptr)
    gServices.readSavedPath(destination);
  ToHostPathForm(destination);
  if (gServices.showDestination != nullptr) {
    gServices.showDestination(owner, destination, gSettings.defaultPath);
  }
}

void DoTempFolder(void* owner, const char* value, const char* field1, const char* field2) {
  char folder[kNameSize];
  // The name is shown before the question and also when nobody is asked.
  if (gServices.tempFolderName != nullptr && gServices.tempFolderName(folder, sizeof folder) &&
      gServices.showDestination != nullptr) {
    gServices.showDestination(owner, folder, nullptr);
  }
  // Nobody to ask: the silent switch, or a module nobody attends.
  if (value[0] == 0 || gSettings.cmdLineSilent || gSettings.unattended) return;

  char question[kScriptLineSize];
  const char* title = nullptr;
  const char* at = strchr(value, '@');
  // Without a comma, "Question@Title" splits at its "@"; otherwise "Question,Title" uses the first
  // two fields.
  if (strchr(value, ',') == nullptr && at != nullptr && at[1] != 0) {
    size_t n = static_cast<size_t>(at - value);
    memcpy(question, value, n);
    question[n] = 0;
    title = at + 1;
  } else {
    CopyText(question, field1, sizeof question);
    title = field2;
  }
  UnescapeText(question);
  bool yes = gServices.askYesNo != nullptr && gServices.askYesNo(owner, question, title);
  // No, or no way to ask, marks the run declined and cancelled (unless runState was already set)
  // and ends the dialog with 1.
  if (yes) return;
  gSettings.tempDeclined = true;
  if (gServiceState.runState == 0) gServiceState.runState = 1;
  if (gServices.endDialog != nullptr) gServices.endDialog(owner, 1);
}

void DoShortcut(LineBuffers* line) {
  int folderId;
  // Only the first letter of field 1 counts: P, S or T in either case; anything else, empty
  // included, means the desktop.
  switch (OsAnsiUpperChar(line->fields[0][0])) {
    case 'P':
      folderId = 2;
      break;
    case 'S':
      folderId = 11;
      break;
    case 'T':
      folderId = 7;
      break;
    default:
      folderId = 16;
      break;
  }
  ShortcutRequest request = {folderId,        line->fields[1], line->fields[2],
                             line->fields[3], line->fields[4], line->fields[5]};
  // The target's split, the link's folder and the link itself need the
  // shell: the front end's service (setup_launch.h) does them.
  if (gServices.createShortcut != nullptr) gServices.createShortcut(&request);
}

}  // namespace

// The order must match ScriptCommand, since a keyword's index is cast to the command.
const char* const kScriptKeywords[] = {"Delete",    "Text",     "Title",    "Path",    "Silent",
                                       "Overwrite", "Setup",    "TempMode", "License", "Presetup",
                                       "ExtSign",   "Shortcut", "SavePath"};

ScriptCommand FindScriptCommand(const char* name, int length) {
  for (int i = 0; i < static_cast<int>(ScriptCommand::kUnknown); ++i) {
    // A result of 2 is taken as equal; the first keyword that matches wins.
    if (OsCompareIgnoreCase(name, length, kScriptKeywords[i], -1) == 2) {
      return static_cast<ScriptCommand>(i);
    }
  }
  return ScriptCommand::kUnknown;
}

const char* ReadLine(const char* position, char* name, char* value, bool* hasEquals) {
  if (hasEquals != nullptr) *hasEquals = false;
  if (position == nullptr || *position == 0) return nullptr;
  int length = 0;
  int equalsAt = -1;
  const char* p = position;
  while (*p != 0 && *p != '\r' && *p != '\n') {
    // Only an "=" that lands inside the kept characters splits the line. Without a value buffer
    // the "=" stays in the name, as ReadBlock needs.
    if (value != nullptr && equalsAt < 0 && *p == '=' && length < kScriptLineSize - 1) {
      equalsAt = length;
    }
    // Characters past the buffer are dropped, yet the loop still runs to the line end, so the next
    // call starts on the next line.
    if (length < kScriptLineSize - 1) name[length++] = *p;
    ++p;
  }
  name[length] = 0;
  if (*p == '\r') {
    ++p;
    // The character after a CR goes with it (the LF of a pair); a CR at the
    // very end ends the text.
    if (*p != 0) ++p;
  } else if (*p == '\n') {
    ++p;
  }
  if (value != nullptr) {
    value[0] = 0;
    // Without "=" the value stays empty and hasEquals false, which Text uses to read a block
    // instead.
    if (equalsAt >= 0) {
      if (hasEquals != nullptr) *hasEquals = true;
      name[equalsAt] = 0;
      OsExpandEnvironmentStrings(name + equalsAt + 1, value, kScriptLineSize);
    }
  }
  return p;
}

const char* SplitField(const char* position, char* field) {
  field[0] = 0;
  if (position == nullptr || *position == 0) return nullptr;
  const char* start = position;
  const char* p = position;
  bool inQuotes = false;
  int length = 0;
  auto put = [&](char c) {
    if (length < kScriptLineSize - 1) field[length++] = c;
  };
  while (*p != 0) {
    char c = *p;
    if (c == '"') {
      if (p[1] == '"') {
        // A leading "" followed by a comma or the end is an empty field, not a literal quote: "",x
        // gives an empty field, then x; a""b gives a"b.
        bool emptyQuoted = p == start && !inQuotes && (p[2] == ',' || p[2] == 0);
        if (!emptyQuoted) {
          put('"');
          p += 2;
          continue;
        }
      }
      if (inQuotes) {
        inQuotes = false;
      } else if (strchr(p + 1, '"') != nullptr) {
        inQuotes = true;
      } else {
        put('"');
      }
      ++p;
      continue;
    }
    if (c == ',' && !inQuotes) {
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
      field[length] = 0;
      return p;
    }
    put(c);
    ++p;
  }
  field[length] = 0;
  // At the end p points at the terminator, so the following call returns null and leaves its field
  // empty.
  return p;
}

char* ReadBlock(const char* position) {
  char* block = static_cast<char*>(AllocOrDie(kScriptBlockSize));
  block[0] = 0;
  size_t length = 0;
  char* line = static_cast<char*>(AllocOrDie(kScriptLineSize));
  while ((position = ReadLine(position, line, nullptr, nullptr)) != nullptr) {
    // An opening "{" is skipped only before any text is kept; a line starting with "}" ends the
    // block.
    if (line[0] == '{' && length == 0) continue;
    if (line[0] == '}') break;
    size_t add = strlen(line);
    // The line, its end and the terminator must fit; a block that would
    // outgrow its size keeps the lines before.
    if (length + add + 3 > static_cast<size_t>(kScriptBlockSize)) break;
    memcpy(block + length, line, add);
    length += add;
    while (length > 0 && block[length - 1] == ' ') --length;
    block[length++] = '\r';
    block[length++] = '\n';
    block[length] = 0;
  }
  FreeBlock(line);
  return block;
}

void UnescapeText(char* text) {
  char* out = text;
  // Each escape pair shrinks to one character, so writing never overtakes reading; other backslash
  // pairs such as "\t" stay as they are.
  for (const char* p = text; *p != 0; ++p) {
    if (p[0] == '\\' && p[1] == '\\') {
      *out++ = '\\';
      ++p;
    } else if (p[0] == '\\' && p[1] == 'n') {
      *out++ = '\n';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

void SetScriptServices(const ScriptServices* services) {
  if (services != nullptr) {
    // Copied, so the caller's structure need not outlive the call.
    gServices = *services;
  } else {
    memset(&gServices, 0, sizeof gServices);
  }
}

void RunScript(void* owner, const char* script, ScriptPhase phase) {
  if (script == nullptr) return;
  LineBuffers* line = static_cast<LineBuffers*>(AllocOrDie(sizeof(LineBuffers)));
  const char* position = script;
  bool hasEquals = false;
  while ((position = ReadLine(position, line->name, line->value, &hasEquals)) != nullptr) {
    // The fields are split from the expanded value; the commands here other than Shortcut and
    // TempMode use the whole value.
    const char* field = line->value;
    for (auto& f : line->fields) field = SplitField(field, f);
    const char* value = line->value;
    switch (FindScriptCommand(line->name)) {
      case kDelete:
        if (phase != ScriptPhase::kBeforeExtract) break;
        // The removal needs the file system: the front end's service
        // (script_files.h) does it, with its guards.
        if (gServices.deleteMatches != nullptr) gServices.deleteMatches(value);
        break;
      case kText:
        if (phase != ScriptPhase::kDialog) break;
        if (hasEquals) {
          AppendHtml(&gSettings.textHtml, value);
        } else {
          // "Text" without "=" takes the lines after it as a block, as License does.
          char* block = ReadBlock(position);
          AppendHtml(&gSettings.textHtml, block);
          FreeBlock(block);
        }
        break;
      case kTitle:
        if (phase == ScriptPhase::kDialog && gServices.setTitle != nullptr) {
          gServices.setTitle(owner, value);
        }
        break;
      case kPath:
        if (phase == ScriptPhase::kDialog) DoPath(owner, value);
        break;
      case kSilent:
        DoSilent(value);
        break;
      case kOverwrite:
        DoOverwrite(value);
        break;
      case kSetup:
        // Program launch is the front end's service (setup_launch.h).
        if (phase == ScriptPhase::kAfterClose && gServices.runProgram != nullptr) {
          gServices.runProgram(value, false);
        }
        break;
      case kTempMode:
        if (phase == ScriptPhase::kSwitches) {
          gSettings.tempMode = true;
          // TempMode makes an interactive run silent mode 2 but keeps a mode already chosen.
          if (gSettings.silentMode == 0) gSettings.silentMode = 2;
        } else if (phase == ScriptPhase::kTempFolder) {
          DoTempFolder(owner, value, line->fields[0], line->fields[1]);
        }
        break;
      case kLicense:
        if (phase != ScriptPhase::kLicenseDialog) break;
        if (value[0] != 0 && gServices.setLicenseTitle != nullptr) {
          gServices.setLicenseTitle(owner, value);
        }
        // A later License line replaces the text of an earlier one.
        FreeBlock(gSettings.licenseText);
        gSettings.licenseText = ReadBlock(position);
        break;
      case kPresetup:
        // Program launch is the front end's service (setup_launch.h).
        if (phase == ScriptPhase::kPresetup && gServices.runProgram != nullptr) {
          gServices.runProgram(value, true);
        }
        break;
      case kExtSign:
        // ExtSign is recognised so that it is not treated as unknown, but no pass acts on it.
        break;
      case kShortcut:
        if (phase == ScriptPhase::kAfterExtract) DoShortcut(line);
        break;
      case kSavePath:
        // Set in the Switches pass, so Path in the later Dialog pass already knows it.
        if (phase == ScriptPhase::kSwitches) gSettings.savePath = true;
        break;
      case kUnknown:
        break;
    }
  }
  FreeBlock(line);
}
