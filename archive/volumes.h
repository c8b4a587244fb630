// Multi-volume sets: the next volume's name, and the switch into it.
#pragma once

#include "platform/types.h"

class ArchiveReader;
class PackedDataIO;

// Steps `name` (a kNameSize buffer) to the next volume's name. False, with
// the name left as it was, when the stepped name would not fit the buffer.
bool StepVolumeName(char* name, bool oldStyle);
// Closes the current volume and opens the next one on the continuation of the
// split entry (or on its first block). False when no next volume was had
// (the previous one is then open again at its old position) or when the new
// volume lacks the split entry's continuation.
bool OpenNextVolume(ArchiveReader* reader, PackedDataIO* pipeline, char commandLetter);
