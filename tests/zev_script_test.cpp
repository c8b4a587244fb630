// The packer's side of the self-extractor's script: the options that write
// it (their lines, what they refuse, and that the module's own interpreter
// reads back exactly what was given), the check that names what the module
// would ignore or misread, and "zev script check|show" and the stored
// comments of "a" and "sfx" through the built zev, with one self-extractor
// run to see the written Title and Path take effect.
#include "tools/zev/zev_script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/script.h"
#include "frontend/settings.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "tools/zev/zev_writer.h"

namespace fs = std::filesystem;

namespace {

// Copies the path's UTF-8 bytes into a plain string, char8_t for char, so a scratch folder with
// non-ASCII letters reaches zev and the expected messages as the same bytes.
std::string ToU8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Parent folders are created first, and the file is written in binary mode so "\n" stays "\n" on
// every platform; the line-end cases below depend on the exact bytes. A failed assertion returns
// only from this helper, and the calling test goes on.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Reads the file in binary; a file that cannot be opened yields an empty string, which the
// comparison that follows then rejects.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removes every CR, not only those before LF, so output compares the same whether zev wrote CRLF
// or LF lines.
std::string NoCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The options of `args` as zev takes them; the parse error, if any.
std::string Parse(const std::vector<std::string>& args, zev::ScriptOptions& options) {
  // i is handed over so an option can take the next argument as its value: with "--path" ".\\out",
  // the loop would otherwise meet ".\\out" next and stop with "not a script option".
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    // false means the argument is not a script option at all; true with a non-empty error means it
    // was taken and refused. Either way the first problem ends the parse.
    if (!zev::TakeScriptOption(args, i, options, error)) return "not a script option: " + args[i];
    if (!error.empty()) return error;
  }
  // An empty result means every argument was taken without complaint.
  return "";
}

// The script of `args`, or "error: ..." when parsing or writing refuses.
std::string Generated(const std::vector<std::string>& args) {
  // A refusal from parsing and one thrown by GenerateScript both come back with the same "error: "
  // prefix, so a case does not need to know which stage refused.
  zev::ScriptOptions options;
  if (std::string error = Parse(args, options); !error.empty()) return "error: " + error;
  try {
    return zev::GenerateScript(options);
  } catch (const zev::Error& error) {
    return std::string("error: ") + error.what();
  }
}

// Each test gets its own TempFolder; File writes a named file there and returns its path for use
// as an option value.
class ScriptOptionsTest : public ::testing::Test {
 protected:
  fs::path File(const std::string& name, const std::string& text) {
    const fs::path path = scratch_.Path() / name;
    WriteText(path, text);
    return path;
  }
  TempFolder scratch_;
};

// ============================================================================
// Options to lines
// ============================================================================

TEST_F(ScriptOptionsTest, OptionsGiveTheirLines) {
  // The notes have LF lines and no final line end, and the terms have CRLF lines; the expected
  // blocks show both coming out as CRLF lines, each ending in CRLF before "}".
  const std::string notes = ToU8(File("notes.txt", "<b>Hello</b>\nSecond line"));
  const std::string terms = ToU8(File("terms.txt", "1. You agree.\r\n2. Really.\r\n"));
  struct Case {
    std::vector<std::string> args;
    std::string script;
  } cases[] = {
      {{"--title=My App", "--path", ".\\out"}, "Title=My App\r\nPath=.\\out\r\n"},
      // A fixed order whatever the arguments': values first, blocks last.
      {{"--overwrite=keep", "--silent", "--save-path", "--path=Acme"},
       "Path=Acme\r\nSavePath\r\nSilent=1\r\nOverwrite=2\r\n"},
      {{"--silent=2", "--overwrite", "0"}, "Silent=2\r\nOverwrite=0\r\n"},
      {{"--temp-mode"}, "TempMode\r\n"},
      // The title follows the last comma; a question with a comma is quoted,
      // and a comma always there keeps an "@" from reading as the other form.
      {{"--temp-mode=Extract, then run?,Setup"}, "TempMode=\"Extract, then run?\",Setup\r\n"},
      {{"--temp-mode=Mail me@home?"}, "TempMode=Mail me@home?,\r\n"},
      {{"--setup", "\"my app.exe\" /q", "--presetup=check.exe"},
       "Presetup=check.exe\r\nSetup=\"my app.exe\" /q\r\n"},
      {{"--shortcut=P,app.exe,Acme,Acme app", "--shortcut", "d,\"app.exe\" -x", "--delete=*.tmp",
        "--delete", "old\\*"},
       "Shortcut=P,app.exe,Acme,Acme app\r\nShortcut=d,\"app.exe\" -x\r\nDelete=*.tmp\r\n"
       "Delete=old\\*\r\n"},
      {{"--text", notes}, "Text\r\n{\r\n<b>Hello</b>\r\nSecond line\r\n}\r\n"},
      {{"--license=" + terms, "--license-title=Terms"},
       "License=Terms\r\n{\r\n1. You agree.\r\n2. Really.\r\n}\r\n"},
      {{"--license", terms}, "License\r\n{\r\n1. You agree.\r\n2. Really.\r\n}\r\n"},
  };
  // The first argument names the case that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(Generated(c.args), c.script);
  }
}

TEST_F(ScriptOptionsTest, WhatTheScriptCannotCarryIsRefused) {
  // Lines of 70 characters plus LF are 71 bytes each, added until 70000 is reached: 986 lines,
  // 70006 bytes. No single line is too long, so only the 65535-byte limit of a block can refuse
  // it.
  std::string big;
  while (big.size() < 70000) big += std::string(70, 'x') + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // a part of the message
  } cases[] = {
      {{"--text", ToU8(File("close.txt", "one\n} two\n"))},
       "close.txt: line 2 begins with \"}\", which would end the block early"},
      {{"--text", ToU8(File("open.txt", "{ first\nsecond\n"))},
       "line 1 begins with \"{\", which the block would skip"},
      {{"--license", ToU8(File("cmd.txt", "Terms\nsilent=1\n"))},
       "line 2 reads as the script command Silent"},
      {{"--text", ToU8(File("text.txt", "Intro\nText\n"))},
       "line 2 reads as the script command Text"},
      {{"--text", ToU8(File("big.txt", big))}, "a text block holds at most 65535"},
      {{"--text", ToU8(File("long.txt", std::string(5000, 'y')))},
       "line 1 is 5000 characters long"},
      {{"--text", ToU8(File("zero.txt", std::string("a\0b", 3)))}, "byte 1 is NUL"},
      {{"--text", ToU8(scratch_.Path() / "missing.txt")}, "cannot open"},
      {{"--title=one\ntwo"}, "--title: the value holds a line break"},
      {{"--setup=" + std::string(4090, 'p')}, "would be 4096 characters long"},
      {{"--setup=\"app.exe /q"}, "--setup: unbalanced double quotes"},
      {{"--shortcut=Startup,app.exe"}, "the first field is the place, one letter"},
      {{"--shortcut=X,app.exe"}, "the first field is the place"},
      {{"--shortcut=D"}, "the second field, the file the shortcut opens, is missing"},
      {{"--shortcut=D,a,b,c,d,e,f"}, "7 fields, at most 6"},
      {{"--license-title=Terms"}, "--license-title needs --license=FILE"},
      {{"--silent=3"}, "invalid --silent=3"},
      {{"--overwrite=always"}, "invalid --overwrite=always"},
      {{"--overwrite"}, "option --overwrite needs a value"},
      {{"--title=a", "--title=b"}, "option --title given twice"},
      {{"--save-path=yes"}, "option --save-path takes no value"},
      {{"--path="}, "option --path needs a value"},
  };
  // Each result must both start with "error: " and contain the expected fragment, so a refusal for
  // a different reason still fails.
  for (const Case& c : cases) {
    // The printed arguments are cut to 200 characters because one case carries a 4090-character
    // --setup value, which with "Setup=" would be 6 + 4090 = 4096 characters.
    SCOPED_TRACE(::testing::PrintToString(c.args).substr(0, 200));
    const std::string result = Generated(c.args);
    EXPECT_EQ(result.rfind("error: ", 0), 0u) << result;
    EXPECT_NE(result.find(c.error), std::string::npos) << result;
  }
}

// ============================================================================
// The module reads back what was given
// ============================================================================

std::vector<std::string> gCalls;

// The callbacks are captureless lambdas turned into function pointers, so they cannot hold state;
// they append to the global gCalls, whose order is the order the module called them in. s{} leaves
// every service not set here empty.
ScriptServices Recording() {
  ScriptServices s{};
  s.setTitle = [](void*, const char* title) { gCalls.push_back(std::string("title:") + title); };
  s.showDestination = [](void*, const char* destination, const char*) {
    gCalls.push_back(std::string("destination:") + destination);
  };
  s.askYesNo = [](void*, const char* question, const char* title) {
    gCalls.push_back(std::string("ask:") + question + "|" + title);
    // Answering yes lets the run go on past the TempMode question.
    return true;
  };
  s.setLicenseTitle = [](void*, const char* title) {
    gCalls.push_back(std::string("licenseTitle:") + title);
  };
  s.runProgram = [](const char* command, bool presetup) {
    gCalls.push_back(std::string(presetup ? "presetup:" : "setup:") + command);
  };
  s.deleteMatches = [](const char* mask) { gCalls.push_back(std::string("delete:") + mask); };
  // The fields are joined with "|", and the folder id is printed as a number, so the letter's
  // mapping shows in the expected text.
  s.createShortcut = [](const ShortcutRequest* r) {
    gCalls.push_back("shortcut:" + std::to_string(r->folderId) + "|" + r->source + "|" +
                     r->subfolder + "|" + r->description + "|" + r->linkName + "|" + r->iconFile);
  };
  return s;
}

// Round trip: the values are packed with commas, quotes, "=", "@" and "\\n", and then the module's
// own RunScript must hand back each one unchanged.
TEST_F(ScriptOptionsTest, TheModuleReadsBackExactlyWhatWasGiven) {
  // Values with the script's own punctuation, and a text whose line ends
  // are of three kinds (a lone CR would cost the module a character).
  const fs::path text = File("text.txt", "  indented, kept\rsecond =line\r\n\tthird   \nlast");
  const fs::path terms = File("terms.txt", "Accept?\n");
  zev::ScriptOptions options;
  ASSERT_EQ(Parse({"--title=Setup: A=B, \"C\"", "--path=.\\out dir", "--silent=2", "--overwrite=2",
                   "--temp-mode=Go on, \"now\"?\\nSure@home,Box title", "--presetup=pre.exe -a",
                   "--setup=\"my app.exe\" /q",
                   "--shortcut=P,\"app.exe\" -x,Acme Co,\"Run, now\",App,app.ico", "--delete=*.tmp",
                   "--text", ToU8(text), "--license", ToU8(terms), "--license-title=The terms"},
                  options),
            "");
  const std::string script = zev::GenerateScript(options);
  // The generated script must draw no warning from the check, so the generator and the check agree
  // on what the module reads.
  EXPECT_TRUE(zev::CheckScript(script, "generated").empty()) << script;

  // gSettings and gServiceState are globals the module writes; they are cleared so every value
  // asserted below comes from this script alone.
  memset(&gSettings, 0, sizeof gSettings);
  gServiceState.overwriteAll = gServiceState.skipExisting = false;
  gCalls.clear();
  ScriptServices services = Recording();
  // services is a local; it is unset again after the phases so that nothing keeps pointing at it
  // once the test ends.
  SetScriptServices(&services);
  // Each phase acts only on its own commands, so the calls follow the phases rather than the
  // script's order: Setup is expected last, after Shortcut and Delete, though the generator writes
  // Setup before them.
  for (ScriptPhase phase :
       {ScriptPhase::kSwitches, ScriptPhase::kDialog, ScriptPhase::kTempFolder,
        ScriptPhase::kLicenseDialog, ScriptPhase::kPresetup, ScriptPhase::kBeforeExtract,
        ScriptPhase::kAfterExtract, ScriptPhase::kAfterClose}) {
    RunScript(nullptr, script.c_str(), phase);
  }
  SetScriptServices(nullptr);
  // The destination arrives without the leading ".\\" of the Path value, the "\\n" of the TempMode
  // question arrives as a real line feed, and the quoted shortcut fields lose their quotes but
  // keep their inner comma.
  const std::vector<std::string> expected = {
      "title:Setup: A=B, \"C\"",
      "destination:out dir",
      "ask:Go on, \"now\"?\nSure@home|Box title",
      "licenseTitle:The terms",
      "presetup:pre.exe -a",
      "delete:*.tmp",
      // FIELDS are the script's own field list: its quotes group, as the
      // module's field reader takes them.
      "shortcut:2|app.exe -x|Acme Co|Run, now|App|app.ico",
      "setup:\"my app.exe\" /q",
  };
  EXPECT_EQ(gCalls, expected) << script;
  // Silent=2 shows in silentMode, and Overwrite=2 (what "--overwrite=keep" writes) sets
  // skipExisting.
  EXPECT_EQ(gSettings.silentMode, 2);
  EXPECT_TRUE(gSettings.tempMode);
  EXPECT_TRUE(gServiceState.skipExisting);
  ASSERT_NE(gSettings.textHtml, nullptr);
  // The lone CR became CRLF, the trailing spaces of "third" are gone while the leading spaces and
  // the tab stay, and the last line gained a CRLF.
  EXPECT_STREQ(gSettings.textHtml, "  indented, kept\r\nsecond =line\r\n\tthird\r\nlast\r\n");
  ASSERT_NE(gSettings.licenseText, nullptr);
  EXPECT_STREQ(gSettings.licenseText, "Accept?\r\n");
  // The module allocated both blocks; they are freed, and gSettings is cleared again so no later
  // test sees pointers to freed memory.
  FreeBlock(gSettings.textHtml);
  FreeBlock(gSettings.licenseText);
  memset(&gSettings, 0, sizeof gSettings);
}

// ============================================================================
// The check
// ============================================================================

TEST(ScriptCheckTest, NamesWhatTheModuleIgnoresOrMisreads) {
  struct Case {
    const char* script;
    // Warnings are listed in the order the check reports them.
    std::vector<std::string> warnings;  // "LINE: part of the message", in order
  } cases[] = {
      {"Titel=Hello\r\nPATH=C:\\x\r\nsetup=a.exe\r\n",
       {"1: unknown command \"Titel\" (did you mean Title?)"}},
      {"Savepth\nSome free text here\nFoo=bar\n",
       {"1: unknown command \"Savepth\" (did you mean SavePath?)", "3: unknown command \"Foo\":"}},
      {"Path =x\n Silent=1\n",
       {"1: a space between \"Path\" and \"=\"", "2: a space before \"Silent\""}},
      {"Silent=yes\nSilent=12\n",
       {"1: which is no digit, and takes 2", "2: only the first character"}},
      {"Silent=1\nSilent=2\n", {"2: no effect: Silent=1 at line 1"}},
      {"Overwrite=3\nOverwrite=yes\n",
       {"1: Overwrite=3 has no effect", "2: Overwrite=yes has no effect", "2: a second Overwrite"}},
      {"Shortcut=Startup,app.exe\nShortcut=X,app.exe\nShortcut=D\nShortcut=D,a,b,c,d,e,f\n",
       {"1: only the first letter of \"Startup\" counts: S, the Start menu",
        "2: Shortcut type \"X\" is not D, P, S or T", "3: Shortcut without a source",
        "4: Shortcut has 7 fields"}},
      {"TempMode=Install here, then run?,Setup,x\nTempMode=Question@\n",
       {"1: TempMode takes a question and a title", "2: nothing after \"@\""}},
      {"Setup=\"app.exe /q\nPresetup\n",
       {"1: unbalanced double quotes", "2: Presetup without a command"}},
      {"Title=A\nPath=.\\a\nTitle=B\nPath=.\\b\n",
       {"3: a second Title (the first is at line 1)", "4: a second Path (the first is at line 2)"}},
      {"Text\n{\nhello\nSilent=1\n",
       {"1: the Text block opened here has no closing",
        "4: this line of the Text block (opened at line 1) reads as "
        "the command Silent"}},
      {"Text=one line\n{\nshown?\n}\n", {"2: a \"{\" outside a block", "4: a \"}\" with no block"}},
      {"SavePath\nExtSign\n",
       {"1: SavePath without a Path line has no effect",
        "2: ExtSign is recognised and does nothing"}},
      // The module takes the character after a lone CR with it.
      {"Title=a\rPath=.\\x\r\n", {"1: a CR without LF", "2: unknown command \"ath\""}},
      {"\xEF\xBB\xBFTitle=x\n", {"1: the file begins with a UTF-8 byte-order mark"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // The file name passed in is not compared; only the line number and message are.
    const std::vector<zev::ScriptWarning> found = zev::CheckScript(c.script, "s.txt");
    std::vector<std::string> shown;
    for (const zev::ScriptWarning& w : found) {
      shown.push_back(std::to_string(w.line) + ": " + w.message);
    }
    // The counts must match before the pairs are compared, so the loop below never reads past
    // either list.
    ASSERT_EQ(shown.size(), c.warnings.size()) << ::testing::PrintToString(shown);
    for (size_t i = 0; i < shown.size(); ++i) {
      // The "LINE: " prefix must match exactly, and the rest need only be contained: "2: only the
      // first character" takes any line-2 message containing that phrase.
      const size_t colon = c.warnings[i].find(": ");
      EXPECT_EQ(shown[i].substr(0, colon + 2), c.warnings[i].substr(0, colon + 2)) << shown[i];
      EXPECT_NE(shown[i].find(c.warnings[i].substr(colon + 2)), std::string::npos) << shown[i];
    }
  }
}

// Commands in another case (silent=2), a ";" line, free text, and a " Path = " line inside a Text
// block must all pass; outside a block that last line would be flagged.
TEST(ScriptCheckTest, AFullInstallerScriptIsClean) {
  const char* script =
      "; Acme Notes installer\r\n"
      "Title=Acme Notes 2.1\r\n"
      "Path=Acme\\Acme Notes\r\n"
      "SavePath\r\n"
      "silent=2\r\n"
      "Overwrite=1\r\n"
      "TempMode=\"Install now, then clean up?\",Acme\r\n"
      "Presetup=check.exe\r\n"
      "Setup=\"notes.exe\" --first-run\r\n"
      "Shortcut=P,notes.exe,Acme,Acme Notes,Acme Notes\r\n"
      "Shortcut=D,notes.exe\r\n"
      "Delete=*.old\r\n"
      "This line is free text and is passed over.\r\n"
      "Text\r\n"
      "{\r\n"
      "<b>Acme Notes</b> keeps your notes.\r\n"
      " Path = anything, indented\r\n"
      "}\r\n"
      "License=Licence\r\n"
      "{\r\n"
      "1. Use it.\r\n"
      "}\r\n";
  const std::vector<zev::ScriptWarning> found = zev::CheckScript(script, "full.txt");
  // Each warning becomes its own failure, showing its line.
  for (const zev::ScriptWarning& w : found) ADD_FAILURE() << w.line << ": " << w.message;
}

TEST(ScriptCheckTest, BlockBeyondItsSizeIsNamedWhereItIsCut) {
  std::string script = "Text\r\n{\r\n";
  for (int i = 0; i < 700; ++i) script += std::string(98, 'a') + "\r\n";  // 100 bytes each
  script += "}\r\n";
  const std::vector<zev::ScriptWarning> found = zev::CheckScript(script, "big.txt");
  // Only the line where the block is cut is named, not every line after it.
  ASSERT_EQ(found.size(), 1u);
  // 655 lines fill 65500 of the 65535 bytes; the 656th would outgrow them.
  EXPECT_EQ(found[0].line, 2u + 656u);
  EXPECT_NE(found[0].message.find("outgrows the 65535 bytes"), std::string::npos);
}

// ============================================================================
// The zev command line
// ============================================================================

fs::path Program(const char* built) { return fs::absolute(fs::path(built)).make_preferred(); }

class ZevScriptCliTest : public ::testing::Test {
 protected:
  // The payload holds one file to pack; work_ is the folder the self-extractor later runs in.
  void SetUp() override {
    WriteText(payload_ / "readme.txt", "read me\n");
    fs::create_directories(work_);
  }
  // Every run is started in the scratch folder with empty input, and runs_ gives each run its own
  // numbered path there.
  RunResult Zev(const std::vector<std::string>& args) {
    return RunProgram(Program(ZEV_EXECUTABLE), args, scratch_.Path(), "",
                      scratch_.Path() / ("zev" + std::to_string(runs_++)));
  }
  fs::path File(const std::string& name, const std::string& text) {
    const fs::path path = scratch_.Path() / name;
    WriteText(path, text);
    return path;
  }
  // Text up to the first LF, without CR; text with no LF comes back whole.
  static std::string FirstLine(const std::string& text) {
    return NoCr(text.substr(0, text.find('\n')));
  }

  TempFolder scratch_;
  // These are built from scratch_, which is declared first and so already exists when they are
  // initialized.
  fs::path payload_ = scratch_.Path() / "payload";
  fs::path work_ = scratch_.Path() / "work";
  int runs_ = 0;
};

// The exit codes are 0 for a clean script, 1 when there are warnings, and 2 for a file that cannot
// be opened or a wrong command line.
TEST_F(ZevScriptCliTest, CheckReportsAndExits) {
  const std::string clean = ToU8(File("clean.txt", "Title=T\r\nPath=.\\x\r\n"));
  const std::string typo = ToU8(File("typo.txt", "Title=T\r\nPth=.\\x\r\n"));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // first line of stdout, or of stderr when stdout is empty
  } cases[] = {
      {{"script", "check", clean}, 0, clean + ": no problems found"},
      {{"script", "check", typo},
       1,
       typo + ":2: warning: unknown command \"Pth\" (did you mean Path?): the self-extractor "
              "ignores this line"},
      {{"script", "check", ToU8(scratch_.Path() / "none.txt")}, 2, "zev: cannot open"},
      {{"script", "check"}, 2, "zev: script: check takes one FILE"},
      {{"script", "lint", clean}, 2, "zev: script: unknown command lint (check or show)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult run = Zev(c.args);
    EXPECT_EQ(run.code, c.code) << run;
    // Messages go to stdout when there is a report and to stderr for errors; the first line of
    // whichever is non-empty is compared.
    const std::string first = FirstLine(run.out.empty() ? run.err : run.out);
    // Only the expected prefix is compared, so the rest of the line may go on.
    EXPECT_EQ(first.substr(0, c.out.size()), c.out) << run;
  }
}

TEST_F(ZevScriptCliTest, StoredCommentsAreCheckedAndShown) {
  const std::string script = ToU8(File("script.txt", "Title=Old\r\nSilnt=1\r\n"));
  const fs::path archive = scratch_.Path() / "a.zev";
  RunResult packed =
      Zev({"a", "-e", "-z", script, "--title", "New", ToU8(archive), ToU8(payload_)});
  // Warnings do not stop the archive from being written.
  EXPECT_EQ(packed.code, 0) << packed;  // written, warnings or not
  EXPECT_NE(
      packed.err.find(script + ":2: warning: unknown command \"Silnt\" (did you mean Silent?)"),
      std::string::npos)
      << packed;
  EXPECT_NE(packed.err.find("comment:3: warning: a second Title (the first is at line 1)"),
            std::string::npos)
      << packed;
  const RunResult shown = Zev({"script", "show", ToU8(archive)});
  EXPECT_EQ(shown.code, 0) << shown;
  // The stored comment is the file's lines followed by the line from the option.
  EXPECT_EQ(NoCr(shown.out), "Title=Old\nSilnt=1\nTitle=New\n");

  // zev sfx: the archive's comment is kept unless -z FILE replaces it.
  const fs::path module = Program(KESTRIN_SFX_MODULE);
  const fs::path sfx = scratch_.Path() / "setup.exe";
  // The archive already has a comment and no -z is given, so zev refuses with code 2 and writes no
  // self-extractor.
  RunResult refused = Zev({"sfx", ToU8(module), ToU8(archive), ToU8(sfx), "--path=.\\x"});
  EXPECT_EQ(refused.code, 2) << refused;
  EXPECT_NE(refused.err.find("has a comment (its script) already"), std::string::npos) << refused;
  EXPECT_FALSE(fs::exists(sfx));
  const std::string other = ToU8(File("other.txt", "Title=Other\r\n"));
  // With -z, the other file replaces the stored comment, and the --path given as a separate
  // argument is added after it.
  RunResult replaced =
      Zev({"sfx", "-z", other, ToU8(module), ToU8(archive), ToU8(sfx), "--path", ".\\x"});
  EXPECT_EQ(replaced.code, 0) << replaced;
  // show reads the comment of a self-extractor as well as of an archive.
  const RunResult fromSfx = Zev({"script", "show", ToU8(sfx)});
  EXPECT_EQ(fromSfx.code, 0) << fromSfx;
  EXPECT_EQ(NoCr(fromSfx.out), "Title=Other\nPath=.\\x\n");

  const fs::path bare = scratch_.Path() / "bare.zev";
  ASSERT_EQ(Zev({"a", "-e", ToU8(bare), ToU8(payload_)}).code, 0);
  // An archive made without a comment makes show fail with code 1 rather than print nothing.
  const RunResult none = Zev({"script", "show", ToU8(bare)});
  EXPECT_EQ(none.code, 1) << none;
  EXPECT_EQ(FirstLine(none.err), "zev: " + ToU8(bare) + ": the archive has no comment (no script)");
}

TEST_F(ZevScriptCliTest, RefusedScriptWritesNothing) {
  const std::string notes = ToU8(File("notes.txt", "Fine\n}\n"));
  const fs::path archive = scratch_.Path() / "r.zev";
  const RunResult run = Zev({"a", "-e", "--text", notes, ToU8(archive), ToU8(payload_)});
  EXPECT_EQ(run.code, 2) << run;
  EXPECT_EQ(FirstLine(run.err),
            "zev: --text " + notes + ": line 2 begins with \"}\", which would end the block early");
  EXPECT_FALSE(fs::exists(archive));
}

// The written script takes effect in a self-extractor made by "zev sfx": its
// title is shown, its text too, and the files go to its destination.
TEST_F(ZevScriptCliTest, SelfExtractorActsOnTheWrittenScript) {
  const fs::path archive = scratch_.Path() / "plain.zev";
  // -m0 stores the payload, which the self-extractor then unpacks.
  ASSERT_EQ(Zev({"a", "-e", "-m0", ToU8(archive), ToU8(payload_)}).code, 0);
  const std::string notes = ToU8(File("notes.txt", "Welcome to <b>Acme</b>.\n"));
  const fs::path sfx = scratch_.Path() / "setup.exe";
  const RunResult made = Zev({"sfx", ToU8(Program(KESTRIN_SFX_MODULE)), ToU8(archive), ToU8(sfx),
                              "--title=Acme Installer", "--path=.\\acme", "--text", notes});
  ASSERT_EQ(made.code, 0) << made;
  // Values taken from options draw no warning.
  EXPECT_EQ(made.err, "") << made;  // nothing to warn about
  // Enter takes the offered destination.
  const RunResult run = RunProgram(sfx, {}, work_, "\n", scratch_.Path() / "run", 0, 0);
  EXPECT_EQ(run.code, 0) << run;
  EXPECT_NE(run.out.find("Acme Installer"), std::string::npos) << run;
  // The notes' "<b>" tags do not appear in what the self-extractor prints.
  EXPECT_NE(run.out.find("Welcome to Acme."), std::string::npos) << run;
  // Path=.\\acme is taken from the folder the self-extractor runs in, here work_.
  EXPECT_EQ(Slurp(work_ / "acme" / "readme.txt"), "read me\n") << run;
}

}  // namespace
