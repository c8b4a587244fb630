// Password key derivation: 262144 salted SHA-1 rounds give the AES-128 key and
// the CBC initial vector, and the last four results are cached.
//
// A derivation takes tens of milliseconds for a short password and a few
// hundred for the longest one, on the dialog thread. The header reader sets
// up a key before every encrypted header and the pipeline before every
// encrypted entry, so without the cache an archive with many files would
// spend most of its time here re-deriving the same key.
//
// Below version 36 the hashing runs with keepInput clear (see sha1.cpp): for
// a material longer than 64 bytes the buffer gets rewritten as it is hashed
// and the rewritten bytes feed the following rounds. That is why the
// material lives in one buffer that every round hashes again, rather than
// being rebuilt per round.

#include "crypt/key_setup.h"

#include <string.h>

#include "platform/endian.h"
#include "platform/memory.h"
#include "platform/text.h"

KeyCacheEntry gKeyCache[4];
uint32_t gKeyCacheNext = 0;

namespace {

constexpr uint32_t kRounds = 0x40000;
constexpr uint32_t kInitVectorStep = kRounds / 16;  // one vector byte per 16384 rounds

// Passwords are cut to the size of every password field (127 bytes): the
// cache could not hold a longer one, and comparing and deriving from the
// same cut text keeps a cache hit equal to what a fresh derivation gives.
void CutPassword(const char* password, char* out) {
  size_t i = 0;
  for (; i + 1 < static_cast<size_t>(kPasswordSize) && password[i] != 0; i++) out[i] = password[i];
  out[i] = 0;
}

const KeyCacheEntry* FindCached(const char* password, const uint8_t* salt, bool atLeast36) {
  const bool saltPresent = salt != nullptr;
  for (const KeyCacheEntry& entry : gKeyCache) {
    if (strcmp(entry.password, password) != 0) continue;
    if (entry.saltPresent != saltPresent || entry.atLeast36 != atLeast36) continue;
    if (saltPresent && memcmp(entry.salt, salt, 8) != 0) continue;
    return &entry;
  }
  return nullptr;
}

void Derive(const char* password, const uint8_t* salt, bool atLeast36, uint8_t key[16],
            uint8_t initVector[16]) {
  // UTF-16LE of the password in the ANSI code page, then the salt.
  wchar wide[kPasswordSize];
  memset(wide, 0, sizeof wide);
  AnsiToWide(password, wide, kPasswordSize);  // cannot overflow: at most 127 bytes in
  wide[kPasswordSize - 1] = 0;
  const size_t characters = WideLength(wide);

  uint8_t material[2 * kPasswordSize + 8];
  WideToBytes(wide, material, kPasswordSize);
  size_t length = 2 * characters;
  if (salt != nullptr) {
    memcpy(material + length, salt, 8);
    length += 8;
  }

  const bool keepInput = atLeast36;
  Sha1Context context;
  Sha1Init(&context);
  uint32_t digest[5];
  for (uint32_t i = 0; i < kRounds; i++) {
    uint8_t counter[4];
    StoreLittle32(counter, i);  // the low three bytes are hashed
    Sha1Update(&context, material, length, keepInput);
    Sha1Update(&context, counter, 3, keepInput);
    if (i % kInitVectorStep == 0) {
      // A full copy, buffer included: finishing it must not disturb the
      // running context.
      Sha1Context snapshot = context;
      Sha1Final(&snapshot, digest, keepInput);
      initVector[i / kInitVectorStep] = static_cast<uint8_t>(digest[4]);
    }
  }
  Sha1Final(&context, digest, keepInput);
  for (int word = 0; word < 4; word++) StoreLittle32(key + 4 * word, digest[word]);

  WipeMemory(digest, sizeof digest);
  WipeMemory(wide, sizeof wide);
  WipeMemory(material, sizeof material);
}

}  // namespace

void DerivePasswordKey(const char* password, const uint8_t* salt, bool atLeast36, uint8_t key[16],
                       uint8_t initVector[16]) {
  char cutPassword[kPasswordSize];
  CutPassword(password, cutPassword);
  Derive(cutPassword, salt, atLeast36, key, initVector);
  WipeMemory(cutPassword, sizeof cutPassword);
}

void SetupKey(AesDecryptor* cipher, const char* password, const uint8_t* salt, bool atLeast36,
              bool skip) {
  if (skip || password == nullptr || password[0] == 0) return;

  char cutPassword[kPasswordSize];
  CutPassword(password, cutPassword);

  if (const KeyCacheEntry* cached = FindCached(cutPassword, salt, atLeast36)) {
    cipher->InitDecrypt(cached->key, cached->initVector);
    WipeMemory(cutPassword, sizeof cutPassword);
    return;
  }

  KeyCacheEntry& entry = gKeyCache[gKeyCacheNext];
  uint8_t key[16];
  uint8_t initVector[16];
  Derive(cutPassword, salt, atLeast36, key, initVector);

  memcpy(entry.password, cutPassword, sizeof entry.password);
  entry.saltPresent = salt != nullptr;
  if (salt != nullptr) {
    memcpy(entry.salt, salt, 8);
  } else {
    memset(entry.salt, 0, 8);
  }
  entry.atLeast36 = atLeast36;
  memcpy(entry.key, key, 16);
  memcpy(entry.initVector, initVector, 16);
  gKeyCacheNext = (gKeyCacheNext + 1) & 3;

  cipher->InitDecrypt(key, initVector);
  WipeMemory(key, sizeof key);
  WipeMemory(initVector, sizeof initVector);
  WipeMemory(cutPassword, sizeof cutPassword);
}
