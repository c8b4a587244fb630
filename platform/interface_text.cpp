// The built-in message texts and LoadText.
//
// Messages are named by their ids (platform/interface_text.h). Texts are handed out in a ring of
// eight buffers so that a caller may hold a few texts at once (a format and
// its arguments) without copying them; the ninth call reuses the first buffer.
#include "platform/interface_text.h"

#include "platform/services.h"
#include "platform/text.h"

namespace {

struct TextEntry {
  InterfaceTextId id;
  const char* text;
};

const TextEntry kInterfaceText[] = {
    {kTextSelectDestination, "Select destination folder"},
    {kTextExtracting, "Extracting %s"},
    {kTextSkipping, "Skipping %s"},
    {kTextUnexpectedEnd, "Unexpected end of archive"},
    {kTextHeaderCorrupt, "The file \"%s\" header is corrupt"},
    {kTextCommentHeaderCorrupt, "The archive comment header is corrupt"},
    {kTextCommentCorrupt, "The archive comment is corrupt"},
    {kTextOutOfMemory, "Not enough memory"},
    {kTextUnknownMethod, "Unknown method in %s"},
    {kTextCannotOpen, "Cannot open %s"},
    {kTextCannotCreate, "Cannot create %s"},
    {kTextCannotCreateFolder, "Cannot create folder %s"},
    {kTextEncryptedCrcFailed, "CRC failed in the encrypted file %s (wrong password ?)"},
    {kTextCrcFailed, "CRC failed in %s"},
    {kTextPackedCrcFailed, "Packed data CRC failed in %s"},
    {kTextWrongPassword, "Wrong password for %s"},
    {kTextWriteError, "Write error in the file %s. Probably the disk is full"},
    {kTextReadError, "Read error in the file %s"},
    {kTextCloseError, "File close error"},
    {kTextVolumeAbsent, "The required volume is absent"},
    {kTextUnknownFormat, "The archive is either in unknown format or damaged"},
    {kTextExtractingFrom, "Extracting from %s"},
    {kTextNextVolume, "Next volume"},
    {kTextArchiveHeaderCorrupt, "The archive header is corrupt"},
    {kTextClose, "Close"},
    {kTextError, "Error"},
    {kTextErrorsEncountered,
     "Errors encountered while performing the operation\nLook at the information window for "
     "more details"},
    {kTextBytes, "bytes"},
    {kTextModifiedOn, "modified on"},
    {kTextFolderNotAccessible, "folder is not accessible"},
    {kTextFilesNotCreated,
     "Some files could not be created.\nPlease close all applications, reboot Windows and "
     "restart this installation"},
    {kTextInstallationCorrupt,
     "Some installation files are corrupt.\nPlease download a fresh copy and retry the "
     "installation"},
    {kTextAllFiles, "All files"},
    {kTextDeviceName, "%s is a device name on Windows: extracted as %s"},
    {kTextNameTooLong, "The name is longer than 1023 characters, skipped: %s"},
    {kTextIntroduction1, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {kTextIntroduction2, "<li>Use <b>Browse</b> button to select the destination"},
    {kTextIntroduction3, "folder from the folders tree. It can be also entered"},
    {kTextIntroduction4, "manually.</lI><br><br>"},
    {kTextIntroduction5, "<lI>If the destination folder does not exist, it will be"},
    {kTextIntroduction6, "created automatically before extraction.</lI></ul>"},
    {kTextLinkOnPath, "Cannot extract %s: a folder on its path is a link"},
    {kTextTesting, "Testing %s"},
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
