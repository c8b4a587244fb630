// The module's options record, found by its tag and patched in place.
#include "tools/zev/zev_module_options.h"

#include <algorithm>
#include <cstring>

#include "frontend/module_options.h"
#include "platform/endian.h"
#include "tools/zev/zev_writer.h"

namespace zev {

size_t FindModuleOptions(const std::vector<uint8_t>& module, const std::string& shownName) {
  static const uint8_t kTag[] = KESTRIN_MODULE_OPTIONS_TAG;
  const auto tagEnd = kTag + kModuleOptionsTagSize;
  auto found = std::search(module.begin(), module.end(), kTag, tagEnd);
  // The record counts as present only when the whole kModuleOptionsSize bytes, counted from the
  // start of the tag, fit before the module ends.
  if (found == module.end() || static_cast<size_t>(module.end() - found) < kModuleOptionsSize) {
    throw Error("module '" + shownName +
                "' has no options record (a module of this zev is needed)");
  }
  // The second search begins one byte past the first match, so a copy that overlaps the first one
  // is also caught.
  if (std::search(found + 1, module.end(), kTag, tagEnd) != module.end()) {
    throw Error("module '" + shownName + "' holds its options record more than once");
  }
  return static_cast<size_t>(found - module.begin());
}

void SetModuleOptionFlags(std::vector<uint8_t>& module, uint32_t flags,
                          const std::string& shownName) {
  uint8_t* word = module.data() + FindModuleOptions(module, shownName) + kModuleOptionsFlagsOffset;
  // The OR only adds bits. The word is read and written little-endian whatever the host's byte
  // order.
  StoreLittle32(word, LoadLittle32(word) | flags);
}

}  // namespace zev
