// Translations: the override block found in a module's file, its entries and
// escapes, the lookups of messages, dialog scales and the reading direction,
// the packer's block and keys, and a console self-extractor that speaks the
// block's language.
#include "frontend/translation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "frontend/console/console_frontend.h"
#include "platform/format_conversions.h"
#include "platform/interface_text.h"
#include "platform/services.h"
#include "platform/text.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "tools/zev/zev_lang.h"
#include "tools/zev/zev_sfx.h"
#include "tools/zev/zev_writer.h"

namespace fs = std::filesystem;

namespace {

// Opens the override block. LoadBlock writes it before the entries, and the packer tests expect
// BuildTranslationBlock to put it in front.
const std::string kMarkerLine = "***messages***\r\n";
// The explicit length of 7 keeps the trailing NUL, which the const char* constructor would stop
// at.
const std::string kSignature("Zev!\x1A\x07\x00", 7);

// The engine writes an 8-character key and its terminator into the 9-byte buffer; the string is
// read up to that NUL.
std::string Key(const char* text, const char* context, char kind) {
  char key[9];
  TranslationKey(key, text, context, kind);
  return key;
}

// An entry line for `text` as a translator writes it.
std::string Entry(const char* text, const char* context, char kind, const std::string& rest) {
  // Only the opening quote is added. Each caller supplies the closing quote in rest, so a case can
  // leave it out or put text after it.
  return Key(text, context, kind) + "=\"" + rest + "\r\n";
}

class TranslationTest : public ::testing::Test {
 protected:
  // Builds the lead-byte and CRC-32 tables before any key is computed or block loaded.
  void SetUp() override {
    InitLeadByteTable();
    BuildCrc32Table();
  }
  // Freeing the block keeps one test's translations away from the next.
  void TearDown() override { FreeOverrideBlock(); }

  // Writes `bytes` as the module file and loads its block.
  void Load(const std::string& bytes) {
    const fs::path file = scratch.Path() / "module.exe";
    std::ofstream(file, std::ios::binary) << bytes;
    // Every call rewrites the same file and loads it again; the case loops rely on each load
    // replacing the block before it.
    LoadOverrideBlock(file.string().c_str());
  }
  // A module of `before` filler bytes, the block holding `entries`, and an archive.
  void LoadBlock(const std::string& entries, size_t before = 100) {
    // The filler keeps the marker away from the file's start, and the signature plus "rest" stand
    // for the archive behind a module.
    Load(std::string(before, 'x') + kMarkerLine + entries + kSignature + "rest");
  }
  // The defaults ask for a plain message: no context, kind 's' and a 256-byte buffer.
  std::string Translated(const char* source, const char* context = nullptr, char kind = 's',
                         size_t outSize = 256) {
    // Prefilling with '#' makes a missing terminator show up as extra characters in the result.
    std::vector<char> out(outSize, '#');
    Translate(out.data(), outSize, source, context, kind);
    return std::string(out.data());
  }

  TempFolder scratch;
};

TEST_F(TranslationTest, KeyIsTheCrcOfKindContextAndText) {
  // "123456789" has the well-known CRC-32 check value cbf43926, however it is
  // split between kind, context and text; the packer's key must agree.
  EXPECT_EQ(Key("6789", "2345", '1'), "cbf43926");
  EXPECT_EQ(Key("23456789", nullptr, '1'), "cbf43926");
  EXPECT_EQ(Key("", "23456789", '1'), "cbf43926");
  EXPECT_EQ(zev::TranslationKey('1', "2345", "6789"), "cbf43926");
  // The packer's key takes kind, context and text in that order. Its empty context must give the
  // same key as the engine's null one.
  EXPECT_EQ(zev::TranslationKey('s', "", "Close"), Key("Close", nullptr, 's'));
  // The standard CRC-32 of "sClose".
  EXPECT_EQ(Key("Close", nullptr, 's'), "28968711");
}

struct EntryCase {
  const char* label;
  std::string entries;  // the block's lines after the marker
  const char* source;
  const char* context;
  char kind;
  size_t outSize;
  std::string expected;
};

TEST_F(TranslationTest, EntriesEscapesAndCuts) {
  const std::string close = Key("Close", nullptr, 's');
  const std::vector<EntryCase> cases = {
      {"plain entry", Entry("Close", nullptr, 's', "Schliessen\""), "Close", nullptr, 's', 256,
       "Schliessen"},
      {"every escape; other backslashes kept",
       Entry("Close", nullptr, 's', R"(a\nb\rc\td\"e\\f\qg")"), "Close", nullptr, 's', 256,
       "a\nb\rc\td\"e\\f\\qg"},
      {"no closing quote keeps the line", close + "=\"open end\r\n" + Entry("x", 0, 's', "y\""),
       "Close", nullptr, 's', 256, "open end"},
      {"inner quotes kept, text after the last ignored",
       Entry("Close", nullptr, 's', "say \"hi\" now\" ignored"), "Close", nullptr, 's', 256,
       "say \"hi\" now"},
      {"kind and context are part of the key", Entry("Close", "STARTDLG", '$', "Zu\""), "Close",
       nullptr, 's', 256, "Close"},
      {"dialog text in its template", Entry("Close", "STARTDLG", '$', "Zu\""), "Close", "STARTDLG",
       '$', 256, "Zu"},
      {"keys are case-sensitive", std::string("664ABAA4=\"upper\"\r\n"), "Error", nullptr, 's', 256,
       "Error"},
      {"lowercase key", std::string("664abaa4=\"lower\"\r\n"), "Error", nullptr, 's', 256, "lower"},
      {"'=' and a quote must follow the key", close + "=Schliessen\"\r\n" + close + " =\"x\"\n",
       "Close", nullptr, 's', 256, "Close"},
      {"several line ends between entries",
       "\r\n\r\n\n" + Entry("a", 0, 's', "A\"") + "\n\n\r" + Entry("Close", 0, 's', "B\""), "Close",
       nullptr, 's', 256, "B"},
      {"longer than the buffer", Entry("Close", nullptr, 's', "0123456789\""), "Close", nullptr,
       's', 8, "0123456"},
      {"not in the block", Entry("Open", nullptr, 's', "Auf\""), "Close", nullptr, 's', 256,
       "Close"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case loads its own block, replacing the previous case's.
    LoadBlock(c.entries);
    EXPECT_EQ(Translated(c.source, c.context, c.kind, c.outSize), c.expected);
  }
}

TEST_F(TranslationTest, LastEntryEndsAtTheNul) {
  // The block is read 65536 bytes on; the first NUL ends it.
  Load(kMarkerLine + Key("Close", nullptr, 's') + "=\"Fin\"" + std::string(1, '\0') + "=\"x\"");
  EXPECT_EQ(Translated("Close"), "Fin");
  Load(kMarkerLine + Key("Close", nullptr, 's') + "=\"Fin" + std::string(1, '\0') + "more\"");
  EXPECT_EQ(Translated("Close"), "Fin");
}

TEST_F(TranslationTest, InPlaceTranslation) {
  LoadBlock(Entry("Close", nullptr, 's', "Schliessen\""));
  char text[64] = "Close";
  // Source and destination are the same buffer.
  Translate(text, sizeof(text), text, nullptr, 's');
  EXPECT_STREQ(text, "Schliessen");
  FreeOverrideBlock();
  // With no block, the source is copied onto itself, so the text keeps what the first call wrote.
  Translate(text, sizeof(text), text, nullptr, 's');
  EXPECT_STREQ(text, "Schliessen") << "without a block the source stays";
}

struct PlaceCase {
  const char* label;
  std::string file;
  bool found;
};

TEST_F(TranslationTest, WhereTheBlockIsFound) {
  const std::string entries = Entry("Close", nullptr, 's', "Zu\"");
  const std::string block = kMarkerLine + entries;
  // The filler is offset bytes long, so the marker starts at offset. The rounds overlap by 16
  // bytes, the length of kMarkerLine. A marker at 8182 runs to 8198, past the first round's end at
  // 8192, but lies whole in the second round, 8176 to 16368.
  auto at = [&](size_t offset) { return std::string(offset, 'x') + block + kSignature; };
  // Rounds read 8192 bytes and start 8176 bytes apart.
  const std::vector<PlaceCase> cases = {
      {"at the file's start", at(0), true},
      {"last offset a round tests", at(8176), true},
      {"10 bytes before a round's end", at(8182), true},
      {"2 bytes before the second round's end", at(8176 + 8192 - 2), true},
      {"in the 64th round", at(63 * 8176 + 100), true},
      {"beyond 64 rounds", at(64 * 8176 + 100), false},
      {"after the archive's signature", std::string(300, 'x') + kSignature + block, false},
      {"signature across a round's end", std::string(8185, 'x') + kSignature + block, false},
      {"no block", std::string(20000, 'x') + kSignature + entries, false},
      {"shorter than one test", std::string(5, 'x'), false},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.label);
    Load(c.file);
    EXPECT_EQ(Translated("Close"), c.found ? "Zu" : "Close");
  }
  // Loading a missing file must end with no block in effect.
  LoadOverrideBlock((scratch.Path() / "missing.exe").string().c_str());
  EXPECT_EQ(Translated("Close"), "Close") << "a missing file is no block";
}

struct ScaleCase {
  const char* entry;  // null: no scale entry
  bool scaled;
  int horizontal;
  int vertical;
};

TEST_F(TranslationTest, DialogScaleEntries) {
  // Only a readable scale other than 100*100 reports scaling; surrounding spaces are accepted. A
  // missing entry, a single number and 0*-5 all leave both values at 100.
  const std::vector<ScaleCase> cases = {
      {"120*110", true, 120, 110}, {nullptr, false, 100, 100},  {"100*100", false, 100, 100},
      {"90", false, 100, 100},     {" 150*80 ", true, 150, 80}, {"100*125", true, 100, 125},
      {"0*-5", false, 100, 100},  // a dialog never shrinks to nothing
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.entry != nullptr ? c.entry : "none");
    // Every case also holds a STARTDLG scale, which shows that another dialog's entry is not
    // picked up.
    std::string entries = Entry("", "STARTDLG", '$', "98*97\"");
    if (c.entry != nullptr) entries += Entry("", "LICENSEDLG", '$', std::string(c.entry) + "\"");
    LoadBlock(entries);
    // Both start at 0, so the expected 100s show that DialogScale writes the defaults even when it
    // returns false.
    int h = 0, v = 0;
    EXPECT_EQ(DialogScale("LICENSEDLG", &h, &v), c.scaled);
    EXPECT_EQ(h, c.horizontal);
    EXPECT_EQ(v, c.vertical);
  }
}

TEST_F(TranslationTest, DirectionEntry) {
  // No block has been loaded yet in this test.
  EXPECT_FALSE(OverrideAsksRightToLeft()) << "no block";
  LoadBlock(Entry("LTR", "LTR", '$', "RTL\""));
  EXPECT_TRUE(OverrideAsksRightToLeft());
  // Only the exact value RTL turns the direction; a trailing space, lower case, LTR or a longer
  // word do not.
  for (const char* other : {"RTL \"", "rtl\"", "LTR\"", "RTLX\""}) {
    LoadBlock(Entry("LTR", "LTR", '$', other));
    EXPECT_FALSE(OverrideAsksRightToLeft()) << other;
  }
  // Without the LTR context the key differs, so this entry is not the one looked up.
  LoadBlock(Entry("LTR", nullptr, '$', "RTL\""));
  EXPECT_FALSE(OverrideAsksRightToLeft()) << "the context is LTR";
}

TEST_F(TranslationTest, LoadTextGoesThroughTheBlock) {
  FrontEndHooks hooks{};
  // LoadText reaches the block only through this translate hook.
  hooks.translate = TranslateMessageText;
  SetFrontEndHooks(&hooks);
  EXPECT_STREQ(LoadText(kTextClose), "Close");
  LoadBlock(Entry("Close", nullptr, 's', "Schliessen\"") +
            Entry("Extracting %s", nullptr, 's', "Auspacken von %s\""));
  EXPECT_STREQ(LoadText(kTextClose), "Schliessen");
  EXPECT_STREQ(LoadText(kTextExtracting), "Auspacken von %s");
  // Error has no entry, so its English text comes back.
  EXPECT_STREQ(LoadText(kTextError), "Error");
  // The hooks are cleared so later tests do not keep this one.
  SetFrontEndHooks(nullptr);
}

// ---- translations that are formats -------------------------------------------------------

struct ConversionCase {
  const char* english;
  const char* translated;
  bool used;
};

TEST(FormatConversionsTest, TranslationUsedOnlyWithTheEnglishConversions) {
  // A translation is used only when it asks for the same plain conversions as the English. "%%"
  // counts as none; any flag, width, precision, length prefix or '*' makes a different conversion.
  // %n and a dangling '%' are never accepted.
  const std::vector<ConversionCase> cases = {
      {"Extracting %s", "Auspacken von %s", true},
      {"Extracting %s", "%s wird entpackt", true},
      {"The stream %s of %s is not restored", "%s: Datenstrom %s fehlt", true},
      {"Close", "Schliessen", true},
      {"Close", "", true},
      {"Close", "100%% fertig", true},        // "%%" is a literal anywhere
      {"Extracting %s", "%%%s 100%%", true},  // ... next to a conversion too
      {"Extracting %s", "Entpacken", false},  // one argument left unread is still a change
      {"Extracting %s", "", false},
      {"Extracting %s", "%s%s%s%s%s%s%s%s", false},
      {"The stream %s of %s is not restored", "%s", false},
      {"Close", "Zu %s", false},
      {"Close", "50 % done", false},  // "% d" asks for an int
      {"Extracting %s", "%d", false},
      {"Extracting %s", "%ls", false},
      {"Extracting %s", "%S", false},
      {"Extracting %s", "%hs", false},
      {"Extracting %s", "%I64s", false},
      {"Extracting %s", "%-40s", false},  // written alike, width too
      {"Extracting %s", "%.3s", false},
      {"Extracting %s", "%*s", false},  // "*" takes an argument of its own
      {"Extracting %s", "%1$s", false},
      {"Extracting %s", "%%s", false},  // a literal "%" and an "s"
      {"Extracting %s", "%n", false},
      {"Extracting %s", "%s%n", false},
      {"Extracting %s", "%s%hhn", false},
      {"%n", "%n", false},                  // never written through, whatever the original
      {"Extracting %s", "%s 100%", false},  // a dangling "%"
      {"Extracting %s", "%s %-5", false},   // open at the end
      {"Close", "%", false},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(std::string(c.english) + " -> " + c.translated);
    EXPECT_EQ(SameConversions(c.english, c.translated), c.used);
  }
}

struct HostileCase {
  const char* label;
  InterfaceTextId id;
  std::string translation;  // as written in the block, closing quote included
  std::string expected;
};

// Every message text is taken through LoadText; a translation that would ask
// the formatter for other arguments never leaves it.
TEST_F(TranslationTest, LoadTextKeepsTheEnglishTextForAForeignFormat) {
  FrontEndHooks hooks{};
  hooks.translate = TranslateMessageText;
  SetFrontEndHooks(&hooks);
  // 253 characters plus "%s" make 255, the most LoadText keeps, so the text survives whole. With
  // 254 characters the cut at 255 leaves a lone '%', and the English is used.
  const std::string longFitting = std::string(253, 'x') + "%s";
  const std::vector<HostileCase> cases = {
      {"good translation", kTextExtracting, "Auspacken von %s\"", "Auspacken von %s"},
      {"escaped quotes around the name", kTextExtracting, "Entpacke \\\"%s\\\"\"",
       "Entpacke \"%s\""},
      {"a string of names", kTextExtracting, "%s%s%s%s%s%s%s%s%s%s%s%s\"", "Extracting %s"},
      {"writes through the argument", kTextCrcFailed, "CRC %s%n\"", "CRC failed in %s"},
      {"an int for the name", kTextCannotCreate, "Kann %d nicht anlegen\"", "Cannot create %s"},
      {"a name where none is given", kTextCloseError, "Fehler in %s\"", "File close error"},
      {"a literal percent where none is given", kTextCloseError, "100%% Fehler\"", "100%% Fehler"},
      {"fits in the 255 characters kept", kTextExtracting, longFitting + "\"", longFitting},
      {"the cut leaves a '%' open", kTextExtracting, std::string(254, 'x') + "%s\"",
       "Extracting %s"},
      {"an id outside the table", kTextSeekError, "Suchfehler in %s\"", ""},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    char english[kMessageSize];
    // The English text is both the key's text and the expected fallback. For an id outside the
    // table it is empty, so that entry is keyed on the empty text.
    BuiltInText(c.id, english);
    LoadBlock(Entry(english, nullptr, 's', c.translation));
    EXPECT_EQ(std::string(LoadText(c.id)), c.expected);
  }
  SetFrontEndHooks(nullptr);
}

// ---- the packer's block ----------------------------------------------------------------

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(TranslationBlockTest, MarkerLineAndLineEndAdded) {
  // A block without a final line end gets CRLF after its last line, while one already ending in LF
  // is kept. The marker line goes in front either way.
  const std::vector<uint8_t> block = zev::BuildTranslationBlock(Bytes("k=\"v\""), "f");
  EXPECT_EQ(std::string(block.begin(), block.end()), kMarkerLine + "k=\"v\"\r\n");
  const std::vector<uint8_t> ended = zev::BuildTranslationBlock(Bytes("k=\"v\"\n"), "f");
  EXPECT_EQ(std::string(ended.begin(), ended.end()), kMarkerLine + "k=\"v\"\n");
}

TEST(TranslationBlockTest, RefusesWhatTheModuleCannotRead) {
  // A NUL is refused because the module stops reading the block at its first NUL.
  EXPECT_THROW(zev::BuildTranslationBlock(Bytes(std::string("a\0b", 3)), "f"), zev::Error);
  // room is what kMaxTranslationBlock leaves after the marker line. Exactly room bytes pass.
  // room+1 bytes fail, and so do room bytes without a line end, which become room+2 once the
  // packer appends CRLF.
  const size_t room = zev::kMaxTranslationBlock - kMarkerLine.size();
  EXPECT_NO_THROW(zev::BuildTranslationBlock(Bytes(std::string(room - 2, 'a') + "\r\n"), "f"));
  EXPECT_THROW(zev::BuildTranslationBlock(Bytes(std::string(room - 1, 'a') + "\r\n"), "f"),
               zev::Error);
  EXPECT_THROW(zev::BuildTranslationBlock(Bytes(std::string(room, 'a')), "f"), zev::Error);
  // The archive's signature in a translation would be taken for the archive.
  std::vector<uint8_t> module(100, 'm');
  EXPECT_THROW(zev::AppendTranslation(module, Bytes(kMarkerLine + kSignature), "m"), zev::Error);
  // Appended to 64*8176+1 bytes, the marker would run past 64*8176+16, the end of the 64th round
  // the engine searches.
  std::vector<uint8_t> large(64 * 8176 + 1, 'm');
  EXPECT_THROW(zev::AppendTranslation(large, Bytes(kMarkerLine), "m"), zev::Error);
}

struct PackerEntryCase {
  const char* label;
  std::string entries;
  int refusedLine;  // 0: accepted
  std::string refusedKey;
};

// The packer refuses what the module would drop, by the same rule, and says
// where: a translator finds the line instead of the English text in the field.
TEST(TranslationBlockTest, RefusesAMessageEntryWithOtherConversions) {
  const std::string extracting = Key("Extracting %s", nullptr, 's');
  const std::string crc = Key("CRC failed in %s", nullptr, 's');
  const std::string empty = Key("", nullptr, 's');
  const std::vector<PackerEntryCase> cases = {
      {"good entries", extracting + "=\"Entpacke \\\"%s\\\"\"\r\n" + crc + "=\"CRC: %s\"\n", 0, ""},
      {"a dialog text is no format",
       Key("Install", "STARTDLG", '$') + "=\"%s%s%n\"\r\n" + Key("", "STARTDLG", '$') +
           "=\"120*110\"\r\n",
       0, ""},
      {"a line that is no entry", "; %n %s%s\r\n" + extracting + " =\"%n\"\r\n", 0, ""},
      {"a string of names on line 3",
       "; Deutsch\r\n" + crc + "=\"CRC: %s\"\r\n" + extracting + "=\"%s%s%s%s\"\r\n", 3,
       extracting},
      {"%n after the name", crc + "=\"CRC %s%n\"", 1, crc},
      {"no name", "\n\n" + crc + "=\"CRC\"\n", 3, crc},
      {"an escaped quote hides the closing one", crc + "=\"%s \\\"%d\\\"\"", 1, crc},
      {"CR and LF count as one line end, a lone CR as one",
       "a\r\nb\rc\n\n" + extracting + "=\"%d\"", 5, extracting},
      {"the ids outside the table read an empty text", empty + "=\"Fehler in %s\"", 1, empty},
      {"fits in what the module keeps", extracting + "=\"" + std::string(253, 'x') + "%s\"", 0, ""},
      {"the module's cut leaves a '%' open", extracting + "=\"" + std::string(254, 'x') + "%s\"", 1,
       extracting},
  };
  for (const PackerEntryCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A refusedLine of 0 means the whole block must be accepted.
    if (c.refusedLine == 0) {
      EXPECT_NO_THROW(zev::BuildTranslationBlock(Bytes(c.entries), "de.txt"));
      continue;
    }
    try {
      zev::BuildTranslationBlock(Bytes(c.entries), "de.txt");
      ADD_FAILURE() << "accepted";
    } catch (const zev::Error& e) {
      const std::string message = e.what();
      // Only file, line and key are checked here, not the reason that follows them.
      EXPECT_NE(message.find("'de.txt' line " + std::to_string(c.refusedLine) + ": the entry " +
                             c.refusedKey),
                std::string::npos)
          << message;
    }
  }
}

// ---- a translated console self-extractor -----------------------------------------------

#ifdef _WIN32
const char* const kSfxName = "translated.exe";
#else
const char* const kSfxName = "translated";
#endif

TEST(TranslatedModuleTest, ModuleHoldsNoMarker) {
  const std::string module = ReadWholeFile(KESTRIN_SFX_MODULE);
  ASSERT_FALSE(module.empty());
  // The search text stops one '*' short of the marker, so even a truncated copy in the module
  // fails the test.
  EXPECT_EQ(module.find("***messages**"), std::string::npos)
      << "the module would take itself for a translation";
}

// The packer's command line end to end: the key from lang-keys, the entry
// file, `sfx --lang`, and the module printing the translated notices.
TEST(TranslatedModuleTest, ConsoleModuleShowsTranslatedMessages) {
  TempFolder scratch;
  const fs::path data = scratch.Path() / "data";
  fs::create_directories(data);
  std::ofstream(data / "a.txt", std::ios::binary) << "alpha";
  const fs::path archive = scratch.Path() / "payload.zev";
  RunResult packed = RunProgram(ZEV_EXECUTABLE, {"a", "-e", archive.string(), data.string()},
                                scratch.Path(), "", scratch.Path() / "pack");
  ASSERT_EQ(packed.code, 0) << packed;

  RunResult keys = RunProgram(ZEV_EXECUTABLE, {"lang-keys", "Extracting %s"}, scratch.Path(), "",
                              scratch.Path() / "keys");
  ASSERT_EQ(keys.code, 0) << keys;
  const std::string key = Key("Extracting %s", nullptr, 's');
  // Trailing line ends are stripped; the printed key must equal the engine's and carry the English
  // text as its value.
  EXPECT_EQ(keys.out.substr(0, keys.out.find_last_not_of("\r\n") + 1), key + "=\"Extracting %s\"");

  const fs::path lang = scratch.Path() / "de.txt";
  // The value uses escaped quotes, so the expected output shows the file name in real quotes.
  std::ofstream(lang, std::ios::binary) << "; Deutsch\n" << key << "=\"Entpacke \\\"%s\\\"\"\n";
  const fs::path sfx = scratch.Path() / kSfxName;
  RunResult made = RunProgram(
      ZEV_EXECUTABLE,
      {"sfx", "--lang=" + lang.string(), KESTRIN_SFX_MODULE, archive.string(), sfx.string()},
      scratch.Path(), "", scratch.Path() / "sfx");
  ASSERT_EQ(made.code, 0) << made;

  const fs::path destination = scratch.Path() / "dest";
  fs::create_directory(destination);
  RunResult run = RunProgram(sfx, {}, destination, "", scratch.Path() / "run");
  EXPECT_EQ(run.code, 0) << run;
  EXPECT_NE(run.out.find("Entpacke \"a.txt\""), std::string::npos) << run.out;
  // No English "Extracting" may remain, so the entry replaced the message instead of appearing
  // beside it.
  EXPECT_EQ(run.out.find("Extracting"), std::string::npos) << run.out;
  EXPECT_EQ(ReadWholeFile(destination / "a.txt"), "alpha");
}

// A block whose message entries would each take the formatter somewhere else
// (more names than given, "%n", an int for a name) changes nothing: the run
// prints what it prints without a block (but for the one good entry), and the
// damaged file is still reported, removed and ends the run with 3.
TEST(TranslatedModuleTest, HostileFormatsInABlockLeaveTheEnglishRun) {
  TempFolder scratch;
  const fs::path data = scratch.Path() / "data";
  fs::create_directories(data);
  std::ofstream(data / "a.txt", std::ios::binary) << "alpha";
  std::string damaged;
  // 4000 bytes of 23 repeating letters. The test expects their first 64 bytes to appear as they
  // are in the archive written with -m0.
  for (int i = 0; i < 4000; i++) damaged += static_cast<char>('A' + i % 23);
  std::ofstream(data / "b.txt", std::ios::binary) << damaged;
  const fs::path archive = scratch.Path() / "payload.zev";
  RunResult packed = RunProgram(ZEV_EXECUTABLE, {"a", "-m0", "-e", archive.string(), data.string()},
                                scratch.Path(), "", scratch.Path() / "pack");
  ASSERT_EQ(packed.code, 0) << packed;
  std::string bytes = ReadWholeFile(archive);
  const size_t at = bytes.find(damaged.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // Flipping bit 0x20 two thousand bytes into that text changes one stored byte, which the run
  // must report as a CRC failure in b.txt.
  bytes[at + 2000] ^= 0x20;
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;

  std::string names;
  // 64 "%s" where the English asks for one.
  for (int i = 0; i < 64; i++) names += "%s";
  // A good entry beside them shows that the block is read.
  const char* const kCorrupt =
      "Some installation files are corrupt.\nPlease download a fresh copy and retry the "
      "installation";
  const char* const kKorrupt = "Einige Dateien sind defekt.";
  // Every entry but the last asks for conversions the English lacks, or for %n. The empty-text
  // entry targets ids outside the table.
  const std::string hostile = kMarkerLine + Entry("Extracting %s", nullptr, 's', names + "\"") +
                              Entry("CRC failed in %s", nullptr, 's', "%s%n%s%n\"") +
                              Entry("Cannot create %s", nullptr, 's', "%n\"") +
                              Entry("Cannot open %s", nullptr, 's', "%d%d%d\"") +
                              Entry("Not enough memory", nullptr, 's', "%s%s%s%s\"") +
                              Entry("", nullptr, 's', "%n\"") +
                              Entry(kCorrupt, nullptr, 's', std::string(kKorrupt) + "\"");
  struct Run {
    const char* label;
    std::string block;
    RunResult result;
  };
  // The same archive becomes two self-extractors, one without a block, and their outputs are
  // compared.
  std::vector<Run> runs = {{"no block", "", {}}, {"hostile block", hostile, {}}};
  for (Run& r : runs) {
    SCOPED_TRACE(r.label);
    const fs::path folder = scratch.Path() / (r.block.empty() ? "plain" : "hostile");
    fs::create_directories(folder / "dest");
    const fs::path sfx = folder / kSfxName;
    // An empty block vector gives the run without a block.
    zev::MakeSelfExtractor(KESTRIN_SFX_MODULE, archive, sfx, false,
                           std::vector<uint8_t>(r.block.begin(), r.block.end()));
    r.result = RunProgram(sfx, {}, folder / "dest", "", folder / "run");
    // Both runs must end with 3 because of the damaged file.
    EXPECT_EQ(r.result.code, 3) << r.result;
    EXPECT_NE(r.result.out.find("Extracting a.txt"), std::string::npos) << r.result;
    EXPECT_NE(r.result.All().find("CRC failed in b.txt"), std::string::npos) << r.result;
    EXPECT_EQ(ReadWholeFile(folder / "dest" / "a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(folder / "dest" / "b.txt")) << "the damaged file is removed";
  }
  // Standard output must match byte for byte, so none of the hostile entries changed a message.
  EXPECT_EQ(runs[1].result.out, runs[0].result.out);
  std::string expectedErr = runs[0].result.err;
  const size_t summary = expectedErr.find(kCorrupt);
  ASSERT_NE(summary, std::string::npos) << runs[0].result;
  // The corrupt-files summary, replaced by its good translation, is the only expected difference
  // in standard error.
  expectedErr.replace(summary, strlen(kCorrupt), kKorrupt);
  EXPECT_EQ(runs[1].result.err, expectedErr);
}

// The command line says which entry it refused and why; nothing is written.
TEST(TranslatedModuleTest, SfxRefusesAForeignFormatByKeyAndLine) {
  TempFolder scratch;
  const fs::path data = scratch.Path() / "data";
  fs::create_directories(data);
  std::ofstream(data / "a.txt", std::ios::binary) << "alpha";
  const fs::path archive = scratch.Path() / "payload.zev";
  RunResult packed = RunProgram(ZEV_EXECUTABLE, {"a", "-e", archive.string(), data.string()},
                                scratch.Path(), "", scratch.Path() / "pack");
  ASSERT_EQ(packed.code, 0) << packed;
  const std::string key = Key("CRC failed in %s", nullptr, 's');
  const fs::path lang = scratch.Path() / "de.txt";
  std::ofstream(lang, std::ios::binary)
      << "; Deutsch\r\n"
      << Key("Extracting %s", nullptr, 's') << "=\"Entpacke %s\"\r\n"
      << key << "=\"CRC-Fehler %s%n\"\r\n";
  const fs::path sfx = scratch.Path() / kSfxName;
  RunResult made = RunProgram(
      ZEV_EXECUTABLE,
      {"sfx", "--lang=" + lang.string(), KESTRIN_SFX_MODULE, archive.string(), sfx.string()},
      scratch.Path(), "", scratch.Path() / "sfx");
  EXPECT_EQ(made.code, 2) << made;
  EXPECT_NE(made.err.find("line 3: the entry " + key + " for \"CRC failed in %s\""),
            std::string::npos)
      << made;
  EXPECT_NE(made.err.find("but has %s%n"), std::string::npos) << made;
  // A refused block leaves no self-extractor file behind.
  EXPECT_FALSE(fs::exists(sfx));
}

}  // namespace
