// The "l" command: lists an archive through the engine's own ArchiveReader,
// so that what the packer wrote is shown exactly as the extractor will see it.
#pragma once

#include <string>

namespace zev {

// Prints one line per entry and a total line; engine messages go to stderr.
// `password` opens an archive with encrypted headers (without it such an
// archive ends the listing with Cancelled). Returns the engine's exit code
// (CurrentExitCode), or Fatal when the archive cannot be opened or is not an
// archive. Only the volume given is listed.
//
// `json`: one JSON document instead (README, "zev l --json"): the archive's
// properties, an array of entries with their streams and descriptor, the
// totals, the end block and whether it was reached ("complete"). Times are
// ISO-8601 UTC, read from the stored local times with this host's zone.
int ListArchive(const std::string& archive, const std::string& password = std::string(),
                bool json = false);

}  // namespace zev
