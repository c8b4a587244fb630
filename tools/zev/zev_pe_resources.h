// The resources of a Windows module (PE32 or PE32+), read and rewritten by
// the packer itself, so that a publisher sets the self-extractor's manifest
// execution level, icon and version information without a resource compiler.
//
// ReadResources walks the resource directory (type / name / language) into a
// flat list; WriteResources lays a list out as a new resource section. When
// the resource section is the module's last one (in the file and in memory)
// it is rewritten where it is and grows; otherwise a new section is appended
// after the last one and the resource directory entry points at it, the old
// bytes staying unused. SizeOfImage and SizeOfInitializedData follow, and the
// checksum is zeroed: an archive is appended after this step, and signing,
// which comes last, computes it again. A module with a certificate table is
// refused - its signature would no longer match, so the unsigned module is
// edited and the result signed. Everything outside the resource section
// (code, data, the module options record) keeps its bytes.
//
// Every offset and size read from the module is checked against the bytes
// there: a truncated or hostile module gives Error, never a crash.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zev {

inline constexpr uint16_t kResourceIcon = 3;
inline constexpr uint16_t kResourceGroupIcon = 14;
inline constexpr uint16_t kResourceVersion = 16;
inline constexpr uint16_t kResourceManifest = 24;

// A type or name: a number, or a string when `name` is not empty.
struct ResourceId {
  uint16_t number = 0;
  std::u16string name;

  bool operator==(const ResourceId&) const = default;
};

struct Resource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

// The module's resources in directory order; empty when it has none.
std::vector<Resource> ReadResources(const std::vector<uint8_t>& module,
                                    const std::string& shownName);
// Replaces the module's resources by `resources` (any order; they are sorted
// as the loader's binary search expects).
void WriteResources(std::vector<uint8_t>& module, const std::vector<Resource>& resources,
                    const std::string& shownName);

// One picture of an .ico file: its directory entry and its bytes (a
// BITMAPINFOHEADER picture or a PNG file).
struct IconImage {
  uint8_t width = 0;  // 0 stands for 256
  uint8_t height = 0;
  uint8_t colorCount = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  std::vector<uint8_t> data;
};

// The pictures of an .ico file; Error when it is not one or an entry points
// outside it.
std::vector<IconImage> ParseIconFile(const std::vector<uint8_t>& bytes,
                                     const std::string& shownName);
std::vector<IconImage> ReadIconFile(const std::filesystem::path& path);

// a, a.b, a.b.c or a.b.c.d, each part 0..65535; the missing parts are 0.
std::optional<std::array<uint16_t, 4>> ParseVersionNumber(const std::string& text);

enum class ExecutionLevel { kAsInvoker, kHighestAvailable, kRequireAdministrator };
// asInvoker, highestAvailable, requireAdministrator.
std::optional<ExecutionLevel> ParseExecutionLevel(const std::string& text);
const char* ExecutionLevelName(ExecutionLevel level);

// What zev changes in a self-extractor's module (UTF-8 texts).
struct ModuleEdits {
  std::optional<ExecutionLevel> executionLevel;
  std::vector<IconImage> icon;  // empty: the module's icon stays
  std::string product;
  std::string version;  // as given; checked by ParseVersionNumber
  std::string company;
  std::string description;

  bool HasVersionInfo() const {
    return !product.empty() || !version.empty() || !company.empty() || !description.empty();
  }
  bool Empty() const { return !executionLevel && icon.empty() && !HasVersionInfo(); }
};

// Applies `edits` to the module's resources. The version information names
// `originalFilename` (the self-extractor's file name). Error when the module
// cannot be edited (signed, no room for a section, hostile) or a text is not
// UTF-8.
void EditModuleResources(std::vector<uint8_t>& module, const ModuleEdits& edits,
                         const std::string& originalFilename, const std::string& shownName);

// EditModuleResources on a self-extractor's module, which must stay one
// afterwards: its options record (when it has one) found once, and the
// archive after it within the readers' scan (CheckSfxModule). Error
// otherwise, naming `shownName`.
void ApplyModuleEdits(std::vector<uint8_t>& module, const ModuleEdits& edits,
                      const std::string& originalFilename, const std::string& shownName);

// Takes `arg` when it is one of the command line's resource options
// (--admin, --execution-level=, --icon=, --product=, --version=, --company=,
// --description=): true, with *error set when its value is missing or bad
// (the icon file is read and checked here). Texts are taken in the command
// line's encoding - UTF-8, or the ANSI code page in the Windows build - and
// kept as UTF-8.
bool ParseModuleEditOption(const std::string& arg, ModuleEdits& edits, std::string* error);

// A text of the command line as UTF-8: the Windows build's arguments arrive
// in the ANSI code page, the others' in UTF-8. Nothing when it is not valid
// text of that encoding, which kCommandLineEncoding names for messages.
extern const char kCommandLineEncoding[];
std::optional<std::string> CommandLineText(const std::string& text);

// The pieces EditModuleResources is made of, for the tests.
// The manifest text with requestedExecutionLevel's level set (the element
// added when missing).
std::string SetManifestExecutionLevel(const std::string& manifest, ExecutionLevel level);
// A VS_VERSIONINFO block: fixed file info from the version number and the
// strings of the table 040904B0 (US English, UTF-16).
std::vector<uint8_t> BuildVersionInfo(const ModuleEdits& edits,
                                      const std::string& originalFilename);

}  // namespace zev
