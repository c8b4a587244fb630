// Key derivation and salts for the packer's encryption.
#include "tools/zev/zev_crypt.h"

#include <cstring>
#include <random>

#include "crypt/key_setup.h"
#include "platform/text.h"
#include "tools/zev/zev_writer.h"

namespace zev {

namespace {

constexpr uint32_t kRounds = 0x40000;
constexpr uint32_t kInitVectorStep = kRounds / 16;  // one vector byte per 16384 rounds

template <typename T>
void Wipe(T* data, size_t size) {
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

CipherKey::~CipherKey() {
  Wipe(key.data(), key.size());
  Wipe(initVector.data(), initVector.size());
}

void CheckPassword(const std::string& password) {
  if (password.empty()) throw Error("empty password");
  if (password.size() >= static_cast<size_t>(kPasswordSize)) {
    throw Error("password longer than " + std::to_string(kPasswordSize - 1) + " bytes");
  }
  if (password.find('\0') != std::string::npos) throw Error("password contains a zero byte");
}

Salt RandomSalt() {
  std::random_device random;
  Salt salt;
  for (size_t i = 0; i < salt.size(); i += 4) {
    const uint32_t word = random();
    for (size_t k = 0; k < 4; ++k) salt[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  return salt;
}

CipherKey DeriveKey(const std::string& password, const Salt& salt) {
  CheckPassword(password);
  // The material: the password as UTF-16LE (converted from the host's ANSI
  // code page, as the extractor converts what the user types), then the salt.
  wchar wide[kPasswordSize] = {};
  if (!AnsiToWide(password.c_str(), wide, kPasswordSize)) {
    throw Error("the password cannot be converted to UTF-16");
  }
  wide[kPasswordSize - 1] = 0;
  size_t characters = 0;
  while (wide[characters] != 0) ++characters;
  uint8_t material[2 * kPasswordSize + 8];
  WideToBytes(wide, material, kPasswordSize);
  size_t length = 2 * characters;
  std::memcpy(material + length, salt.data(), salt.size());
  length += salt.size();

  CipherKey result;
  Sha1Context context;
  Sha1Init(&context);
  uint32_t digest[5];
  for (uint32_t i = 0; i < kRounds; ++i) {
    uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                          static_cast<uint8_t>(i >> 16)};
    Sha1Update(&context, material, length, true);
    Sha1Update(&context, counter, 3, true);
    if (i % kInitVectorStep == 0) {
      Sha1Context snapshot = context;
      Sha1Final(&snapshot, digest, true);
      result.initVector[i / kInitVectorStep] = static_cast<uint8_t>(digest[4]);
    }
  }
  Sha1Final(&context, digest, true);
  for (int word = 0; word < 4; ++word) {
    for (int b = 0; b < 4; ++b) {
      result.key[4 * word + b] = static_cast<uint8_t>(digest[word] >> (8 * b));
    }
  }
  Wipe(digest, sizeof digest);
  Wipe(wide, sizeof wide);
  Wipe(material, sizeof material);
  return result;
}

}  // namespace zev
