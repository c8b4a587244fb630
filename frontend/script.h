// The archive comment's script: its line reader and the interpreter of its
// thirteen commands.
//
// A pass reads the whole script from its start and acts only on the commands
// that belong to its phase (Silent and Overwrite act in every pass). What a
// command changes lives in gSettings and gServiceState; what it needs from the
// dialog or the operating system goes through ScriptServices, so the reading
// stays the same in every module and under test.
#pragma once

#include "platform/types.h"

// The passes, in the numbering the run sequence uses.
enum class ScriptPhase : int {
  kDialog = 0,
  kTempFolder = 1,
  kBeforeExtract = 2,
  kLicenseDialog = 3,
  kAfterClose = 4,
  kPresetup = 5,
  kAfterExtract = 6,
  kSwitches = 7,
};

// The commands, in the order a line's name is compared with their keywords
// (kScriptKeywords); kUnknown for a name that is none of them.
enum class ScriptCommand : int {
  kDelete,
  kText,
  kTitle,
  kPath,
  kSilent,
  kOverwrite,
  kSetup,
  kTempMode,
  kLicense,
  kPresetup,
  kExtSign,
  kShortcut,
  kSavePath,
  kUnknown,
};
extern const char* const kScriptKeywords[static_cast<int>(ScriptCommand::kUnknown)];

// The command a line's `name` (`length` characters, or up to its terminator
// when -1) is: the first keyword equal to it, ignoring case as the user's
// locale does.
ScriptCommand FindScriptCommand(const char* name, int length = -1);

// A line's name, its value and each field hold kScriptLineSize characters
// (platform/types.h), terminator included.
// Bytes (terminator included) of a text block.
constexpr int kScriptBlockSize = 65536;

// Reads the line at `position` into `name` (kScriptLineSize). With a `value`
// buffer the line is split at its first "=": the name before it, the value
// after it with environment references expanded. Nothing is trimmed. A line
// longer than the buffer keeps its first kScriptLineSize - 1 characters.
// Returns the position after the line end, or null at the end of the text.
const char* ReadLine(const char* position, char* name, char* value, bool* hasEquals);

// Copies the comma-separated field at `position` (null allowed) into `field`
// (kScriptLineSize). Returns where the next field starts, or null when
// nothing was left.
const char* SplitField(const char* position, char* field);

// The text block from `position` on: an owned heap text (FreeBlock) of at
// most kScriptBlockSize bytes, lines ended by CR LF. Lines beyond that size
// are left out.
char* ReadBlock(const char* position);

// "\\" becomes "\" and "\n" becomes a line feed, in place.
void UnescapeText(char* text);

// What a command hands to the dialog or the operating system. A null entry is
// a service this module does not have; the command then does what it can
// without it (see each entry).
struct ShortcutRequest {
  int folderId;             // CSIDL: 2 Programs, 11 Start menu, 7 Startup, 16 desktop
  const char* source;       // field 2: the target, maybe quoted, maybe with arguments
  const char* subfolder;    // field 3: folder inside the special folder (may be empty)
  const char* description;  // field 4 (may be empty)
  const char* linkName;     // field 5 (may be empty: the name comes from the source)
  const char* iconFile;     // field 6 (may be empty)
};

struct ScriptServices {
  // Title: the owner window's title. Null: the title is not shown.
  void (*setTitle)(void* owner, const char* title);
  // Path and TempMode: the destination field's text; `defaultPath` (null for
  // TempMode) is offered in its list too. Null: nothing is shown.
  void (*showDestination)(void* owner, const char* destination, const char* defaultPath);
  // Path: the Program Files folder. Null or false: the value stands alone.
  bool (*programFilesFolder)(char* buffer, int size);
  // Path with SavePath: replaces `path` (kNameSize) with the stored destination, if any.
  void (*readSavedPath)(char* path);
  // TempMode: the first free temporary folder name. Null or false: no name is shown.
  bool (*tempFolderName)(char* buffer, int size);
  // TempMode: a Yes/No question; true only for Yes. Null: the question cannot
  // be asked, which counts as not Yes (nothing goes to a temporary folder
  // the user was not asked about).
  bool (*askYesNo)(void* owner, const char* question, const char* title);
  // TempMode answered No: the main dialog ends with `result`.
  void (*endDialog)(void* owner, int result);
  // License: the license dialog's title.
  void (*setLicenseTitle)(void* owner, const char* title);
  // Setup (presetup false) and Presetup (true): run the whole value as a program.
  void (*runProgram)(const char* command, bool presetup);
  // Delete: remove every match of the value below the current folder.
  void (*deleteMatches)(const char* mask);
  // Shortcut: make the link.
  void (*createShortcut)(const ShortcutRequest* request);
};

// Installs the services (copied); null clears them all.
void SetScriptServices(const ScriptServices* services);

// One pass over `script` (null: nothing to do) for `phase`, with `owner` the
// window the pass belongs to (may be null).
void RunScript(void* owner, const char* script, ScriptPhase phase);
