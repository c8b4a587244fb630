// Multi-volume sets: the next volume's name, and the switch into it.
#pragma once

#include "platform/types.h"

class ArchiveReader;

// What a switch to the next volume did, for the packed-data pipeline to take
// over when an entry's data runs on into that volume.
struct VolumeSwitch {
  // A next volume was opened. When not, the previous one is open again at
  // its old position and nothing below applies.
  bool opened = false;
  // Opened, and the reader is on the split entry's continuation block (or on
  // the new volume's first block when no entry was split). A file without
  // the continuation is not taken for the next volume, so this goes with
  // `opened`.
  bool onContinuation = false;
  // The continuation's packed size; 0 when the switch failed.
  int64_t packedSize = 0;
  // The continuation itself goes on in a further volume.
  bool continuesInNextVolume = false;
  // Length of the new volume's file (given to the pipeline's switch only).
  uint64_t archiveSize = 0;
};

// Steps `name` (a kNameSize buffer) to the next volume's name; only its name
// part changes. False, with the name left as it was, when the stepped name
// would not fit the buffer or its name part cannot be stepped without
// naming a file elsewhere.
bool StepVolumeName(char* name, bool oldStyle);
// Closes the current volume and opens the next one on the continuation of the
// split entry (or on its first block). A file that is not the next volume of
// the set (no volume flag, no continuation of the unfinished entry, or
// another entry's continuation) counts as absent. The switch has failed
// unless the result is onContinuation: the previous volume is then open
// again at its old position, as it was.
//
// The extraction driver switches between entries, with no part to check.
VolumeSwitch OpenNextVolume(ArchiveReader* reader);
// The pipeline switches inside a split entry and gives the CRC register of
// the finished part's packed bytes (as it ran, not inverted); a part whose
// header says otherwise is reported, and the switch goes on.
VolumeSwitch OpenNextVolume(ArchiveReader* reader, uint32_t packedCrc);
