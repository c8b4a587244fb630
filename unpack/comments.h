// The archive comment (the module's script and display text) and the data of
// service blocks in general.
//
// The comment lives in a "CMT" service block right after the main block; its
// data is stored or compressed, and text in UTF-16 is handed on in the ANSI
// code page. It sits here, not beside the header reader, because reading it
// needs the decoder, and the decoder's layer is the lowest that sees both.
//
// A comment or service block that fails a check gives no data and records
// BadChecksum without a message: the comment is read before anything is
// shown, and the extraction resets the code when it starts.
#pragma once

#include "platform/memory.h"
#include "platform/types.h"

class ArchiveReader;
class DiskFile;

// Opens `name` with a reader of its own and reads its comment. Returns a new
// block (FreeBlock) holding the comment and a terminating zero, its length in
// `length`; null, with length 0, when there is none.
char* ReadCommentOfFile(const char* name, uint32_t* length);

// The comment of an open, identified archive into `buffer`; true when a
// non-empty comment is there. The file position is kept.
bool LoadArchiveComment(ArchiveReader& reader, GrowArray<uint8_t>& buffer);

// The comment data of the "CMT" block the reader stands on, as ANSI bytes
// (not terminated); its length, 0 on failure.
uint32_t LoadCommentData(ArchiveReader& reader, GrowArray<uint8_t>& buffer);

// The data of the service block the reader stands on, into `buffer` when
// `file` is null and into `file` otherwise. True when the data was decoded
// and passed its check. Encrypted data is read with `password` when one is
// given (the password of the entry the block belongs to), else with the
// reader's.
bool LoadServiceData(ArchiveReader& reader, GrowArray<uint8_t>* buffer, DiskFile* file,
                     const char* password = nullptr);
