// Security descriptors and alternate data streams that an archive keeps for
// an NTFS file: the "ACL" and "STM" service blocks that follow the file's
// own block, applied to the output the driver has just written.
//
// Both are outside input aimed at a real file, so neither is handed on as
// it comes:
//   - a stream name is one plain name (":name", or ":name:$DATA" with its
//     type), so that the stream path never leaves the file it belongs to;
//   - a descriptor must lie whole within its data, and only the parts it
//     really holds are set: a missing or null DACL is not applied (a null
//     DACL would open the file to everyone);
//   - both are applied by the output's folder and its own name there, like
//     the output itself, never through a link.
// Systems without NTFS data (POSIX hosts) read and check the blocks and say
// once that they are not restored.
#pragma once

#include "platform/types.h"

class ArchiveReader;
struct ExtractOptions;

// The block the reader stands on, applied to the output `name`, `wideName`
// (null or empty when it has none). `password` is the entry's, for
// encrypted data. Other service blocks are left alone.
void ApplyServiceBlock(const ExtractOptions& options, ArchiveReader& reader, const char* password,
                       const char* name, const wchar* wideName);
void RestoreSecurity(ArchiveReader& reader, const char* password, const char* name,
                     const wchar* wideName);
// With `ownZone` (the files get the module's zone, WriteZoneMark) a
// ":Zone.Identifier" stream of the archive is passed over: the module's own
// zone wins.
void RestoreStream(ArchiveReader& reader, const char* password, const char* name,
                   const wchar* wideName, bool ownZone);
// Gives the extracted file `name`, `wideName` the ":Zone.Identifier" stream
// `mark` (`size` bytes), the zone of the module that extracts it, so that
// what a download unpacks is not trusted more than the download. The file's
// attributes and times stay as they were. A mark that cannot be written
// records Warning, without a message: a destination that keeps no streams
// (FAT, some shares) would otherwise name every file, and the
// shell marks nothing there either.
void WriteZoneMark(const char* name, const wchar* wideName, const uint8_t* mark, uint32_t size);
// ":Zone.Identifier", in any case.
bool IsZoneStream(const wchar* stream);
// Asks for the privileges that let a descriptor set any owner and an audit
// list; once per process, also when it fails.
void EnablePrivileges();
// The audit list (SACL) may be set: the security privilege was granted.
bool SaclAllowed();
// Forgets the notices given in a run.
void ResetNtfsNotices();

// The stream name stored in a "STM" block (`count` 16-bit units): ":name" or
// ":name:$DATA", where the name is not empty, not "." or "..", and holds no
// separator, colon or control character. On success `out` (room for
// `outSize` units, terminator included) receives ":name".
bool CheckStreamName(const wchar* units, size_t count, wchar* out, size_t outSize);
// Which of kSecurityOwner, Group, Dacl and Sacl a self-relative descriptor
// of `size` bytes holds for real (into *parts); false when it is malformed
// (a part outside the data, a SID or ACL that does not fit).
bool DescriptorParts(const uint8_t* data, size_t size, uint32_t* parts);
