// Name forms of the packer: how an entry's path becomes the bytes of a header's
// name field, and back again for display.
//
// A name is kept as UTF-16 inside the packer, because that is what the wide
// name of a header holds. It is written in one of three forms:
//   - plain OEM (code page 437) when every character has a CP437 byte: the
//     shortest field, readable by every reader, no wide flag;
//   - otherwise, with the wide-name flag, either the packed wide form (an OEM
//     approximation, a zero byte, then the packed UTF-16 that readers decode
//     with the high byte / flag byte scheme) or plain UTF-8 (no zero byte).
// The packed form is the default: it keeps a usable narrow name for readers
// that only look at the part before the zero.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zev {

// A host path as zev's messages show it: its UTF-8 form, whatever the
// system's narrow encoding.
std::string Shown(const std::filesystem::path& path);

// Form used for names that do not fit code page 437.
enum class WideNameForm { kPacked, kUtf8 };

// ---- code page 437 ---------------------------------------------------------
// The CP437 byte of a UTF-16 unit, or nothing when the page has none. Bytes
// below 0x80 are ASCII (control characters included, as file systems see them).
std::optional<uint8_t> UnicodeToCp437(char16_t unit);
char16_t Cp437ToUnicode(uint8_t byte);

// ---- UTF conversions -------------------------------------------------------
// Strict UTF-8 -> UTF-16: nothing on malformed input (overlong forms,
// surrogates, truncated sequences, values above U+10FFFF).
std::optional<std::u16string> Utf8ToUtf16(const std::string& text);
// UTF-16 -> UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
// OEM (CP437) bytes -> UTF-8, for showing narrow names.
std::string Cp437ToUtf8(const std::string& oem);
// ---- text for the terminal -------------------------------------------------
// The one form in which zev prints a text that came from an archive: entry
// and stream names in "l", the comment, the engine's messages. A terminal
// takes control characters for commands (clear the screen, set the title),
// and a line feed in a name would forge a row of the listing, so every
// control character (C0, DEL, C1) is shown as "?", the form the engine's
// lines give it in "x" and "t"; so are the bidirectional formatting marks,
// which would reorder what follows ("txt.exe" read as "exe.txt"). A
// backslash escape would not do: "\" separates folders in these names. The
// JSON listing keeps the exact characters, escaped, for whoever must know.
//
// `lines`: the text is made of lines (a comment). Its line feeds stay, a CR
// right before one is dropped (the same line end in Windows form), and a tab
// is one space - the rules of the console modules' output.
std::string TerminalText(const std::u16string& text, bool lines = false);

// UTF-16 -> Windows-1252, the ANSI page the modules assume on POSIX and the
// usual one on Windows; nothing when a character is not on the page.
std::optional<std::string> Utf16ToCp1252(const std::u16string& text);

// ---- name field ------------------------------------------------------------
struct EncodedName {
  std::vector<uint8_t> field;  // bytes of the header's name field
  bool wide = false;           // the header needs flag 0x0200
};

// Encodes `name` (UTF-16, no zero units) in the form described above.
EncodedName EncodeName(const std::u16string& name, WideNameForm form);

// The one-byte-per-unit OEM approximation used before the zero of the packed
// form: the CP437 byte where there is one, '_' otherwise. One byte per UTF-16
// unit keeps field positions aligned with output positions, which the copy
// codes of the packed form rely on.
std::string OemApproximation(const std::u16string& name);

// Packs `wide` against the field bytes `oem` (the approximation above; same
// length as `wide`). The result is what follows the zero byte in the field.
std::vector<uint8_t> PackWideName(const std::u16string& wide, const std::string& oem);

}  // namespace zev
