// Writes the seed corpus of fuzz_archive_reader: a few small well-formed
// archives that reach every kind of block, the name forms, extended times,
// a signature behind a stub, and encrypted headers under the harness's
// password "fuzz". Usage: make_fuzz_seeds <folder>.

#include <cstdio>
#include <string>

#include "crypt/key_setup.h"
#include "support/archive_builder.h"

using namespace zevtest;

namespace {

// Fails when the file cannot be opened, the write is short, or fclose reports an error.
bool Write(const std::string& folder, const char* name, const Bytes& bytes) {
  std::string path = folder + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// Salt byte i is saltSeed + 17·i, so seed 1 gives 1, 18, 35 … 120. The first 16 bytes of the
// cipher's key and init vector, as SetupKey leaves them, become the header key.
HeaderKey KeyFor(const char* password, uint8_t saltSeed) {
  HeaderKey k;
  for (int i = 0; i < 8; i++) k.salt[i] = static_cast<uint8_t>(saltSeed + i * 17);
  AesDecryptor cipher;
  SetupKey(&cipher, password, k.salt.data(), true, false);
  for (int i = 0; i < 16; i++) {
    k.key[i] = cipher.key[i];
    k.iv[i] = cipher.initVector[i];
  }
  return k;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // The tables must exist before KeyFor calls SetupKey.
  BuildAesTables();

  FileFields stored;
  stored.name = FromText("dir/readme.txt");
  // The size 5 matches the "hello" payload given to its block.
  stored.packSize = stored.unpSize = 5;
  FileFields comment;
  // The size 3 matches the "hi!" payload of the comment block.
  comment.packSize = comment.unpSize = 3;

  ArchiveImage plain;
  plain.Sig()
      .Block(MainBlock(0x0008))
      .Block(ServiceBlock("CMT", comment), FromText("hi!"))
      .Block(FileBlock(stored), FromText("hello"))
      .Block(EndBlock(0x000A));

  FileFields wide;
  wide.name = FromText("readme.txt");
  // The narrow name is followed by a zero byte and then further bytes.
  wide.name.push_back(0);
  wide.name.insert(wide.name.end(), {0x01, 0xC0, 0x08});
  FileFields utf8;
  utf8.name = {'c', 0xC3, 0xA9, '/', 'x'};
  utf8.extTimes = Bytes{0x00, 0xF0, 0x01, 0x02, 0x03};
  FileFields big;
  big.name = FromText("big");
  // This is the largest 32-bit size.
  big.unpSize = 0xFFFFFFFFu;
  FileFields stream;
  stream.extra = {'s', 0, 't', 0};
  Header oldComment;
  oldComment.type = 0x75;
  oldComment.body.assign(6, 0);
  Header unknown;
  unknown.type = 0x77;
  unknown.flags = 0x8000;
  // The body's 32-bit value is 2, the number of data bytes passed with this block below.
  PutU32(unknown.body, 2);

  ArchiveImage names;
  names.Sig()
      .Block(MainBlock())
      .Block(FileBlock(wide, 0x0200))
      .Block(FileBlock(utf8, 0x0200))
      .Block(FileBlock(big, 0x00E0))
      .Block(ServiceBlock("STM", stream))
      .Block(oldComment)
      .Block(unknown, {0xAA, 0xBB})
      .Block(EndBlock());

  ArchiveImage stub;
  // The 300 bytes of 'Z' come before a whole plain archive, so the signature has to be found past
  // them.
  stub.Raw(Bytes(300, 'Z')).Raw(plain.bytes);

  const HeaderKey k1 = KeyFor("fuzz", 1);
  // Two salt seeds give two keys, and the encrypted blocks alternate between them.
  const HeaderKey k2 = KeyFor("fuzz", 2);
  ArchiveImage encrypted;
  encrypted.Sig()
      .Block(MainBlock(0x0080, 36))
      .EncryptedBlock(ServiceBlock("CMT", comment), k1, FromText("hi!"))
      .EncryptedBlock(FileBlock(stored), k2, FromText("hello"))
      .EncryptedBlock(EndBlock(), k1);

  // A file with its security descriptor (owner and a DACL of one entry for
  // Everyone) and a named stream.
  const Bytes everyone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  // Four bytes of header and four 32-bit offsets make 20 bytes, so the owner SID starts at 20.
  // After its 12 bytes, the DACL starts at 32.
  Bytes descriptor = {1, 0, 0x04, 0x80};
  PutU32(descriptor, 20);  // owner
  PutU32(descriptor, 0);   // group
  PutU32(descriptor, 0);   // SACL
  PutU32(descriptor, 32);  // DACL
  PutBytes(descriptor, everyone);
  // The ACL size 28 is this 8-byte header plus the 20-byte entry, which is 8 bytes plus the
  // 12-byte SID.
  PutBytes(descriptor, {2, 0, 28, 0, 1, 0, 0, 0});              // ACL header
  PutBytes(descriptor, {0, 0, 20, 0, 0x89, 0x00, 0x12, 0x00});  // allow, read
  PutBytes(descriptor, everyone);
  FileFields acl;
  acl.packSize = acl.unpSize = static_cast<uint32_t>(descriptor.size());
  // All three payload CRCs are the complement of BitwiseCrc32, computed the same way.
  acl.fileCrc = ~BitwiseCrc32(descriptor.data(), descriptor.size());
  const Bytes streamData = FromText("[ZoneTransfer]\r\nZoneId=3\r\n");
  FileFields namedStream;
  namedStream.extra = {':', 0, 'Z', 0, 'o', 0, 'n', 0, 'e', 0};
  namedStream.packSize = namedStream.unpSize = static_cast<uint32_t>(streamData.size());
  namedStream.fileCrc = ~BitwiseCrc32(streamData.data(), streamData.size());
  FileFields storedCrc = stored;
  // This is a copy of `stored` that also carries the CRC of its "hello" payload.
  storedCrc.fileCrc = ~BitwiseCrc32(reinterpret_cast<const uint8_t*>("hello"), 5);
  ArchiveImage ntfs;
  ntfs.Sig()
      .Block(MainBlock())
      .Block(FileBlock(storedCrc), FromText("hello"))
      .Block(ServiceBlock("ACL", acl), descriptor)
      .Block(ServiceBlock("STM", namedStream), streamData)
      .Block(EndBlock());

  // `&&` stops at the first failed write, so the seeds after it are not written.
  bool ok = Write(folder, "ntfs.zev", ntfs.bytes) && Write(folder, "plain.zev", plain.bytes) &&
            Write(folder, "names.zev", names.bytes) && Write(folder, "stub.zev", stub.bytes) &&
            Write(folder, "encrypted.zev", encrypted.bytes);
  if (!ok) {
    fprintf(stderr, "cannot write seeds into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
