// The numbered message texts and LoadText.
//
// Every message the engine or a front end shows is named here once, by its
// number in the interface text table (the Windows module's string table
// carries the same numbers). Ids outside the table are asked for too: they
// yield an empty text, so nothing is shown for them unless a translation
// supplies words.
#pragma once

enum InterfaceTextId : int {
  kTextSelectDestination = 100,
  kTextExtracting = 101,
  kTextSkipping = 102,
  kTextUnexpectedEnd = 103,
  kTextHeaderCorrupt = 104,
  kTextCommentHeaderCorrupt = 105,
  kTextCommentCorrupt = 106,
  kTextOutOfMemory = 107,
  kTextUnknownMethod = 108,
  kTextCannotOpen = 109,
  kTextCannotCreate = 110,
  kTextCannotCreateFolder = 111,
  kTextEncryptedCrcFailed = 112,
  kTextCrcFailed = 113,
  kTextPackedCrcFailed = 114,
  kTextWrongPassword = 115,
  kTextWriteError = 116,
  kTextReadError = 117,
  kTextCloseError = 118,
  kTextVolumeAbsent = 119,
  kTextUnknownFormat = 120,
  kTextExtractingFrom = 121,
  kTextNextVolume = 123,
  kTextArchiveHeaderCorrupt = 124,
  kTextClose = 125,
  kTextError = 126,
  kTextErrorsEncountered = 127,
  kTextBytes = 128,
  kTextModifiedOn = 129,
  kTextFolderNotAccessible = 130,
  kTextFilesNotCreated = 131,
  kTextInstallationCorrupt = 132,
  kTextAllFiles = 133,
  // Names the extraction changed or refused.
  kTextDeviceName = 136,
  kTextNameTooLong = 137,
  // The introduction the main dialog joins, in this order.
  kTextIntroduction1 = 150,
  kTextIntroduction2 = 151,
  kTextIntroduction3 = 152,
  kTextIntroduction4 = 153,
  kTextIntroduction5 = 154,
  kTextIntroduction6 = 155,

  // The engine's own, beyond the numbers the Windows module's table uses.
  kTextLinkOnPath = 170,
  kTextTesting = 171,

  // Not in the table.
  kTextSeekError = 516,
};

// The text of `id` (translated when the front end installed a translation),
// in the next of a ring of eight buffers of kMessageSize: a text stays valid
// for the next eight calls, so a format and its arguments may be held at once
// without copying.
const char* LoadText(int id);
