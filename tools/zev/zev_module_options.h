// The options record of a self-extractor module (frontend/module_options.h):
// what the publisher decides for the program as a whole, patched into the
// module's bytes before an archive (or a translation block) is appended and
// before anything signs the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zev {

// Offset of the module's one options record; throws Error when `module` has
// none (an older or foreign module) or more than one (which copy the module
// reads could not be told).
size_t FindModuleOptions(const std::vector<uint8_t>& module, const std::string& shownName);
// Sets `flags` (kModuleNoZoneMark, ...) in the record's flags word, keeping
// the bits it had.
void SetModuleOptionFlags(std::vector<uint8_t>& module, uint32_t flags,
                          const std::string& shownName);

}  // namespace zev
