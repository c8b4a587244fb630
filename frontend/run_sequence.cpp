// The module's run (run_sequence.h).
#include "frontend/run_sequence.h"

#include <string.h>

#include "extract/extract_options.h"
#include "extract/extractor.h"
#include "frontend/module_options.h"
#include "frontend/script.h"
#include "frontend/script_files.h"
#include "frontend/settings.h"
#include "platform/error_reporter.h"
#include "platform/folders.h"
#include "platform/interface_text.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"
#include "unpack/comments.h"

// The record the packer finds by its tag and patches (module_options.h).
// Volatile, so that its flags are read from the image rather than folded
// from this initialiser; used, so that it is kept whatever reads it.
extern "C" __attribute__((used)) volatile const ModuleOptionsRecord gKestrinModuleOptions = {
    KESTRIN_MODULE_OPTIONS_TAG, 0};

namespace {

// Larger streams are not copied to every file: they get the lowest trust.
constexpr uint32_t kZoneMarkLimit = 65536;
const char kInternetZone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";

}  // namespace

uint32_t ModuleOptionFlags() { return gKestrinModuleOptions.flags; }

void ApplyUnattendedOption(uint32_t flags) {
  if ((flags & kModuleUnattended) == 0) return;
  gSettings.unattended = true;
  gSettings.silentMode = 1;
}

namespace {

bool RefusePassword(const char*, const char*, char*) { return false; }
bool RefuseNextVolume(char*) { return false; }
ReplaceChoice KeepExisting(char*, const ExistingFile*, uint32_t, uint32_t) { return kReplaceNo; }
bool NoRetry(const char*) { return false; }

}  // namespace

void UseUnattendedAnswers(FrontEndHooks* hooks) {
  hooks->askPassword = RefusePassword;
  hooks->askNextVolume = RefuseNextVolume;
  hooks->askReplace = KeepExisting;
  hooks->askWriteRetry = NoRetry;
}

void LoadZoneMark() {
  FreeBlock(gSettings.zoneMark);
  gSettings.zoneMark = nullptr;
  gSettings.zoneMarkSize = 0;
  if ((ModuleOptionFlags() & kModuleNoZoneMark) != 0) return;
  wchar path[kNameSize];
  if (gSettings.moduleWideName[0] != 0) {
    WideCopyN(path, gSettings.moduleWideName, kNameSize);
    path[kNameSize - 1] = 0;
  } else if (!AnsiToWide(gSettings.moduleName, path, kNameSize)) {
    path[0] = 0;
  }
  auto* mark = static_cast<uint8_t*>(AllocOrDie(kZoneMarkLimit));
  uint32_t length = 0;
  switch (OsReadZoneStream(path, mark, kZoneMarkLimit, &length)) {
    case ZoneStream::kNone:
      FreeBlock(mark);
      return;
    case ZoneStream::kUnreadable:
      length = sizeof(kInternetZone) - 1;
      memcpy(mark, kInternetZone, length);
      break;
    case ZoneStream::kRead:
      break;
  }
  gSettings.zoneMark = mark;
  gSettings.zoneMarkSize = length;
}

void LoadComment() {
  FreeBlock(gSettings.commentText);
  uint32_t length = 0;
  gSettings.commentText = ReadCommentOfFile(gSettings.moduleName, &length);
  gSettings.commentLength = gSettings.commentText != nullptr ? static_cast<int32_t>(length) : 0;
}

void ExtractArchive(const char* name, const wchar* wideName) {
  ExtractOptions options;
  CopyText(options.commandText, "X", sizeof(options.commandText));
  options.fileMasks.Add("*", nullptr);
  options.archiveNames.Add(name, wideName != nullptr && wideName[0] != 0 ? wideName : nullptr);
  options.restoreSecurity = true;
  options.zoneMark = gSettings.zoneMark;
  options.zoneMarkSize = gSettings.zoneMarkSize;
  RunExtraction(options);
  gSettings.filesExtracted = options.filesWritten;
}

bool EnterDestination(const char* destination, char* message, size_t messageSize) {
  bool entered;
  if (gSettings.tempMode) {
    // The temporary folder must be ours and new: in a temporary folder that
    // others can write to (POSIX /tmp), a folder or link someone made under
    // the predictable name would receive the files and the programs started
    // from them. So it is made here and nowhere else, and one that already
    // exists is refused.
    entered = MakeTempFolder(destination) && OsSetCurrentDirectory(gSettings.tempFolder);
  } else {
    // The chain is cut at "\"; a path typed with "/" (or made of a POSIX
    // folder and a script's "\" name) has its folders made all the same.
    char chain[kNameSize];
    CopyText(chain, destination, sizeof chain);
    SlashesToBackslashes(chain, chain, sizeof chain);
    CreateDirectoryChain(chain, nullptr, false);
    entered = OsSetCurrentDirectory(destination);
  }
  if (!entered) {
    // The path stays on its line whatever an expanded Path brought along;
    // the line feed after it is the message's own.
    char shown[kNameSize];
    CopyText(shown, destination, sizeof shown);
    MakeShowable(shown);
    OsFormat(message, messageSize, "\"%s\"\n%s", shown, LoadText(kTextFolderNotAccessible));
    return false;
  }
  return true;
}

bool DestinationMayBeChosenAgain() {
  return gSettings.silentMode == 0 && !gSettings.tempMode && !gSettings.unattended;
}

void RecordInaccessibleDestination() {
  CombineCode(Warning);
  ++gServiceState.errorCount;
}

void InstallHere(void* owner, const char* destination) {
  WriteSavedPath(destination);
  RunScript(owner, gSettings.commentText, ScriptPhase::kPresetup);
  RunScript(owner, gSettings.commentText, ScriptPhase::kBeforeExtract);
  ExtractArchive(gSettings.moduleName, gSettings.moduleWideName);
  RunScript(owner, gSettings.commentText, ScriptPhase::kAfterExtract);
}

const char* InstallErrorSummary() {
  switch (CurrentExitCode()) {
    case CreateFailed:
      return LoadText(kTextFilesNotCreated);
    case BadChecksum:
      return LoadText(kTextInstallationCorrupt);
    default:
      return LoadText(kTextErrorsEncountered);
  }
}

uint32_t EndRun() {
  // A cancelled run, or one that reported any error, never starts its programs.
  if (gServiceState.runState == 0 && gServiceState.errorCount == 0) {
    RunScript(nullptr, gSettings.commentText, ScriptPhase::kAfterClose);
  }
  if (gSettings.tempMode) RemoveTempFolder();
  WipeMemory(gServiceState.password, sizeof(gServiceState.password));
  FreeBlock(gSettings.commentText);
  gSettings.commentText = nullptr;
  gSettings.commentLength = 0;
  FreeBlock(gSettings.textHtml);
  gSettings.textHtml = nullptr;
  FreeBlock(gSettings.licenseText);
  gSettings.licenseText = nullptr;
  FreeBlock(gSettings.zoneMark);
  gSettings.zoneMark = nullptr;
  gSettings.zoneMarkSize = 0;
  if (CurrentExitCode() == Success && gServiceState.runState != 0) CombineCode(Cancelled);
  gServiceState.runState = 2;
  return static_cast<uint32_t>(CurrentExitCode());
}
