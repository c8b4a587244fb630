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
int ListArchive(const std::string& archive, const std::string& password = std::string());

}  // namespace zev
