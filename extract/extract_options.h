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

  ExtractOptions() : commandText{}, presetPassword{}, restoreSecurity(false), openShared(false) {}
};
