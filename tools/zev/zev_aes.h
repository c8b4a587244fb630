// AES-128 encryption in CBC mode: the packer's side of the cipher the
// extractor only ever runs backwards.
//
// Header-only on purpose: the test suites that build encrypted fixtures by
// hand include it too (through tests/support/aes_encrypt.h), so there is one
// forward cipher in the project and it needs no library to link.
//
// The tables are computed once from the field arithmetic (inverse in GF(2^8)
// and the affine map for the S-box; the MixColumns multiples folded into four
// 32-bit round tables), so no constant table has to be trusted by eye. Four
// table lookups per state byte make it fast enough for the packer to encrypt
// large files at disk speed; the engine's decryptor is an independent
// implementation, and round trips through it check both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zev {

namespace aes_detail {

struct Tables {
  uint8_t sbox[256];
  // te[r][x]: the column a state byte x of row r contributes after SubBytes
  // and MixColumns, rows packed little-endian (row 0 in the low byte).
  uint32_t te[4][256];

  static uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
      if (b & 1) r ^= a;
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
      b >>= 1;
    }
    return r;
  }

  Tables() {
    // Inverses through a generator: 3 generates the multiplicative group.
    uint8_t power[255];
    uint8_t logarithm[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
      power[i] = x;
      logarithm[x] = static_cast<uint8_t>(i);
      x = Mul(x, 3);
    }
    for (int v = 0; v < 256; ++v) {
      const uint8_t inverse = v == 0 ? 0 : power[(255 - logarithm[v]) % 255];
      uint8_t s = inverse;
      uint8_t r = inverse;
      for (int k = 0; k < 4; ++k) {
        r = static_cast<uint8_t>((r << 1) | (r >> 7));
        s ^= r;
      }
      sbox[v] = static_cast<uint8_t>(s ^ 0x63);
    }
    for (int v = 0; v < 256; ++v) {
      const uint32_t s1 = sbox[v];
      const uint32_t s2 = Mul(sbox[v], 2);
      const uint32_t s3 = Mul(sbox[v], 3);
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

inline uint32_t Load(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void Store(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace aes_detail

class Aes128Encryptor {
 public:
  Aes128Encryptor(const uint8_t key[16], const uint8_t iv[16]) : tables_(aes_detail::GetTables()) {
    for (int i = 0; i < 4; ++i) roundKeys_[i] = aes_detail::Load(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = 4; i < 44; ++i) {
      uint32_t t = roundKeys_[i - 1];
      if (i % 4 == 0) {
        // RotWord, SubWord, Rcon on the little-endian packed word.
        t = (t >> 8) | (t << 24);
        t = static_cast<uint32_t>(tables_.sbox[t & 0xFF]) |
            static_cast<uint32_t>(tables_.sbox[(t >> 8) & 0xFF]) << 8 |
            static_cast<uint32_t>(tables_.sbox[(t >> 16) & 0xFF]) << 16 |
            static_cast<uint32_t>(tables_.sbox[t >> 24]) << 24;
        t ^= rcon;
        rcon = aes_detail::Tables::Mul(rcon, 2);
      }
      roundKeys_[i] = roundKeys_[i - 4] ^ t;
    }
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
    for (int c = 0; c < 4; ++c) s[c] = aes_detail::Load(block + 4 * c) ^ roundKeys_[c];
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
      aes_detail::Store(block + 4 * c, v ^ roundKeys_[40 + c]);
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
