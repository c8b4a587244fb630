// Volume names of a multi-volume set, as the extractor steps through them.
//
// The reader never lists a folder to find the next volume: it derives the
// name from the current one (the extractor's StepVolumeName), so the packer
// must name every volume exactly as that rule will ask for it. The rule is
// mirrored here byte for byte rather than shared, and the tests hold the two
// against each other.
//
//   old numbering: arc.zev, arc.z00, arc.z01, ...; setup.exe, setup.z00, ...
//   new numbering: arc.part1.zev, arc.part2.zev, ...; setup.part1.exe,
//                  setup.part2.zev, ... (main flag 0x0010)
//
// The rule works on the whole path as the reader holds it; its digit search
// reaches into the folder part only for a name without any digit, which the
// new numbering never produces (every name carries its "partN").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zev {

// The next volume's name (bytes of a path; digits, dots and separators are
// ASCII in every encoding the packer uses).
std::string StepVolumeName(const std::string& name, bool oldStyle);

// The first volume's path for a set written to `archive`: the path itself
// for the old numbering; for the new one "NAME.part1.EXT" ("arc.zev" ->
// "arc.part1.zev", "setup.exe" -> "setup.part1.exe", "setup" ->
// "setup.part1", stepped to "setup.part2"), unless the name already ends in
// ".partN.EXT" or ".partN".
std::filesystem::path FirstVolumeName(const std::filesystem::path& archive, bool oldStyle);

// The volume after `volume`, stepped on its file name.
std::filesystem::path NextVolumeName(const std::filesystem::path& volume, bool oldStyle);

// ---- leftovers of an earlier, larger set -----------------------------------
//
// A set written over an earlier one with the same names may end before it
// did: setup.z03 new, setup.z04 and setup.z05 old. Whoever steps on past the
// new last volume (an extractor following a cut entry, a user's tool) would
// read stale data, so the writers refuse such a set without -y and remove the
// leftovers with it, before the new volumes are put in place.

// The files a reader stepping on from `last` in the set's own numbering would
// open, nearest first: each later name that exists as a file or a link, up
// to the first that does not (or is a folder). Nothing else is ever named.
std::vector<std::filesystem::path> LaterVolumesPresent(const std::filesystem::path& last,
                                                       bool oldStyle);

// The refusal without -y, naming the nearest leftover (zev_writer.h's Error).
[[noreturn]] void RefuseLaterVolume(const std::filesystem::path& leftover);

// Removes them nearest first, so that one which cannot be removed leaves no
// later one reachable by stepping; throws Error naming it.
void RemoveLaterVolumes(const std::vector<std::filesystem::path>& leftovers);

}  // namespace zev
