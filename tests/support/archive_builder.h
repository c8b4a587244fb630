// Test-side builder of archives in the block format, byte by byte.
//
// Tests describe blocks field by field; the builder lays them out
// little-endian, fills in the header size and the 16-bit check value (with
// its own bitwise CRC-32, independent of the engine's table-driven one), and
// can encrypt headers the way an archive with encrypted headers stores them.
// Any field can be overridden to make a broken header on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "support/aes_encrypt.h"

namespace zevtest {

using Bytes = std::vector<uint8_t>;

inline uint32_t BitwiseCrc32(const uint8_t* p, size_t n, uint32_t crc = 0xFFFFFFFFu) {
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int b = 0; b < 8; b++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

inline void PutU8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
inline void PutU16(Bytes& b, uint32_t v) {
  b.resize(b.size() + 2);
  StoreLittle16(b.data() + b.size() - 2, static_cast<uint16_t>(v));
}
inline void PutU32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  StoreLittle32(b.data() + b.size() - 4, v);
}
inline void PutBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline const Bytes& Signature() {
  static const Bytes sig = {'Z', 'e', 'v', '!', 0x1A, 0x07, 0x00};
  return sig;
}

// One header: the base header and the bytes after it.
struct Header {
  uint8_t type = 0;
  uint16_t flags = 0;
  Bytes body;                        // everything after offset 7
  std::optional<uint16_t> headSize;  // default: 7 + body size
  std::optional<uint16_t> headCrc;   // default: the correct check value
  // How many header bytes the check covers (default: all). A main header
  // with flag 0x0002 is checked over its first 13 bytes only.
  std::optional<size_t> checkedSize;

  Bytes Build() const {
    Bytes out;
    PutU16(out, 0);
    PutU8(out, type);
    PutU16(out, flags);
    PutU16(out, headSize ? *headSize : static_cast<uint32_t>(7 + body.size()));
    PutBytes(out, body);
    uint16_t crc;
    if (headCrc) {
      crc = *headCrc;
    } else {
      size_t n = checkedSize ? *checkedSize : out.size();
      crc = static_cast<uint16_t>(~BitwiseCrc32(out.data() + 2, n - 2) & 0xFFFF);
    }
    StoreLittle16(out.data(), crc);
    return out;
  }
};

inline Header MainBlock(uint16_t flags = 0, std::optional<uint8_t> encryptVersion = {}) {
  Header h;
  h.type = 0x73;
  h.flags = flags;
  PutU16(h.body, 0);
  PutU32(h.body, 0);
  if (encryptVersion) {
    h.flags |= 0x0200;
    PutU8(h.body, *encryptVersion);
  }
  return h;
}

struct FileFields {
  uint32_t packSize = 0;
  uint32_t unpSize = 0;
  uint8_t hostOs = 2;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0x3101882D;  // 2004-08-01 17:01:26
  uint8_t unpVersion = 29;
  uint8_t method = 0x30;
  uint32_t attributes = 0x20;
  uint32_t highPackSize = 0;  // written only with flag 0x0100
  uint32_t highUnpSize = 0;
  Bytes name;
  std::optional<uint16_t> nameSize;            // default: name size
  Bytes extra;                                 // service blocks: extra data
  std::optional<std::array<uint8_t, 8>> salt;  // sets flag 0x0400
  std::optional<Bytes> extTimes;               // sets flag 0x1000
};

inline Header FileBlock(const FileFields& f, uint16_t flags = 0, uint8_t type = 0x74) {
  Header h;
  h.type = type;
  h.flags = flags;
  if (f.salt) h.flags |= 0x0400;
  if (f.extTimes) h.flags |= 0x1000;
  Bytes& b = h.body;
  PutU32(b, f.packSize);
  PutU32(b, f.unpSize);
  PutU8(b, f.hostOs);
  PutU32(b, f.fileCrc);
  PutU32(b, f.fileTime);
  PutU8(b, f.unpVersion);
  PutU8(b, f.method);
  PutU16(b, f.nameSize ? *f.nameSize : static_cast<uint32_t>(f.name.size()));
  PutU32(b, f.attributes);
  if (h.flags & 0x0100) {
    PutU32(b, f.highPackSize);
    PutU32(b, f.highUnpSize);
  }
  PutBytes(b, f.name);
  PutBytes(b, f.extra);
  if (f.salt) b.insert(b.end(), f.salt->begin(), f.salt->end());
  if (f.extTimes) PutBytes(b, *f.extTimes);
  return h;
}

inline Header ServiceBlock(const std::string& name, const FileFields& base = {},
                           uint16_t flags = 0) {
  FileFields f = base;
  f.name = FromText(name);
  return FileBlock(f, flags, 0x7A);
}

inline Header EndBlock(uint16_t flags = 0) {
  Header h;
  h.type = 0x7B;
  h.flags = flags;
  if (flags & 0x0002) PutU32(h.body, 0);
  if (flags & 0x0008) PutU16(h.body, 0);
  return h;
}

// Key material of one encrypted header: the salt stored in front of it and
// the key and initial vector that the password and salt derive.
struct HeaderKey {
  std::array<uint8_t, 8> salt;
  std::array<uint8_t, 16> key;
  std::array<uint8_t, 16> iv;
};

class ArchiveImage {
 public:
  ArchiveImage& Raw(const Bytes& more) {
    PutBytes(bytes, more);
    return *this;
  }
  ArchiveImage& Sig() { return Raw(Signature()); }
  ArchiveImage& Block(const Header& h, const Bytes& data = {}) {
    PutBytes(bytes, h.Build());
    return Raw(data);
  }
  // Salt, the header padded with zeros to whole 16-byte units and encrypted
  // in CBC mode, then the data.
  ArchiveImage& EncryptedBlock(const Header& h, const HeaderKey& k, const Bytes& data = {}) {
    bytes.insert(bytes.end(), k.salt.begin(), k.salt.end());
    Bytes plain = h.Build();
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    testaes::Aes128Encryptor enc(k.key.data(), k.iv.data());
    enc.EncryptCbc(plain.data(), plain.size());
    PutBytes(bytes, plain);
    return Raw(data);
  }
  size_t Size() const { return bytes.size(); }

  Bytes bytes;
};

}  // namespace zevtest
