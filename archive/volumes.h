// Multi-volume sets: the next volume's name, and the switch into it.
#pragma once

#include "platform/types.h"

class ArchiveReader;
class PackedDataIO;

void StepVolumeName(char* name, bool oldStyle);
bool OpenNextVolume(ArchiveReader* reader, PackedDataIO* pipeline, char commandLetter);
