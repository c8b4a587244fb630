// Output files and folders of the extraction, and the replace question.
//
// Nothing already in the destination can send a write elsewhere: every name
// is reached from the current folder without following a link (OutputPlace),
// a new file is created exclusively (the existence check and the creation are
// one step), and a link where a file goes is an existing file like any other,
// which "Y" replaces as a name - the link itself, never what it leads to. A
// link on the folder path refuses the entry.
//
// Nothing existing is lost to a failed entry: a replacement is written beside
// the file it replaces and takes its place only once its data passed the
// check (FinishOutput, DiskFile::Commit).
//
// The replace question loops until it has a usable answer, so a rename to a
// name that exists too is asked about again.
#include "extract/output_files.h"

#include <string.h>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "platform/disk_file.h"
#include "platform/error_reporter.h"
#include "platform/file_time.h"
#include "platform/interface_text.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/services.h"
#include "platform/text.h"

namespace {

// Parking names tried for a file moved aside by FreeShortNameClash.
constexpr int kParkingStep = 123;
constexpr int kParkingLimit = 10000;

// `path` with its name part replaced by `newPart`, cut to the name buffer.
void WithNamePart(const char* path, const char* newPart, char* destination) {
  char folder[kNameSize];
  CopyFolderPart(path, folder);
  size_t used = strlen(folder);
  memcpy(destination, folder, used + 1);
  CopyText(destination + used, newPart, static_cast<size_t>(kNameSize) - used);
}

// The user's new name: a bare name stays in the entry's folder, a name with
// a folder part stands for itself (relative to the current folder). A bare
// name in a folder known by its wide name stays in that very folder: the wide
// name keeps its folder part, so a folder the ANSI code page cannot name is
// not exchanged for its "?" form. Otherwise the wide name is emptied. The
// result is cleaned as an archive's names are, so a typed name stays inside
// the destination too. False, with both names unchanged, when the result
// would not fit or names nothing: the question is then asked again.
bool ApplyRename(char* name, wchar* wideName, const char* newName) {
  char renamed[kNameSize];
  wchar wideRenamed[kNameSize];
  wideRenamed[0] = 0;
  if (NamePart(newName) == newName) {
    if (UseWideName(wideName)) {
      wchar* part = NamePart(wideName);
      size_t used = static_cast<size_t>(part - wideName);
      memcpy(wideRenamed, wideName, used * sizeof(wchar));
      if (!AnsiToWide(newName, wideRenamed + used, static_cast<int>(kNameSize - used))) {
        return false;
      }
      if ((CleanOutputName(wideRenamed) & kCleanedTooLong) != 0 || wideRenamed[0] == 0 ||
          !WideToShownAnsi(wideRenamed, renamed, sizeof(renamed))) {
        return false;
      }
      CopyText(name, renamed, kNameSize);
      memcpy(wideName, wideRenamed, (WideLength(wideRenamed) + 1) * sizeof(wchar));
      return true;
    }
    CopyFolderPart(name, renamed);
    size_t used = strlen(renamed);
    if (used + strlen(newName) > static_cast<size_t>(kNameSize - 1)) return false;
    CopyText(renamed + used, newName, static_cast<size_t>(kNameSize) - used);
  } else {
    CopyText(renamed, newName, kNameSize);
  }
  if ((CleanOutputName(renamed) & kCleanedTooLong) != 0 || renamed[0] == 0) return false;
  CopyText(name, renamed, kNameSize);
  if (wideName != nullptr) wideName[0] = 0;
  return true;
}

void ReportLinkOnPath(const char* name) {
  ReportMessage(LoadText(kTextLinkOnPath), name);
  CombineCode(Warning);
}

}  // namespace

bool CreateOutputFile(DiskFile* file, char* name, wchar* wideName, int64_t size, uint32_t dosTime,
                      bool* rejected) {
  *rejected = false;
  bool firstPass = true;
  for (;;) {
    OutputPlace place;
    PlaceResult found = FindOutputPlace(name, wideName, &place);
    if (found == PlaceResult::kLinkOnPath) {
      ReportLinkOnPath(name);
      *rejected = true;
      return false;
    }
    if (found != PlaceResult::kFound) return false;
    OsEntryKind existing = OsQueryEntry(place.folder, place.leaf);
    if (existing == kEntryNone) {
      if (file == nullptr) return true;
      if (file->CreateIn(place, name, wideName, OutputMode::kNew)) return true;
      if (OsGetLastError() != kErrorFileExists) return false;
      // Taken after all: by something that appeared meanwhile, or by a link
      // the system does not show (one that leads nowhere, under Wine).
      existing = kEntryLink;
    }

    if (firstPass) {
      firstPass = false;
      // The name may only be another file's short name; freeing it makes
      // the question unnecessary.
      if (FreeShortNameClash(name, wideName)) continue;
    }
    char asked[kNameSize];
    CopyText(asked, name, kNameSize);
    // A front end that cannot ask leaves the answer as it finds it. "N" keeps
    // the existing file: without a yes nothing is ever replaced, and the
    // loop cannot ask forever.
    char answer = 'N';
    AskReplace(&answer, asked, wideName, static_cast<uint32_t>(size), dosTime);
    if (answer == 'Y') {
      // A folder is never replaced by a file. Without a file the caller wants
      // the name for a folder: what stands there goes (a link as a name).
      if (existing == kEntryFolder) return false;
      if (file == nullptr) return OsRemoveEntry(place.folder, place.leaf);
      // A device or pipe is opened as it is, so that the driver sees what it
      // is and refuses to write there.
      return file->CreateIn(
          place, name, wideName,
          existing == kEntryDevice ? OutputMode::kInPlace : OutputMode::kReplacement);
    }
    if (answer == 'R') {
      ApplyRename(name, wideName, asked);
      continue;
    }
    if (answer == 'C') {
      Terminate(Cancelled);
      // Terminate returns only before the run has started properly; keep the
      // existing file then, as for "N".
    }
    *rejected = true;
    return false;
  }
}

bool FreeShortNameClash(const char* name, const wchar* wideName) {
  FoundEntry found;
  if (!FindSingle(name, wideName, &found)) return false;
  if (found.name[0] == 0 || found.shortName[0] == 0) return false;
  const char* foundLong = NamePart(found.name);
  if (CompareIgnoreCase(foundLong, found.shortName) == 0 ||
      CompareIgnoreCase(NamePart(name), found.shortName) != 0) {
    return false;
  }

  char parking[kNameSize];
  bool parked = false;
  for (int n = 0; n < kParkingLimit; n += kParkingStep) {
    char part[32];
    OsFormat(part, sizeof(part), "rtmp%d", n);
    WithNamePart(name, part, parking);
    if (!PathExists(parking, nullptr)) {
      parked = true;
      break;
    }
  }
  if (!parked) return false;

  char longName[kNameSize];
  WithNamePart(name, foundLong, longName);
  if (!OsMoveFileA(longName, parking)) return false;

  // While the file is away its short name is free: holding it with a
  // placeholder makes the file system give the returning file another one.
  DiskFile placeholder;
  bool placed = false;
  if (!PathExists(name, nullptr)) placed = placeholder.Create(name, nullptr);
  OsMoveFileA(parking, longName);
  if (placed) {
    placeholder.Close();
    placeholder.Delete();
  }
  return true;
}

bool OpenOutput(Extractor& x, DiskFile& output, const FileHeader& header) {
  bool rejected = false;
  if (CreateOutputFile(&output, x.outputName, x.outputWideName, header.fullUnpSize, header.fileTime,
                       &rejected)) {
    return true;
  }
  if (rejected) return false;

  ReportCreateFailure(x.outputName);
  CombineCode(CreateFailed);
  if (IsAcceptableName(x.outputName)) return false;

  // A name the file system refuses for its characters gets a second chance
  // with them replaced; the wide name goes, the repaired ANSI name is the
  // output's name from now on (service blocks included).
  ReplaceBadChars(x.outputName);
  x.outputWideName[0] = 0;
  if (CreateOutputFile(&output, x.outputName, x.outputWideName, header.fullUnpSize, header.fileTime,
                       &rejected)) {
    return true;
  }
  if (!rejected) ReportCreateFailure(x.outputName);
  return false;
}

void MakeFolderEntry(Extractor& x, const FileHeader& header) {
  OutputPlace place;
  OsFolderStep step = kStepFailed;
  PlaceResult found = FindOutputPlace(x.outputName, x.outputWideName, &place);
  if (found == PlaceResult::kFound) step = OsEnterFolder(place.folder, place.leaf, true);
  if (step == kStepNotFolder) {
    // A file holds the folder's name: the replace question decides, and "Y"
    // deletes the file. A rename gives the folder another name.
    bool rejected = false;
    bool freed = CreateOutputFile(nullptr, x.outputName, x.outputWideName, header.fullUnpSize,
                                  header.fileTime, &rejected);
    found = FindOutputPlace(x.outputName, x.outputWideName, &place);
    // A link on the renamed path was reported by CreateOutputFile.
    if (found == PlaceResult::kLinkOnPath && !freed) return;
    step = kStepFailed;
    if (freed && found == PlaceResult::kFound) {
      step = OsEnterFolder(place.folder, place.leaf, true);
    }
  }
  // The folder, or one above it, is a link: its attributes and times belong
  // to whatever it leads to, and nothing is written through it.
  if (found == PlaceResult::kLinkOnPath || step == kStepLink) {
    ReportLinkOnPath(x.outputName);
    return;
  }

  if (step == kStepCreated || step == kStepEntered) {
    OsSetFolderAttributes(place.folder, header.attributes);
    x.previousExtracted = true;
    SetFolderTimes(place.folder, &header.modTime, nullptr, nullptr);
  } else {
    ReportMessage(LoadText(kTextCannotCreateFolder), x.outputName);
    CombineCode(CreateFailed);
  }
}

bool FinishOutput(DiskFile& output, const FileHeader& header) {
  output.SetTimes(&header.modTime, nullptr, nullptr);
  // Through the handle, before a replacement takes its place: the times and
  // attributes move with the file, and no name is looked up for them.
  output.SetAttributes(header.attributes);
  if (output.Commit()) return true;
  ReportCreateFailure(output.name);
  CombineCode(CreateFailed);
  return false;
}
