// AES-128 encryption in CBC mode for tests that build encrypted fixtures by
// hand.
//
// The engine only decrypts. The forward cipher is the packer's own
// (tools/zev/zev_aes.h, header-only, checked against the FIPS-197 vector in
// the packer tests); this name keeps the suites that use it unchanged.
#pragma once

#include "tools/zev/zev_aes.h"

namespace testaes {

using Aes128Encryptor = zev::Aes128Encryptor;

}  // namespace testaes
