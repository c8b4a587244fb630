// The document the comment viewer hands to its browser: the text wrapped in
// an html element, plain text turned into HTML first, and the whole of it in
// UTF-8 with a byte-order mark and a charset header where the browser reads
// them. Kept apart from the window code so that it builds and is tested on
// every host.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Whether the document goes out as UTF-8: everywhere but on the first release
// of the 9x family (no NT version, build below 1998), whose browser knows no
// charset header.
bool DocumentUsesUtf8(int ntMajorVersion, uint32_t buildNumber);

// A new block (FreeBlock) holding the document for `text`, terminated; *size
// is its length in bytes without the terminator. With `utf8` it starts with
// the byte-order mark; when the text has no UTF-8 form (the code page cannot
// convert it) the ANSI document without the charset header is returned
// instead, so the browser never reads one encoding as the other.
char* BuildHtmlDocument(const char* text, bool utf8, size_t* size);
