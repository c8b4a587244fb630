// Passwords, salts and keys of the packer's encryption.
//
// Entries are encrypted the way version 36 readers decrypt them: AES-128 in
// CBC mode (zev_aes.h), key and initial vector derived from the password and
// an 8-byte salt by 262144 rounds of salted SHA-1. The derivation is the
// engine's own (DerivePasswordKey in crypt/key_setup.h), ANSI-to-UTF-16
// conversion of the password included, so a password means the same key to
// the packer as to the extractor on the same host. It bypasses the engine's
// SetupKey and its key cache: a cached writer's key would let a test that
// packs and extracts in one process read without deriving its own.
//
// Only the version 36 form (input kept intact while hashing) is ever written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zev {

using Salt = std::array<uint8_t, 8>;

struct CipherKey {
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 16> initVector{};
  ~CipherKey();
};

// Readers keep at most 127 bytes of a password and take an empty one for "no
// password": both are refused here (Error) rather than silently giving an
// archive that cannot be opened.
void CheckPassword(const std::string& password);

// A fresh salt from the system's random source.
Salt RandomSalt();

// The version 36 derivation (atLeast36 set, a salt given).
CipherKey DeriveKey(const std::string& password, const Salt& salt);

}  // namespace zev
