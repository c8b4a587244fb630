// AES-128 encryption in CBC mode: the packer's side of the cipher the
// extractor only ever runs backwards.
//
// Header-only on purpose: the test suites that build encrypted fixtures by
// hand include it too (through tests/support/aes_encrypt.h), so there is one
// forward cipher in the project.
//
// What both directions share comes from the engine (crypt/aes.h): the S-box
// and the key expansion. Only the forward round is the packer's own: the
// S-box entries with the MixColumns multiples folded into four 32-bit round
// tables, built once, so that four table lookups per state byte make it fast
// enough to encrypt large files at disk speed. The FIPS-197 vectors pin both
// directions independently (packer and crypt tests), and round trips through
// the engine's decryptor check the chaining.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypt/aes.h"
#include "platform/endian.h"

namespace zev {

namespace aes_detail {

struct Tables {
  const uint8_t* sbox;
  // te[r][x]: the column a state byte x of row r contributes after SubBytes
  // and MixColumns, rows packed little-endian (row 0 in the low byte).
  uint32_t te[4][256];

  // Multiplication by x in GF(2^8).
  static uint8_t Times2(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
  }

  Tables() : sbox(AesSBox()) {
    for (int v = 0; v < 256; ++v) {
      const uint32_t s1 = sbox[v];
      const uint32_t s2 = Times2(sbox[v]);
      const uint32_t s3 = s2 ^ s1;
      // MixColumns rows: (2 3 1 1), (1 2 3 1), (1 1 2 3), (3 1 1 2).
      te[0][v] = s2 | s1 << 8 | s1 << 16 | s3 << 24;
      te[1][v] = s3 | s2 << 8 | s1 << 16 | s1 << 24;
      te[2][v] = s1 | s3 << 8 | s2 << 16 | s1 << 24;
      te[3][v] = s1 | s1 << 8 | s3 << 16 | s2 << 24;
    }
  }
};

inline const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace aes_detail

class Aes128Encryptor {
 public:
  Aes128Encryptor(const uint8_t key[16], const uint8_t iv[16]) : tables_(aes_detail::GetTables()) {
    ExpandAesKey(key, roundKeys_);
    std::memcpy(chain_, iv, 16);
  }

  ~Aes128Encryptor() {
    // The key schedule gives the key away; do not leave it on the stack.
    volatile uint32_t* keys = roundKeys_;
    for (int i = 0; i < 44; ++i) keys[i] = 0;
  }

  Aes128Encryptor(const Aes128Encryptor&) = delete;
  Aes128Encryptor& operator=(const Aes128Encryptor&) = delete;

  // One block in place (ECB), FIPS-197 Cipher().
  void EncryptBlock(uint8_t block[16]) const {
    const auto& te = tables_.te;
    uint32_t s[4];
    for (int c = 0; c < 4; ++c) s[c] = LoadLittle32(block + 4 * c) ^ roundKeys_[c];
    for (int round = 1; round < 10; ++round) {
      uint32_t t[4];
      // Row r of column c comes from column c + r (ShiftRows).
      for (int c = 0; c < 4; ++c) {
        t[c] = te[0][s[c] & 0xFF] ^ te[1][(s[(c + 1) & 3] >> 8) & 0xFF] ^
               te[2][(s[(c + 2) & 3] >> 16) & 0xFF] ^ te[3][s[(c + 3) & 3] >> 24] ^
               roundKeys_[4 * round + c];
      }
      for (int c = 0; c < 4; ++c) s[c] = t[c];
    }
    const uint8_t* sbox = tables_.sbox;
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = static_cast<uint32_t>(sbox[s[c] & 0xFF]) |
                         static_cast<uint32_t>(sbox[(s[(c + 1) & 3] >> 8) & 0xFF]) << 8 |
                         static_cast<uint32_t>(sbox[(s[(c + 2) & 3] >> 16) & 0xFF]) << 16 |
                         static_cast<uint32_t>(sbox[s[(c + 3) & 3] >> 24]) << 24;
      StoreLittle32(block + 4 * c, v ^ roundKeys_[40 + c]);
    }
  }

  // CBC over whole 16-byte blocks in place; a tail shorter than a block is
  // left as it is. The chain carries over to the next call.
  void EncryptCbc(uint8_t* data, size_t length) {
    for (size_t at = 0; at + 16 <= length; at += 16) {
      for (int i = 0; i < 16; ++i) data[at + i] ^= chain_[i];
      EncryptBlock(data + at);
      std::memcpy(chain_, data + at, 16);
    }
  }

 private:
  const aes_detail::Tables& tables_;
  uint32_t roundKeys_[44];
  uint8_t chain_[16];
};

}  // namespace zev
