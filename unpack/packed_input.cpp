// PackedInput: refilling the decoder's input buffer (see packed_input.h).
#include "unpack/packed_input.h"

#include <string.h>

#include "platform/memory.h"
#include "unpack/packed_data_io.h"

PackedInput::PackedInput() {
  buffer = static_cast<uint8_t*>(AllocOrDie(kBufferSize + kSlack));
  // Over-reads past the valid bytes see defined (if meaningless) bytes.
  memset(buffer, 0, kBufferSize + kSlack);
}

PackedInput::~PackedInput() { FreeBlock(buffer); }

bool PackedInput::refill(PackedDataIO& io) {
  if (overrun()) return false;
  int32_t unread = inputEnd - inPos;
  // Move the unread tail to the front once more than half is consumed, so
  // the copy is rare and the read that follows is large.
  if (inPos > kBufferSize / 2) {
    if (unread > 0) memmove(buffer, buffer + inPos, static_cast<size_t>(unread));
    inPos = 0;
    inputEnd = unread;
  }
  // Whole cipher units, so decryption never spans two reads.
  int32_t want = (kBufferSize - inputEnd) & ~15;
  int32_t got = io.readPacked(buffer + inputEnd, want);
  if (got > 0) inputEnd += got;
  inputBorder = inputEnd - kInputMargin;
  if (got < 0) {
    readFailed = true;
    return false;
  }
  return true;
}
