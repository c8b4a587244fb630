// The packer's resource editor: resource trees read from hand-laid modules
// and from the built Windows modules, written back (in place and as a new
// section) without changing a byte of any resource or of the rest of the
// image, the manifest, icon and version edits read back, and damaged or
// hostile modules refused with an Error.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "frontend/module_options.h"
#include "platform/endian.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "tools/zev/zev_module_options.h"
#include "tools/zev/zev_pe_resources.h"
#include "tools/zev/zev_writer.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using zev::Resource;
using zev::ResourceId;

constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kFileAlignment = 0x200;
constexpr size_t kPeOffset = 0x40;
constexpr size_t kOptional = kPeOffset + 24;
constexpr size_t kOptionalSize = 240;  // PE32+ with 16 directories
constexpr size_t kDirectories = kOptional + 112;
constexpr size_t kSectionTable = kOptional + kOptionalSize;

// Little-endian field access at a byte offset with no bounds check, so every offset passed must
// lie inside the vector.
void Put16(Bytes& b, size_t at, uint16_t v) { StoreLittle16(b.data() + at, v); }
void Put32(Bytes& b, size_t at, uint32_t v) { StoreLittle32(b.data() + at, v); }
uint32_t Get32(const Bytes& b, size_t at) { return LoadLittle32(b.data() + at); }
uint16_t Get16(const Bytes& b, size_t at) { return LoadLittle16(b.data() + at); }
// Rounds up to a multiple of a: Align(3000, 0x200) is 3072, and Align(0x1000, 0x1000) stays
// 0x1000.
size_t Align(size_t v, size_t a) { return (v + a - 1) / a * a; }

// The string's bytes without any terminator, so Text(kManifest) is exactly the manifest text a
// resource holds.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- a hand-laid resource tree ----------------------------------------------
// Written the plain way a resource compiler would, in the order given, with
// names and data after the directories: independent of the editor's layout.
struct Leaf {
  // Written as the id of the entry in the innermost, per-language directory.
  uint16_t language;
  Bytes data;
};
struct NameNode {
  // A number when its name is empty, otherwise the UTF-16 name.
  ResourceId name;
  std::vector<Leaf> leaves;
};
struct TypeNode {
  ResourceId type;
  std::vector<NameNode> names;
};

// Lays out a three-level tree (type, name, language) as a resource compiler would: every directory
// with its 16-byte header and 8-byte entries, each data entry right after its language directory,
// then all names, then all data, 4-aligned. Entries keep the order given, so callers list named
// entries before numbered ones, ascending, when the loader's order is wanted. `rva` is where the
// tree will be mapped; only data entries hold RVAs, and every other offset is relative to the
// tree's start.
Bytes HandTree(const std::vector<TypeNode>& types, uint32_t rva) {
  Bytes out;
  // A named entry still waiting for its name's offset, which is known only once every directory is
  // laid out.
  struct Patch {
    size_t at;
    const std::u16string* name;
  };
  std::vector<Patch> namePatches;
  std::vector<std::pair<size_t, const Bytes*>> dataPatches;  // data entry, its bytes
  // Appends a zeroed directory and returns its offset; the named count goes at +12 and the
  // numbered count at +14, and the other header fields stay zero.
  auto directory = [&](size_t named, size_t numbered) {
    const size_t at = out.size();
    out.resize(at + 16 + 8 * (named + numbered), 0);
    Put16(out, at + 12, static_cast<uint16_t>(named));
    Put16(out, at + 14, static_cast<uint16_t>(numbered));
    return at;
  };
  // A numbered id is stored as is; a named one is patched later with its name's offset and the
  // high bit.
  auto entryId = [&](size_t entry, const ResourceId& id) {
    if (id.name.empty()) {
      Put32(out, entry, id.number);
    } else {
      namePatches.push_back({entry, &id.name});
    }
  };
  // Counts the entries that carry a name, for the directory header.
  auto named = [](const auto& list, auto idOf) {
    return static_cast<size_t>(std::count_if(list.begin(), list.end(),
                                             [&](const auto& x) { return !idOf(x).name.empty(); }));
  };
  const size_t namedTypes = named(types, [](const TypeNode& t) { return t.type; });
  // The root sits at offset 0; with no types it is a bare 16-byte header.
  const size_t root = directory(namedTypes, types.size() - namedTypes);
  for (size_t t = 0; t < types.size(); ++t) {
    const auto& names = types[t].names;
    const size_t namedNames = named(names, [](const NameNode& n) { return n.name; });
    const size_t typeDir = directory(namedNames, names.size() - namedNames);
    entryId(root + 16 + 8 * t, types[t].type);
    // The high bit marks an entry that leads to a subdirectory, here the type directory just
    // appended.
    Put32(out, root + 16 + 8 * t + 4, 0x80000000u | static_cast<uint32_t>(typeDir));
    for (size_t n = 0; n < names.size(); ++n) {
      // Language directories hold numbered entries only.
      const size_t nameDir = directory(0, names[n].leaves.size());
      entryId(typeDir + 16 + 8 * n, names[n].name);
      Put32(out, typeDir + 16 + 8 * n + 4, 0x80000000u | static_cast<uint32_t>(nameDir));
      for (size_t l = 0; l < names[n].leaves.size(); ++l) {
        // A 16-byte data entry (RVA, size, code page, reserved) follows its language directory
        // directly; an offset without the high bit marks the entry as a leaf.
        const size_t dataEntry = out.size();
        out.resize(dataEntry + 16, 0);
        Put32(out, nameDir + 16 + 8 * l, names[n].leaves[l].language);
        Put32(out, nameDir + 16 + 8 * l + 4, static_cast<uint32_t>(dataEntry));
        dataPatches.push_back({dataEntry, &names[n].leaves[l].data});
      }
    }
  }
  // Each name is a 16-bit count of UTF-16 units followed by the units, with no terminator; the
  // entry's id becomes the name's offset with the high bit set.
  for (const Patch& patch : namePatches) {
    const size_t at = out.size();
    out.resize(at + 2 + 2 * patch.name->size(), 0);
    Put16(out, at, static_cast<uint16_t>(patch.name->size()));
    for (size_t k = 0; k < patch.name->size(); ++k) Put16(out, at + 2 + 2 * k, (*patch.name)[k]);
    Put32(out, patch.at, 0x80000000u | static_cast<uint32_t>(at));
  }
  // Data starts 4-aligned and its RVA is the tree's RVA plus its offset: with rva 0x2000 and data
  // at offset 0x1A0 the entry holds 0x21A0. Empty data still gets an entry, pointing at the
  // current end.
  for (const auto& [entry, data] : dataPatches) {
    out.resize(Align(out.size(), 4), 0);
    Put32(out, entry, rva + static_cast<uint32_t>(out.size()));
    Put32(out, entry + 4, static_cast<uint32_t>(data->size()));
    out.insert(out.end(), data->begin(), data->end());
  }
  return out;
}

// ---- a hand-laid module -----------------------------------------------------
struct FixtureSection {
  // Both the raw size and the virtual size come from the data's length.
  std::string name;
  Bytes data = {};
  bool resources = false;  // the data is a HandTree for this section's address
  // Laid out into data when resources is set; any data given is then replaced.
  std::vector<TypeNode> tree = {};
};

struct FixtureModule {
  // The whole file image, headers first.
  Bytes bytes;
  std::vector<uint32_t> addresses;  // of each section
};

// A PE32+ image: headers of `headersSize` bytes, then the sections in order.
FixtureModule MakeModule(std::vector<FixtureSection> sections, uint32_t headersSize = 0x400) {
  FixtureModule m;
  Bytes& b = m.bytes;
  b.assign(headersSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // e_lfanew, the offset of the PE signature.
  Put32(b, 0x3C, kPeOffset);
  std::memcpy(b.data() + kPeOffset, "PE\0\0", 4);
  Put16(b, kPeOffset + 4, 0x8664);
  Put16(b, kPeOffset + 6, static_cast<uint16_t>(sections.size()));
  Put16(b, kPeOffset + 20, kOptionalSize);
  // Characteristics: an executable image that is large-address aware.
  Put16(b, kPeOffset + 22, 0x22);
  Put16(b, kOptional, 0x20B);
  Put32(b, kOptional + 32, kSectionAlignment);
  Put32(b, kOptional + 36, kFileAlignment);
  Put32(b, kOptional + 60, headersSize);
  Put32(b, kOptional + 64, 0x1234);  // a checksum the editor must not leave
  // Subsystem: console.
  Put16(b, kOptional + 68, 3);
  // NumberOfRvaAndSizes.
  Put32(b, kOptional + 108, 16);
  // The first section starts one section alignment in, above the headers.
  uint32_t address = kSectionAlignment;
  uint32_t initialized = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    FixtureSection& s = sections[i];
    if (s.resources) {
      // The tree is laid out for this section's own RVA, and data directory 2 (resources) points
      // at the section start with the tree's size.
      s.data = HandTree(s.tree, address);
      Put32(b, kDirectories + 16, address);
      Put32(b, kDirectories + 20, static_cast<uint32_t>(s.data.size()));
    }
    const size_t header = kSectionTable + 40 * i;
    // SizeOfRawData is rounded to the file alignment, while VirtualSize keeps the exact length.
    const uint32_t raw = static_cast<uint32_t>(Align(s.data.size(), kFileAlignment));
    std::memcpy(b.data() + header, s.name.data(), std::min<size_t>(8, s.name.size()));
    Put32(b, header + 8, static_cast<uint32_t>(s.data.size()));
    Put32(b, header + 12, address);
    Put32(b, header + 16, raw);
    // PointerToRawData is the current end of the file, which the padding below keeps file-aligned
    // as long as headersSize is.
    Put32(b, header + 20, static_cast<uint32_t>(b.size()));
    // Initialized data, readable.
    Put32(b, header + 36, 0x40000040);
    initialized += raw;
    m.addresses.push_back(address);
    b.insert(b.end(), s.data.begin(), s.data.end());
    b.resize(Align(b.size(), kFileAlignment), 0);
    // The next section's RVA; an empty section adds nothing here.
    address += static_cast<uint32_t>(Align(s.data.size(), kSectionAlignment));
  }
  // SizeOfInitializedData sums the raw sizes, as ExpectConsistentHeaders recomputes it.
  Put32(b, kOptional + 8, initialized);
  // SizeOfImage is the end of the last section, already section-aligned.
  Put32(b, kOptional + 56, address);
  return m;
}

// The level attribute uses single quotes while the others use double quotes, so an edit must find
// the value whatever its quoting.
const char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
    "    <requestedExecutionLevel level='asInvoker' uiAccess=\"false\"/>\n"
    "  </requestedPrivileges></security></trustInfo>\n"
    "</assembly>\n";

// A numbered id; Named gives a named one with number 0.
ResourceId Id(uint16_t n) { return ResourceId{n, {}}; }
ResourceId Named(const std::u16string& s) { return ResourceId{0, s}; }

// A group of two pictures (numbers 1 and 2) and a picture no group lists (3).
Bytes GroupOf(std::initializer_list<uint16_t> ids) {
  Bytes g(6 + 14 * ids.size(), 0);
  Put16(g, 2, 1);
  Put16(g, 4, static_cast<uint16_t>(ids.size()));
  size_t at = 6;
  for (uint16_t id : ids) {
    g[at] = 16;
    g[at + 1] = 16;
    Put16(g, at + 4, 1);
    Put16(g, at + 6, 4);
    Put32(g, at + 8, 40);
    Put16(g, at + 12, id);
    at += 14;
  }
  return g;
}

// Five types and eight leaves: a named type, three icons, a named entry of type 5 in two
// languages, one group listing icons 1 and 2, and the manifest. The named type comes first, then
// the numbered ones, the order the reading test expects back.
std::vector<TypeNode> SampleTree() {
  return {
      {Named(u"PAYLOAD"), {{Id(7), {{0x0407, Text("named type, German")}}}}},
      {Id(zev::kResourceIcon),
       {{Id(1), {{0x0409, Text("old picture one")}}},
        {Id(2), {{0x0409, Text("old picture two")}}},
        {Id(3), {{0x0409, Text("a picture of no group")}}}}},
      {Id(5), {{Named(u"STARTDLG"), {{0x0409, Text("dialog")}, {0x0809, Text("dialog UK")}}}}},
      {Id(zev::kResourceGroupIcon), {{Id(100), {{0x0409, GroupOf({1, 2})}}}}},
      {Id(zev::kResourceManifest), {{Id(1), {{0x0409, Text(kManifest)}}}}},
  };
}

// Code with the module options record in it, as the real modules have.
Bytes CodeSection() {
  // Every byte follows from its position (i * 7 + 1), so a shifted or overwritten byte changes
  // what OtherSections returns; the options tag sits at offset 1000 for FindModuleOptions to
  // locate.
  Bytes code(3000);
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7 + 1);
  static const uint8_t kTag[] = KESTRIN_MODULE_OPTIONS_TAG;
  std::memcpy(code.data() + 1000, kTag, kModuleOptionsTagSize);
  return code;
}

// .text, .rsrc last (rewritten in place) or .text, .rsrc, .reloc (appended).
FixtureModule SampleModule(bool resourcesLast) {
  // The .rsrc data is left empty because MakeModule lays the tree out itself.
  std::vector<FixtureSection> sections = {{".text", CodeSection()}};
  sections.push_back({".rsrc", {}, true, SampleTree()});
  if (!resourcesLast) sections.push_back({".reloc", Bytes(64, 0x5A)});
  return MakeModule(sections);
}

// The resources as (type, name, language) -> data, for comparisons.
using Listing =
    std::map<std::tuple<std::u16string, uint16_t, std::u16string, uint16_t, uint16_t>, Bytes>;
// Keyed so that order does not matter; a repeated key keeps the last resource's data.
Listing List(const std::vector<Resource>& resources) {
  Listing out;
  for (const Resource& r : resources) {
    out[{r.type.name, r.type.number, r.name.name, r.name.number, r.language}] = r.data;
  }
  return out;
}
// Returns the first numbered resource of that type and name in any language, or null.
const Bytes* Find(const std::vector<Resource>& resources, uint16_t type, uint16_t name) {
  for (const Resource& r : resources) {
    if (r.type == Id(type) && r.name == Id(name)) return &r.data;
  }
  return nullptr;
}

// Every section's bytes but the resources', from the section table.
std::map<std::string, Bytes> OtherSections(const Bytes& image) {
  std::map<std::string, Bytes> out;
  const size_t count = Get16(image, kPeOffset + 6);
  const size_t table = kOptional + Get16(image, kPeOffset + 20);
  for (size_t i = 0; i < count; ++i) {
    const size_t h = table + 40 * i;
    const std::string name(reinterpret_cast<const char*>(image.data() + h),
                           strnlen(reinterpret_cast<const char*>(image.data() + h), 8));
    if (name.find("rsrc") != std::string::npos) continue;
    const size_t raw = Get32(image, h + 20);
    out[name] = Bytes(image.begin() + raw, image.begin() + raw + Get32(image, h + 16));
  }
  return out;
}

// Checks the layout fields an edited image must keep consistent (every
// section of the hand-laid modules holds initialized data).
void ExpectConsistentHeaders(const Bytes& image) {
  const size_t count = Get16(image, kPeOffset + 6);
  const size_t table = kOptional + Get16(image, kPeOffset + 20);
  const uint32_t sectionAlignment = Get32(image, kOptional + 32);
  const uint32_t fileAlignment = Get32(image, kOptional + 36);
  uint64_t end = 0, fileEnd = 0;
  uint32_t initialized = 0;
  // Data directory 2, the resources.
  const uint32_t resourceRva = Get32(image, kOptional + 112 + 16);
  bool resourceFound = false;
  for (size_t i = 0; i < count; ++i) {
    const size_t h = table + 40 * i;
    const uint32_t vsize = Get32(image, h + 8), va = Get32(image, h + 12);
    const uint32_t raw = Get32(image, h + 16), ptr = Get32(image, h + 20);
    EXPECT_EQ(va % sectionAlignment, 0u);
    EXPECT_EQ(raw % fileAlignment, 0u);
    EXPECT_EQ(ptr % fileAlignment, 0u);
    // A section ends at the larger of its virtual and raw size.
    end = std::max<uint64_t>(end, va + uint64_t{std::max(vsize, raw)});
    fileEnd = std::max<uint64_t>(fileEnd, ptr + uint64_t{raw});
    if (va == resourceRva) resourceFound = true;
    if ((Get32(image, h + 36) & 0x40) != 0) initialized += raw;
  }
  EXPECT_EQ(Get32(image, kOptional + 8), initialized) << "SizeOfInitializedData";
  EXPECT_TRUE(resourceFound) << "the resource directory points at no section's start";
  EXPECT_EQ(Get32(image, kOptional + 56), Align(end, sectionAlignment)) << "SizeOfImage";
  EXPECT_EQ(fileEnd, image.size());
  EXPECT_EQ(Get32(image, kOptional + 64), 0u) << "checksum";
}

// ---- version information, read back by walking its nodes -------------------
struct VersionNode {
  // The UTF-16 key with its terminator stripped.
  std::u16string key;
  Bytes value;  // as stored; texts in UTF-16 with their zero
  // The blocks nested within this block's length, in file order.
  std::vector<VersionNode> children;
};

// Walks one version block: length, value length and type (1 for text) at +0, +2 and +4, a
// zero-ended UTF-16 key from +6, padding to 4, the value, padding to 4, then child blocks up to
// the length. For the root at 0, the key VS_VERSION_INFO (15 units) ends at 38 and aligns to 40,
// and its 52-byte value ends at 92, where the children start.
VersionNode WalkVersion(const Bytes& b, size_t at, size_t end) {
  VersionNode node;
  const size_t length = Get16(b, at), valueLength = Get16(b, at + 2), type = Get16(b, at + 4);
  EXPECT_LE(at + length, end);
  size_t p = at + 6;
  while (Get16(b, p) != 0) {
    node.key += static_cast<char16_t>(Get16(b, p));
    p += 2;
  }
  p = Align(p + 2, 4);
  // A text value's length counts UTF-16 units, so its bytes are twice that.
  const size_t valueBytes = type == 1 ? 2 * valueLength : valueLength;
  node.value.assign(b.begin() + p, b.begin() + p + valueBytes);
  p = Align(p + valueBytes, 4);
  while (p < at + length) {
    node.children.push_back(WalkVersion(b, p, at + length));
    // Each child's own length, rounded up to 4, leads to the next sibling.
    p = Align(p + Get16(b, p), 4);
  }
  return node;
}

// Collects every string of the StringFileInfo tables and expects only the 040904B0 table (US
// English, UTF-16). Each UTF-16 unit is narrowed to a char, so é comes out as the single byte
// 0xE9.
std::map<std::string, std::string> VersionStrings(const VersionNode& root) {
  std::map<std::string, std::string> out;
  for (const VersionNode& info : root.children) {
    if (info.key != u"StringFileInfo") continue;
    for (const VersionNode& table : info.children) {
      EXPECT_EQ(table.key, u"040904B0");
      for (const VersionNode& s : table.children) {
        std::string key(s.key.begin(), s.key.end()), text;
        for (size_t k = 0; k + 1 < s.value.size() && Get16(s.value, k) != 0; k += 2) {
          text += static_cast<char>(Get16(s.value, k));
        }
        out[key] = text;
      }
    }
  }
  return out;
}

// A BITMAPINFOHEADER for a square picture whose height is doubled to cover the image and its mask,
// followed by fill bytes that stand for the palette and rows. For size 32 that is 40 + 64 + 512 +
// 128 = 744 bytes.
Bytes BmpPicture(uint8_t size, uint8_t fill) {
  // Header (no compression), 16 colours, 4-bit colour and 1-bit mask rows.
  Bytes b(40 + 16 * 4 + size * size / 2 + size * 4, fill);
  std::fill(b.begin(), b.begin() + 40, 0);
  // biSize, then width, height, planes and bit count.
  Put32(b, 0, 40);
  Put32(b, 4, size);
  Put32(b, 8, 2u * size);
  Put16(b, 12, 1);
  Put16(b, 14, 4);
  return b;
}
// The PNG signature and the start of an IHDR chunk, padded to 60 bytes: enough for its first bytes
// to tell it apart from a bitmap.
Bytes PngPicture() {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  b.resize(60, 0x11);
  return b;
}

// An .ico file of the pictures, each with its directory entry.
Bytes IcoFile(const std::vector<Bytes>& pictures) {
  Bytes b(6 + 16 * pictures.size(), 0);
  Put16(b, 2, 1);
  Put16(b, 4, static_cast<uint16_t>(pictures.size()));
  for (size_t i = 0; i < pictures.size(); ++i) {
    const size_t e = 6 + 16 * i;
    // A first byte of 0x89 marks a PNG.
    const bool png = pictures[i][0] == 0x89;
    b[e] = png ? 0 : static_cast<uint8_t>(Get32(pictures[i], 4));
    b[e + 1] = b[e];
    Put16(b, e + 4, 1);
    Put16(b, e + 6, png ? 32 : 4);
    Put32(b, e + 8, static_cast<uint32_t>(pictures[i].size()));
    Put32(b, e + 12, static_cast<uint32_t>(b.size()));
    b.insert(b.end(), pictures[i].begin(), pictures[i].end());
  }
  return b;
}

// Every edit at once: administrator level, a two-picture icon, a product name with a non-ASCII
// character, version, company and description.
zev::ModuleEdits AllEdits() {
  zev::ModuleEdits edits;
  edits.executionLevel = zev::ExecutionLevel::kRequireAdministrator;
  edits.icon = zev::ParseIconFile(IcoFile({BmpPicture(32, 0x21), PngPicture()}), "test.ico");
  edits.product = "Kestrin Demo \xC3\xA9";  // U+00E9 from UTF-8
  edits.version = "2.5.0.17";
  edits.company = "Example Ltd";
  edits.description = "Demo installer";
  return edits;
}

// What the edits must have left in `after`, read from `before` and `after`.
void ExpectEdited(const std::vector<Resource>& before, const std::vector<Resource>& after,
                  const ResourceId& groupName) {
  // The expectations come from AllEdits() again; groupName is the name the icon group had before
  // editing.
  SCOPED_TRACE("edited resources");
  // The manifest: level replaced, nothing else of it changed.
  const Bytes* manifest = Find(after, zev::kResourceManifest, 1);
  ASSERT_NE(manifest, nullptr);
  const std::string text(manifest->begin(), manifest->end());
  // If neither quoting is found, both finds return npos and the sum wraps to the same value as 2 *
  // npos.
  EXPECT_NE(text.find("level=\"requireAdministrator\"") + text.find("level='requireAdministrator'"),
            2 * std::string::npos)
      << text;
  EXPECT_EQ(text.find("asInvoker"), std::string::npos);
  const Bytes* oldManifest = Find(before, zev::kResourceManifest, 1);
  ASSERT_NE(oldManifest, nullptr);
  // The text grows by exactly 11 bytes, the difference between the two level words, so only the
  // value changed.
  EXPECT_EQ(text.size(),
            oldManifest->size() + std::strlen("requireAdministrator") - std::strlen("asInvoker"));

  // The icon group keeps its name; its pictures are the file's, and the old
  // pictures it listed are gone.
  const Resource* group = nullptr;
  // The last group icon resource in the edited list.
  for (const Resource& r : after) {
    if (r.type == Id(zev::kResourceGroupIcon)) group = &r;
  }
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->name, groupName);
  const zev::ModuleEdits edits = AllEdits();
  // The group's count at +4 and its size must match the icon file's pictures exactly.
  ASSERT_EQ(Get16(group->data, 4), edits.icon.size());
  ASSERT_EQ(group->data.size(), 6 + 14 * edits.icon.size());
  std::set<uint16_t> listed;
  for (size_t i = 0; i < edits.icon.size(); ++i) {
    // Each entry's picture number at +12 must name an icon holding that picture's bytes, with its
    // size at +8.
    const uint16_t id = Get16(group->data, 6 + 14 * i + 12);
    listed.insert(id);
    const Bytes* picture = Find(after, zev::kResourceIcon, id);
    ASSERT_NE(picture, nullptr) << id;
    EXPECT_EQ(*picture, edits.icon[i].data);
    EXPECT_EQ(Get32(group->data, 6 + 14 * i + 8), edits.icon[i].data.size());
  }
  // Icons that no group listed before, such as icon 3 of SampleTree, must survive, while those a
  // group listed are gone: the total is the new pictures plus the unlisted old ones.
  size_t pictures = 0;
  for (const Resource& r : after) pictures += r.type == Id(zev::kResourceIcon) ? 1 : 0;
  size_t unlisted = 0;
  for (const Resource& r : before) {
    if (r.type == Id(zev::kResourceIcon) &&
        std::find_if(before.begin(), before.end(), [&](const Resource& g) {
          if (!(g.type == Id(zev::kResourceGroupIcon))) return false;
          for (size_t i = 0; i < Get16(g.data, 4); ++i) {
            if (Get16(g.data, 6 + 14 * i + 12) == r.name.number) return true;
          }
          return false;
        }) == before.end()) {
      ++unlisted;
    }
  }
  EXPECT_EQ(pictures, edits.icon.size() + unlisted) << "old pictures of the group left behind";

  // The version information.
  const Bytes* version = Find(after, zev::kResourceVersion, 1);
  ASSERT_NE(version, nullptr);
  const VersionNode root = WalkVersion(*version, 0, version->size());
  EXPECT_EQ(root.key, u"VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u);
  EXPECT_EQ(Get32(root.value, 0), 0xFEEF04BDu);
  EXPECT_EQ(Get32(root.value, 8), (2u << 16) | 5u);
  EXPECT_EQ(Get32(root.value, 12), 17u);
  EXPECT_EQ(Get32(root.value, 16), (2u << 16) | 5u);
  const std::map<std::string, std::string> strings = VersionStrings(root);
  EXPECT_EQ(strings.at("ProductName"), "Kestrin Demo \xE9");
  EXPECT_EQ(strings.at("CompanyName"), "Example Ltd");
  EXPECT_EQ(strings.at("FileDescription"), "Demo installer");
  EXPECT_EQ(strings.at("FileVersion"), "2.5.0.17");
  EXPECT_EQ(strings.at("ProductVersion"), "2.5.0.17");
  // OriginalFilename comes from the file name handed to ApplyModuleEdits.
  EXPECT_EQ(strings.at("OriginalFilename"), "setup.exe");
  const VersionNode& var = root.children.back();
  EXPECT_EQ(var.key, u"VarFileInfo");
  ASSERT_EQ(var.children.size(), 1u);
  EXPECT_EQ(var.children[0].key, u"Translation");
  // Translation holds language 0x0409 and code page 0x04B0, little-endian, matching the string
  // table's key.
  EXPECT_EQ(var.children[0].value, (Bytes{0x09, 0x04, 0xB0, 0x04}));

  // Everything else as it was.
  Listing rest = List(before), kept = List(after);
  for (Listing* l : {&rest, &kept}) {
    std::erase_if(*l, [](const auto& kv) {
      const uint16_t type = std::get<1>(kv.first);
      return std::get<0>(kv.first).empty() &&
             (type == zev::kResourceIcon || type == zev::kResourceGroupIcon ||
              type == zev::kResourceVersion || type == zev::kResourceManifest);
    });
  }
  EXPECT_EQ(kept, rest);
}

// ============================================================================

TEST(PeResourcesTest, ReadsAHandLaidTreeWithNamedAndNumberedEntries) {
  // The hand-laid tree must read back as exactly its leaves, in directory order.
  const FixtureModule m = SampleModule(true);
  const std::vector<Resource> read = zev::ReadResources(m.bytes, "fixture");
  Listing expected;
  for (const TypeNode& t : SampleTree()) {
    for (const NameNode& n : t.names) {
      for (const Leaf& l : n.leaves) {
        expected[{t.type.name, t.type.number, n.name.name, n.name.number, l.language}] = l.data;
      }
    }
  }
  EXPECT_EQ(List(read), expected);
  // Directory order: the named type first, numbers ascending after it.
  ASSERT_EQ(read.size(), 8u);
  EXPECT_EQ(read.front().type, Named(u"PAYLOAD"));
  EXPECT_EQ(read.back().type, Id(zev::kResourceManifest));
}

TEST(PeResourcesTest, NoResourcesReadsAsNone) {
  // A module with no resource directory reads as an empty list rather than an Error.
  const FixtureModule m = MakeModule({{".text", CodeSection()}});
  EXPECT_TRUE(zev::ReadResources(m.bytes, "fixture").empty());
}

// Written back unchanged - in place when .rsrc is last, as a new section when
// .reloc follows it, or added to a module that had none - every resource and
// every other section keep their bytes.
TEST(PeResourcesTest, RewritingKeepsEveryResourceAndTheRestOfTheImage) {
  struct Case {
    const char* what;
    FixtureModule module;
    bool grows;  // a section is added
  };
  const Case cases[] = {
      {"resources last", SampleModule(true), false},
      {"relocations after the resources", SampleModule(false), true},
      {"no resources yet", MakeModule({{".text", CodeSection()}, {".reloc", Bytes(64, 1)}}), true},
      // Written last, its data would start at the section's very end.
      {"an empty resource last",
       MakeModule({{".text", CodeSection()},
                   {".rsrc",
                    {},
                    true,
                    {{Id(zev::kResourceIcon), {{Id(1), {{0x0409, Text("picture")}}}}},
                     {Id(zev::kResourceManifest), {{Id(1), {{0x0409, Bytes()}}}}}}}}),
       false},
  };
  // Each round trip must keep the listing, the other sections, the options record and the header
  // invariants; only the cases that add a section raise the section count by one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Resource> before = zev::ReadResources(c.module.bytes, "fixture");
    Bytes image = c.module.bytes;
    zev::WriteResources(image, before, "fixture");
    EXPECT_EQ(List(zev::ReadResources(image, "fixture")), List(before));
    EXPECT_EQ(OtherSections(image), OtherSections(c.module.bytes));
    EXPECT_EQ(Get16(image, kPeOffset + 6),
              Get16(c.module.bytes, kPeOffset + 6) + (c.grows ? 1 : 0));
    EXPECT_EQ(zev::FindModuleOptions(image, "fixture"),
              zev::FindModuleOptions(c.module.bytes, "fixture"));
    ExpectConsistentHeaders(image);

    // A second round changes nothing more.
    Bytes again = image;
    zev::WriteResources(again, zev::ReadResources(again, "fixture"), "fixture");
    // Byte equality is checked only where no section was added.
    if (!c.grows) {
      EXPECT_EQ(again, image);
    }
  }
}

// Writing orders entries as the loader searches them, whatever order the list came in: named
// before numbered at each level, names in order, numbers ascending, then languages. A strictly
// increasing key also shows that no resource was dropped or doubled.
TEST(PeResourcesTest, TheLoadersSearchOrderIsKeptWhateverTheListsOrder) {
  FixtureModule m = SampleModule(true);
  std::vector<Resource> resources = zev::ReadResources(m.bytes, "fixture");
  std::reverse(resources.begin(), resources.end());
  // A named type that sorts before PAYLOAD, and, under type 2, a named entry that must come before
  // the numbered one.
  resources.push_back({Named(u"ALPHA"), Id(1), 0, 0, Text("a")});
  resources.push_back({Id(2), Named(u"ZED"), 0x0409, 0, Text("z")});
  resources.push_back({Id(2), Id(1), 0x0409, 0, Text("n")});
  zev::WriteResources(m.bytes, resources, "fixture");
  const std::vector<Resource> read = zev::ReadResources(m.bytes, "fixture");
  ASSERT_EQ(read.size(), resources.size());
  for (size_t i = 1; i < read.size(); ++i) {
    const auto key = [](const Resource& r) {
      // name.empty() is false for a named id, so named ids sort first.
      return std::make_tuple(r.type.name.empty(), r.type.name, r.type.number, r.name.name.empty(),
                             r.name.name, r.name.number, r.language);
    };
    EXPECT_LT(key(read[i - 1]), key(read[i])) << i;
  }
}

TEST(PeResourcesTest, IconVersionAndExecutionLevelReadBack) {
  // Once rewritten in place, and once in a new section because .reloc follows the resources.
  for (const bool last : {true, false}) {
    SCOPED_TRACE(last ? "in place" : "new section");
    const FixtureModule m = SampleModule(last);
    Bytes image = m.bytes;
    zev::ApplyModuleEdits(image, AllEdits(), "setup.exe", "fixture");
    ExpectEdited(zev::ReadResources(m.bytes, "fixture"), zev::ReadResources(image, "fixture"),
                 Id(100));
    EXPECT_EQ(OtherSections(image), OtherSections(m.bytes));
    ExpectConsistentHeaders(image);
  }
}

TEST(PeResourcesTest, AModuleWithoutResourcesGetsAManifestIconAndVersion) {
  // With no group to keep, the new group icon and the version both take number 1, as the manifest
  // does.
  const FixtureModule m = MakeModule({{".text", CodeSection()}});
  Bytes image = m.bytes;
  zev::ApplyModuleEdits(image, AllEdits(), "setup.exe", "fixture");
  const std::vector<Resource> read = zev::ReadResources(image, "fixture");
  const Bytes* manifest = Find(read, zev::kResourceManifest, 1);
  ASSERT_NE(manifest, nullptr);
  EXPECT_NE(std::string(manifest->begin(), manifest->end())
                .find("<requestedExecutionLevel level=\"requireAdministrator\""),
            std::string::npos);
  EXPECT_NE(Find(read, zev::kResourceGroupIcon, 1), nullptr);
  EXPECT_NE(Find(read, zev::kResourceVersion, 1), nullptr);
}

// A level attribute keeps its quotes and spacing and only its value changes; a missing attribute
// goes first in the element; a missing element goes inside requestedPrivileges; an assembly with
// none of these gets a trustInfo block before its end tag; and "<x/>" throws.
TEST(PeResourcesTest, ManifestLevelIsReplacedOrAdded) {
  using zev::ExecutionLevel;
  struct Case {
    std::string in;
    ExecutionLevel level;
    std::string out;
  };
  const std::string open = "<assembly>";
  const std::string request =
      "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>";
  const Case cases[] = {
      {"<a><requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/></a>",
       ExecutionLevel::kHighestAvailable,
       "<a><requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/></a>"},
      // uiAccess's value and a "level" inside another attribute stay.
      {"<requestedExecutionLevel xlevel='x' level = 'asInvoker'/>",
       ExecutionLevel::kRequireAdministrator,
       "<requestedExecutionLevel xlevel='x' level = 'requireAdministrator'/>"},
      {"<requestedExecutionLevel uiAccess=\"false\"/>", ExecutionLevel::kRequireAdministrator,
       "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"},
      {"<requestedPrivileges></requestedPrivileges>", ExecutionLevel::kRequireAdministrator,
       "<requestedPrivileges>" + request + "</requestedPrivileges>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zev::SetManifestExecutionLevel(c.in, c.level), c.out) << c.in;
  }
  // Only "<assembly>" and its end tag: the request must appear inside a new trustInfo, ahead of
  // the closing tag.
  const std::string added =
      zev::SetManifestExecutionLevel(open + "\n</assembly>", ExecutionLevel::kRequireAdministrator);
  EXPECT_NE(added.find("<trustInfo"), std::string::npos);
  EXPECT_LT(added.find(request), added.find("</assembly>"));
  EXPECT_THROW(zev::SetManifestExecutionLevel("<x/>", ExecutionLevel::kAsInvoker), zev::Error);
}

TEST(PeResourcesTest, IconFilesAreChecked) {
  // A good file reads back as its pictures in order, with the width and bit count taken from its
  // directory; each damaged form below must throw.
  const Bytes good = IcoFile({BmpPicture(16, 3), PngPicture()});
  const std::vector<zev::IconImage> images = zev::ParseIconFile(good, "good.ico");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width, 16);
  EXPECT_EQ(images[0].data, BmpPicture(16, 3));
  EXPECT_EQ(images[1].data, PngPicture());
  EXPECT_EQ(images[1].bitCount, 32);

  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> bad;
  bad.push_back({"empty", {}});
  bad.push_back({"cursor, not icon", good});
  // Type 2 at +2 marks a cursor file.
  Put16(bad.back().bytes, 2, 2);
  bad.push_back({"no pictures", good});
  Put16(bad.back().bytes, 4, 0);
  // 30 bytes cannot hold the 38-byte header and directory of two entries.
  bad.push_back({"directory longer than the file", Bytes(good.begin(), good.begin() + 30)});
  bad.push_back({"picture past the end", good});
  // The PNG is 60 bytes and stored last, so a size of 61 runs one byte past the end.
  Put32(bad.back().bytes, 6 + 16 + 8, 61);
  bad.push_back({"offset past the end", good});
  // An offset near 2^32, where offset plus size overflows 32 bits.
  Put32(bad.back().bytes, 6 + 12, 0xFFFFFFF0u);
  bad.push_back({"neither bitmap nor PNG", good});
  // Overwrites the first picture's first byte, so it starts like neither a bitmap header nor a
  // PNG.
  bad.back().bytes[Get32(good, 6 + 12)] = 'X';
  bad.push_back({"a text file", Text("not an icon at all\n")});
  for (const Case& c : bad) {
    EXPECT_THROW(zev::ParseIconFile(c.bytes, "bad.ico"), zev::Error) << c.what;
  }
}

// One to four dot-separated parts, each 0 to 65535, with missing parts filled in as 0. Empty
// parts, signs, letters, spaces, a fifth part, values above 65535 and "0000001" all give no value.
TEST(PeResourcesTest, VersionNumbers) {
  using V = std::array<uint16_t, 4>;
  EXPECT_EQ(zev::ParseVersionNumber("1.2.3.4"), (V{1, 2, 3, 4}));
  EXPECT_EQ(zev::ParseVersionNumber("65535.0.7"), (V{65535, 0, 7, 0}));
  EXPECT_EQ(zev::ParseVersionNumber("3"), (V{3, 0, 0, 0}));
  for (const char* bad : {"", "1.2.3.4.5", "1..2", "1.2.", ".1", "65536", "1.-2", "1.2a", "v1.2",
                          "1 .2", "0000001"}) {
    EXPECT_FALSE(zev::ParseVersionNumber(bad)) << bad;
  }
}

// A damaged or hostile module ends in Error, never in a crash or a hang.
TEST(PeResourcesTest, DamagedModulesAreRefused) {
  // Each case changes one field of a good module, and ReadResources must throw an Error.
  const FixtureModule m = SampleModule(true);
  const uint32_t rsrc = m.addresses[1];
  // PointerToRawData of the second section, .rsrc: where the tree starts in the file.
  const size_t rsrcRaw = Get32(m.bytes, kSectionTable + 40 + 20);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    // Write 32 bits when set, otherwise 16.
    bool wide;
  };
  // In the tree, +14 is the root's numbered count, +16 the first entry's id (the named type's name
  // offset), +20 its offset and +24 the second entry's id. Pointing the offset at 0 makes the root
  // its own child, and dropping its high bit turns a directory into a data entry.
  const Case cases[] = {
      {"no MZ", 0, 0x5A5A, false},
      {"PE header beyond the file", 0x3C, 0x7FFFFFF0u, true},
      {"no PE signature", kPeOffset, 0x00004550u + 1, true},
      {"unknown optional header", kOptional, 0x10C, false},
      {"too many sections", kPeOffset + 6, 0xFFFF, false},
      {"file alignment not a power of two", kOptional + 36, 0x300, true},
      {"section data beyond the file", kSectionTable + 40 + 16, 0x100000, true},
      {"resource directory outside every section", kDirectories + 16, 0x900000, true},
      // Offsets inside the tree (the root's first entry points at the named
      // type's directory; its name lies at the offset in the entry).
      {"subdirectory beyond the section", rsrcRaw + 16 + 4, 0x80000000u | 0xFFFFF0u, true},
      {"a directory that is its own child", rsrcRaw + 16 + 4, 0x80000000u, true},
      {"a data entry where a directory belongs", rsrcRaw + 16 + 4, 0x20, true},
      {"a name beyond the section", rsrcRaw + 16, 0x80000000u | 0x7FFFFF00u, true},
      {"a huge entry count", rsrcRaw + 14, 0xFFFF, false},
      {"a number above 16 bits", rsrcRaw + 16 + 8, 0x12345, true},
  };
  for (const Case& c : cases) {
    Bytes image = m.bytes;
    if (c.wide) {
      Put32(image, c.at, c.value);
    } else {
      Put16(image, c.at, static_cast<uint16_t>(c.value));
    }
    EXPECT_THROW(zev::ReadResources(image, "hostile"), zev::Error) << c.what;
  }
  // A data entry whose bytes lie beyond the section, and one whose size is huge.
  for (const uint32_t field : {4u, 0u}) {
    Bytes image = m.bytes;
    // The last data entry: find it by its RVA pointing at the manifest text.
    const Bytes manifest = Text(kManifest);
    // The manifest text appears in the image, and its file offset gives its RVA: the section's RVA
    // plus its distance from the section's raw start.
    const auto hit = std::search(image.begin(), image.end(), manifest.begin(), manifest.end());
    ASSERT_NE(hit, image.end());
    const uint32_t manifestRva = rsrc + static_cast<uint32_t>(hit - image.begin() - rsrcRaw);
    size_t entry = rsrcRaw;
    while (Get32(image, entry) != manifestRva) entry += 4;
    Put32(image, entry + field, field == 4 ? 0xFFFFFF00u : 0x7FFFFFF0u);
    EXPECT_THROW(zev::ReadResources(image, "hostile"), zev::Error) << field;
  }
  // Every cut of the module, and bytes changed at random: Error or a result.
  for (size_t size = 0; size < m.bytes.size(); size += 7) {
    const Bytes cut(m.bytes.begin(), m.bytes.begin() + size);
    try {
      zev::ReadResources(cut, "cut");
    } catch (const zev::Error&) {
    }
  }
  // A fixed seed flips the same bytes on every run: even rounds change four bytes among the tree's
  // first 700, odd rounds four within the 0x400 bytes of headers. Whatever reads must write and
  // then read back to the same listing.
  std::mt19937 random(14);
  for (int round = 0; round < 3000; ++round) {
    Bytes image = m.bytes;
    for (int k = 0; k < 4; ++k) {
      const size_t at = round % 2 == 0 ? rsrcRaw + random() % 700 : random() % 0x400;
      image[at] = static_cast<uint8_t>(random());
    }
    try {
      std::vector<Resource> read = zev::ReadResources(image, "flipped");
      zev::WriteResources(image, read, "flipped");
      EXPECT_EQ(List(zev::ReadResources(image, "flipped")), List(read));
    } catch (const zev::Error&) {
    }
  }
}

TEST(PeResourcesTest, ModulesThatCannotBeEditedAreRefused) {
  // Each block gives the editor a module it must refuse, with an empty resource list.
  const std::vector<Resource> none;
  {
    Bytes signedImage = SampleModule(true).bytes;
    // Data directory 4, the certificate table, points at 0x100 bytes appended at the file's end,
    // so the module counts as signed and the error must say so.
    Put32(signedImage, kDirectories + 8 * 4, static_cast<uint32_t>(signedImage.size()));
    Put32(signedImage, kDirectories + 8 * 4 + 4, 0x100);
    signedImage.resize(signedImage.size() + 0x100, 0);
    try {
      zev::WriteResources(signedImage, none, "signed.exe");
      ADD_FAILURE() << "a signed module was edited";
    } catch (const zev::Error& e) {
      EXPECT_NE(std::string(e.what()).find("signed"), std::string::npos) << e.what();
    }
  }
  {
    Bytes withSymbols = SampleModule(false).bytes;
    // 100 bytes after the last section's raw data must be refused.
    withSymbols.resize(withSymbols.size() + 100, 0x33);
    EXPECT_THROW(zev::WriteResources(withSymbols, none, "x"), zev::Error) << "data after the end";
  }
  {
    // Headers just large enough for the section table: no room for another.
    std::vector<FixtureSection> sections = {
        {".text", CodeSection()}, {".rsrc", {}, true, SampleTree()}, {".reloc", Bytes(8, 1)}};
    // SizeOfHeaders ends right at the third section header (0x148 + 120 = 0x1C0). Because .reloc
    // follows .rsrc, the resources need a fourth header, which has no room, and the error must say
    // "room".
    Bytes tight = MakeModule(sections, static_cast<uint32_t>(kSectionTable + 3 * 40)).bytes;
    try {
      zev::WriteResources(tight, none, "tight.exe");
      ADD_FAILURE() << "a section header was written over the first section";
    } catch (const zev::Error& e) {
      EXPECT_NE(std::string(e.what()).find("room"), std::string::npos) << e.what();
    }
  }
  {
    // A module grown past the readers' scan by its new icon.
    std::vector<FixtureSection> sections = {{".text", CodeSection()},
                                            {".rsrc", {}, true, SampleTree()}};
    // .text grows to 8192 bytes under the limit, and a picture padded to 20000 bytes pushes the
    // edited module past it; the error names the number of bytes scanned.
    sections[0].data.resize(zev::kMaxSfxModuleSize - 8192, 0x90);
    Bytes large = MakeModule(sections).bytes;
    ASSERT_LE(large.size(), zev::kMaxSfxModuleSize);
    zev::ModuleEdits edits;
    edits.icon = zev::ParseIconFile(IcoFile({Bytes(BmpPicture(64, 1))}), "big.ico");
    edits.icon[0].data.resize(20000, 0x44);
    try {
      zev::ApplyModuleEdits(large, edits, "setup.exe", "large.exe");
      ADD_FAILURE() << "the module grew past the scan";
    } catch (const zev::Error& e) {
      EXPECT_NE(std::string(e.what()).find("first 524272 bytes"), std::string::npos) << e.what();
    }
  }
  {
    // A text holding the options record's tag would make the record ambiguous.
    static const uint8_t kTag[] = KESTRIN_MODULE_OPTIONS_TAG;
    Bytes image = SampleModule(true).bytes;
    zev::ModuleEdits edits;
    edits.icon = zev::ParseIconFile(IcoFile({BmpPicture(16, 2)}), "tag.ico");
    // The tag is copied into the picture 48 bytes in, past its 40-byte header, so the written
    // module would hold the tag twice.
    std::memcpy(edits.icon[0].data.data() + 48, kTag, kModuleOptionsTagSize);
    EXPECT_THROW(zev::ApplyModuleEdits(image, edits, "setup.exe", "x"), zev::Error);
  }
}

// ---- the built modules ------------------------------------------------------
#ifdef _WIN32
fs::path Built(const char* path) { return fs::absolute(fs::path(path)).make_preferred(); }

// The dialog and the console module of this build.
std::vector<fs::path> BuiltModules() {
  return {Built(KESTRIN_DIALOG_MODULE), Built(KESTRIN_CONSOLE_MODULE)};
}

Bytes ReadModule(const fs::path& path) {
  // ReadWholeFile returns the file's bytes as a string.
  const std::string s = ReadWholeFile(path);
  return Bytes(s.begin(), s.end());
}

TEST(BuiltModuleResourcesTest, RoundTripAndEditsOnTheRealModules) {
  // Both real modules must have manifest 1 and group 100, keep their listing through a rewrite,
  // take every edit and keep their options record.
  for (const fs::path& path : BuiltModules()) {
    SCOPED_TRACE(path.string());
    const Bytes module = ReadModule(path);
    const std::vector<Resource> before = zev::ReadResources(module, path.string());
    ASSERT_NE(Find(before, zev::kResourceManifest, 1), nullptr);
    ASSERT_NE(Find(before, zev::kResourceGroupIcon, 100), nullptr);
    Bytes same = module;
    zev::WriteResources(same, before, path.string());
    EXPECT_EQ(List(zev::ReadResources(same, path.string())), List(before));
    Bytes edited = module;
    zev::ApplyModuleEdits(edited, AllEdits(), "setup.exe", path.string());
    ExpectEdited(before, zev::ReadResources(edited, path.string()), Id(100));
    EXPECT_EQ(zev::FindModuleOptions(edited, "edited"), zev::FindModuleOptions(module, "module"));
  }
}

std::wstring VersionString(const std::vector<char>& block, const wchar_t* name) {
  wchar_t* text = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length)) {
    return L"<none>";
  }
  return std::wstring(text, length > 0 ? length - 1 : 0);
}

// Windows itself reads what zev wrote: the version strings and fixed info,
// the manifest, the icon; and the edited self-extractor still extracts.
TEST(BuiltModuleResourcesTest, WindowsReadsTheEditedSelfExtractor) {
  // A small tree with a nested file to pack, and an icon of two bitmaps.
  TempFolder temp;
  const fs::path tree = temp.Path() / "tree";
  fs::create_directories(tree / "sub");
  {
    std::ofstream(tree / "a.txt", std::ios::binary) << "first file\n";
    std::ofstream(tree / "sub" / "b.bin", std::ios::binary) << std::string(5000, '\x7F');
  }
  const fs::path icon = temp.Path() / "new.ico";
  {
    const Bytes ico = IcoFile({BmpPicture(32, 0x21), BmpPicture(16, 0x12)});
    std::ofstream(icon, std::ios::binary)
        .write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
  }
  for (const fs::path& module : BuiltModules()) {
    SCOPED_TRACE(module.string());
    const fs::path sfx = temp.Path() / "setup.exe";
    // The whole path through the zev executable: archive the tree into a self-extractor built on
    // the module, with every edit given as an option.
    const RunResult made =
        RunProgram(Built(ZEV_EXECUTABLE),
                   {"a", "-y", "-e", "--sfx", module.string(), "--admin", "--icon=" + icon.string(),
                    "--product=Kestrin Demo", "--version=2.5.0.17", "--company=Example Ltd",
                    "--description=Demo installer", sfx.string(), tree.string()},
                   temp.Path(), "", temp.Path() / "io-make");
    ASSERT_EQ(made.code, 0) << made;

    const std::wstring file = sfx.wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    EXPECT_EQ(VersionString(block, L"ProductName"), L"Kestrin Demo");
    EXPECT_EQ(VersionString(block, L"CompanyName"), L"Example Ltd");
    EXPECT_EQ(VersionString(block, L"FileDescription"), L"Demo installer");
    EXPECT_EQ(VersionString(block, L"FileVersion"), L"2.5.0.17");
    EXPECT_EQ(VersionString(block, L"OriginalFilename"), L"setup.exe");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 5u);
    EXPECT_EQ(fixed->dwFileVersionLS, 17u);

    HMODULE image = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    // Type 24 is the manifest, and type 14 below is the group icon.
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(text, SizeofResource(image, found));
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
    // Group 100 must load as a 32x32 icon through the Windows loader.
    HICON loaded =
        static_cast<HICON>(LoadImageW(image, MAKEINTRESOURCEW(100), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(loaded, nullptr) << "the group the dialog loads by number";
    if (loaded != nullptr) DestroyIcon(loaded);
    HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(100), MAKEINTRESOURCEW(14));
    ASSERT_NE(group, nullptr);
    // Two pictures in the file: 6 header bytes and two 14-byte entries.
    EXPECT_EQ(SizeofResource(image, group), 6u + 2 * 14);
    FreeLibrary(image);
    // With index -1, ExtractIconExW returns the number of icons in the file, which must be 1.
    EXPECT_EQ(ExtractIconExW(file.c_str(), -1, nullptr, nullptr, 0), 1u);

    // The console module runs silently; the dialog module needs a display
    // (tests/sign/signed_modules_test.sh runs it under Xvfb).
    if (module.filename() == fs::path(KESTRIN_CONSOLE_MODULE).filename()) {
      const fs::path dest = temp.Path() / "out";
      fs::remove_all(dest);
      fs::create_directories(dest);
      // -s runs silently in dest; the extracted files must match what was packed.
      const RunResult ran = RunProgram(sfx, {"-s"}, dest, "", temp.Path() / "io-run");
      ASSERT_EQ(ran.code, 0) << ran;
      EXPECT_EQ(ReadWholeFile(dest / "a.txt"), "first file\n");
      EXPECT_EQ(ReadWholeFile(dest / "sub" / "b.bin"), std::string(5000, '\x7F'));
    }
  }
}
#endif

// Creates or truncates the file and writes the bytes.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// `zev sfx` and `zev a --sfx` write the edits into their copy of the module
// (a hand-laid one, so that every build runs this), in front of the archive.
TEST(PeResourcesCommandLineTest, BothCommandsWriteTheEditsIntoTheModule) {
  // Builds setup.exe with `a --sfx` directly from the payload, and sub/setup.exe with `sfx` from a
  // separately made archive, both on the hand-laid module. Both must carry the edits and the
  // archive's signature.
  TempFolder temp;
  const FixtureModule m = SampleModule(false);
  const fs::path module = temp.Path() / "module.exe";
  WriteBytes(module, m.bytes);
  const fs::path icon = temp.Path() / "new.ico";
  WriteBytes(icon, IcoFile({BmpPicture(32, 0x21), PngPicture()}));
  const fs::path payload = temp.Path() / "payload.txt";
  std::ofstream(payload, std::ios::binary) << "payload\n";
  const fs::path zev = fs::absolute(fs::path(ZEV_EXECUTABLE)).make_preferred();
  const std::vector<std::string> edits = {"--admin",
                                          "--icon=" + icon.string(),
                                          "--product=Kestrin Demo \xC3\xA9",
                                          "--version=2.5.0.17",
                                          "--company=Example Ltd",
                                          "--description=Demo installer"};
  // Runs zev in the temp folder and expects exit code 0; its output goes to the named file.
  auto run = [&](std::vector<std::string> args, const char* io) {
    const RunResult r = RunProgram(zev, args, temp.Path(), "", temp.Path() / io);
    EXPECT_EQ(r.code, 0) << r;
  };
  std::vector<std::string> add = {"a", "-y", "--sfx", module.string()};
  add.insert(add.end(), edits.begin(), edits.end());
  add.insert(add.end(), {(temp.Path() / "setup.exe").string(), payload.string()});
  run(add, "io-a");
  run({"a", "-y", (temp.Path() / "payload.zev").string(), payload.string()}, "io-zev");
  std::vector<std::string> sfx = {"sfx", "-y"};
  sfx.insert(sfx.end(), edits.begin(), edits.end());
  sfx.insert(sfx.end(), {module.string(), (temp.Path() / "payload.zev").string(),
                         (temp.Path() / "sub" / "setup.exe").string()});
  // The folder for the second output must exist before `sfx` runs.
  fs::create_directories(temp.Path() / "sub");
  run(sfx, "io-sfx");
  // The edits are judged against the module's resources as they were before any edit.
  const std::vector<Resource> before = zev::ReadResources(m.bytes, "module");
  for (const fs::path& made : {temp.Path() / "setup.exe", temp.Path() / "sub" / "setup.exe"}) {
    SCOPED_TRACE(made.string());
    const std::string written = ReadWholeFile(made);
    const Bytes image(written.begin(), written.end());
    ExpectEdited(before, zev::ReadResources(image, made.string()), Id(100));
    // The archive's signature must appear somewhere in the written file.
    EXPECT_NE(
        std::search(image.begin(), image.end(), zev::kSignature.begin(), zev::kSignature.end()),
        image.end())
        << "the archive after the module";
  }
}

// The command line refuses bad values before writing anything.
TEST(PeResourcesCommandLineTest, BadValuesAreUsageErrors) {
  // Each case must exit with code 2, print its message on stderr and leave no out.exe behind.
  // module.exe and in.zev are never created, and each expected message is about the option itself.
  TempFolder temp;
  const fs::path badIcon = temp.Path() / "bad.ico";
  std::ofstream(badIcon, std::ios::binary) << "not an icon";
  const fs::path zev = fs::absolute(fs::path(ZEV_EXECUTABLE)).make_preferred();
  const std::string module = (temp.Path() / "module.exe").string();
  const std::string archive = (temp.Path() / "in.zev").string();
  const std::string out = (temp.Path() / "out.exe").string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"sfx", "--version=1.2.x", module, archive, out}, "invalid version '1.2.x'"},
      {{"sfx", "--version=", module, archive, out}, "needs a value"},
      {{"sfx", "--icon=" + badIcon.string(), module, archive, out}, "not a usable icon file"},
      {{"sfx", "--icon=" + (temp.Path() / "missing.ico").string(), module, archive, out},
       "cannot open icon file"},
      {{"sfx", "--execution-level=root", module, archive, out}, "invalid execution level"},
      {{"a", "--admin", out, archive}, "need --sfx MODULE"},
  };
  for (const Case& c : cases) {
    const RunResult run = RunProgram(zev, c.args, temp.Path(), "", temp.Path() / "io");
    EXPECT_EQ(run.code, 2) << run;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
