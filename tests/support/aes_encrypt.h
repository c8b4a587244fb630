// Test-only AES-128 encryption in CBC mode.
//
// The engine only decrypts. Tests that need encrypted archive headers make
// them with this straightforward FIPS-197 forward cipher (S-box computed from
// the field inverse, byte-oriented rounds); speed does not matter here.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace testaes {

inline uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return r;
}

inline const uint8_t* SBox() {
  static uint8_t box[256];
  static bool built = false;
  if (!built) {
    for (int x = 0; x < 256; x++) {
      uint8_t inv = 0;
      for (int y = 1; y < 256 && x != 0; y++)
        if (Mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) inv = static_cast<uint8_t>(y);
      uint8_t s = inv;
      uint8_t r = inv;
      for (int k = 0; k < 4; k++) {
        r = static_cast<uint8_t>((r << 1) | (r >> 7));
        s ^= r;
      }
      box[x] = static_cast<uint8_t>(s ^ 0x63);
    }
    built = true;
  }
  return box;
}

class Aes128Encryptor {
 public:
  Aes128Encryptor(const uint8_t key[16], const uint8_t iv[16]) {
    const uint8_t* s = SBox();
    std::memcpy(round_[0], key, 16);
    uint8_t rcon = 1;
    for (int r = 1; r <= 10; r++) {
      uint8_t t[4] = {s[round_[r - 1][13]], s[round_[r - 1][14]], s[round_[r - 1][15]],
                      s[round_[r - 1][12]]};
      t[0] ^= rcon;
      rcon = Mul(rcon, 2);
      for (int i = 0; i < 16; i++) {
        uint8_t prev = i < 4 ? t[i] : round_[r][i - 4];
        round_[r][i] = round_[r - 1][i] ^ prev;
      }
    }
    std::memcpy(chain_, iv, 16);
  }

  void EncryptBlock(uint8_t b[16]) const {
    const uint8_t* s = SBox();
    for (int i = 0; i < 16; i++) b[i] ^= round_[0][i];
    for (int r = 1; r <= 10; r++) {
      for (int i = 0; i < 16; i++) b[i] = s[b[i]];
      uint8_t t[16];
      for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) t[c * 4 + row] = b[((c + row) % 4) * 4 + row];
      if (r != 10) {
        for (int c = 0; c < 4; c++) {
          uint8_t* col = t + c * 4;
          uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
          col[0] = Mul(a0, 2) ^ Mul(a1, 3) ^ a2 ^ a3;
          col[1] = a0 ^ Mul(a1, 2) ^ Mul(a2, 3) ^ a3;
          col[2] = a0 ^ a1 ^ Mul(a2, 2) ^ Mul(a3, 3);
          col[3] = Mul(a0, 3) ^ a1 ^ a2 ^ Mul(a3, 2);
        }
      }
      for (int i = 0; i < 16; i++) b[i] = t[i] ^ round_[r][i];
    }
  }

  // CBC over whole 16-byte blocks; the chain carries over between calls.
  void EncryptCbc(uint8_t* data, size_t length) {
    for (size_t at = 0; at + 16 <= length; at += 16) {
      for (int i = 0; i < 16; i++) data[at + i] ^= chain_[i];
      EncryptBlock(data + at);
      std::memcpy(chain_, data + at, 16);
    }
  }

 private:
  uint8_t round_[11][16];
  uint8_t chain_[16];
};

}  // namespace testaes
