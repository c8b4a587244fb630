// The "sfx" command: a self-extractor from a module and an existing archive.
//
// The output is the module's bytes followed by the archive's first volume,
// marked executable. For a volume set the following volumes are copied under
// the names the reader will step to from the output's own name - setup.exe is
// followed by setup.z00, setup.z01 (old numbering), setup.part1.exe by
// setup.part2.zev (new numbering; a plain "setup.exe" becomes
// "setup.part1.exe" so that it carries the number the stepping counts on).
//
// Where the set ends is read from each volume's end block when the headers are
// plain; with encrypted headers the next volume is taken while a file of its
// name exists. Everything is written under temporary names first, so a failure
// leaves no partial self-extractor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "tools/zev/zev_pack.h"
#include "tools/zev/zev_pe_resources.h"

namespace zev {

// Writes the self-extractor; returns the files written, first one first.
// Throws Error (nothing left behind) for a module readers could not see past
// (CheckSfxModule), an ARCHIVE that does not start with the signature (it
// may already be a self-extractor), a missing volume, or existing outputs
// without `overwrite`. A non-empty `translation` (zev_lang.h) is written
// between the module and the archive (AppendTranslation). Non-zero
// `moduleFlags` are set in the module's options record first
// (SetModuleOptionFlags; Error when it has none, or more than one). A
// `finish` is called with the complete first file under its temporary name
// and the name it will have, before anything is renamed into place: the last
// change to it (signing, zev_sign.h); whatever it throws fails the run as
// above. Non-empty `edits` change the module's manifest, icon and version
// information after its flags are set (ApplyModuleEdits, naming OUTPUT's
// file as the original file name). A `progress` is called as the copying
// goes on, with the bytes written of the total (the module and every volume
// copied). A `comment` goes into the first volume's copy (SfxComment).
// A comment put into the self-extractor's copy of the archive: a "CMT"
// block right after the main block, in place of the comment there. Only an
// archive with plain headers can take one (an encrypted header cannot be
// written without the password). An archive that has a comment of its own
// keeps it unless `replace` is set: Error otherwise, since the archive's
// script would be lost.
struct SfxComment {
  CommentText text;
  bool replace = false;
  LocalStamp time;
};

using FinishFile = std::function<void(const std::filesystem::path& temporary,
                                      const std::filesystem::path& target)>;
using CopyProgress = std::function<void(uint64_t done, uint64_t total)>;
std::vector<std::filesystem::path> MakeSelfExtractor(
    const std::filesystem::path& module, const std::filesystem::path& archive,
    const std::filesystem::path& output, bool overwrite,
    const std::vector<uint8_t>& translation = {}, uint32_t moduleFlags = 0,
    const FinishFile& finish = {}, const ModuleEdits& edits = {}, const CopyProgress& progress = {},
    const std::optional<SfxComment>& comment = std::nullopt);

}  // namespace zev
