// SHA-1 and the salted password key derivation with its cache.
#pragma once

#include "crypt/aes.h"
#include "platform/types.h"

struct Sha1Context {
  uint32_t state[5];
  uint32_t countLow, countHigh;  // message length in bits
  uint8_t buffer[64];
};

void Sha1Init(Sha1Context* context);
void Sha1Update(Sha1Context* context, uint8_t* data, size_t length, bool keepInput);
void Sha1Final(Sha1Context* context, uint32_t digest[5], bool keepInput);

// Derives key and initial vector from password and salt (8 bytes or null)
// and readies the decryptor. An empty password or `skip` leaves it as it was.
void SetupKey(AesDecryptor* cipher, const char* password, const uint8_t* salt, bool atLeast36,
              bool skip);

// The derivation alone, outside the cache: the AES-128 key and the CBC
// initial vector SetupKey would give for the same password (of which the
// first 127 bytes count), salt and flag. The packer encrypts with it.
void DerivePasswordKey(const char* password, const uint8_t* salt, bool atLeast36, uint8_t key[16],
                       uint8_t initVector[16]);

// The last four derivations (password, salt and flag with the key and initial
// vector they gave), replaced round-robin through gKeyCacheNext. Process-wide
// and never cleared; visible here so that tests can look inside.
struct KeyCacheEntry {
  uint8_t key[16];
  uint8_t initVector[16];
  char password[kPasswordSize];  // at most 127 bytes and the terminator
  bool saltPresent;
  uint8_t salt[8];
  bool atLeast36;
};
extern KeyCacheEntry gKeyCache[4];
extern uint32_t gKeyCacheNext;
