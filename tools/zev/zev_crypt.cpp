// Key derivation and salts for the packer's encryption.
#include "tools/zev/zev_crypt.h"

#include <random>

#include "crypt/key_setup.h"
#include "platform/endian.h"
#include "platform/text.h"
#include "tools/zev/zev_writer.h"

namespace zev {

namespace {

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
    StoreLittle32(salt.data() + i, static_cast<uint32_t>(random()));
  }
  return salt;
}

CipherKey DeriveKey(const std::string& password, const Salt& salt) {
  CheckPassword(password);
  // The engine's derivation takes what its ANSI conversion gives; a password
  // it cannot convert is refused here instead of quietly meaning another key.
  wchar wide[kPasswordSize] = {};
  const bool converts = AnsiToWide(password.c_str(), wide, kPasswordSize);
  Wipe(wide, sizeof wide);
  if (!converts) throw Error("the password cannot be converted to UTF-16");
  CipherKey result;
  DerivePasswordKey(password.c_str(), salt.data(), true, result.key.data(),
                    result.initVector.data());
  return result;
}

}  // namespace zev
