// The built-in message texts and LoadText.
//
// The engine names its messages by number. Texts are handed out in a ring of
// eight buffers so that a caller may hold a few texts at once (a format and
// its arguments) without copying them; the ninth call reuses the first buffer.
#include "frontend/services.h"
#include "platform/text.h"

namespace {

struct TextEntry {
  int id;
  const char* text;
};

const TextEntry kInterfaceText[] = {
    {100, "Select destination folder"},
    {101, "Extracting %s"},
    {102, "Skipping %s"},
    {103, "Unexpected end of archive"},
    {104, "The file \"%s\" header is corrupt"},
    {105, "The archive comment header is corrupt"},
    {106, "The archive comment is corrupt"},
    {107, "Not enough memory"},
    {108, "Unknown method in %s"},
    {109, "Cannot open %s"},
    {110, "Cannot create %s"},
    {111, "Cannot create folder %s"},
    {112, "CRC failed in the encrypted file %s (wrong password ?)"},
    {113, "CRC failed in %s"},
    {114, "Packed data CRC failed in %s"},
    {115, "Wrong password for %s"},
    {116, "Write error in the file %s. Probably the disk is full"},
    {117, "Read error in the file %s"},
    {118, "File close error"},
    {119, "The required volume is absent"},
    {120, "The archive is either in unknown format or damaged"},
    {121, "Extracting from %s"},
    {123, "Next volume"},
    {124, "The archive header is corrupt"},
    {125, "Close"},
    {126, "Error"},
    {127,
     "Errors encountered while performing the operation\nLook at the information window for "
     "more details"},
    {128, "bytes"},
    {129, "modified on"},
    {130, "folder is not accessible"},
    {131,
     "Some files could not be created.\nPlease close all applications, reboot Windows and "
     "restart this installation"},
    {132,
     "Some installation files are corrupt.\nPlease download a fresh copy and retry the "
     "installation"},
    {133, "All files"},
    {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {151, "<li>Use <b>Browse</b> button to select the destination"},
    {152, "folder from the folders tree. It can be also entered"},
    {153, "manually.</lI><br><br>"},
    {154, "<lI>If the destination folder does not exist, it will be"},
    {155, "created automatically before extraction.</lI></ul>"},
};

constexpr int kRingSize = 8;
char gRing[kRingSize][kMessageSize];
int gRingNext = 0;

const char* TableText(int id) {
  for (const TextEntry& entry : kInterfaceText) {
    if (entry.id == id) return entry.text;
  }
  return "";
}

}  // namespace

const char* LoadText(int id) {
  char* buffer = gRing[gRingNext];
  gRingNext = (gRingNext + 1) % kRingSize;
  CopyText(buffer, TableText(id), kMessageSize);
  const FrontEndHooks* hooks = CurrentFrontEndHooks();
  if (hooks->translate != nullptr) {
    const char* translated = hooks->translate(buffer);
    // The translation may live anywhere; keep a copy so the ring rule holds.
    if (translated != nullptr && translated != buffer) CopyText(buffer, translated, kMessageSize);
  }
  return buffer;
}
