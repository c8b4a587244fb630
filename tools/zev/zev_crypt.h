// Passwords, salts and keys of the packer's encryption.
//
// Entries are encrypted the way version 36 readers decrypt them: AES-128 in
// CBC mode (zev_aes.h), key and initial vector derived from the password and
// an 8-byte salt by 262144 rounds of salted SHA-1. The derivation runs the
// engine's own SHA-1 (crypt/key_setup.h) and its ANSI-to-UTF-16 conversion of
// the password, so a password means the same key to the packer as to the
// extractor on the same host. It does not go through the engine's SetupKey:
// that would leave the writer's keys in the engine's key cache, and a test
// that packs and extracts in one process would then read with the writer's
// key instead of deriving its own.
//
// Version 36 hashes with the input kept intact, which makes the derivation
// plain SHA-1 over the repeated material; the older form, where the hash
// rewrites its input, is never written.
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
