// A module's resource directory read into a list and laid out again.
#include "tools/zev/zev_pe_resources.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "frontend/module_options.h"
#include "platform/endian.h"
#include "tools/zev/zev_input.h"
#include "tools/zev/zev_module_options.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_writer.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace zev {

namespace {

// In the PE resource format the top bit of an entry's name field marks a string offset instead of
// a number, and the top bit of its data field marks a subdirectory instead of a data entry; both
// uses mask it off with this value.
constexpr uint32_t kSubdirectory = 0x80000000u;
// Size of one entry of the PE section table; the section header offsets below (+8 VirtualSize, +12
// address, +16 raw size, +20 raw offset, +36 characteristics) are inside such an entry.
constexpr size_t kSectionHeaderSize = 40;
// Slots of the optional header's data directory: 2 is the resource table, 4 the certificate table,
// whose non-zero size marks a signed module that WriteResources refuses.
constexpr size_t kResourceDirectoryIndex = 2;
constexpr size_t kSecurityDirectoryIndex = 4;
// Characteristics given to a newly added resource section: initialized data, readable.
constexpr uint32_t kInitializedData = 0x00000040u;
constexpr uint32_t kMemoryRead = 0x40000000u;
constexpr uint16_t kUsEnglish = 0x0409;
constexpr uint16_t kUnicodeCodePage = 1200;
// No real module has more; a directory whose entries share subdirectories
// could otherwise multiply into billions of leaves.
constexpr size_t kMaxResources = 65536;

// Rounds up to a multiple of `alignment`, which must not be zero: AlignUp(1000, 512) = 1024,
// AlignUp(1024, 512) = 1024. Callers pass 4, 8 or the alignments ParsePe has checked.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Zero is excluded because AlignUp would divide by it; 0x200 & 0x1FF is 0, so 0x200 passes and
// 0x300 does not.
bool PowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Little-endian reads that throw instead of reading past the module.
class Bytes {
 public:
  // Holds references only: the module's bytes and its shown name must outlive the reader, as they
  // do in ReadResources and WriteResources, where both live on the caller's frame.
  Bytes(const std::vector<uint8_t>& bytes, const std::string& shownName)
      : bytes_(bytes), shownName_(shownName) {}

  void Need(uint64_t at, uint64_t size, const char* what) const {
    // Tested as `size > size() - at` after `at <= size()` so that `at + size` is never computed
    // and cannot overflow; at == size() with size 0 passes and reads nothing.
    if (at > bytes_.size() || size > bytes_.size() - at) Fail(what);
  }
  uint16_t U16(uint64_t at, const char* what) const {
    Need(at, 2, what);
    return LoadLittle16(bytes_.data() + at);
  }
  uint32_t U32(uint64_t at, const char* what) const {
    Need(at, 4, what);
    return LoadLittle32(bytes_.data() + at);
  }
  // Every bounds failure ends here, giving one message form, for example "module 'x': the section
  // table is damaged or cut short".
  [[noreturn]] void Fail(const std::string& what) const {
    throw Error("module '" + shownName_ + "': " + what + " is damaged or cut short");
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  const std::vector<uint8_t>& bytes_;
  const std::string& shownName_;
};

struct Section {
  size_t header = 0;  // offset of its section header
  uint32_t virtualSize = 0;
  uint32_t address = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
  uint32_t characteristics = 0;

  // The loader maps VirtualSize bytes (SizeOfRawData when that is 0).
  uint64_t MemoryEnd() const {
    return uint64_t{address} + (virtualSize != 0 ? virtualSize : rawSize);
  }
};

// File offsets of the COFF header, optional header, section table and data directory, filled once
// by ParsePe; WriteResources patches the module through these offsets, so the module must not be
// reparsed between its reads and writes.
struct PeLayout {
  size_t coff = 0;
  size_t optional = 0;
  size_t sectionTable = 0;
  size_t directories = 0;  // offset of the data directory
  uint32_t directoryCount = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t headersSize = 0;
  std::vector<Section> sections;

  // Returns the directory's RVA and size; a slot at or past the clamped count reads as {0, 0}, the
  // same as an absent directory, so callers need no separate count check.
  std::pair<uint32_t, uint32_t> Directory(const Bytes& in, size_t index) const {
    if (index >= directoryCount) return {0, 0};
    return {in.U32(directories + 8 * index, "the data directory"),
            in.U32(directories + 8 * index + 4, "the data directory")};
  }
  // The section whose memory holds `rva`, or nothing.
  const Section* SectionOf(uint64_t rva) const {
    // The first match is the only one, because ParsePe refuses overlapping or unordered sections.
    for (const Section& section : sections) {
      if (rva >= section.address && rva < section.MemoryEnd()) return &section;
    }
    return nullptr;
  }
  // File offset of `size` bytes at `rva`, all of them stored in the file.
  uint64_t FileOffset(const Bytes& in, uint64_t rva, uint64_t size, const char* what) const {
    const Section* section = SectionOf(rva);
    if (section == nullptr) in.Fail(what);
    const uint64_t into = rva - section->address;
    // The span must lie in the section's raw data, not merely its memory: bytes past SizeOfRawData
    // are zero-filled by the loader and absent from the file. With rawSize 0x200, into 0x1F0 and
    // size 0x20 this fails.
    if (size > section->rawSize || into > section->rawSize - size) in.Fail(what);
    return section->rawOffset + into;
  }
};

// Checks the MZ header, follows the PE offset stored at 0x3C to the "PE\0\0" signature, then reads
// the COFF header (section count at +2, optional header size at +16) and the optional header, and
// collects every section; any malformed part throws through Bytes::Fail.
PeLayout ParsePe(const Bytes& in) {
  PeLayout pe;
  if (in.bytes().size() < 0x40 || in.bytes()[0] != 'M' || in.bytes()[1] != 'Z') {
    in.Fail("the DOS header (not a Windows module?)");
  }
  const uint32_t peOffset = in.U32(0x3C, "the DOS header");
  in.Need(peOffset, 24, "the PE header");
  if (std::memcmp(in.bytes().data() + peOffset, "PE\0\0", 4) != 0) {
    in.Fail("the PE signature (not a Windows module?)");
  }
  pe.coff = peOffset + 4;
  const uint16_t sectionCount = in.U16(pe.coff + 2, "the COFF header");
  const uint16_t optionalSize = in.U16(pe.coff + 16, "the COFF header");
  pe.optional = pe.coff + 20;
  in.Need(pe.optional, optionalSize, "the optional header");
  const uint16_t magic = in.U16(pe.optional, "the optional header");
  if (magic != 0x10B && magic != 0x20B) in.Fail("the optional header's magic number");
  // NumberOfRvaAndSizes sits at 92 in a PE32 optional header (magic 0x10B) and at 108 in PE32+
  // (0x20B); the 8-byte directory entries follow it directly.
  const size_t countAt = magic == 0x20B ? 108 : 92;
  if (optionalSize < countAt + 4) in.Fail("the optional header's size");
  pe.directories = pe.optional + countAt + 4;
  // The declared count is cut to what the optional header's size leaves room for: a PE32 header of
  // 224 bytes holds (224 - 96) / 8 = 16 entries, however many it claims.
  pe.directoryCount = std::min<uint32_t>(in.U32(pe.optional + countAt, "the optional header"),
                                         static_cast<uint32_t>((optionalSize - countAt - 4) / 8));
  // SectionAlignment, FileAlignment and SizeOfHeaders are at 32, 36 and 60 in both PE32 and PE32+.
  pe.sectionAlignment = in.U32(pe.optional + 32, "the optional header");
  pe.fileAlignment = in.U32(pe.optional + 36, "the optional header");
  pe.headersSize = in.U32(pe.optional + 60, "the optional header");
  // AlignUp divides by these and WriteResources places new raw data and addresses with them, so
  // each must be a power of two, and memory alignment no finer than file alignment.
  if (!PowerOfTwo(pe.fileAlignment) || !PowerOfTwo(pe.sectionAlignment) ||
      pe.sectionAlignment < pe.fileAlignment) {
    in.Fail("the section alignment");
  }
  pe.sectionTable = pe.optional + optionalSize;
  // SizeOfHeaders is used by WriteResources as the lowest possible end of data in the file and in
  // memory, so it must lie within the module.
  in.Need(0, pe.headersSize, "the headers' size");
  in.Need(pe.sectionTable, uint64_t{sectionCount} * kSectionHeaderSize, "the section table");
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = pe.sectionTable + i * kSectionHeaderSize;
    Section section;
    section.header = at;
    section.virtualSize = in.U32(at + 8, "the section table");
    section.address = in.U32(at + 12, "the section table");
    section.rawSize = in.U32(at + 16, "the section table");
    section.rawOffset = in.U32(at + 20, "the section table");
    section.characteristics = in.U32(at + 36, "the section table");
    // A section with no raw data (uninitialized memory only) is not checked against the file.
    if (section.rawSize > 0) in.Need(section.rawOffset, section.rawSize, "a section's data");
    // In ascending order without overlaps, as the loader requires: an
    // address then belongs to one section only.
    if (!pe.sections.empty() && section.address < pe.sections.back().MemoryEnd()) {
      in.Fail("the section table (overlapping sections)");
    }
    pe.sections.push_back(section);
  }
  return pe;
}

// Named entries must precede numbered ones because LayOut writes each directory's named count and
// numbered count and then its entries in sorted order.
bool NameLess(const ResourceId& a, const ResourceId& b) {
  // Named entries come first, in the order of their UTF-16 units; then the
  // numbers, ascending: the loader searches both parts by halving.
  if (a.name.empty() != b.name.empty()) return !a.name.empty();
  if (!a.name.empty()) return a.name < b.name;
  return a.number < b.number;
}

// Orders by type, then name, then language; LayOut relies on this to find each type's and name's
// resources adjacent, and on duplicates of all three being neighbours to detect them.
bool ResourceLess(const Resource& a, const Resource& b) {
  if (!(a.type == b.type)) return NameLess(a.type, b.type);
  if (!(a.name == b.name)) return NameLess(a.name, b.name);
  return a.language < b.language;
}

// Walks the three-level resource tree (type, name, language) depth first. `path` carries the type
// and name of the current branch, and at each leaf a copy with the language, code page and data is
// appended to the output. Offsets in the tree are relative to the root at `base_` and must stay
// within `limit_`.
class TreeReader {
 public:
  TreeReader(const Bytes& in, const PeLayout& pe, uint64_t base, uint64_t limit)
      : in_(in), pe_(pe), base_(base), limit_(limit) {}

  void ReadDirectory(uint32_t offset, int level, Resource& path, std::vector<Resource>& out) {
    // Each directory has a 16-byte header whose named and numbered entry counts sit at 12 and 14;
    // the header must lie within the section.
    if (offset > limit_ || limit_ - offset < 16) in_.Fail("the resource directory");
    const uint64_t at = base_ + offset;
    const uint32_t count = uint32_t{in_.U16(at + 12, "the resource directory")} +
                           in_.U16(at + 14, "the resource directory");
    // All 8-byte entries must fit after the header: with 40 bytes left from the directory, 24
    // remain and at most 3 entries are allowed.
    if ((limit_ - offset - 16) / 8 < count) in_.Fail("the resource directory");
    for (uint32_t i = 0; i < count; ++i) {
      // Counts entries over the whole walk, so subdirectories referenced from many entries stop
      // after 4 * 65536 visits instead of multiplying.
      if (++visited_ > 4 * kMaxResources) in_.Fail("the resource directory (too many entries)");
      const uint64_t entry = at + 16 + 8 * uint64_t{i};
      const uint32_t nameField = in_.U32(entry, "the resource directory");
      const uint32_t dataField = in_.U32(entry + 4, "the resource directory");
      const ResourceId id = ReadId(nameField);
      if (level == 0) path.type = id;
      if (level == 1) path.name = id;
      // Only numbers are accepted as languages, since Resource::language holds a number.
      if (level == 2) {
        if (!id.name.empty()) in_.Fail("the resource directory (a named language)");
        path.language = id.number;
      }
      const bool subdirectory = (dataField & kSubdirectory) != 0;
      // The subdirectory flag must be set on levels 0 and 1 and clear on level 2, which also
      // bounds the recursion to three levels even when a directory points back at itself.
      if (subdirectory != (level < 2)) in_.Fail("the resource directory (not three levels)");
      if (level < 2) {
        ReadDirectory(dataField & ~kSubdirectory, level + 1, path, out);
        continue;
      }
      // A data entry is 16 bytes: RVA, size, code page and a reserved field.
      if (dataField > limit_ || limit_ - dataField < 16) in_.Fail("a resource data entry");
      const uint32_t rva = in_.U32(base_ + dataField, "a resource data entry");
      const uint32_t size = in_.U32(base_ + dataField + 4, "a resource data entry");
      path.codePage = in_.U32(base_ + dataField + 8, "a resource data entry");
      // An empty resource reads nothing, so its address does not matter: the
      // writer may put it just past the section's last byte.
      const uint64_t from = size == 0 ? 0 : pe_.FileOffset(in_, rva, size, "a resource's data");
      if (out.size() >= kMaxResources) in_.Fail("the resource directory (too many resources)");
      // Entries sharing their data could make a small module claim
      // gigabytes; a real one stores each resource once.
      copied_ += size;
      // The sum of all copied sizes may not exceed the module's own size, so data entries pointing
      // at the same bytes cannot make the list larger than the file.
      if (copied_ > in_.bytes().size()) in_.Fail("the resource directory (shared data)");
      // FileOffset has confirmed `from + size` lies in the file; an empty resource copies the
      // empty range at 0.
      path.data.assign(in_.bytes().begin() + static_cast<ptrdiff_t>(from),
                       in_.bytes().begin() + static_cast<ptrdiff_t>(from + size));
      out.push_back(path);
    }
  }

 private:
  // A clear top bit gives a number, which must fit 16 bits; a set bit gives an offset to a 16-bit
  // length followed by that many UTF-16 units.
  ResourceId ReadId(uint32_t field) const {
    ResourceId id;
    if ((field & kSubdirectory) == 0) {
      if (field > 0xFFFF) in_.Fail("the resource directory (an entry's number)");
      id.number = static_cast<uint16_t>(field);
      return id;
    }
    const uint32_t offset = field & ~kSubdirectory;
    if (offset > limit_ || limit_ - offset < 2) in_.Fail("a resource name");
    const uint16_t length = in_.U16(base_ + offset, "a resource name");
    // A zero length is refused because ResourceId uses an empty name to mean a numbered entry.
    if ((limit_ - offset - 2) / 2 < length || length == 0) in_.Fail("a resource name");
    for (uint16_t k = 0; k < length; ++k) {
      id.name += static_cast<char16_t>(in_.U16(base_ + offset + 2 + 2 * k, "a resource name"));
    }
    return id;
  }

  const Bytes& in_;
  const PeLayout& pe_;
  uint64_t base_;   // file offset of the root directory
  uint64_t limit_;  // bytes of the section from there on
  size_t visited_ = 0;
  uint64_t copied_ = 0;
};

// No bounds checks: callers size `out` before writing, as LayOut and VersionNode do.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  StoreLittle16(out.data() + at, value);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  StoreLittle32(out.data() + at, value);
}

// The resource section's bytes for a sorted list, placed at `rva`.
std::vector<uint8_t> LayOut(const std::vector<Resource>& sorted, uint32_t rva) {
  // Types, each with its names, each with its languages (indices into sorted).
  using Names = std::vector<std::vector<size_t>>;
  // Since `sorted` is in ResourceLess order, each change of type opens a new type group and each
  // change of type or name a new name group, whose members are the languages.
  std::vector<Names> types;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const bool newType = i == 0 || !(sorted[i].type == sorted[i - 1].type);
    const bool newName = newType || !(sorted[i].name == sorted[i - 1].name);
    // The same type, name and language twice would give two leaves the loader could not tell
    // apart.
    if (!newType && !newName && sorted[i].language == sorted[i - 1].language) {
      throw Error("two resources of the same type, name and language");
    }
    if (newType) types.emplace_back();
    if (newName) types.back().emplace_back();
    types.back().back().push_back(i);
  }
  // The section is laid out as root directory, type directories, name directories, 16-byte data
  // entries, name strings, then the data, each at a multiple of 8. One type with two names of one
  // language each: root 24 bytes, type directory at 24 (32 bytes), name directories at 56 and 80,
  // data entries at 104, strings from 136.
  auto directorySize = [](size_t entries) { return 16 + 8 * entries; };
  size_t size = directorySize(types.size());
  std::vector<size_t> typeAt, nameAt;
  for (const Names& names : types) {
    typeAt.push_back(size);
    size += directorySize(names.size());
  }
  for (const Names& names : types) {
    for (const std::vector<size_t>& languages : names) {
      nameAt.push_back(size);
      size += directorySize(languages.size());
    }
  }
  const size_t entriesAt = size;
  size += 16 * sorted.size();
  // Each distinct string once.
  std::map<std::u16string, size_t> strings;
  for (const Resource& resource : sorted) {
    for (const ResourceId* id : {&resource.type, &resource.name}) {
      // The first use of a string fixes its offset, so a name used both as a type and as a name is
      // stored once; the length limit comes from the 16-bit length prefix.
      if (!id->name.empty() && strings.emplace(id->name, size).second) {
        if (id->name.size() > 0xFFFF) throw Error("a resource name is too long");
        size += 2 + 2 * id->name.size();
      }
    }
  }
  std::vector<size_t> dataAt;
  for (const Resource& resource : sorted) {
    // Each resource's data starts at a multiple of 8 from the section start.
    size = AlignUp(size, 8);
    dataAt.push_back(size);
    size += resource.data.size();
  }
  // RVAs in data entries are 32-bit, so the whole section must end below 4 GiB of address space.
  if (uint64_t{rva} + size > 0xFFFFFFFFu) throw Error("the resources do not fit in a module");

  std::vector<uint8_t> out(size, 0);
  auto writeDirectory = [&](size_t at, size_t named, size_t numbered) {
    Put16(out, at + 12, static_cast<uint16_t>(named));
    Put16(out, at + 14, static_cast<uint16_t>(numbered));
  };
  auto idField = [&](const ResourceId& id) -> uint32_t {
    // The map lookup always finds the name, because every type and name string was inserted above.
    return id.name.empty() ? id.number : kSubdirectory | static_cast<uint32_t>(strings[id.name]);
  };
  auto countNamed = [](auto first, auto last, auto idOf) {
    return static_cast<size_t>(
        std::count_if(first, last, [&](const auto& x) { return !idOf(x).name.empty(); }));
  };
  // Root.
  {
    // The type of each group is read from its first resource; the root's entries follow in the
    // same order as the groups.
    const size_t named = countNamed(types.begin(), types.end(),
                                    [&](const Names& n) { return sorted[n.front().front()].type; });
    writeDirectory(0, named, types.size() - named);
    for (size_t t = 0; t < types.size(); ++t) {
      Put32(out, 16 + 8 * t, idField(sorted[types[t].front().front()].type));
      Put32(out, 16 + 8 * t + 4, kSubdirectory | static_cast<uint32_t>(typeAt[t]));
    }
  }
  // `nameIndex` and `leaf` advance through name groups and languages in the same order as
  // `sorted`, so name directory k is at nameAt[k] and data entry k belongs to sorted[k].
  size_t nameIndex = 0;
  size_t leaf = 0;
  for (size_t t = 0; t < types.size(); ++t) {
    const Names& names = types[t];
    const size_t named = countNamed(names.begin(), names.end(), [&](const std::vector<size_t>& l) {
      return sorted[l.front()].name;
    });
    writeDirectory(typeAt[t], named, names.size() - named);
    for (size_t n = 0; n < names.size(); ++n, ++nameIndex) {
      const size_t entry = typeAt[t] + 16 + 8 * n;
      Put32(out, entry, idField(sorted[names[n].front()].name));
      Put32(out, entry + 4, kSubdirectory | static_cast<uint32_t>(nameAt[nameIndex]));
      const std::vector<size_t>& languages = names[n];
      // Language directories hold numbered entries only.
      writeDirectory(nameAt[nameIndex], 0, languages.size());
      for (size_t l = 0; l < languages.size(); ++l, ++leaf) {
        const Resource& resource = sorted[languages[l]];
        const size_t langEntry = nameAt[nameIndex] + 16 + 8 * l;
        const size_t dataEntry = entriesAt + 16 * leaf;
        Put32(out, langEntry, resource.language);
        Put32(out, langEntry + 4, static_cast<uint32_t>(dataEntry));
        // The data entry stores the data's RVA: the section's address plus the data's offset in
        // the section.
        Put32(out, dataEntry, rva + static_cast<uint32_t>(dataAt[languages[l]]));
        Put32(out, dataEntry + 4, static_cast<uint32_t>(resource.data.size()));
        Put32(out, dataEntry + 8, resource.codePage);
      }
    }
  }
  // The strings' offsets were fixed when the map was filled, so the map's order does not matter
  // here.
  for (const auto& [name, at] : strings) {
    Put16(out, at, static_cast<uint16_t>(name.size()));
    for (size_t k = 0; k < name.size(); ++k) Put16(out, at + 2 + 2 * k, name[k]);
  }
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::copy(sorted[i].data.begin(), sorted[i].data.end(),
              out.begin() + static_cast<ptrdiff_t>(dataAt[i]));
  }
  return out;
}

// Text for the version block, converted from UTF-8 and limited to 1024 units so that the node
// stays far below the 16-bit length every node carries.
std::u16string Wide(const std::string& text, const char* what) {
  std::optional<std::u16string> wide = Utf8ToUtf16(text);
  if (!wide) throw Error(std::string("the ") + what + " is not UTF-8");
  if (wide->size() > 1024) throw Error(std::string("the ") + what + " is too long");
  return *wide;
}

// Little-endian UTF-16 units followed by a zero unit, the string form of version nodes.
void AppendWide(std::vector<uint8_t>& out, const std::u16string& text) {
  for (const char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

// One node of a version information block: length, value length, type,
// key, padding to 4, value, then the children, each at a multiple of 4.
std::vector<uint8_t> VersionNode(const std::u16string& key, uint16_t type,
                                 const std::vector<uint8_t>& value, uint16_t valueLength,
                                 const std::vector<std::vector<uint8_t>>& children = {}) {
  // The first six bytes (length, value length, type) are reserved and filled once the node's full
  // size is known.
  std::vector<uint8_t> out(6, 0);
  AppendWide(out, key);
  out.resize(AlignUp(out.size(), 4), 0);
  out.insert(out.end(), value.begin(), value.end());
  for (const std::vector<uint8_t>& child : children) {
    out.resize(AlignUp(out.size(), 4), 0);
    out.insert(out.end(), child.begin(), child.end());
  }
  // A node's length field is 16 bits, and it covers the children too.
  if (out.size() > 0xFFFF) throw Error("the version information is too long");
  Put16(out, 0, static_cast<uint16_t>(out.size()));
  Put16(out, 2, valueLength);
  Put16(out, 4, type);
  return out;
}

std::vector<uint8_t> StringNode(const std::u16string& key, const std::u16string& text) {
  std::vector<uint8_t> value;
  AppendWide(value, text);
  // For a text value (type 1) the value length counts UTF-16 units including the terminating zero,
  // while the binary nodes below give bytes (52 and 4).
  return VersionNode(key, 1, value, static_cast<uint16_t>(text.size() + 1));
}

// The icon numbers a group lists; nothing for a group too short to hold them.
std::vector<uint16_t> GroupMembers(const std::vector<uint8_t>& group) {
  // An icon group has a 6-byte header with the count at 4, then 14-byte entries whose last two
  // bytes are the icon number; entries that run past the data are left out.
  std::vector<uint16_t> ids;
  if (group.size() < 6) return ids;
  const size_t count = LoadLittle16(group.data() + 4);
  for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= group.size(); ++i) {
    ids.push_back(LoadLittle16(group.data() + 6 + 14 * i + 12));
  }
  return ids;
}

bool IsNumbered(const Resource& resource, uint16_t type) {
  return resource.type.name.empty() && resource.type.number == type;
}

// Replaces the first icon group with one listing `images`, removes the icons only that old group
// listed, and adds the new pictures as icons numbered after the highest remaining one. Without an
// old group the new one is number 1 in US English.
void ReplaceIcon(std::vector<Resource>& resources, const std::vector<IconImage>& images) {
  Resource group;
  group.type.number = kResourceGroupIcon;
  group.name.number = 1;
  group.language = kUsEnglish;
  // The first group is the one the shell shows, and the one the dialog
  // module loads by its number: it keeps its name and language.
  const auto old = std::find_if(resources.begin(), resources.end(), [](const Resource& r) {
    return IsNumbered(r, kResourceGroupIcon);
  });
  // The old group's icons, minus any still listed by another group, are removed below.
  std::set<uint16_t> dropped;
  if (old != resources.end()) {
    group.name = old->name;
    group.language = old->language;
    group.codePage = old->codePage;
    for (const uint16_t id : GroupMembers(old->data)) dropped.insert(id);
    resources.erase(old);
  }
  for (const Resource& other : resources) {
    if (!IsNumbered(other, kResourceGroupIcon)) continue;
    for (const uint16_t id : GroupMembers(other.data)) dropped.erase(id);
  }
  std::erase_if(resources, [&](const Resource& r) {
    return IsNumbered(r, kResourceIcon) && r.name.name.empty() && dropped.count(r.name.number) > 0;
  });
  // Numbering starts at 1, or after the highest remaining icon: with icons 1, 2 and 5 left, the
  // new ones are 6, 7 and so on.
  uint32_t next = 1;
  for (const Resource& r : resources) {
    if (IsNumbered(r, kResourceIcon) && r.name.name.empty()) {
      next = std::max<uint32_t>(next, uint32_t{r.name.number} + 1);
    }
  }
  if (next + images.size() > 0xFFFF) throw Error("the module has no free icon numbers");
  // Group header: reserved 0, type 1 (icons), then the picture count.
  group.data.assign(6, 0);
  Put16(group.data, 2, 1);
  Put16(group.data, 4, static_cast<uint16_t>(images.size()));
  for (const IconImage& image : images) {
    Resource icon;
    icon.type.number = kResourceIcon;
    icon.name.number = static_cast<uint16_t>(next++);
    // Each icon takes the group's language.
    icon.language = group.language;
    icon.data = image.data;
    resources.push_back(icon);
    // Each 14-byte group entry ends with the icon's number, the field GroupMembers reads.
    const size_t at = group.data.size();
    group.data.resize(at + 14, 0);
    group.data[at] = image.width;
    group.data[at + 1] = image.height;
    group.data[at + 2] = image.colorCount;
    Put16(group.data, at + 4, image.planes);
    Put16(group.data, at + 6, image.bitCount);
    Put32(group.data, at + 8, static_cast<uint32_t>(image.data.size()));
    Put16(group.data, at + 12, icon.name.number);
  }
  resources.push_back(group);
}

// BITMAPINFOHEADER and its later versions.
bool IsBitmapHeaderSize(uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Used when the module has no manifest; SetManifestExecutionLevel adds the trustInfo block before
// its closing tag.
const char kMinimalManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "</assembly>\n";

}  // namespace

// Returns an empty list when the resource directory slot is zero. Otherwise the root must lie in a
// section's raw data, and the tree is bounded by the rest of that section's raw data.
std::vector<Resource> ReadResources(const std::vector<uint8_t>& module,
                                    const std::string& shownName) {
  const Bytes in(module, shownName);
  const PeLayout pe = ParsePe(in);
  const auto [rva, size] = pe.Directory(in, kResourceDirectoryIndex);
  std::vector<Resource> resources;
  if (rva == 0 && size == 0) return resources;
  const Section* section = pe.SectionOf(rva);
  if (section == nullptr) in.Fail("the resource directory's address");
  const uint64_t base = pe.FileOffset(in, rva, 16, "the resource directory");
  // FileOffset has confirmed base lies within the section's raw data, so this is the count of
  // bytes from the root to the section's end.
  const uint64_t limit = section->rawOffset + uint64_t{section->rawSize} - base;
  TreeReader reader(in, pe, base, limit);
  Resource path;
  reader.ReadDirectory(0, 0, path, resources);
  return resources;
}

// Rebuilds the module's resource section from `resources`. The section is rewritten in place when
// it is the last in both file and memory and no other directory lies in it; otherwise a new
// section is appended after all others and the old one is left in place. Header fields that depend
// on sizes are updated last.
void WriteResources(std::vector<uint8_t>& module, const std::vector<Resource>& resources,
                    const std::string& shownName) {
  const Bytes in(module, shownName);
  const PeLayout pe = ParsePe(in);
  if (pe.Directory(in, kSecurityDirectoryIndex).second != 0) {
    throw Error("module '" + shownName +
                "' is signed: its resources cannot be changed without breaking the signature "
                "(edit the unsigned module and sign the result)");
  }
  if (pe.directoryCount <= kResourceDirectoryIndex) {
    throw Error("module '" + shownName + "' has no resource directory entry");
  }
  std::vector<Resource> sorted = resources;
  std::sort(sorted.begin(), sorted.end(), ResourceLess);

  // Ends of raw data in the file and of mapped memory; `>=` lets a later section win a tie.
  uint64_t fileEnd = pe.headersSize;
  uint64_t memoryEnd = pe.headersSize;
  const Section* lastInFile = nullptr;
  const Section* lastInMemory = nullptr;
  for (const Section& section : pe.sections) {
    if (section.rawSize > 0 && section.rawOffset + uint64_t{section.rawSize} >= fileEnd) {
      fileEnd = section.rawOffset + uint64_t{section.rawSize};
      lastInFile = &section;
    }
    if (section.MemoryEnd() >= memoryEnd) {
      memoryEnd = section.MemoryEnd();
      lastInMemory = &section;
    }
  }
  // Bytes after the last section's raw data would be cut or left behind the new data, so such a
  // module is refused.
  if (module.size() > fileEnd) {
    throw Error("module '" + shownName +
                "' has data after its last section (symbols, or something appended); "
                "its resources cannot be changed");
  }
  const uint32_t resourceRva = pe.Directory(in, kResourceDirectoryIndex).first;
  const Section* old = resourceRva != 0 ? pe.SectionOf(resourceRva) : nullptr;
  // Rewritten in place only when nothing follows it and nothing else the
  // directory names lives in it.
  bool inPlace =
      old != nullptr && old == lastInFile && old == lastInMemory && old->address == resourceRva;
  for (size_t d = 0; inPlace && d < pe.directoryCount; ++d) {
    const auto [rva, size] = pe.Directory(in, d);
    if (d == kResourceDirectoryIndex || d == kSecurityDirectoryIndex || rva == 0) continue;
    // Any other directory (imports, relocations, ...) overlapping the old section prevents the
    // rewrite in place.
    if (rva < old->MemoryEnd() && uint64_t{rva} + size > old->address) inPlace = false;
  }

  uint64_t address = 0;
  std::vector<uint8_t> bytes;
  uint64_t rawSize = 0;
  int64_t initializedGrowth = 0;
  if (inPlace) {
    address = old->address;
    bytes = LayOut(sorted, old->address);
    rawSize = AlignUp(bytes.size(), pe.fileAlignment);
    // SizeOfInitializedData changes by the difference only when the old section counted as
    // initialized data.
    if ((old->characteristics & kInitializedData) != 0) {
      initializedGrowth = static_cast<int64_t>(rawSize) - old->rawSize;
    }
    const size_t header = old->header;
    const uint32_t rawOffset = old->rawOffset;
    // The section is last in the file, so the module ends where the new raw data ends; the fill
    // clears padding left from the old, possibly longer, data.
    module.resize(rawOffset + rawSize, 0);
    std::fill(module.begin() + rawOffset, module.end(), 0);
    std::copy(bytes.begin(), bytes.end(), module.begin() + rawOffset);
    // VirtualSize gets the exact size, SizeOfRawData the size rounded up to FileAlignment.
    StoreLittle32(module.data() + header + 8, static_cast<uint32_t>(bytes.size()));
    StoreLittle32(module.data() + header + 16, static_cast<uint32_t>(rawSize));
  } else {
    // The new section header goes in the slot right after the last existing one.
    const size_t header = pe.sectionTable + pe.sections.size() * kSectionHeaderSize;
    uint64_t firstData = pe.headersSize;
    for (const Section& section : pe.sections) {
      if (section.rawSize > 0) firstData = std::min<uint64_t>(firstData, section.rawOffset);
    }
    // That slot must end before the first section's raw data and be all zero, so writing it
    // overwrites nothing in use.
    const bool room =
        header + kSectionHeaderSize <= firstData &&
        std::all_of(module.begin() + header, module.begin() + header + kSectionHeaderSize,
                    [](uint8_t b) { return b == 0; });
    if (!room || pe.sections.size() >= 0xFFFF) {
      throw Error("module '" + shownName +
                  "' has no room for another section header; its resources cannot be changed");
    }
    // The new section starts at the first SectionAlignment boundary after every section's memory;
    // its raw data at the first FileAlignment boundary after the file's end.
    address = AlignUp(memoryEnd, pe.sectionAlignment);
    if (address > 0xFFFFFFFFu) in.Fail("the section table");
    bytes = LayOut(sorted, static_cast<uint32_t>(address));
    rawSize = AlignUp(bytes.size(), pe.fileAlignment);
    const uint64_t rawOffset = AlignUp(fileEnd, pe.fileAlignment);
    if (rawOffset + rawSize > 0xFFFFFFFFu) throw Error("the module would be too large");
    initializedGrowth = static_cast<int64_t>(rawSize);
    module.resize(rawOffset + rawSize, 0);
    std::copy(bytes.begin(), bytes.end(), module.begin() + static_cast<ptrdiff_t>(rawOffset));
    uint8_t* entry = module.data() + header;
    std::memcpy(entry, ".rsrc\0\0\0", 8);
    StoreLittle32(entry + 8, static_cast<uint32_t>(bytes.size()));
    StoreLittle32(entry + 12, static_cast<uint32_t>(address));
    StoreLittle32(entry + 16, static_cast<uint32_t>(rawSize));
    StoreLittle32(entry + 20, static_cast<uint32_t>(rawOffset));
    StoreLittle32(entry + 36, kInitializedData | kMemoryRead);
    StoreLittle16(module.data() + pe.coff + 2, static_cast<uint16_t>(pe.sections.size() + 1));
    // The old bytes stay, under a name that no longer claims them.
    if (old != nullptr && std::memcmp(module.data() + old->header, ".rsrc", 6) == 0) {
      std::memcpy(module.data() + old->header, ".oldrsrc", 8);
    }
  }
  uint8_t* const fields = module.data() + pe.optional;
  // SizeOfInitializedData is at 8 in the optional header; the adjusted value is held to 32 bits.
  const uint64_t initialized = LoadLittle32(fields + 8) + initializedGrowth;
  StoreLittle32(fields + 8, static_cast<uint32_t>(std::min<uint64_t>(initialized, 0xFFFFFFFFu)));
  // SizeOfImage covers the highest section end; a section rewritten in place is counted by its new
  // size only, since its old end may be larger.
  uint64_t imageEnd = std::max<uint64_t>(pe.headersSize, address + bytes.size());
  for (const Section& section : pe.sections) {
    if (!inPlace || &section != old) imageEnd = std::max(imageEnd, section.MemoryEnd());
  }
  const uint64_t sizeOfImage = AlignUp(imageEnd, pe.sectionAlignment);
  StoreLittle32(fields + 56, static_cast<uint32_t>(sizeOfImage));
  StoreLittle32(fields + 64, 0);  // checksum: signing computes it again
  // The resource directory slot is pointed at the new data, its size the exact size of the
  // laid-out bytes.
  StoreLittle32(module.data() + pe.directories + 8 * kResourceDirectoryIndex,
                static_cast<uint32_t>(address));
  StoreLittle32(module.data() + pe.directories + 8 * kResourceDirectoryIndex + 4,
                static_cast<uint32_t>(bytes.size()));
}

// An icon file begins with reserved 0 and type 1, then the count at 4 and 16-byte entries holding
// size at 8 and offset at 12. Each picture must lie within the file and be a PNG or a bitmap with
// a known header size.
std::vector<IconImage> ParseIconFile(const std::vector<uint8_t>& bytes,
                                     const std::string& shownName) {
  auto fail = [&](const std::string& why) -> Error {
    return Error("'" + shownName + "' is not a usable icon file: " + why);
  };
  if (bytes.size() < 6 || LoadLittle16(bytes.data()) != 0 || LoadLittle16(bytes.data() + 2) != 1) {
    throw fail("no icon directory at its start");
  }
  const size_t count = LoadLittle16(bytes.data() + 4);
  if (count == 0) throw fail("it holds no pictures");
  if (bytes.size() < 6 + 16 * count) throw fail("its directory is cut short");
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<IconImage> images;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes.data() + 6 + 16 * i;
    const uint32_t size = LoadLittle32(entry + 8);
    const uint32_t offset = LoadLittle32(entry + 12);
    const std::string which = "picture " + std::to_string(i + 1);
    if (offset > bytes.size() || size > bytes.size() - offset) {
      throw fail(which + " lies outside the file");
    }
    const uint8_t* data = bytes.data() + offset;
    IconImage image;
    image.width = entry[0];
    image.height = entry[1];
    image.colorCount = entry[2];
    image.planes = LoadLittle16(entry + 4);
    image.bitCount = LoadLittle16(entry + 6);
    // A PNG picture with a bit count of 0 is listed as 32 bits per pixel.
    if (size >= 24 && std::memcmp(data, kPng, 8) == 0) {
      if (image.bitCount == 0) image.bitCount = 32;
    } else if (size >= 40 && IsBitmapHeaderSize(LoadLittle32(data)) && LoadLittle32(data) <= size) {
      if (image.bitCount == 0) image.bitCount = LoadLittle16(data + 14);
    } else {
      throw fail(which + " is neither a bitmap nor a PNG picture");
    }
    if (image.planes == 0) image.planes = 1;
    image.data.assign(data, data + size);
    images.push_back(std::move(image));
  }
  return images;
}

std::vector<IconImage> ReadIconFile(const std::filesystem::path& path) {
  // The shown name is the path's UTF-8 form, as in other messages.
  const std::u8string u8 = path.u8string();
  const std::string shown(u8.begin(), u8.end());
  // Its pictures go into the module, which must end before the archive.
  const std::vector<uint8_t> bytes =
      ReadLimitedFile(path, kMaxSfxModuleSize, "icon file",
                      ", more than a self-extractor's module can hold with it");
  return ParseIconFile(bytes, shown);
}

// Accepts one to four dot-separated parts, each 1 to 5 digits and at most 65535; missing parts
// stay 0. "1.2" gives {1, 2, 0, 0}; "1..2", "1.2." and "70000" give nothing.
std::optional<std::array<uint16_t, 4>> ParseVersionNumber(const std::string& text) {
  std::array<uint16_t, 4> parts{};
  size_t part = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    // With no further dot, `substr` with npos takes the rest of the text.
    const std::string digits = text.substr(start, dot == std::string::npos ? dot : dot - start);
    if (part >= 4 || digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const unsigned long value = std::stoul(digits);
    if (value > 0xFFFF) return std::nullopt;
    parts[part++] = static_cast<uint16_t>(value);
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

std::optional<ExecutionLevel> ParseExecutionLevel(const std::string& text) {
  for (const ExecutionLevel level : {ExecutionLevel::kAsInvoker, ExecutionLevel::kHighestAvailable,
                                     ExecutionLevel::kRequireAdministrator}) {
    if (text == ExecutionLevelName(level)) return level;
  }
  return std::nullopt;
}

// Any value not named in the switch is reported as "asInvoker".
const char* ExecutionLevelName(ExecutionLevel level) {
  switch (level) {
    case ExecutionLevel::kHighestAvailable:
      return "highestAvailable";
    case ExecutionLevel::kRequireAdministrator:
      return "requireAdministrator";
    case ExecutionLevel::kAsInvoker:
      break;
  }
  return "asInvoker";
}

// Edits the manifest as text, not as XML: the first requestedExecutionLevel element gets its level
// attribute's value replaced, or a level attribute added; without one, the element is inserted
// into requestedPrivileges, or a whole trustInfo block before the last </assembly>.
std::string SetManifestExecutionLevel(const std::string& manifest, ExecutionLevel level) {
  const std::string name = ExecutionLevelName(level);
  std::string text = manifest;
  const size_t element = text.find("<requestedExecutionLevel");
  if (element != std::string::npos) {
    const size_t end = text.find('>', element);
    if (end == std::string::npos) throw Error("the module's manifest is damaged");
    // The search starts after the 24-character element name and stays inside the tag, up to its
    // '>'.
    for (size_t at = text.find("level", element + 24); at != std::string::npos && at < end;
         at = text.find("level", at + 5)) {
      // An attribute name stands after white space and before '='.
      size_t eq = at + 5;
      while (eq < end && (text[eq] == ' ' || text[eq] == '\t')) ++eq;
      // White space before and '=' after are required, so text such as "xlevel=" is passed over.
      if (!std::isspace(static_cast<unsigned char>(text[at - 1])) || eq >= end || text[eq] != '=') {
        continue;
      }
      size_t quote = eq + 1;
      while (quote < end && (text[quote] == ' ' || text[quote] == '\t')) ++quote;
      if (quote >= end || (text[quote] != '"' && text[quote] != '\'')) break;
      const size_t close = text.find(text[quote], quote + 1);
      if (close == std::string::npos || close > end) break;
      // Only the quoted value changes: level='asInvoker' becomes level='requireAdministrator',
      // keeping the quotes used.
      return text.replace(quote + 1, close - quote - 1, name);
    }
    // The element without a level: one is added.
    return text.insert(element + 24, " level=\"" + name + "\"");
  }
  const std::string request =
      "<requestedExecutionLevel level=\"" + name + "\" uiAccess=\"false\"/>";
  const size_t privileges = text.find("</requestedPrivileges>");
  if (privileges != std::string::npos) return text.insert(privileges, request);
  const size_t close = text.rfind("</assembly>");
  if (close == std::string::npos) throw Error("the module's manifest has no </assembly>");
  return text.insert(close,
                     "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
                     "    <security>\n      <requestedPrivileges>\n        " +
                         request +
                         "\n      </requestedPrivileges>\n    </security>\n  </trustInfo>\n");
}

// Builds the version block: a fixed part with the numbers, a US English Unicode string table with
// the texts given, and a translation naming that table. An empty version gives 0.0.0.0.
std::vector<uint8_t> BuildVersionInfo(const ModuleEdits& edits,
                                      const std::string& originalFilename) {
  std::array<uint16_t, 4> number{};
  if (!edits.version.empty()) {
    const std::optional<std::array<uint16_t, 4>> parsed = ParseVersionNumber(edits.version);
    if (!parsed) throw Error("invalid version '" + edits.version + "' (use a.b.c.d)");
    number = *parsed;
  }
  std::vector<uint8_t> fixed(52, 0);
  const uint32_t high = uint32_t{number[0]} << 16 | number[1];
  const uint32_t low = uint32_t{number[2]} << 16 | number[3];
  Put32(fixed, 0, 0xFEEF04BDu);  // signature
  Put32(fixed, 4, 0x00010000u);  // structure version 1.0
  Put32(fixed, 8, high);         // file version
  Put32(fixed, 12, low);
  Put32(fixed, 16, high);  // product version
  Put32(fixed, 20, low);
  Put32(fixed, 24, 0x3Fu);        // every flag defined is meaningful (and clear)
  Put32(fixed, 32, 0x00040004u);  // Windows NT, 32-bit API
  Put32(fixed, 36, 1);            // an application

  // The table's strings in the order the shell's property page lists them.
  const std::pair<const char*, const std::string*> fields[] = {
      {"CompanyName", &edits.company}, {"FileDescription", &edits.description},
      {"FileVersion", &edits.version}, {"OriginalFilename", &originalFilename},
      {"ProductName", &edits.product}, {"ProductVersion", &edits.version},
  };
  std::vector<std::vector<uint8_t>> strings;
  // Empty texts are left out; the keys are ASCII, so each byte becomes one UTF-16 unit.
  for (const auto& [key, value] : fields) {
    if (value->empty()) continue;
    const std::string k = key;
    strings.push_back(StringNode(std::u16string(k.begin(), k.end()), Wide(*value, key)));
  }
  // Language 0x0409 and code page 1200 (0x04B0), matching the string table key "040904B0".
  std::vector<uint8_t> translation(4, 0);
  Put16(translation, 0, kUsEnglish);
  Put16(translation, 2, kUnicodeCodePage);
  return VersionNode(
      u"VS_VERSION_INFO", 0, fixed, 52,
      {VersionNode(u"StringFileInfo", 1, {}, 0, {VersionNode(u"040904B0", 1, {}, 0, strings)}),
       VersionNode(u"VarFileInfo", 1, {}, 0, {VersionNode(u"Translation", 0, translation, 4)})});
}

// Reads the module's resources, applies each edit asked for (manifest level, icon, version block)
// and writes them back; nothing happens with no edits.
void EditModuleResources(std::vector<uint8_t>& module, const ModuleEdits& edits,
                         const std::string& originalFilename, const std::string& shownName) {
  if (edits.Empty()) return;
  // Resources are a Windows program's; the Linux module has none to edit.
  if (module.size() < 2 || module[0] != 'M' || module[1] != 'Z') {
    const bool elf = module.size() >= 4 && module[0] == 0x7F && module[1] == 'E' &&
                     module[2] == 'L' && module[3] == 'F';
    throw Error("module '" + shownName + "' " +
                (elf ? "is a Linux (ELF) module" : "is not a Windows module") +
                ": --admin, --execution-level, --icon and the version options need the Windows "
                "module (kestrin-sfx.exe)");
  }
  std::vector<Resource> resources = ReadResources(module, shownName);
  if (edits.executionLevel) {
    bool found = false;
    // Every manifest numbered 1 is edited, in every language.
    for (Resource& resource : resources) {
      if (!IsNumbered(resource, kResourceManifest) || !resource.name.name.empty() ||
          resource.name.number != 1) {
        continue;
      }
      const std::string text(resource.data.begin(), resource.data.end());
      const std::string changed = SetManifestExecutionLevel(text, *edits.executionLevel);
      resource.data.assign(changed.begin(), changed.end());
      found = true;
    }
    if (!found) {
      Resource manifest;
      manifest.type.number = kResourceManifest;
      manifest.name.number = 1;
      manifest.language = kUsEnglish;
      const std::string text = SetManifestExecutionLevel(kMinimalManifest, *edits.executionLevel);
      manifest.data.assign(text.begin(), text.end());
      resources.push_back(manifest);
    }
  }
  if (!edits.icon.empty()) ReplaceIcon(resources, edits.icon);
  if (edits.HasVersionInfo()) {
    // Every version resource numbered 1 is replaced, whatever its language.
    std::erase_if(resources, [](const Resource& r) {
      return IsNumbered(r, kResourceVersion) && r.name.name.empty() && r.name.number == 1;
    });
    Resource version;
    version.type.number = kResourceVersion;
    version.name.number = 1;
    version.language = kUsEnglish;
    version.data = BuildVersionInfo(edits, originalFilename);
    resources.push_back(version);
  }
  WriteResources(module, resources, shownName);
}

// The tag is searched before the edit because afterwards new resource bytes could hold it too;
// only a module that had the options record is checked for it again.
void ApplyModuleEdits(std::vector<uint8_t>& module, const ModuleEdits& edits,
                      const std::string& originalFilename, const std::string& shownName) {
  if (edits.Empty()) return;
  static const uint8_t kTag[] = KESTRIN_MODULE_OPTIONS_TAG;
  const bool hasOptions =
      std::search(module.begin(), module.end(), kTag, kTag + kModuleOptionsTagSize) != module.end();
  EditModuleResources(module, edits, originalFilename, shownName);
  // A picture or a text that happens to hold the tag would make the record
  // ambiguous, or the signature would end the module early.
  if (hasOptions) FindModuleOptions(module, shownName + " with its new resources");
  CheckSfxModule(module, shownName + " with its new resources");
}

#ifdef _WIN32
// The Windows build's arguments arrive in the ANSI code page, as its paths do.
const char kCommandLineEncoding[] = "text of the ANSI code page";
// An argument in the ANSI code page becomes UTF-8; nothing when its bytes are not valid in that
// page. An empty text is returned as it is, since the conversion reports 0 for it.
std::optional<std::string> CommandLineText(const std::string& text) {
  if (text.empty()) return text;
  const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}
#else
const char kCommandLineEncoding[] = "UTF-8";
// Valid UTF-8 passes unchanged; anything else gives nothing.
std::optional<std::string> CommandLineText(const std::string& text) {
  if (!Utf8ToUtf16(text)) return std::nullopt;
  return text;
}
#endif

// True when `arg` is one of the module edit options, with *error set for a missing or bad value;
// false for any other argument.
bool ParseModuleEditOption(const std::string& arg, ModuleEdits& edits, std::string* error) {
  if (arg == "--admin") {
    edits.executionLevel = ExecutionLevel::kRequireAdministrator;
    return true;
  }
  static const char* const kOptions[] = {
      "--execution-level=", "--icon=", "--product=", "--version=", "--company=", "--description="};
  for (size_t k = 0; k < std::size(kOptions); ++k) {
    const std::string option = kOptions[k];
    const std::string bare = option.substr(0, option.size() - 1);
    // Matches "--icon=..." or exactly "--icon"; the bare form falls into the missing-value error
    // below.
    if (arg.rfind(option, 0) != 0 && arg != bare) continue;
    if (arg.size() <= option.size()) {
      *error = "option " + bare + " needs a value (" + option + "...)";
      return true;
    }
    const std::string value = arg.substr(option.size());
    if (k == 0) {
      edits.executionLevel = ParseExecutionLevel(value);
      if (!edits.executionLevel) {
        *error = "invalid execution level '" + value +
                 "' (asInvoker, highestAvailable or requireAdministrator)";
      }
    } else if (k == 1) {
      try {
        edits.icon = ReadIconFile(std::filesystem::path(value));
      } catch (const Error& failure) {
        *error = failure.what();
      }
    } else if (k == 3 && !ParseVersionNumber(value)) {
      *error = "invalid version '" + value + "' (use numbers 0..65535 as a.b.c.d)";
    } else if (const std::optional<std::string> text = CommandLineText(value)) {
      // Indexed like kOptions; entries 0 and 1 are handled above, so their null slots are never
      // used.
      std::string* const texts[] = {nullptr,        nullptr,        &edits.product,
                                    &edits.version, &edits.company, &edits.description};
      *texts[k] = *text;
    } else {
      *error = "the value of " + bare + " is not " + kCommandLineEncoding;
    }
    return true;
  }
  return false;
}

}  // namespace zev
