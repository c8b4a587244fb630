// The module's run, the same in every front end: the comment read as the
// script, the Install step, and the end of the run with its exit code.
//
// A front end calls these in this order: LoadComment; the Switches pass; the
// Dialog pass and what it shows; the license; the TempFolder pass; then,
// unless the run was cancelled, EnterDestination and InstallHere with the
// chosen destination; and EndRun whatever happened. Where the dialog module shows a window, a
// console module writes to the terminal; the order and the state are shared.
#pragma once

#include <stddef.h>

#include "platform/types.h"

// Reads the comment of the module's own archive into gSettings.commentText
// and commentLength (0 when there is none or it cannot be read).
void LoadComment();

// Reads the zone of the module's own file (its ":Zone.Identifier" stream,
// which a download gives it) into gSettings.zoneMark, unless the packer
// turned the mark off (module_options.h). Called at start-up, before any
// program of the script could change the file. A stream that exists but
// cannot be read whole (or is larger than 64 KB) gives the lowest trust,
// the Internet zone: treating it as no mark would let a download's files
// lose their origin by a damaged or oversized stream.
void LoadZoneMark();

// The flags word of the module's options record (module_options.h).
uint32_t ModuleOptionFlags();

// Start-up, after the command line and before the front end installs its
// hooks: with kModuleUnattended in `flags` (the module's options) the run is
// unattended (gSettings.unattended) and silent as with "-s". A deployment
// tool starts the program without "-s" as often as with it, and a run that
// showed its dialog would wait for Install, so the option implies the switch.
void ApplyUnattendedOption(uint32_t flags);

struct FrontEndHooks;
// Gives `hooks` the answers of a run nobody attends, in place of its
// questions: a password and a next volume are refused as a Cancel would
// refuse them (the run says what it lacked and ends as cancelled, or finds
// the volume absent); a file that exists is kept (the script's Overwrite
// mode, which answers before any question is put, may say otherwise); a
// failed write is not tried again.
void UseUnattendedAnswers(FrontEndHooks* hooks);

// Extracts the whole archive `name` (the module itself) into the current
// folder; the files written go to gSettings.filesExtracted.
void ExtractArchive(const char* name, const wchar* wideName);

// The Install step, in two halves.
//
// EnterDestination: every missing folder of `destination` made (with
// TempMode the folder itself, which must not exist yet, private to the user
// and recorded in gSettings.tempFolder) and the folder entered. False when
// it cannot be entered: nothing is recorded, and `message` holds the text to
// show (`destination` quoted, a line end, "folder is not accessible").
bool EnterDestination(const char* destination, char* message, size_t messageSize);
// Nothing has been done when the destination cannot be entered, so a run
// somebody attends shows the message and lets the user choose another.
// True for such a run: interactive (silent mode 0), not unattended, and not
// TempMode, whose folder the user cannot change.
bool DestinationMayBeChosenAgain();
// The end of a run whose destination cannot be entered and cannot be chosen
// again: Warning and one more error, so no Setup program runs.
void RecordInaccessibleDestination();
// The rest, in the entered destination: the chosen path stored (SavePath),
// then the Presetup and Delete passes, the extraction and the Shortcut pass,
// with `owner` as the passes' window.
void InstallHere(void* owner, const char* destination);

// What to tell after an Install that reported errors, chosen by the exit code.
const char* InstallErrorSummary();

// The end of the run: the Setup programs when nothing was cancelled and no
// error reported, the temporary folder removed, the password wiped, the
// comment released, a cancel turned into its exit code. Returns the code the
// process ends with.
uint32_t EndRun();
