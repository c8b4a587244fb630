// A price model that needs no statistics: every symbol gets a fixed code
// length shaped like typical data (short matches and near distances cheap),
// and the extra bits of each form are counted exactly. Parsers are measured
// and tested against it; a block writer may start from it before it has
// counted anything.
#pragma once

#include "tools/zev/lz/lz_parse.h"

namespace zev::lz {

class LzStaticPriceModel final : public LzPriceModel {
 public:
  uint32_t literalPrice(uint8_t byte) const override;
  uint32_t matchPrice(uint32_t length, uint32_t distance, const LzRepState& state) const override;
};

// The price of `items` coded one after the other from `state` under
// `prices`; the parsers' choices are compared by it.
uint64_t LzTotalPrice(const LzItem* items, size_t count, const uint8_t* data, size_t start,
                      const LzPriceModel& prices, LzRepState state);

}  // namespace zev::lz
