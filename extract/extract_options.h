// The options of one extraction, built by the front end for each run.
#pragma once

#include "platform/text.h"
#include "platform/types.h"

struct ExtractOptions {
  char commandText[16];   // only the first letter is used ("X", "T", ...)
  NameList fileMasks;     // masks an entry must match
  NameList archiveNames;  // archives to process, in order
  char presetPassword[kPasswordSize];
  bool restoreSecurity;
  bool openShared;
  // The zone every extracted file is given as its ":Zone.Identifier" stream
  // (the module's own, when it was downloaded); null for none. Not owned.
  const uint8_t* zoneMark;
  uint32_t zoneMarkSize;
  // Out: how many of `archiveNames` were archives. The driver passes over
  // files that are not (a module run on wildcards meets many); a front end
  // that named one archive reports it when this stays 0.
  uint32_t archivesFound;
  // Out: the entries the run went through (extracted, or checked by a test)
  // and the files among them whose data failed its check - what a front end
  // needs for its closing line.
  uint32_t foldersDone;
  uint32_t filesDone;
  uint32_t filesFailed;
  // Out: the files written and finished (folders and skipped files aside).
  uint32_t filesWritten;

  ExtractOptions()
      : commandText{},
        presetPassword{},
        restoreSecurity(false),
        openShared(false),
        zoneMark(nullptr),
        zoneMarkSize(0),
        archivesFound(0),
        foldersDone(0),
        filesDone(0),
        filesFailed(0),
        filesWritten(0) {}
};
