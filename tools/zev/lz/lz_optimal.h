// The parsers of the strongest levels: a forward search for the cheapest
// sequence of items under the block writer's prices, over a binary-tree
// match finder.
#pragma once

#include <memory>

#include "tools/zev/lz/lz_parse.h"

namespace zev::lz {

// Levels 4 and 5: 5 searches deeper, lets only longer matches skip the
// search and plans over longer stretches. Other levels get the settings of
// 4 or 5, whichever is nearer.
//
// The parser keeps its match finder between calls: a call on the same buffer
// whose `start` is where the previous one ended goes on from what that call
// indexed, so the bytes before it must not have changed; any other call
// indexes its history afresh (up to 4 MB of it, which takes a while).
std::unique_ptr<LzParser> MakeOptimalParser(int level);

}  // namespace zev::lz
