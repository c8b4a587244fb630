// SHA-1, AES-128 CBC decryption and the password key derivation with its cache.

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/key_setup.h"
#include "platform/text.h"

namespace {

std::vector<uint8_t> FromHex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> Bytes(const uint8_t* data, size_t size) {
  return std::vector<uint8_t>(data, data + size);
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; i++) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

struct Digest {
  uint32_t words[5];
  bool operator==(const Digest& other) const { return memcmp(words, other.words, 20) == 0; }
};

// Hashes a private copy, so the caller's bytes survive either flag.
Digest Sha1Of(std::vector<uint8_t> data, bool keepInput) {
  Sha1Context context;
  Sha1Init(&context);
  Sha1Update(&context, data.data(), data.size(), keepInput);
  Digest d;
  Sha1Final(&context, d.words, keepInput);
  return d;
}

// W[64..79] of one block by the textbook 80-word schedule of FIPS 180-1,
// each word little-endian: what a block compressed in place must hold after.
std::vector<uint8_t> ScheduleTail(const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; t++) {
    w[t] = static_cast<uint32_t>(block[4 * t]) << 24 |
           static_cast<uint32_t>(block[4 * t + 1]) << 16 |
           static_cast<uint32_t>(block[4 * t + 2]) << 8 | block[4 * t + 3];
  }
  for (int t = 16; t < 80; t++) {
    uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (x << 1) | (x >> 31);
  }
  std::vector<uint8_t> out;
  for (int t = 64; t < 80; t++) {
    for (int b = 0; b < 4; b++) out.push_back(static_cast<uint8_t>(w[t] >> (8 * b)));
  }
  return out;
}

// ---- SHA-1 --------------------------------------------------------------------

TEST(Sha1, Fips180Vectors) {
  struct Case {
    std::string text;
    size_t repeat;
    uint32_t expected[5];
  } cases[] = {
      {"abc", 1, {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       1,
       {0x84983E44, 0x1C3BD26E, 0xBAAE4AA1, 0xF95129E5, 0xE54670F1}},
      // One million 'a', fed in pieces of 1000 so the buffer is exercised.
      {std::string(1000, 'a'), 1000, {0x34AA973C, 0xD4C4DAA4, 0xF61EEB2B, 0xDBAD2731, 0x6534016F}},
  };
  for (const Case& c : cases) {
    for (bool keepInput : {true, false}) {
      SCOPED_TRACE(c.text.substr(0, 20) + (keepInput ? " keep" : " rewrite"));
      Sha1Context context;
      Sha1Init(&context);
      for (size_t r = 0; r < c.repeat; r++) {
        // A fresh copy per piece: with keepInput clear the piece is rewritten.
        std::vector<uint8_t> piece(c.text.begin(), c.text.end());
        Sha1Update(&context, piece.data(), piece.size(), keepInput);
      }
      uint32_t digest[5];
      Sha1Final(&context, digest, keepInput);
      EXPECT_EQ(0, memcmp(digest, c.expected, sizeof digest));
    }
  }
}

TEST(Sha1, PiecewiseUpdatesMatchOneUpdate) {
  const std::vector<uint8_t> data = Pattern(1000, 7);
  const Digest whole = Sha1Of(data, true);
  for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 200u}) {
    for (bool keepInput : {true, false}) {
      SCOPED_TRACE(piece);
      std::vector<uint8_t> copy = data;
      Sha1Context context;
      Sha1Init(&context);
      for (size_t at = 0; at < copy.size(); at += piece) {
        Sha1Update(&context, copy.data() + at, std::min(piece, copy.size() - at), keepInput);
      }
      Digest d;
      Sha1Final(&context, d.words, keepInput);
      EXPECT_TRUE(d == whole);
    }
  }
}

// Lengths around the padding boundary: 55 bytes fit one final block, 56 need two.
TEST(Sha1, PaddingBoundaries) {
  struct Case {
    size_t length;
    uint32_t expected[5];
  } cases[] = {
      {0, {0xDA39A3EE, 0x5E6B4B0D, 0x3255BFEF, 0x95601890, 0xAFD80709}},
      // 'a' * 55, 'a' * 56 and 'a' * 64, from Python's hashlib.
      {55, {0xC1C8BBDC, 0x22796E28, 0xC0E15163, 0xD20899B6, 0x5621D65A}},
      {56, {0xC2DB330F, 0x6083854C, 0x99D4B5BF, 0xB6E8F29F, 0x201BE699}},
      {64, {0x0098BA82, 0x4B5C1642, 0x7BD7A112, 0x2A5A442A, 0x25EC644D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Digest d = Sha1Of(std::vector<uint8_t>(c.length, 'a'), true);
    EXPECT_EQ(0, memcmp(d.words, c.expected, 20));
  }
}

TEST(Sha1, FinalWipesTheContext) {
  std::vector<uint8_t> data = Pattern(100, 3);
  Sha1Context context;
  Sha1Init(&context);
  Sha1Update(&context, data.data(), data.size(), true);
  uint32_t digest[5];
  Sha1Final(&context, digest, true);
  Sha1Context zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, memcmp(&context, &zero, sizeof zero));
}

// With keepInput clear, exactly the whole blocks taken straight from the
// caller's memory are left holding W[64..79]; the bytes that went through the
// context's own buffer are untouched. With keepInput set nothing changes.
// The digest is the same either way.
TEST(Sha1, KeepInputDecidesWhetherCallerBlocksAreRewritten) {
  struct Case {
    size_t buffered;  // bytes already waiting in the context
    size_t length;
    std::vector<size_t> directBlocks;  // offsets compressed from the caller's memory
  } cases[] = {
      {0, 64, {}},                         // fills the buffer exactly: compressed there
      {0, 128, {64}},                      // first block via the buffer, second in place
      {10, 200, {54, 118}}, {1, 126, {}},  // 63 to the buffer, 63 left over: nothing in place
      {1, 127, {63}},       {60, 70, {4}}, {0, 262, {64, 128, 192}},  // the longest key material
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buffered << "+" << c.length);
    const std::vector<uint8_t> prefix = Pattern(c.buffered, 11);
    const std::vector<uint8_t> original = Pattern(c.length, 5);

    std::vector<uint8_t> expected = original;
    for (size_t offset : c.directBlocks) {
      std::vector<uint8_t> tail = ScheduleTail(original.data() + offset);
      std::copy(tail.begin(), tail.end(), expected.begin() + offset);
    }

    Digest digests[2];
    for (bool keepInput : {true, false}) {
      std::vector<uint8_t> data = original;
      std::vector<uint8_t> head = prefix;
      Sha1Context context;
      Sha1Init(&context);
      Sha1Update(&context, head.data(), head.size(), keepInput);
      Sha1Update(&context, data.data(), data.size(), keepInput);
      Sha1Final(&context, digests[keepInput].words, keepInput);
      EXPECT_EQ(data, keepInput ? original : expected) << (keepInput ? "keep" : "rewrite");
    }
    EXPECT_TRUE(digests[0] == digests[1]);
  }
}

// ---- AES-128 ------------------------------------------------------------------

const uint8_t kZeroVector[16] = {};

struct AesVector {
  const char* name;
  const char* key;
  const char* plain;
  const char* cipher;
};
const AesVector kFips197Vectors[] = {
    {"appendix B", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"appendix C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
};

// NIST SP 800-38A, F.2.2 (CBC-AES128 decryption), four blocks.
const char* const kCbcKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kCbcVector = "000102030405060708090a0b0c0d0e0f";
const char* const kCbcCipher =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
const char* const kCbcPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

class Aes : public testing::Test {
 protected:
  void SetUp() override { BuildAesTables(); }
  void InitCbc(AesDecryptor* aes) {
    aes->InitDecrypt(FromHex(kCbcKey).data(), FromHex(kCbcVector).data());
  }
};

TEST_F(Aes, Fips197KnownAnswers) {
  for (const AesVector& v : kFips197Vectors) {
    SCOPED_TRACE(v.name);
    AesDecryptor aes;
    aes.InitDecrypt(FromHex(v.key).data(), kZeroVector);
    std::vector<uint8_t> block = FromHex(v.cipher);
    EXPECT_EQ(16, aes.DecryptBlocks(block.data(), 16));
    EXPECT_EQ(FromHex(v.plain), block);
    EXPECT_EQ(FromHex(v.cipher), Bytes(aes.chain, 16));
  }
}

TEST_F(Aes, InitDecryptKeepsKeyAndVector) {
  AesDecryptor aes;
  aes.InitDecrypt(FromHex(kCbcKey).data(), FromHex(kCbcVector).data());
  EXPECT_EQ(FromHex(kCbcKey), Bytes(aes.key, 16));
  EXPECT_EQ(FromHex(kCbcVector), Bytes(aes.initVector, 16));
  EXPECT_EQ(FromHex(kCbcVector), Bytes(aes.chain, 16));
}

// One CBC stream decrypted in pieces gives the same bytes as in one call, as
// long as every piece but the last is a multiple of 16.
TEST_F(Aes, CbcStreamAcrossCalls) {
  const std::vector<std::vector<int32_t>> splits = {{64}, {16, 16, 16, 16}, {16, 32, 16}, {48, 16}};
  for (const auto& split : splits) {
    SCOPED_TRACE(split.size());
    AesDecryptor aes;
    InitCbc(&aes);
    std::vector<uint8_t> data = FromHex(kCbcCipher);
    int32_t at = 0;
    for (int32_t piece : split) {
      EXPECT_EQ(piece, aes.DecryptBlocks(data.data() + at, piece));
      at += piece;
    }
    EXPECT_EQ(FromHex(kCbcPlain), data);
    EXPECT_EQ(Bytes(FromHex(kCbcCipher).data() + 48, 16), Bytes(aes.chain, 16));
  }
}

TEST_F(Aes, PartialBlockIsLeftAlone) {
  AesDecryptor aes;
  InitCbc(&aes);
  const std::vector<uint8_t> cipher = FromHex(kCbcCipher);
  std::vector<uint8_t> data(cipher.begin(), cipher.begin() + 20);
  EXPECT_EQ(16, aes.DecryptBlocks(data.data(), 20));
  EXPECT_EQ(Bytes(FromHex(kCbcPlain).data(), 16), Bytes(data.data(), 16));
  EXPECT_EQ(Bytes(cipher.data() + 16, 4), Bytes(data.data() + 16, 4));
  EXPECT_EQ(Bytes(cipher.data(), 16), Bytes(aes.chain, 16));

  // The stream continues with the second block.
  std::vector<uint8_t> rest(cipher.begin() + 16, cipher.end());
  EXPECT_EQ(48, aes.DecryptBlocks(rest.data(), 48));
  EXPECT_EQ(Bytes(FromHex(kCbcPlain).data() + 16, 48), rest);

  uint8_t short_[15];
  memcpy(short_, cipher.data(), 15);
  EXPECT_EQ(0, aes.DecryptBlocks(short_, 15));
  EXPECT_EQ(Bytes(cipher.data(), 15), Bytes(short_, 15));
}

TEST_F(Aes, NothingToDecrypt) {
  struct Case {
    bool nullBuffer;
    int32_t length;
  } cases[] = {{false, 0}, {false, -16}, {false, INT32_MIN}, {true, 16}, {true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    AesDecryptor aes;
    InitCbc(&aes);
    std::vector<uint8_t> data = FromHex(kCbcCipher);
    EXPECT_EQ(0, aes.DecryptBlocks(c.nullBuffer ? nullptr : data.data(), c.length));
    EXPECT_EQ(FromHex(kCbcCipher), data);
    EXPECT_EQ(FromHex(kCbcVector), Bytes(aes.chain, 16));
  }
}

TEST_F(Aes, InitDecryptRestartsTheChain) {
  AesDecryptor aes;
  InitCbc(&aes);
  std::vector<uint8_t> data = FromHex(kCbcCipher);
  aes.DecryptBlocks(data.data(), 32);

  InitCbc(&aes);
  data = FromHex(kCbcCipher);
  EXPECT_EQ(64, aes.DecryptBlocks(data.data(), 64));
  EXPECT_EQ(FromHex(kCbcPlain), data);
}

// ---- key derivation -----------------------------------------------------------

// Expected keys and vectors come from tests/fixtures/kdf_reference.py, an
// independent Python implementation (hashlib SHA-1, plus its own emulation of
// the keepInput-clear block rewrite from the FIPS 180-1 schedule). Its output
// was pasted here unchanged; rerun it to check.
struct KdfCase {
  const char* label;
  const char* password;
  const char* salt;  // hex, or null for none
  bool atLeast36;
  const char* key;
  const char* initVector;
};
const KdfCase kKdfCases[] = {
    {"short_salt_36", "password", "3a915c07e244b86f", true, "5e812426ab190751af44b7c7057b748a",
     "edc03149617cc8d34bb8dfa8221ae775"},
    {"short_salt_old", "password", "3a915c07e244b86f", false, "5e812426ab190751af44b7c7057b748a",
     "edc03149617cc8d34bb8dfa8221ae775"},
    {"one_char_no_salt_36", "a", nullptr, true, "ec6ae658a82f438f8f086462577e85e8",
     "7722b7fac15cf39ee687d102020aca11"},
    {"len28_salt_old", "abcdefghijklmnopqrstuvwxyz01", "00ff10ef20df30cf", false,
     "24a41fc795b36b673657ac4e39ea3b88", "0d8812f9fcb3ad7c9c4a26a1bf79db11"},
    {"len29_salt_36", "abcdefghijklmnopqrstuvwxyz012", "00ff10ef20df30cf", true,
     "943862db11589410a9aa35c4484a52cb", "0f667c0a01ccb60a5cfc56fa2756861a"},
    {"len29_salt_old", "abcdefghijklmnopqrstuvwxyz012", "00ff10ef20df30cf", false,
     "276bcba9267944853c1bb62622a6405c", "0fb81477db0d33a95b3ece296f08d5dc"},
    {"len40_salt_36", "correct horse battery staple, 40 chars!!", "3a915c07e244b86f", true,
     "7dd41fb2dad29d60a44fdbfc97ed3b46", "79f4e8bed24b3c32f2333add0dedaaa5"},
    {"len40_salt_old", "correct horse battery staple, 40 chars!!", "3a915c07e244b86f", false,
     "fd375d25e30a0c64af328cabaded8696", "790bc6082865cfda964ff8e8883e62f6"},
    {"len100_no_salt_old",
     "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijk"
     "lmnopqr",
     nullptr, false, "3b62f6d208d440e99ad52b432c5817d2", "63d60ef48262fd3dcd08660303b035fe"},
    {"len127_salt_36",
     "!(/"
     "6=DKRY`gnu|%,3:AHOV]dkry\")07>ELSZahov}&-4;BIPW^elsz#*18?FMT[bipw~'.5<CJQX_fmt{$+29@"
     "GNU\\cjqx!(/6=DKRY`gnu|%,3:AHOV]dkry\")07>E",
     "3a915c07e244b86f", true, "1588b4411c3ec1a7de914c1064b96b21",
     "772be01669e3b36eb1702e765459e5ca"},
    {"len127_salt_old",
     "!(/"
     "6=DKRY`gnu|%,3:AHOV]dkry\")07>ELSZahov}&-4;BIPW^elsz#*18?FMT[bipw~'.5<CJQX_fmt{$+29@"
     "GNU\\cjqx!(/6=DKRY`gnu|%,3:AHOV]dkry\")07>E",
     "3a915c07e244b86f", false, "569632d4102c0aa678326a890d0b57b6",
     "77331122e1fd2654a8a18e1a6455afd5"},
};
// Needs the Windows-1252 ANSI code page (0x80 is the euro sign there).
const KdfCase kAnsiKdfCase = {"ansi_chars_salt_36",
                              "Gr\xfc\xdf"
                              "e\x80",
                              "00ff10ef20df30cf",
                              true,
                              "22254836e356b26691e69b94ffbb02cc",
                              "b712969a18a0c78eb82004d2e6469375"};

class KeySetup : public testing::Test {
 protected:
  // The cache is process-wide; every test starts from the zero-filled state
  // the process starts with.
  void SetUp() override {
    BuildAesTables();
    memset(gKeyCache, 0, sizeof gKeyCache);
    gKeyCacheNext = 0;
  }

  static void ExpectDerivation(const KdfCase& c) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> salt = c.salt ? FromHex(c.salt) : std::vector<uint8_t>();
    AesDecryptor aes;
    SetupKey(&aes, c.password, c.salt ? salt.data() : nullptr, c.atLeast36, false);
    EXPECT_EQ(FromHex(c.key), Bytes(aes.key, 16));
    EXPECT_EQ(FromHex(c.initVector), Bytes(aes.initVector, 16));
    EXPECT_EQ(FromHex(c.initVector), Bytes(aes.chain, 16));
  }

  static std::vector<uint8_t> Salt(uint8_t first) { return {first, 1, 2, 3, 4, 5, 6, 7}; }
};

TEST_F(KeySetup, MatchesIndependentReference) {
  for (const KdfCase& c : kKdfCases) ExpectDerivation(c);
}

TEST_F(KeySetup, ConvertsWithTheAnsiCodePage) {
  wchar euro[2] = {};
  if (!AnsiToWide("\x80", euro, 2) || euro[0] != 0x20AC) {
    GTEST_SKIP() << "ANSI code page is not Windows-1252";
  }
  ExpectDerivation(kAnsiKdfCase);
}

// Up to 28 characters with a salt (32 without) the material never reaches a
// block compressed in place, so both versions give the same key.
TEST_F(KeySetup, ShortPasswordsIgnoreTheVersion) {
  const std::vector<uint8_t> salt = Salt(9);
  struct Case {
    const char* password;
    bool withSalt;
  } cases[] = {{"abcdefghijklmnopqrstuvwxyzAB", true}, {"abcdefghijklmnopqrstuvwxyzABCDEF", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    AesDecryptor older, newer;
    SetupKey(&older, c.password, c.withSalt ? salt.data() : nullptr, false, false);
    SetupKey(&newer, c.password, c.withSalt ? salt.data() : nullptr, true, false);
    EXPECT_EQ(Bytes(older.key, 16), Bytes(newer.key, 16));
    EXPECT_EQ(Bytes(older.initVector, 16), Bytes(newer.initVector, 16));
  }
  EXPECT_EQ(0u, gKeyCacheNext);  // four derivations, four entries
}

// A password longer than any password field is cut to 127 bytes.
TEST_F(KeySetup, OverlongPasswordIsCutTo127Bytes) {
  const KdfCase* found = nullptr;
  for (const KdfCase& c : kKdfCases) {
    if (strcmp(c.label, "len127_salt_36") == 0) found = &c;
  }
  ASSERT_NE(nullptr, found);
  const KdfCase& longest = *found;
  ASSERT_EQ(127u, strlen(longest.password));
  std::string password = std::string(longest.password) + "tail beyond the field";
  const std::vector<uint8_t> salt = FromHex(longest.salt);
  AesDecryptor aes;
  SetupKey(&aes, password.c_str(), salt.data(), true, false);
  EXPECT_EQ(FromHex(longest.key), Bytes(aes.key, 16));
  EXPECT_EQ(FromHex(longest.initVector), Bytes(aes.initVector, 16));
  EXPECT_STREQ(longest.password, gKeyCache[0].password);
}

TEST_F(KeySetup, RepeatedSetupComesFromTheCache) {
  const std::vector<uint8_t> salt = Salt(1);
  AesDecryptor first;
  SetupKey(&first, "secret", salt.data(), true, false);
  EXPECT_EQ(1u, gKeyCacheNext);
  EXPECT_STREQ("secret", gKeyCache[0].password);
  EXPECT_TRUE(gKeyCache[0].saltPresent);
  EXPECT_EQ(salt, Bytes(gKeyCache[0].salt, 8));
  EXPECT_TRUE(gKeyCache[0].atLeast36);
  EXPECT_EQ(Bytes(first.key, 16), Bytes(gKeyCache[0].key, 16));
  EXPECT_EQ(Bytes(first.initVector, 16), Bytes(gKeyCache[0].initVector, 16));

  // Mark the cached entry: a hit hands out the marked values, a fresh
  // derivation could not produce them.
  gKeyCache[0].key[0] ^= 0xFF;
  gKeyCache[0].initVector[15] ^= 0xFF;
  AesDecryptor second;
  SetupKey(&second, "secret", salt.data(), true, false);
  EXPECT_EQ(Bytes(gKeyCache[0].key, 16), Bytes(second.key, 16));
  EXPECT_EQ(Bytes(gKeyCache[0].initVector, 16), Bytes(second.initVector, 16));
  EXPECT_EQ(Bytes(gKeyCache[0].initVector, 16), Bytes(second.chain, 16));
  EXPECT_EQ(1u, gKeyCacheNext);  // a hit takes no slot
}

// Password, salt presence, salt bytes and version all take part in the match.
TEST_F(KeySetup, EveryInputSelectsItsOwnEntry) {
  const std::vector<uint8_t> salt = Salt(1);
  const std::vector<uint8_t> otherSalt = Salt(2);
  struct Case {
    const char* password;
    const uint8_t* salt;
    bool atLeast36;
  } cases[] = {
      {"secret", salt.data(), true},
      {"secret", salt.data(), false},
      {"secret", nullptr, true},
      {"secret", otherSalt.data(), true},
  };
  for (uint32_t i = 0; i < 4; i++) {
    AesDecryptor aes;
    SetupKey(&aes, cases[i].password, cases[i].salt, cases[i].atLeast36, false);
    EXPECT_EQ((i + 1) & 3, gKeyCacheNext) << i;
  }
  EXPECT_FALSE(gKeyCache[1].atLeast36);
  EXPECT_FALSE(gKeyCache[2].saltPresent);
  EXPECT_EQ(otherSalt, Bytes(gKeyCache[3].salt, 8));
  // A password that only starts like a cached one is not a match either.
  AesDecryptor aes;
  SetupKey(&aes, "secretX", salt.data(), true, false);
  EXPECT_EQ(1u, gKeyCacheNext);
  EXPECT_STREQ("secretX", gKeyCache[0].password);
}

TEST_F(KeySetup, FifthAndSixthDerivationsReplaceTheOldestEntries) {
  for (uint8_t n = 0; n < 6; n++) {
    const std::vector<uint8_t> salt = Salt(n);
    AesDecryptor aes;
    SetupKey(&aes, "pw", salt.data(), true, false);
  }
  EXPECT_EQ(2u, gKeyCacheNext);
  const uint8_t expectedFirst[4] = {4, 5, 2, 3};
  for (int e = 0; e < 4; e++) EXPECT_EQ(expectedFirst[e], gKeyCache[e].salt[0]) << e;

  // Salt 0 was evicted: asking for it again derives anew into entry 2.
  const std::vector<uint8_t> salt0 = Salt(0);
  AesDecryptor again;
  SetupKey(&again, "pw", salt0.data(), true, false);
  EXPECT_EQ(3u, gKeyCacheNext);
  EXPECT_EQ(0, gKeyCache[2].salt[0]);
  EXPECT_EQ(Bytes(again.key, 16), Bytes(gKeyCache[2].key, 16));
}

// An empty password or `skip` leaves the decryptor as it was (still set up
// for the previous entry) and the cache untouched.
TEST_F(KeySetup, EmptyPasswordAndSkipChangeNothing) {
  const std::vector<uint8_t> salt = Salt(3);
  AesDecryptor aes;
  SetupKey(&aes, "earlier", salt.data(), true, false);
  std::vector<uint8_t> data = FromHex(kCbcCipher);
  aes.DecryptBlocks(data.data(), 16);  // move the chain off the vector

  struct Case {
    const char* password;
    bool skip;
  } cases[] = {{"", false}, {nullptr, false}, {"other", true}, {"earlier", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password ? c.password : "(null)");
    AesDecryptor before = aes;
    KeyCacheEntry cacheBefore[4];
    memcpy(cacheBefore, gKeyCache, sizeof cacheBefore);
    SetupKey(&aes, c.password, salt.data(), true, c.skip);
    EXPECT_EQ(0, memcmp(&before, &aes, sizeof aes));
    EXPECT_EQ(0, memcmp(cacheBefore, gKeyCache, sizeof cacheBefore));
    EXPECT_EQ(1u, gKeyCacheNext);
  }
}

}  // namespace
