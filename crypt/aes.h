// AES-128 decryption in CBC mode (encrypted headers and packed data).
#pragma once

#include "platform/types.h"

// Builds the process-wide cipher tables once; later calls return at once.
void BuildAesTables();

// The pieces the two directions share, for the packer's encryptor: the
// S-box (tables built on first use) and the FIPS-197 key expansion, whose
// 44 words hold the state's columns with row 0 in the low byte.
const uint8_t* AesSBox();
void ExpandAesKey(const uint8_t key[16], uint32_t words[44]);

class AesDecryptor {
 public:
  AesDecryptor();
  ~AesDecryptor();  // wipes the key material
  void InitDecrypt(const uint8_t key[16], const uint8_t initVector[16]);
  // Decrypts whole 16-byte blocks in place and returns the bytes decrypted;
  // the chain carries over to the next call.
  int32_t DecryptBlocks(uint8_t* buffer, int32_t length);

  uint8_t chain[16];
  uint32_t roundKeys[11][4];
  uint8_t key[16];
  uint8_t initVector[16];
};
