// Setup and Presetup programs, and the Shortcut command's links.
//
// The command buffer is split in place the way the shell expects its file and
// parameters; the module's own arguments ride along at the end so that every
// program sees the switches the module was started with (the silent one
// included). Waiting is only done where something must happen after the
// program: with TempMode the folder is removed, after a Presetup the
// extraction goes on.
#include "frontend/setup_launch.h"

#include <string.h>

#include "frontend/settings.h"
#include "platform/launch.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/text.h"

ProgramWaitWindow gProgramWaitWindow = {nullptr, nullptr};

namespace {

// How long a document's program gets to open it before the run goes on.
constexpr uint32_t kDocumentWaitTempMode = 7000;  // before the folder is removed
constexpr uint32_t kDocumentWaitPresetup = 200;
constexpr uint32_t kDocumentWait = 1000;

bool Exists(const char* name) { return OsGetFileAttributesA(name) != kInvalidAttributes; }

// Appends `text` to the kNameSize buffer; false (buffer unchanged) when it
// does not fit.
bool AppendName(char* buffer, const char* text) {
  size_t used = strlen(buffer);
  size_t length = strlen(text);
  if (used + length >= static_cast<size_t>(kNameSize)) return false;
  memcpy(buffer + used, text, length + 1);
  return true;
}

// Whether a folder inside the special folder could lead out of it: a ".."
// component, a root or a drive.
bool LeavesFolder(const char* subfolder) {
  if (subfolder[0] == '\\' || subfolder[0] == '/' || StartsWithDriveLetter(subfolder)) return true;
  const char* component = subfolder;
  for (const char* p = subfolder;; p = NextChar(p)) {
    if (*p == 0 || *p == '\\' || *p == '/') {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return true;
      if (*p == 0) return false;
      component = p + 1;
    }
  }
}

}  // namespace

// ---- programs ---------------------------------------------------------------------------

void BuildProgramCommand(const char* command, const char* setupArgs, char* buffer) {
  CopyText(buffer, command, kScriptLineSize);
  if (setupArgs == nullptr || setupArgs[0] == 0) return;
  size_t used = strlen(buffer);
  size_t space = setupArgs[0] == ' ' ? 0 : 1;
  size_t length = strlen(setupArgs);
  if (used + space + length >= static_cast<size_t>(kScriptLineSize)) return;
  if (space != 0) buffer[used++] = ' ';
  memcpy(buffer + used, setupArgs, length + 1);
}

void SplitProgramCommand(char* command, ProgramCommand* parts) {
  parts->file = command[0] == '"' ? command + 1 : command;
  parts->parameters = nullptr;
  char* p = command;
  while (*p != 0) {
    if (*p == '"') {
      char* close = const_cast<char*>(FindCharFirst(p + 1, '"'));
      if (close == nullptr) return;  // the file runs to the end
      *close = ' ';                  // and is the split point met next
      p = close;
      continue;
    }
    if (*p == ' ') {
      *p = 0;
      parts->parameters = p + 1;
      return;
    }
    // A "/" is part of the file name: on POSIX hosts it is the separator.
    p = NextChar(p);
  }
}

void RunProgram(const char* command, bool presetup) {
  char buffer[kScriptLineSize];
  BuildProgramCommand(command, gSettings.setupArgs, buffer);
  ProgramCommand parts;
  SplitProgramCommand(buffer, &parts);
  if (parts.file[0] == 0) return;  // nothing named: no shell error box for it

  OsLaunch launch = {parts.file, parts.parameters, nullptr, false};
  if (HasExtension(parts.file, "inf")) launch.verb = "Install";
  char fullPath[kNameSize];
  bool exists = Exists(parts.file);
  if (exists) {
    uint32_t length = OsGetFullPathNameA(parts.file, kNameSize, fullPath);
    if (length > 0 && length < static_cast<uint32_t>(kNameSize)) launch.file = fullPath;
  } else if (presetup) {
    // Only a program that is there (maybe without its ".exe") runs before
    // the extraction; the name itself is left for the shell's search.
    char withExe[kNameSize];
    CopyText(withExe, parts.file, sizeof withExe);
    if (!AppendName(withExe, ".exe") || !Exists(withExe)) return;
  }

  OsHandle process = nullptr;
  if (!OsStartProgram(&launch, &process)) {
    // Once more with the command as written, and the shell's error box
    // unless nobody is there to close it.
    launch.file = buffer;
    launch.showErrors = !gSettings.unattended;
    if (!OsStartProgram(&launch, &process)) return;
  }
  if (gSettings.tempMode || presetup) {
    bool hidden = gProgramWaitWindow.hide != nullptr && gProgramWaitWindow.hide();
    OsWaitForProgram(process);
    if (hidden && gProgramWaitWindow.show != nullptr) gProgramWaitWindow.show();
  }
  OsCloseProgram(process);
  if (HasExtension(parts.file, "exe")) return;
  // A document: its program may still be opening it.
  uint32_t wait = presetup ? kDocumentWaitPresetup
                           : (gSettings.tempMode ? kDocumentWaitTempMode : kDocumentWait);
  OsSleep(wait);
}

// ---- shortcuts --------------------------------------------------------------------------

void SplitShortcutSource(const char* source, char* target, char* arguments) {
  arguments[0] = 0;
  if (source[0] == '"') {
    const char* close = FindCharFirst(source + 1, '"');
    if (close == nullptr) {
      CopyText(target, source + 1, kScriptLineSize);
      return;
    }
    size_t length = static_cast<size_t>(close - (source + 1));
    memcpy(target, source + 1, length);
    target[length] = 0;
    CopyText(arguments, close + 1, kScriptLineSize);
    return;
  }
  CopyText(target, source, kScriptLineSize);
  if (Exists(source)) return;
  // The last cut before which something exists wins.
  size_t cut = 0;
  const char* rest = nullptr;
  char prefix[kScriptLineSize];
  for (const char* p = source; *p != 0; p = NextChar(p)) {
    if (*p != ' ' && *p != '/') continue;
    size_t length = static_cast<size_t>(p - source);
    memcpy(prefix, source, length);
    prefix[length] = 0;
    if (length == 0 || !Exists(prefix)) continue;
    cut = length;
    rest = p;  // a slash stays with the arguments, spaces do not
    if (*p == ' ') {
      while (*rest == ' ') ++rest;
    }
  }
  if (rest == nullptr) return;
  target[cut] = 0;
  CopyText(arguments, rest, kScriptLineSize);
}

void CreateScriptShortcut(const ShortcutRequest* request) {
  char target[kScriptLineSize];
  char arguments[kScriptLineSize];
  SplitShortcutSource(request->source, target, arguments);
  char fullTarget[kNameSize];
  uint32_t length = OsGetFullPathNameA(target, kNameSize, fullTarget);
  if (length == 0 || length >= static_cast<uint32_t>(kNameSize)) {
    CopyText(fullTarget, target, sizeof fullTarget);
  }

  char link[kNameSize];
  if (!OsSpecialFolderPath(request->folderId, link, sizeof link)) return;
  if (LeavesFolder(request->subfolder)) return;
  if (!AppendName(link, "\\")) return;
  if (request->subfolder[0] != 0) {
    if (!AppendName(link, request->subfolder) || !AppendName(link, "\\")) return;
  }
  char folder[kNameSize];
  CopyText(folder, link, sizeof folder);
  const char* name = NamePart(request->linkName[0] != 0 ? request->linkName : request->source);
  if (!AppendName(link, name)) return;
  if (!HasExtension(link, "lnk") && !AppendName(link, ".lnk")) return;

  CreateDirectoryChain(link, nullptr, true);
  OsCreateShortcut(fullTarget, link, request->description[0] != 0 ? request->description : nullptr,
                   arguments[0] != 0 ? arguments : nullptr,
                   request->iconFile[0] != 0 ? request->iconFile : nullptr);
  OsNotifyFolderChanged(folder);
}
