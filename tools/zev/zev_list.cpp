// The "l" command: a walk over the blocks with the engine's ArchiveReader and
// a console front end of one hook.
//
// The engine's messages ("The file ... header is corrupt", ...) reach the
// console through FrontEndHooks::showLine and go to stderr, so that stdout
// holds the listing only. The JSON form is built whole and printed once the
// walk ends, so stdout holds one complete document or, when the archive
// cannot be opened, nothing.
#include "tools/zev/zev_list.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "platform/error_reporter.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "platform/text.h"
#include "tools/zev/zev_input.h"
#include "tools/zev/zev_json.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_progress.h"
#include "unpack/comments.h"

namespace zev {

namespace {

// The engine's lines (ANSI, already without control characters) in the
// terminal's form, like every other text of the listing.
void ConsoleShowLine(const char* text, bool isError) {
  wchar wide[kNameSize];
  if (!AnsiToWide(text, wide, kNameSize)) wide[0] = 0;
  std::fprintf(stderr, "%s%s\n", isError ? "zev: " : "",
               TerminalText(std::u16string(wide)).c_str());
}

void ConsoleClosingStep() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// Attribute letters in a fixed order, '.' where the bit is clear.
std::string AttributeText(const ArchiveReader& reader) {
  const uint32_t a = reader.file.attributes;
  std::string text = "......";
  if (reader.IsFolderEntry()) text[0] = 'D';
  if (a & kAttrReadOnly) text[1] = 'R';
  if (a & kAttrHidden) text[2] = 'H';
  if (a & kAttrSystem) text[3] = 'S';
  if (a & kAttrArchive) text[4] = 'A';
  if (reader.file.flags & kFileEncrypted) text[5] = '*';
  return text;
}

// The summary line's counts, in both forms.
// An entry whose header says "size unknown" (written from a pipe) adds
// nothing to the size: its size field holds no size.
struct Totals {
  uint64_t files = 0, folders = 0, size = 0, packed = 0, unknownSizes = 0;

  void Count(const ArchiveReader& reader) {
    const FileHeader& h = reader.file;
    if (reader.IsFolderEntry()) {
      ++folders;
    } else {
      ++files;
      if (h.unpSizeUnknown) {
        ++unknownSizes;
      } else {
        size += static_cast<uint64_t>(h.fullUnpSize);
      }
    }
    packed += static_cast<uint64_t>(h.fullPackSize);
  }
};

// Packed size in percent of the size, "41.2%"; "-" where there is no such
// ratio: a folder, a size the header does not know, an empty file.
std::string RatioColumn(const ArchiveReader& reader) {
  const FileHeader& h = reader.file;
  if (reader.IsFolderEntry() || h.unpSizeUnknown || h.fullUnpSize <= 0) return "-";
  std::string percent =
      PercentText(static_cast<uint64_t>(h.fullPackSize), static_cast<uint64_t>(h.fullUnpSize));
  percent.erase(percent.find(' '), 1);
  return percent;
}

// ---- what the archive says -----------------------------------------------------
// As it is: the JSON form escapes it, the listing passes it through
// TerminalText.

std::u16string WideName(const FileHeader& header) {
  if (header.wideName[0] != 0) return std::u16string(header.wideName);
  std::u16string name;
  for (const char* p = header.name; *p != 0; ++p) {
    name += Cp437ToUnicode(static_cast<uint8_t>(*p));
  }
  return name;
}

std::u16string StreamUnits(const FileHeader& header) {
  std::u16string name;
  for (uint32_t i = 0; i + 1 < header.extraData.Size(); i += 2) {
    name += static_cast<char16_t>(header.extraData[i] | (header.extraData[i + 1] << 8));
  }
  return name;
}

std::u16string CommentUnits(const GrowArray<uint8_t>& comment) {
  std::string ansi(reinterpret_cast<const char*>(comment.Data()), comment.Size());
  std::u16string wide(ansi.size() + 1, u'\0');
  AnsiToWide(ansi.c_str(), wide.data(), static_cast<int>(wide.size()));
  wide.resize(WideLength(wide.data()));
  return wide;
}

// ---- the JSON form ----------------------------------------------------------

const char* Bool(bool value) { return value ? "true" : "false"; }

std::string Number(uint64_t value) { return std::to_string(value); }

// A time field of an entry; nothing when the header does not carry it.
std::string TimeField(const char* key, const TimeValue& time) {
  if (!time.IsSet()) return std::string();
  return std::string(", \"") + key + "\": " + JsonTime(time.ToTicks());
}

// One entry; its "streams" and "securityDescriptor" come from the service
// blocks after it.
struct JsonEntry {
  std::string fields;
  std::string streams;
  std::string descriptor = "null";
};

std::string EntryFields(const ArchiveReader& reader, const std::string& attributeText) {
  const FileHeader& h = reader.file;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(h.fileCrc));
  std::string out = "\"name\": " + JsonString(WideName(h));
  out += std::string(", \"type\": \"") + (reader.IsFolderEntry() ? "folder" : "file") + "\"";
  out += ", \"size\": " +
         (h.unpSizeUnknown ? std::string("null") : Number(static_cast<uint64_t>(h.fullUnpSize)));
  out += ", \"packedSize\": " + Number(static_cast<uint64_t>(h.fullPackSize));
  out += ", \"method\": " + Number(h.method);
  if (h.method >= 0x30 && h.method <= 0x35) out += ", \"level\": " + Number(h.method - 0x30u);
  out += ", \"version\": " + Number(h.unpVersion);
  out += std::string(", \"crc\": \"") + crc + "\"";
  out += TimeField("modified", h.modTime);
  out += TimeField("created", h.createTime);
  out += TimeField("accessed", h.accessTime);
  out += TimeField("archived", h.archiveTime);
  out += ", \"attributes\": " + Number(h.attributes);
  out += ", \"attributeText\": " +
         JsonString(std::u16string(attributeText.begin(), attributeText.end()));
  out += std::string(", \"encrypted\": ") + Bool(h.flags & kFileEncrypted);
  out += std::string(", \"solid\": ") + Bool(h.flags & kFileSolid);
  out += std::string(", \"splitBefore\": ") + Bool(h.flags & kFileContinuedFromPrevious);
  out += std::string(", \"splitAfter\": ") + Bool(h.flags & kFileContinuesInNext);
  out += ", \"hostOs\": " + Number(h.hostOs);
  return out;
}

std::string EntryJson(const JsonEntry& entry) {
  return "    {" + entry.fields + ", \"streams\": [" + entry.streams +
         "], \"securityDescriptor\": " + entry.descriptor + "}";
}

// The whole listing as one JSON document on stdout.
void ListJson(ArchiveReader& reader, const std::string& archive) {
  const uint16_t mainFlags = reader.main.flags;
  std::string doc = "{\n  \"archive\": " + JsonStringFromUtf8(archive);
  doc += ",\n  \"archiveOffset\": " + Number(reader.archiveOffset);
  doc += std::string(",\n  \"selfExtractor\": ") + Bool(reader.archiveOffset > 0);
  doc += ",\n  \"mainFlags\": " + Number(mainFlags);
  doc += std::string(",\n  \"volume\": ") + Bool(reader.isVolume);
  doc += std::string(",\n  \"newNumbering\": ") + Bool(mainFlags & kMainNewNumbering);
  doc += std::string(",\n  \"solid\": ") + Bool(reader.isSolid);
  doc += std::string(",\n  \"headersEncrypted\": ") + Bool(reader.headersEncrypted);
  doc += std::string(",\n  \"commentPresent\": ") + Bool(reader.hasComment);
  std::string comment = "null";
  if (reader.hasComment) {
    GrowArray<uint8_t> text;
    if (LoadArchiveComment(reader, text)) comment = JsonString(CommentUnits(text));
  }
  doc += ",\n  \"comment\": " + comment;

  std::string entries;
  JsonEntry entry;
  bool haveEntry = false;
  auto flush = [&]() {
    if (!haveEntry) return;
    entries += (entries.empty() ? "\n" : ",\n") + EntryJson(entry);
    entry = JsonEntry();
    haveEntry = false;
  };
  Totals totals;
  bool complete = false;
  std::string end = "null";
  while (reader.FetchHeader() > 0) {
    if (reader.currentType == kEndBlock) {
      complete = true;
      const EndHeader& e = reader.end;
      end = std::string("{\"nextVolume\": ") + Bool(e.flags & kEndNextVolume);
      end += ", \"volumeNumber\": " +
             ((e.flags & kEndVolumeNumber) ? Number(e.volumeNumber) : std::string("null")) + "}";
      break;
    }
    if (reader.currentType == kFileBlock) {
      flush();
      reader.NormalizeAttributes();
      entry.fields = EntryFields(reader, AttributeText(reader));
      haveEntry = true;
      totals.Count(reader);
    } else if (reader.currentType == kServiceBlock && haveEntry &&
               (reader.service.flags & kFileContinuedFromPrevious) == 0) {
      const FileHeader& h = reader.service;
      const std::string sizes =
          "\"size\": " + Number(static_cast<uint64_t>(h.fullUnpSize)) +
          ", \"packedSize\": " + Number(static_cast<uint64_t>(h.fullPackSize));
      if (std::strcmp(h.name, "STM") == 0) {
        if (!entry.streams.empty()) entry.streams += ", ";
        entry.streams += "{\"name\": " + JsonString(StreamUnits(h)) + ", " + sizes + "}";
      } else if (std::strcmp(h.name, "ACL") == 0) {
        entry.descriptor = "{" + sizes + "}";
      }
    }
    reader.SkipToNextBlock();
  }
  flush();
  doc += ",\n  \"entries\": [" + entries + (entries.empty() ? "]" : "\n  ]");
  doc += ",\n  \"files\": " + Number(totals.files) + ",\n  \"folders\": " + Number(totals.folders);
  doc += ",\n  \"size\": " + Number(totals.size) + ",\n  \"packedSize\": " + Number(totals.packed);
  doc += ",\n  \"unknownSizes\": " + Number(totals.unknownSizes);
  doc += ",\n  \"end\": " + end;
  doc += std::string(",\n  \"complete\": ") + Bool(complete) + "\n}\n";
  std::fputs(doc.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int ListArchive(const std::string& archive, const std::string& password, bool json) {
  // Every other hook stays null: nothing to ask on a listing.
  static FrontEndHooks hooks{};
  hooks.showLine = ConsoleShowLine;
  hooks.closingStep = ConsoleClosingStep;
  SetFrontEndHooks(&hooks);
  InitLeadByteTable();
  ResetErrorReporter();
  BuildCrc32Table();

  // The ANSI name is what the engine shows; the wide twin (from the host's
  // own narrow encoding) is what it opens on NT-family systems.
  wchar wide[kNameSize] = {};
  try {
    const std::u16string converted = std::filesystem::path(archive).u16string();
    if (converted.size() < static_cast<size_t>(kNameSize)) {
      converted.copy(wide, converted.size());
    }
  } catch (const std::exception&) {
    // Not convertible: the ANSI name alone is used.
  }
  if (archive.size() >= static_cast<size_t>(kNameSize)) {
    std::fprintf(stderr, "zev: %s: name too long\n", archive.c_str());
    return Fatal;
  }

  if (password.size() >= static_cast<size_t>(kPasswordSize)) {
    std::fprintf(stderr, "zev: password longer than %d bytes\n", kPasswordSize - 1);
    return Fatal;
  }
  if (const std::string why = WhyUnreadable(std::filesystem::path(archive)); !why.empty()) {
    std::fprintf(stderr, "zev: %s: %s\n", archive.c_str(), why.c_str());
    return Fatal;
  }
  char headerPassword[kPasswordSize];
  CopyText(headerPassword, password.c_str(), sizeof(headerPassword));
  ArchiveReader reader(headerPassword, false);
  // OpenArchive's steps, so that a file that is no archive gets zev's own
  // line: it records no code of its own, and for a listing that is still a
  // failure.
  if (!reader.OpenOrReport(archive.c_str(), wide)) {
    const ExitCode code = CurrentExitCode();
    return code != Success ? code : Fatal;
  }
  if (!reader.Identify(false)) {
    reader.Close();
    const ExitCode code = CurrentExitCode();
    if (code != Success) return code;
    std::fprintf(stderr, "zev: %s: %s\n", archive.c_str(), kNotAnArchive);
    return Fatal;
  }
  if (json) {
    ListJson(reader, archive);
    WipeMemory(headerPassword, sizeof(headerPassword));
    return CurrentExitCode();
  }

  if (reader.hasComment) {
    GrowArray<uint8_t> comment;
    if (LoadArchiveComment(reader, comment)) {
      std::printf("Archive comment:\n%s\n", TerminalText(CommentUnits(comment), true).c_str());
    } else {
      std::printf("Archive comment present (not readable)\n");
    }
  }
  std::printf("%-6s %14s %14s %6s  %-19s  %s\n", "Attr", "Size", "Packed", "Ratio", "Modified",
              "Name");
  Totals totals;
  while (reader.FetchHeader() > 0) {
    if (reader.currentType == kEndBlock) break;
    if (reader.currentType == kFileBlock) {
      reader.NormalizeAttributes();
      const FileHeader& h = reader.file;
      const TimeValue& t = h.modTime;
      char size[24];
      if (h.unpSizeUnknown) {
        std::snprintf(size, sizeof size, "?");
      } else {
        std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(h.fullUnpSize));
      }
      std::printf("%-6s %14s %14llu %6s  %04d-%02d-%02d %02d:%02d:%02d  %s\n",
                  AttributeText(reader).c_str(), size,
                  static_cast<unsigned long long>(h.fullPackSize), RatioColumn(reader).c_str(),
                  t.year, t.month, t.day, t.hour, t.minute, t.second,
                  TerminalText(WideName(h)).c_str());
      totals.Count(reader);
    } else if (reader.currentType == kServiceBlock &&
               (reader.service.flags & kFileContinuedFromPrevious) == 0) {
      // The data an entry carries beside its contents, under the entry.
      const FileHeader& h = reader.service;
      const unsigned long long bytes = static_cast<unsigned long long>(h.fullUnpSize);
      if (std::strcmp(h.name, "STM") == 0) {
        std::printf("  %s  %llu bytes\n", TerminalText(StreamUnits(h)).c_str(), bytes);
      } else if (std::strcmp(h.name, "ACL") == 0) {
        std::printf("  (security descriptor)  %llu bytes\n", bytes);
      }
    }
    reader.SkipToNextBlock();
  }
  std::printf("%s, %s, %llu bytes, %llu packed", CountOf(totals.files, "file").c_str(),
              CountOf(totals.folders, "folder").c_str(),
              static_cast<unsigned long long>(totals.size),
              static_cast<unsigned long long>(totals.packed));
  if (totals.unknownSizes != 0) {
    std::printf(" (%llu of unknown size)", static_cast<unsigned long long>(totals.unknownSizes));
  } else if (totals.size != 0) {
    std::printf(" (%s)", PercentText(totals.packed, totals.size).c_str());
  }
  std::printf("\n");
  std::fflush(stdout);
  WipeMemory(headerPassword, sizeof(headerPassword));
  return CurrentExitCode();
}

}  // namespace zev
