// The extraction driver's side of the file system: making a folder entry's
// folder, creating a file entry's output with the replace question, and
// finishing a good output with its time and attributes.
//
// An existing file is never replaced silently: every clash goes to
// AskReplace, which answers by itself once the user (or the script's
// overwrite setting) chose "all" or "none". An output whose entry fails its
// check is never finished; its DiskFile still holds it open when it ends and
// so deletes it.
#pragma once

#include "platform/types.h"

class DiskFile;
class Extractor;
struct FileHeader;

// Creates `name` (a buffer of at least kNameSize, changed in place by a
// rename) as `file`, asking before an existing file is replaced. Without a
// file (file == nullptr) the caller wants the name free for a folder: the
// existing file is deleted on "Y". *rejected is set when the user kept the
// existing file, or when a folder on the name's path is a link (reported
// here, with a Warning). Links are never followed: a link at the name is an
// existing file, replaced as a name. A rename is cleaned like an archive's
// names; it keeps the wide folder part for a bare new name and empties
// `wideName` otherwise.
bool CreateOutputFile(DiskFile* file, char* name, wchar* wideName, int64_t size, uint32_t dosTime,
                      bool* rejected);
// When `name` is the DOS short name of an existing file with another long
// name, gives that file a new short name so that `name` is free. True when
// a file was moved aside.
bool FreeShortNameClash(const char* name, const wchar* wideName);
// Creates the output of the current file entry (x.outputName, changed in
// place by a rename or a name repair). True when `output` is open.
bool OpenOutput(Extractor& x, DiskFile& output, const FileHeader& header);
// Makes the folder of the current folder entry; sets x.previousExtracted on
// success.
void MakeFolderEntry(Extractor& x, const FileHeader& header);
// Modification time, attributes, close - for an output whose data passed
// its check; a replacement then takes the place of the file it replaces.
// False (reported, CreateFailed) when that last move fails.
bool FinishOutput(DiskFile& output, const FileHeader& header);
