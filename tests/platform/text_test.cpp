// Text conversions, the lead-byte walk, wide routines and NameList.
#include "platform/text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "platform/codepage437.h"

namespace {

// Maps a null pointer to the text "<null>", so a null result and an empty string compare as
// different values.
std::u16string Wide(const wchar* text) {
  return text != nullptr ? std::u16string(text) : u"<null>";
}

// ---- Utf8ToWide ----------------------------------------------------------------------------

struct Utf8Case {
  const char* title;
  std::string bytes;
  // Room in the destination, counted in 16-bit units including the terminator.
  size_t size;
  std::u16string expected;
};

// Decoding stops at the first sequence that breaks the rules and keeps every unit decoded before
// it. With room 4, "abcdef" gives "abc" plus the terminator. With room 2, a four-byte character
// needs a surrogate pair plus the terminator, three units in all, so nothing is written but the
// terminator.
TEST(Utf8ToWide, DecodesAndStopsWhereTheRulesSay) {
  const Utf8Case cases[] = {
      {"all four lengths", "\x41\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 64,
       std::u16string{u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00}},
      {"missing continuation byte", "\x41\xC3\x41", 64, u"A"},
      {"stray continuation byte", "\x41\x80\x42", 64, u"A"},
      {"lead byte F8 and above", "ab\xF8\x80\x80\x80\x80", 64, u"ab"},
      {"terminator inside a sequence", "x\xE2\x82", 64, u"x"},
      {"room for one unit only: a pair does not fit", "\xF0\x9F\x98\x80", 2, u""},
      {"room runs out", "abcdef", 4, u"abc"},
      {"pair fills the room exactly", "a\xF0\x9F\x98\x80", 4, std::u16string{u'a', 0xD83D, 0xDE00}},
      {"above U+10FFFF ends the decoding", "a\xF4\x90\x80\x80z", 64, u"a"},
      {"overlong forms keep their plain value", "\xC1\xBF", 64, u"\x7F"},
      {"encoded surrogate is not rejected", "\xED\xA0\x80", 64, std::u16string{0xD800}},
  };
  for (const Utf8Case& c : cases) {
    wchar out[64];
    // 0xFFFF marks units that were never written, so a write beyond the room shows up.
    for (wchar& w : out) w = 0xFFFF;
    // The call returns the destination it was given.
    EXPECT_EQ(Utf8ToWide(c.bytes.c_str(), out, c.size), out);
    EXPECT_EQ(Wide(out), c.expected) << c.title;
    // Nothing is written past the room given.
    if (c.size < 64) {
      EXPECT_EQ(out[c.size], 0xFFFF) << c.title;
    }
  }
}

// C0 80 is taken as an overlong NUL. It is stored as a zero unit, followed by the real terminator.
// out[2] staying 0xFFFF shows that exactly two units were written.
TEST(Utf8ToWide, C080GivesANulUnitThenTheTerminator) {
  wchar out[8];
  for (wchar& w : out) w = 0xFFFF;
  Utf8ToWide("\xC0\x80", out, 8);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0xFFFF);
}

// ---- byte forms ------------------------------------------------------------------------------

TEST(WideBytes, WideToBytesIsLittleEndianWithTheTerminator) {
  uint8_t out[16];
  // The 0xEE filler shows where the writing stopped.
  memset(out, 0xEE, sizeof(out));
  WideToBytes(u"ab", out, 100);
  const uint8_t expected[] = {0x61, 0, 0x62, 0, 0, 0, 0xEE};
  EXPECT_EQ(memcmp(out, expected, sizeof(expected)), 0);
  // The count cuts before the terminator.
  memset(out, 0xEE, sizeof(out));
  // A count of one unit writes U+20AC low byte first (AC 20) and no terminator.
  WideToBytes(
      u"\x20AC"
      u"b",
      out, 1);
  EXPECT_EQ(out[0], 0xAC);
  EXPECT_EQ(out[1], 0x20);
  EXPECT_EQ(out[2], 0xEE);
}

TEST(WideBytes, BytesToWideStopsAfterAZeroOrTheCount) {
  // The units are 'A', U+20AC and a zero. The trailing 'B' must never be read.
  const uint8_t bytes[] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0x42, 0x00};
  wchar out[8];
  for (wchar& w : out) w = 0xFFFF;
  // The zero unit is copied and decoding stops there, so out[3] keeps its marker.
  BytesToWide(bytes, out, 8);
  EXPECT_EQ(out[0], u'A');
  EXPECT_EQ(out[1], 0x20AC);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0xFFFF);
  for (wchar& w : out) w = 0xFFFF;
  // A count of 2 ends the decoding after two units, before the zero is reached.
  BytesToWide(bytes, out, 2);
  EXPECT_EQ(out[1], 0x20AC);
  EXPECT_EQ(out[2], 0xFFFF);  // no terminator added when the count ends it
}

// ---- code page 437 (one table for the POSIX layer and the packer) -----------------------------

TEST(CodePage437, EveryByteHasItsOwnUnitAndComesBack) {
  // The set catches two bytes mapping to one unit. The reverse lookup must give back the byte it
  // came from.
  std::set<wchar> seen;
  for (int b = 0; b < 256; ++b) {
    const wchar unit = Cp437ToUnit(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(unit).second) << b;
    EXPECT_EQ(UnitToCp437(unit), b) << b;
  }
  struct Case {
    uint8_t byte;
    wchar unit;
  } cases[] = {{0x41, u'A'},   {0x80, 0x00C7}, {0x9E, 0x20A7}, {0xB0, 0x2591},
               {0xE1, 0x00DF}, {0xF8, 0x00B0}, {0xFF, 0x00A0}};
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnit(c.byte), c.unit) << int(c.byte);
  // Characters the page lacks, some of them in Windows-1252.
  for (uint32_t unit : {0x20ACu, 0x00C0u, 0x00A9u, 0x4E2Du, 0xFFFFu, 0x10000u}) {
    // Units the page lacks give -1, including a value above 16 bits.
    EXPECT_EQ(UnitToCp437(unit), -1) << std::hex << unit;
  }
}

// ---- ANSI code page (the system's; Windows-1252 on the POSIX layer) ----------------------------

TEST(CodePage, AsciiRoundTripsAndSmallDestinationsFail) {
  wchar wide[16];
  ASSERT_TRUE(AnsiToWide("setup.exe", wide, 16));
  EXPECT_EQ(Wide(wide), u"setup.exe");
  char ansi[16];
  ASSERT_TRUE(WideToAnsi(wide, ansi, 16));
  EXPECT_STREQ(ansi, "setup.exe");
  // "setup.exe" has nine characters, so nine slots leave no room for the terminator.
  EXPECT_FALSE(WideToAnsi(wide, ansi, 9));  // no room for the terminator
  EXPECT_FALSE(AnsiToWide("setup.exe", wide, 9));
}

TEST(CodePage, ACharacterWithoutAnAnsiFormFailsTheConversion) {
  char ansi[16];
  // U+4E2D has no form in any single-byte Western code page.
  EXPECT_FALSE(
      WideToAnsi(u"a\x4E2D"
                 u"b",
                 ansi, 16));
}

#ifndef _WIN32
// Bytes that Windows-1252 leaves undefined map to the C1 units of the same value, so every case
// round-trips.
TEST(CodePage, Windows1252OnThePosixLayer) {
  struct Case {
    const char* ansi;
    std::u16string wide;
  } cases[] = {
      {"\x80", u"\x20AC"},                                // euro sign
      {"\x81\x8D\x8F\x90\x9D", u"\x81\x8D\x8F\x90\x9D"},  // undefined: same-valued C1
      {"\x8A\x9F", u"\x0160\x0178"},
      {"r\xE9sum\xE9", u"r\xE9sum\xE9"},
      {"\xFF", u"\xFF"},
  };
  for (const Case& c : cases) {
    wchar wide[16];
    ASSERT_TRUE(AnsiToWide(c.ansi, wide, 16));
    EXPECT_EQ(Wide(wide), c.wide);
    char back[16];
    ASSERT_TRUE(WideToAnsi(wide, back, 16));
    EXPECT_STREQ(back, c.ansi);
  }
}

TEST(CodePage, OemCharactersUpperCase) {
  // 437: 0x82 e-acute upper-cases to 0x90 E-acute; 0x84 a-diaeresis to 0x8E.
  EXPECT_EQ(static_cast<uint8_t>(UpperOemChar('\x82')), 0x90);
  EXPECT_EQ(static_cast<uint8_t>(UpperOemChar('\x84')), 0x8E);
  EXPECT_EQ(UpperOemChar('q'), 'Q');
  EXPECT_EQ(UpperOemChar('7'), '7');
}
#endif

// ---- lead bytes -------------------------------------------------------------------------------

// Pretends the ANSI code page is a double-byte one (lead bytes 0x81..0x9F,
// as in Shift-JIS) for the walks that consult the table.
class DoubleByteTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global table is saved first, because these tests overwrite it and TearDown must put it
    // back.
    saved_ = gLeadBytes;
    memset(&gLeadBytes, 0, sizeof(gLeadBytes));
    gLeadBytes.isMultiByte = true;
    for (int b = 0x81; b <= 0x9F; ++b) gLeadBytes.isLead[b] = true;
  }
  void TearDown() override { gLeadBytes = saved_; }
  LeadByteTable saved_;
};

// The bytes are 'a', 0x81, '\\', 'b', 0x82 and NUL. From 0x81 the walk jumps two bytes, because
// the backslash is a trail byte. From 0x82, whose next byte is the terminator, it moves only one
// byte and stops on the NUL.
TEST_F(DoubleByteTable, NextCharStepsOverPairsButNeverOverTheTerminator) {
  const char text[] = "a\x81\\b\x82";
  const char* p = text;
  p = NextChar(p);
  EXPECT_EQ(p, text + 1);
  p = NextChar(p);
  EXPECT_EQ(p, text + 3);  // 0x81 0x5C is one character
  p = NextChar(p);
  p = NextChar(p);  // a lone lead byte right before the terminator
  EXPECT_EQ(p, text + 5);
  EXPECT_EQ(*p, 0);
}

TEST_F(DoubleByteTable, FindCharSkipsTrailBytes) {
  // The backslashes after 0x81 and 0x82 are trail bytes, so the first search and the last search
  // both land on the standalone one at offset 3.
  const char text[] = "\x81\\x\\y\x82\\";
  EXPECT_EQ(FindCharFirst(text, '\\'), text + 3);
  EXPECT_EQ(FindCharLast(text, '\\'), text + 3);
  EXPECT_EQ(FindCharFirst(text, 'z'), nullptr);
}

TEST(LeadBytes, SingleByteWalkIsOneByteAtATime) {
  LeadByteTable saved = gLeadBytes;
  // An all-zero table means single-byte, so 0x81 is an ordinary character and the backslash after
  // it is found. EXPECT does not abort the test, so the restore below always runs.
  memset(&gLeadBytes, 0, sizeof(gLeadBytes));
  const char text[] = "\x81\\x";
  EXPECT_EQ(NextChar(text), text + 1);
  EXPECT_EQ(FindCharFirst(text, '\\'), text + 1);
  gLeadBytes = saved;
}

TEST(LeadBytes, InitReadsTheSystemCodePage) {
  LeadByteTable saved = gLeadBytes;
  // Filling the table with 0xFF shows that Init rewrites the fields checked below.
  memset(&gLeadBytes, 0xFF, sizeof(gLeadBytes));
  InitLeadByteTable();
#ifndef _WIN32
  EXPECT_FALSE(gLeadBytes.isMultiByte);
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(gLeadBytes.isLead[b]) << b;
#else
  // Only NUL and the backslash are checked here, because the other entries vary with the system
  // code page.
  EXPECT_FALSE(gLeadBytes.isLead[0]);
  EXPECT_FALSE(gLeadBytes.isLead['\\']);
#endif
  gLeadBytes = saved;
}

// ---- wide routines
// -------------------------------------------------------------------------------

TEST(WideStrings, LengthCopyAppend) {
  wchar buffer[32];
  EXPECT_EQ(WideLength(u""), 0u);
  EXPECT_EQ(WideLength(u"abc"), 3u);
  // WideCopy terminates the buffer, and WideAppend writes after that terminator.
  WideCopy(buffer, u"ab");
  WideAppend(buffer, u"cd");
  EXPECT_EQ(Wide(buffer), u"abcd");
}

TEST(WideStrings, BoundedCopyAddsNoTerminatorWhenTheCountRunsOut) {
  wchar buffer[8];
  for (wchar& w : buffer) w = u'#';
  WideCopyN(buffer, u"abcdef", 3);
  EXPECT_EQ(std::u16string(buffer, 4), u"abc#");
  for (wchar& w : buffer) w = u'#';
  WideCopyN(buffer, u"ab", 6);
  // When the source ends within the count, one terminator is written and the slots after it are
  // left untouched ('#' remains).
  EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"ab\0#", 4));
  for (wchar& w : buffer) w = u'#';
  WideCopyN(buffer, u"xyz", 0);  // at least one character
  EXPECT_EQ(std::u16string(buffer, 2), u"x#");
}

TEST(WideStrings, Finding) {
  const wchar* text = u"a;b;c";
  EXPECT_EQ(WideFindChar(text, u';'), text + 1);
  EXPECT_EQ(WideFindLastChar(text, u';'), text + 3);
  EXPECT_EQ(WideFindChar(text, u'z'), nullptr);
  EXPECT_EQ(WideFindChar(text, 0), nullptr);  // never the terminator
  // Returns the earliest position holding any character of the set: 'b' at offset 2 comes before
  // 'c' at offset 4.
  EXPECT_EQ(WideFindAny(text, u"cb"), text + 2);
  EXPECT_EQ(WideFindAny(text, u"xy"), nullptr);
  // Leading digits "0042" give 42, and reading stops at 'x'. A leading '-' is not a digit, so "-1"
  // gives 0, as does an empty string.
  EXPECT_EQ(WideDecimalValue(u"0042x7"), 42u);
  EXPECT_EQ(WideDecimalValue(u"-1"), 0u);
  EXPECT_EQ(WideDecimalValue(u""), 0u);
}

TEST(CopyText, AlwaysTerminates) {
  char out[6];
  memset(out, '#', sizeof(out));
  // A size of 6 keeps five characters plus the NUL. A size of 1 below leaves only the NUL.
  CopyText(out, "abcdefgh", sizeof(out));
  EXPECT_STREQ(out, "abcde");
  CopyText(out, "xy", sizeof(out));
  EXPECT_STREQ(out, "xy");
  CopyText(out, "xy", 1);
  EXPECT_STREQ(out, "");
}

// ---- NameList
// -------------------------------------------------------------------------------------

struct Handed {
  std::string name;
  std::u16string wide;  // "<null>" when none
};

// Collects pairs until NextName returns false. At that point both outputs must have been set to
// null.
std::vector<Handed> Drain(NameList& list) {
  std::vector<Handed> out;
  const char* name;
  const wchar* wide;
  while (list.NextName(&name, &wide)) out.push_back({name, Wide(wide)});
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(wide, nullptr);
  return out;
}

TEST(NameList, HandsOutPairsInOrderAndAgainAfterRewind) {
  NameList list;
  // The value Add returns steps by two for each name here: 0, 2, 4, 6.
  EXPECT_EQ(list.Add("a", nullptr), 0u);
  EXPECT_EQ(list.Add("b", u"b\x20AC"), 2u);
  EXPECT_EQ(list.Add("c", u""), 4u);  // an empty wide name counts as none
  EXPECT_EQ(list.Add("d", u"dd"), 6u);
  EXPECT_EQ(list.Count(), 4u);
  // A second pass after Rewind must hand out the same pairs again, starting from the first.
  for (int round = 0; round < 2; ++round) {
    std::vector<Handed> got = Drain(list);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].name, "a");
    EXPECT_EQ(got[0].wide, u"<null>");
    EXPECT_EQ(got[1].name, "b");
    EXPECT_EQ(got[1].wide, u"b\x20AC");
    EXPECT_EQ(got[2].name, "c");
    EXPECT_EQ(got[2].wide, u"<null>");
    EXPECT_EQ(got[3].wide, u"dd");
    list.Rewind();
  }
}

TEST(NameList, SkippingTheWideOutputKeepsTheListInStep) {
  NameList list;
  list.Add("a", u"A");
  list.Add("b", u"B");
  const char* name;
  // Passing null for the wide output still moves past that name's wide entry, so the next call
  // gets "b" together with its own "B".
  ASSERT_TRUE(list.NextName(&name, nullptr));
  const wchar* wide;
  ASSERT_TRUE(list.NextName(&name, &wide));
  EXPECT_STREQ(name, "b");
  EXPECT_EQ(Wide(wide), u"B");
}

TEST(NameList, EmptyAndCleared) {
  NameList list;
  // A non-null starting value shows that the failed call sets the name to null.
  const char* name = "x";
  EXPECT_FALSE(list.NextName(&name, nullptr));
  EXPECT_EQ(name, nullptr);
  list.Add("a", u"a");
  // After Clear, adding a name starts the hand-out from the new first name.
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.NextName(&name, nullptr));
  list.Add("z", nullptr);
  ASSERT_TRUE(list.NextName(&name, nullptr));
  EXPECT_STREQ(name, "z");
}

TEST(NameList, NextNameIntoCopiesBoundedAndTerminated) {
  NameList list;
  list.Add("short", nullptr);
  list.Add("a-much-longer-name", u"a-much-longer-wide-name");
  char name[8];
  wchar wide[8];
  for (wchar& w : wide) w = u'#';
  // A null name buffer returns false without using up an entry, because "short" still comes next.
  EXPECT_FALSE(list.NextNameInto(nullptr, wide, 8));
  ASSERT_TRUE(list.NextNameInto(name, wide, 8));
  EXPECT_STREQ(name, "short");
  // A name added without a wide form yields an empty wide string.
  EXPECT_EQ(Wide(wide), u"");
  ASSERT_TRUE(list.NextNameInto(name, wide, 8));
  // A size of 8 keeps seven characters plus the terminator, so the name becomes "a-much-".
  EXPECT_STREQ(name, "a-much-");
  EXPECT_EQ(Wide(wide), u"a-much-");
  EXPECT_FALSE(list.NextNameInto(name, wide, 8));
}

TEST(NameList, ManyNamesGrowTheArrays) {
  NameList list;
  // 2000 names force the arrays to grow many times. Every third name carries the wide form "w"
  // followed by the name.
  for (int i = 0; i < 2000; ++i) {
    std::string n = "name" + std::to_string(i);
    std::u16string w = u"w" + std::u16string(n.begin(), n.end());
    list.Add(n.c_str(), i % 3 == 0 ? w.c_str() : nullptr);
  }
  const char* name;
  const wchar* wide;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(list.NextName(&name, &wide));
    ASSERT_EQ(std::string(name), "name" + std::to_string(i));
    ASSERT_EQ(wide != nullptr, i % 3 == 0) << i;
    if (wide != nullptr) {
      // Dropping the leading 'w' must leave the narrow name, which proves each wide entry stays
      // paired with its own name.
      ASSERT_EQ(Wide(wide).substr(1), std::u16string(name, name + strlen(name)));
    }
  }
  EXPECT_FALSE(list.NextName(&name, &wide));
}

}  // namespace
