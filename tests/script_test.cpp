// The archive comment's script: the line, field, block and escape readers on
// their edge cases, and each command's effect, pass by pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "display/html_text.h"
#include "frontend/script.h"
#include "frontend/settings.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "platform/text.h"
#include "support/environment.h"

namespace {

const ScriptPhase kAllPhases[] = {ScriptPhase::kDialog,        ScriptPhase::kTempFolder,
                                  ScriptPhase::kBeforeExtract, ScriptPhase::kLicenseDialog,
                                  ScriptPhase::kAfterClose,    ScriptPhase::kPresetup,
                                  ScriptPhase::kAfterExtract,  ScriptPhase::kSwitches};

struct LineCase {
  const char* text;
  const char* name;
  const char* value;
  bool hasEquals;
  const char* rest;  // what follows the line
};

TEST(ScriptReadLine, SplitsNameAndValueAndEndsLines) {
  SetVariable("KESTRIN_SCRIPT_TEST", "here");
  const LineCase cases[] = {
      {"Path=C:\\x\r\nnext", "Path", "C:\\x", true, "next"},
      {"a=b=c\nnext", "a", "b=c", true, "next"},
      {"Path =x", "Path ", "x", true, ""},          // nothing is trimmed
      {" Silent= 1\n", " Silent", " 1", true, ""},  // spaces stay on both sides
      {"Silent", "Silent", "", false, ""},
      {"=v\n", "", "v", true, ""},
      {"\nabc", "", "", false, "abc"},
      {"x\r\ry", "x", "", false, "y"},  // the character after a CR goes with it
      {"x\ry", "x", "", false, ""},
      {"x\r", "x", "", false, ""},  // a CR at the very end ends the text
      {"v=%KESTRIN_SCRIPT_TEST%!\n", "v", "here!", true, ""},
      {"v=%KESTRIN_NO_SUCH_VARIABLE%\n", "v", "%KESTRIN_NO_SUCH_VARIABLE%", true, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.text);
    char name[kScriptLineSize];
    char value[kScriptLineSize];
    bool hasEquals = !c.hasEquals;
    const char* rest = ReadLine(c.text, name, value, &hasEquals);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(value, c.value);
    EXPECT_EQ(hasEquals, c.hasEquals);
    EXPECT_STREQ(rest, c.rest);
  }
}

TEST(ScriptReadLine, WithoutValueKeepsEqualsAndExpandsNothing) {
  char name[kScriptLineSize];
  bool hasEquals = true;
  const char* rest = ReadLine("a=%PATH%\nb", name, nullptr, &hasEquals);
  EXPECT_STREQ(name, "a=%PATH%");
  EXPECT_FALSE(hasEquals);
  EXPECT_STREQ(rest, "b");
}

TEST(ScriptReadLine, EndOfTextAndOverlongLines) {
  char name[kScriptLineSize];
  char value[kScriptLineSize];
  bool hasEquals = true;
  EXPECT_EQ(ReadLine("", name, value, &hasEquals), nullptr);
  EXPECT_FALSE(hasEquals);
  EXPECT_EQ(ReadLine(nullptr, name, value, nullptr), nullptr);

  // A line beyond the buffer keeps what fits; the next line is still found.
  std::string longLine = "Text=" + std::string(9000, 'x') + "\r\nSilent=1";
  const char* rest = ReadLine(longLine.c_str(), name, value, &hasEquals);
  EXPECT_STREQ(name, "Text");
  EXPECT_EQ(strlen(value), size_t(kScriptLineSize - 1 - 5));
  EXPECT_STREQ(rest, "Silent=1");
  // An "=" only beyond the kept part does not split the line.
  std::string lateEquals = std::string(5000, 'n') + "=v";
  ReadLine(lateEquals.c_str(), name, value, &hasEquals);
  EXPECT_FALSE(hasEquals);
  EXPECT_EQ(strlen(name), size_t(kScriptLineSize - 1));
}

struct FieldCase {
  const char* value;
  std::vector<std::string> fields;  // the first ones; the rest must be empty
};

TEST(ScriptSplitField, FieldsQuotesAndSpaces) {
  const FieldCase cases[] = {
      {"a, b,\tc ,d", {"a", "b", "c ", "d"}},  // leading blanks dropped from field 2 on
      {" a , b", {" a ", "b"}},                // but kept in field 1, trailing kept
      {"\"x,y\",z", {"x,y", "z"}},             // commas inside quotes belong to the field
      {"\"\",x", {"", "x"}},                   // an empty quoted field
      {"\"\"", {""}},
      {"a\"\"b,c", {"a\"b", "c"}},  // a doubled quote is one literal quote
      {"\"a\"\"b\",c", {"a\"b", "c"}},
      {"\"\"x,c", {"\"x", "c"}},   // a pair not followed by a comma is literal
      {"say \"hi", {"say \"hi"}},  // a quote without partner is kept
      {"p \"q\" r", {"p q r"}},    // quotes anywhere open and close
      {"1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6"}},  // the seventh is ignored
      {"a,", {"a", ""}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.value);
    const char* position = c.value;
    for (size_t i = 0; i < 6; ++i) {
      char field[kScriptLineSize];
      position = SplitField(position, field);
      EXPECT_EQ(std::string(field), i < c.fields.size() ? c.fields[i] : "") << "field " << i + 1;
    }
  }
}

TEST(ScriptSplitField, EndPositions) {
  char field[kScriptLineSize];
  EXPECT_EQ(SplitField(nullptr, field), nullptr);
  EXPECT_STREQ(field, "");
  EXPECT_EQ(SplitField("", field), nullptr);
  const char* value = "ab";
  const char* next = SplitField(value, field);
  EXPECT_EQ(next, value + 2);  // the terminator: the next call yields an empty field
  EXPECT_EQ(SplitField(next, field), nullptr);
  EXPECT_STREQ(field, "");
}

TEST(ScriptUnescapeText, BackslashPairsOnly) {
  const char* cases[][2] = {
      {"a\\\\b\\nc", "a\\b\nc"},
      {"\\t\\x\\", "\\t\\x\\"},
      {"\\\\n", "\\n"},  // the pair is taken first, left to right
      {"", ""},
  };
  for (auto& c : cases) {
    char text[64];
    strcpy(text, c[0]);
    UnescapeText(text);
    EXPECT_STREQ(text, c[1]) << c[0];
  }
}

std::string Block(const char* script) {
  char* block = ReadBlock(script);
  std::string text = block;
  FreeBlock(block);
  return text;
}

TEST(ScriptReadBlock, DelimitersSpacesAndEnd) {
  // Leading "{" lines are skipped while nothing was collected; "}" ends;
  // trailing spaces go; "=" and references stay as written.
  EXPECT_EQ(Block("{\r\n{\r\n line one   \r\n{x\r\n\r\na=%PATH%\r\n} tail\r\nafter\r\n"),
            " line one\r\n{x\r\n\r\na=%PATH%\r\n");
  // Without "{" and "}" the block is every line to the end of the script.
  EXPECT_EQ(Block("one \ttwo  \nthree"), "one \ttwo\r\nthree\r\n");
  EXPECT_EQ(Block(""), "");
  EXPECT_EQ(Block("}\r\nx"), "");
}

TEST(ScriptReadBlock, OversizedBlockIsCutAtALine) {
  std::string script;
  for (int i = 0; i < 2000; ++i) script += std::string(99, 'a' + i % 26) + "\r\n";
  std::string block = Block(script.c_str());
  EXPECT_LT(block.size(), size_t(kScriptBlockSize));
  EXPECT_GT(block.size(), size_t(kScriptBlockSize - 200));
  EXPECT_EQ(block.size() % 101, 0u);  // whole lines, as they were
  EXPECT_EQ(block, script.substr(0, block.size()));
}

// What the services were asked to do during a pass.
struct Recorded {
  std::vector<std::string> calls;
  std::string programFiles;  // empty: no Program Files folder
  std::string savedPath;     // empty: nothing stored
  bool answerYes = true;
  ShortcutRequest shortcut{};
  std::vector<std::string> shortcutFields;
};
Recorded gRecorded;

ScriptServices RecordingServices() {
  ScriptServices s{};
  s.setTitle = [](void*, const char* title) {
    gRecorded.calls.push_back(std::string("title:") + title);
  };
  s.showDestination = [](void*, const char* destination, const char* defaultPath) {
    gRecorded.calls.push_back(std::string("destination:") + destination + "|" +
                              (defaultPath != nullptr ? defaultPath : "(none)"));
  };
  s.programFilesFolder = [](char* buffer, int size) {
    if (gRecorded.programFiles.empty()) return false;
    snprintf(buffer, size, "%s", gRecorded.programFiles.c_str());
    return true;
  };
  s.readSavedPath = [](char* path) {
    if (!gRecorded.savedPath.empty()) strcpy(path, gRecorded.savedPath.c_str());
  };
  s.tempFolderName = [](char* buffer, int size) {
    snprintf(buffer, size, "T:\\ZevSFX0");
    return true;
  };
  s.askYesNo = [](void*, const char* question, const char* title) {
    gRecorded.calls.push_back(std::string("ask:") + question + "|" + title);
    return gRecorded.answerYes;
  };
  s.endDialog = [](void*, int result) {
    gRecorded.calls.push_back("end:" + std::to_string(result));
  };
  s.setLicenseTitle = [](void*, const char* title) {
    gRecorded.calls.push_back(std::string("licenseTitle:") + title);
  };
  s.runProgram = [](const char* command, bool presetup) {
    gRecorded.calls.push_back(std::string(presetup ? "presetup:" : "setup:") + command);
  };
  s.deleteMatches = [](const char* mask) {
    gRecorded.calls.push_back(std::string("delete:") + mask);
  };
  s.createShortcut = [](const ShortcutRequest* r) {
    gRecorded.calls.push_back("shortcut:" + std::to_string(r->folderId));
    gRecorded.shortcutFields = {r->source, r->subfolder, r->description, r->linkName, r->iconFile};
  };
  return s;
}

class ScriptCommands : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    Reset();
    SetScriptServices(nullptr);
  }
  static void Reset() {
    FreeBlock(gSettings.textHtml);
    FreeBlock(gSettings.licenseText);
    memset(&gSettings, 0, sizeof gSettings);
    gServiceState.runState = 0;
    gServiceState.overwriteAll = false;
    gServiceState.skipExisting = false;
    gRecorded = Recorded{};
    ScriptServices services = RecordingServices();
    SetScriptServices(&services);
  }
};

TEST_F(ScriptCommands, SilentValues) {
  struct {
    const char* script;
    int before;
    int after;
  } cases[] = {
      {"Silent=1", 0, 1},
      {"Silent=2", 0, 2},
      {"Silent=0", 2, 0},
      {"Silent=9x", 0, 9},
      {"Silent", 0, 2},
      {"Silent=", 0, 2},
      {"Silent=yes", 0, 2},
      {"Silent=0", 1, 1},  // 1 (the switch or an earlier Silent) is
                           // final
      {"silent=1\nSILENT=0", 0, 1},
      {"Silent =1", 0, 0},  // a space before "=" is not the keyword
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.script);
    gSettings.silentMode = c.before;
    RunScript(nullptr, c.script, ScriptPhase::kDialog);
    EXPECT_EQ(gSettings.silentMode, c.after);
  }
}

TEST_F(ScriptCommands, OverwriteValues) {
  struct {
    const char* script;
    bool all, skip;
  } cases[] = {
      {"Overwrite", true, false},
      {"Overwrite=", true, false},
      {"Overwrite=1", true, false},
      {"Overwrite=2", false, true},
      {"Overwrite=0", false, false},
      {"Overwrite=3", true, true},  // no effect: the starting values stay
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.script);
    gServiceState.overwriteAll = true;
    gServiceState.skipExisting = true;
    RunScript(nullptr, c.script, ScriptPhase::kAfterExtract);
    EXPECT_EQ(gServiceState.overwriteAll, c.all);
    EXPECT_EQ(gServiceState.skipExisting, c.skip);
  }
}

TEST_F(ScriptCommands, TextLinesAndBlocksJoinWithBreaks) {
  RunScript(nullptr, "Text=one\r\nTitle=T\r\nText\r\n{\r\nblock  \r\n}\r\nText=three",
            ScriptPhase::kDialog);
  ASSERT_NE(gSettings.textHtml, nullptr);
  EXPECT_STREQ(gSettings.textHtml, "one<br>block\r\n<br>three");
  EXPECT_EQ(gRecorded.calls, std::vector<std::string>{"title:T"});
}

TEST_F(ScriptCommands, TextBlockWithoutEndRunsToTheEnd) {
  RunScript(nullptr, "Text\n{\nfirst\nsecond", ScriptPhase::kDialog);
  ASSERT_NE(gSettings.textHtml, nullptr);
  EXPECT_STREQ(gSettings.textHtml, "first\r\nsecond\r\n");
}

TEST_F(ScriptCommands, LicenseBlockLinesAreReadAsCommandsToo) {
  RunScript(nullptr, "License=Terms\r\n{\r\nAgree?\r\nSilent=1\r\n}\r\n",
            ScriptPhase::kLicenseDialog);
  ASSERT_NE(gSettings.licenseText, nullptr);
  EXPECT_STREQ(gSettings.licenseText, "Agree?\r\nSilent=1\r\n");
  EXPECT_EQ(gSettings.silentMode, 1);
  EXPECT_EQ(gRecorded.calls, std::vector<std::string>{"licenseTitle:Terms"});
  // Without a value the title stays; the block is still the text.
  Reset();
  RunScript(nullptr, "License\n{\nx\n}", ScriptPhase::kLicenseDialog);
  EXPECT_STREQ(gSettings.licenseText, "x\r\n");
  EXPECT_TRUE(gRecorded.calls.empty());
}

TEST_F(ScriptCommands, PathForms) {
  // The default path keeps the script's form (a stored destination is found
  // by it); the destination offered is in the host's form, which on POSIX
  // has "/" only.
  struct {
    const char* script;
    const char* programFiles;
    const char* expected;      // the default path
    const char* posixOffered;  // what a POSIX host offers; Windows offers `expected`
  } cases[] = {
      {"Path=.\\sub\\dir", "C:\\PF", "sub\\dir", "sub/dir"},
      {"Path=\\root\\x", "C:\\PF", "\\root\\x", "/root/x"},
      {"Path=D:\\x", "C:\\PF", "D:\\x", "D:/x"},
      {"Path=App", "C:\\PF", "C:\\PF\\App", "C:/PF/App"},
      {"Path=App", "C:\\PF\\", "C:\\PF\\App", "C:/PF/App"},
      {"Path=App", "", "App", "App"},  // no Program Files folder: the value alone
      {"Path=\"D:\\a b\"", "C:\\PF", "D:\\a b", "D:/a b"},
      {"Path=\"My App\"", "C:\\PF", "C:\\PF\\My App", "C:/PF/My App"},
      {"path=.\\p", "", "p", "p"},
      // The per-user folder of a POSIX host joined with a script's path.
      {"Path=Acme\\Acme Notes", "/home/u/.local/opt", "/home/u/.local/opt\\Acme\\Acme Notes",
       "/home/u/.local/opt/Acme/Acme Notes"},
#ifdef _WIN32
      {"Path=/opt/app", "C:\\PF", "C:\\PF\\/opt/app",
       nullptr},  // "/" is no root in the Windows reading
      {"Path=./app", "C:\\PF", "C:\\PF\\./app", nullptr},
#else
      {"Path=/opt/app", "C:\\PF", "/opt/app",
       "/opt/app"},  // a POSIX host's absolute path stands alone
      {"Path=./app", "C:\\PF", "app", "app"},
#endif
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.script);
    Reset();
    gRecorded.programFiles = c.programFiles;
    RunScript(nullptr, c.script, ScriptPhase::kDialog);
    EXPECT_STREQ(gSettings.defaultPath, c.expected);
#ifdef _WIN32
    const std::string offered = c.expected;
#else
    const std::string offered = c.posixOffered;
#endif
    EXPECT_EQ(gRecorded.calls,
              std::vector<std::string>{std::string("destination:") + offered + "|" + c.expected});
  }
}

TEST_F(ScriptCommands, PathWithSavePathOffersStoredAndDefault) {
  gRecorded.savedPath = "E:\\chosen";
  const char* script = "SavePath\r\nPath=D:\\default";
  RunScript(nullptr, script, ScriptPhase::kDialog);  // without the switches pass: no lookup
#ifdef _WIN32
  EXPECT_EQ(gRecorded.calls, std::vector<std::string>{"destination:D:\\default|D:\\default"});
#else
  EXPECT_EQ(gRecorded.calls, std::vector<std::string>{"destination:D:/default|D:\\default"});
#endif
  gRecorded.calls.clear();
  RunScript(nullptr, script, ScriptPhase::kSwitches);
  EXPECT_TRUE(gSettings.savePath);
  RunScript(nullptr, script, ScriptPhase::kDialog);
  EXPECT_STREQ(gSettings.defaultPath, "D:\\default");
#ifdef _WIN32
  EXPECT_EQ(gRecorded.calls, std::vector<std::string>{"destination:E:\\chosen|D:\\default"});
#else
  // A destination stored with "\" is offered in the host's form.
  EXPECT_EQ(gRecorded.calls, std::vector<std::string>{"destination:E:/chosen|D:\\default"});
#endif
}

TEST_F(ScriptCommands, TempModeSwitchesAndQuestion) {
  RunScript(nullptr, "TempMode=Go?@Box", ScriptPhase::kSwitches);
  EXPECT_TRUE(gSettings.tempMode);
  EXPECT_EQ(gSettings.silentMode, 2);
  EXPECT_TRUE(gRecorded.calls.empty());

  // "@" and "," forms ask the same box; the question is unescaped, the title not.
  for (const char* script :
       {"TempMode=Go\\non?@Box\\n", "TempMode=Go\\non?,Box\\n", "TempMode=\"Go\\non?\", Box\\n"}) {
    SCOPED_TRACE(script);
    Reset();
    RunScript(nullptr, script, ScriptPhase::kTempFolder);
    EXPECT_EQ(gRecorded.calls,
              (std::vector<std::string>{"destination:T:\\ZevSFX0|(none)", "ask:Go\non?|Box\\n"}));
    EXPECT_FALSE(gSettings.tempDeclined);
    EXPECT_EQ(gServiceState.runState, 0);
  }
  // A "@" with nothing after it and a value with a comma take the fields.
  Reset();
  RunScript(nullptr, "TempMode=a@b,c", ScriptPhase::kTempFolder);
  EXPECT_EQ(gRecorded.calls.back(), "ask:a@b|c");
  Reset();
  RunScript(nullptr, "TempMode=Q@", ScriptPhase::kTempFolder);
  EXPECT_EQ(gRecorded.calls.back(), "ask:Q@|");
}

TEST_F(ScriptCommands, TempModeDeclinedOrSilent) {
  gRecorded.answerYes = false;
  RunScript(nullptr, "TempMode=Go?@Box", ScriptPhase::kTempFolder);
  EXPECT_TRUE(gSettings.tempDeclined);
  EXPECT_EQ(gServiceState.runState, 1);
  EXPECT_EQ(gRecorded.calls.back(), "end:1");

  // The command-line switch, a module nobody attends and an empty value ask
  // nothing.
  struct {
    const char* label;
    bool cmdLineSilent;
    bool unattended;
    const char* script;
  } const quiet[] = {
      {"-s", true, false, "TempMode=Go?"},
      {"unattended", false, true, "TempMode=Go?"},
      {"empty value", false, false, "TempMode"},
  };
  for (const auto& c : quiet) {
    SCOPED_TRACE(c.label);
    Reset();
    gRecorded.answerYes = false;
    gSettings.silentMode = 1;
    gSettings.cmdLineSilent = c.cmdLineSilent;
    gSettings.unattended = c.unattended;
    RunScript(nullptr, c.script, ScriptPhase::kSwitches);
    RunScript(nullptr, c.script, ScriptPhase::kTempFolder);
    EXPECT_EQ(gSettings.silentMode, 1);
    EXPECT_FALSE(gSettings.tempDeclined);
    EXPECT_EQ(gRecorded.calls, std::vector<std::string>{"destination:T:\\ZevSFX0|(none)"});
  }

  // No way to ask: not a Yes, so nothing goes into a folder nobody agreed to.
  Reset();
  ScriptServices services = RecordingServices();
  services.askYesNo = nullptr;
  SetScriptServices(&services);
  RunScript(nullptr, "TempMode=Go?", ScriptPhase::kTempFolder);
  EXPECT_TRUE(gSettings.tempDeclined);
  EXPECT_EQ(gServiceState.runState, 1);
}

TEST_F(ScriptCommands, ShortcutFieldsAndTypes) {
  struct {
    const char* type;
    int folder;
  } types[] = {{"P", 2}, {"s", 11}, {"t", 7}, {"D", 16}, {"x", 16}, {"", 16}};
  for (auto& t : types) {
    SCOPED_TRACE(t.type);
    Reset();
    std::string script = std::string("Shortcut=") + t.type +
                         ", \"\"\"C:\\a b\\p.exe\"\" -q\", Sub, Desc, Name, icon.ico, extra";
    RunScript(nullptr, script.c_str(), ScriptPhase::kAfterExtract);
    EXPECT_EQ(gRecorded.calls, std::vector<std::string>{"shortcut:" + std::to_string(t.folder)});
    EXPECT_EQ(gRecorded.shortcutFields, (std::vector<std::string>{"\"C:\\a b\\p.exe\" -q", "Sub",
                                                                  "Desc", "Name", "icon.ico"}));
  }
}

// Every command acts in its own passes only (Silent and Overwrite in all).
TEST_F(ScriptCommands, EachCommandActsOnlyInItsPasses) {
  struct {
    const char* script;
    std::vector<ScriptPhase> phases;
  } cases[] = {
      {"Delete=*.tmp", {ScriptPhase::kBeforeExtract}},
      {"Text=t", {ScriptPhase::kDialog}},
      {"Title=t", {ScriptPhase::kDialog}},
      {"Path=D:\\x", {ScriptPhase::kDialog}},
      {"Setup=run.exe", {ScriptPhase::kAfterClose}},
      {"TempMode=q", {ScriptPhase::kSwitches, ScriptPhase::kTempFolder}},
      {"License=L", {ScriptPhase::kLicenseDialog}},
      {"Presetup=pre", {ScriptPhase::kPresetup}},
      {"ExtSign=x", {}},
      {"Shortcut=D,a", {ScriptPhase::kAfterExtract}},
      {"SavePath", {ScriptPhase::kSwitches}},
      {"Silent=2", std::vector<ScriptPhase>(std::begin(kAllPhases), std::end(kAllPhases))},
      {"Overwrite=2", std::vector<ScriptPhase>(std::begin(kAllPhases), std::end(kAllPhases))},
      {"; Delete=*\nFoo=bar\nfree text\nDelete =x\n\n", {}},
  };
  for (auto& c : cases) {
    for (ScriptPhase phase : kAllPhases) {
      SCOPED_TRACE(std::string(c.script) + " in pass " + std::to_string(int(phase)));
      Reset();
      RunScript(nullptr, c.script, phase);
      bool acted = !gRecorded.calls.empty() || gSettings.textHtml != nullptr ||
                   gSettings.licenseText != nullptr || gSettings.tempMode || gSettings.savePath ||
                   gSettings.silentMode != 0 || gServiceState.skipExisting ||
                   gSettings.defaultPath[0] != 0;
      bool expected = false;
      for (ScriptPhase p : c.phases) expected = expected || p == phase;
      EXPECT_EQ(acted, expected);
    }
  }
}

TEST_F(ScriptCommands, NoScriptDoesNothing) {
  RunScript(nullptr, nullptr, ScriptPhase::kDialog);
  RunScript(nullptr, "", ScriptPhase::kDialog);
  EXPECT_TRUE(gRecorded.calls.empty());
  EXPECT_EQ(gSettings.textHtml, nullptr);
}

TEST_F(ScriptCommands, ServicesMissingDoNothing) {
  SetScriptServices(nullptr);
  for (ScriptPhase phase : kAllPhases) {
    RunScript(nullptr,
              "Delete=*\nTitle=t\nPath=App\nSetup=s\nPresetup=p\nShortcut=D,a\nLicense=x\n"
              "TempMode\n",
              phase);
  }
  EXPECT_STREQ(gSettings.defaultPath, "App");
  EXPECT_TRUE(gSettings.tempMode);
  EXPECT_FALSE(gSettings.tempDeclined);  // an empty TempMode value asks nothing
}

}  // namespace

// ---- the comment texts as HTML and as plain text ------------------------------

namespace {

std::string Owned(char* block) {
  std::string text = block;
  FreeBlock(block);
  return text;
}

}  // namespace

TEST(CommentTextConversion, HtmlIsRecognisedByAClosingTag) {
  struct Case {
    const char* text;
    bool html;
  } cases[] = {
      {"plain <b>bold", false},
      {"a</b> closing", true},
      {"</abcdefghijklmnopq>", true},    // a 17-character name still counts
      {"</abcdefghijklmnopqr>", false},  // one more does not
      {"</ no end", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHtml(c.text), c.html) << c.text;
}

TEST(CommentTextConversion, PlainTextBecomesHtml) {
  const std::string style = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
  struct Case {
    const char* text;
    const char* html;  // after the style line
  } cases[] = {
      {"one\r\ntwo", "one\r\ntwo"},      // a single line end is kept
      {"one\r\n\r\ntwo", "one<br>two"},  // a blank line is one break
      {"one\r\n\r\n\r\n\r\ntwo", "one<br><br><br>two"},
      {"a   b", "a &nbsp;&nbsp;b"},      // the first space of a run stays
      {"<b>x</b> & y", "<b>x</b> & y"},  // nothing is escaped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Owned(TextToHtml(c.text)), style + c.html) << c.text;
  }
}

TEST(CommentTextConversion, HtmlBecomesPlainText) {
  struct Case {
    const char* text;
    const char* plain;
  } cases[] = {
      {"<p>One</p>Two<br>Three</b>", "One\r\n\r\nTwo\r\nThree"},
      {"<BR>x</P></b>", "x"},  // nothing before the first line or after the last
      {"<style>p{x:1}</style>shown</b>", "shown"},
      {"<SCRIPT>if (a<b) x();</script >shown</b>", "shown"},
      {"a<!-- <p>hidden</p> -->b</b>", "ab"},
      {"line\r\nnext  \t word</b>",
       "line next word"},  // line ends and runs of spaces are one space
      {"<p>  lead and trail  </p>", "lead and trail"},
      {"a<br><br><br><br>b</b>", "a\r\n\r\nb"},  // at most one blank line
      {"<h2>Title</h2><p>Text</p><hr><div>one</div><div>two</div>",
       "Title\r\n\r\nText\r\n\r\none\r\ntwo"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\r\nc"},
      {"<pre>keep\r\nthis</pre>after</b>", "keep this\r\n\r\nafter"},  // a block like any other
      {"x < y and y > z</b>", "x < y and y > z"},  // a "<" that starts no tag is text
      {"unclosed <tag", "unclosed"},
      {"<style>never closed", ""},
      // The numbered license and the glued list of the report.
      {"<p>ACME NOTES LICENSE</p><ol><li>You may install it.</li><li>You may not sell "
       "it.</li></ol><p>Press Install to continue or Cancel to quit.</p><ul><li>Fast note "
       "taking</li><li>Sync</li></ul>",
       "ACME NOTES LICENSE\r\n\r\n1. You may install it.\r\n2. You may not sell it.\r\n\r\n"
       "Press Install to continue or Cancel to quit.\r\n\r\n- Fast note taking\r\n- Sync"},
      // Nested lists are indented under the item's text, a second line too;
      // numbering goes on after the inner list; a <p> right after a marker
      // stays on its line.
      {"<ol><li>one<ul><li>a<br>more</li><li><p>b</p></li></ul></li><li>two</li></ol>",
       "1. one\r\n   - a\r\n     more\r\n   - b\r\n2. two"},
      {"<ul><li>x</li></ul><ol><li>y</li><li>z</li></ol></b>", "- x\r\n\r\n1. y\r\n2. z"},
      // The built-in introduction: items apart by its own breaks.
      {"<ul><li>Press <b>Install</b>.</li><br><br><li>Use <b>Browse</b>.</lI></ul>",
       "- Press Install.\r\n\r\n- Use Browse."},
  };
  for (const Case& c : cases) EXPECT_EQ(Owned(HtmlToPlain(c.text)), c.plain) << c.text;
}

TEST(CommentTextConversion, CharacterReferences) {
  struct Case {
    const char* text;
    const char* plain;
  } cases[] = {
      {"Sync &amp; backup &lt;export&gt; &quot;q&quot; &apos;a&apos;</b>",
       "Sync & backup <export> \"q\" 'a'"},
      {"&copy; 2024 &#65;&#x42;&#X43; &#8364;5 &#x2014;</b>",
       "\xA9 2024 ABC \x80"
       "5 \x97"},
      {"a&nbsp;&nbsp;&nbsp;b</b>", "a   b"},     // &nbsp; keeps its spaces
      {"a&nbsp;b &unknown; c</b>", "a b c"},     // an unknown name is left out
      {"&#x4E2D; &#1114112; &#0;x</b>", "? x"},  // none in the code page; out of range
      {"AT&T &; & b; &#; &#x; a&amp</b>", "AT&T &; & b; &#; &#x; a&amp"},  // no reference
      {"&averyveryveryverylongname;</b>", "&averyveryveryverylongname;"},  // ";" too far
      {"Terms & Conditions; see below", "Terms & Conditions; see below"},  // plain text too
      {"plain &amp; text", "plain & text"},
  };
  for (const Case& c : cases) EXPECT_EQ(Owned(HtmlToPlain(c.text)), c.plain) << c.text;
}

TEST(CommentTextConversion, PlainTextKeepsItsLines) {
  struct Case {
    const char* text;
    const char* plain;
  } cases[] = {
      {"Hello\r\nworld\r\n\r\nBye", "Hello\r\nworld\r\n\r\nBye"},
      {"one\r\n\r\n\r\n\r\ntwo\r\n\r\n", "one\r\n\r\ntwo"},  // blank lines collapse to one
      {"a\nb\rc", "a\r\nb\r\nc"},                            // every kind of line end
      {"  indented\r\n    more   \r\nend", "  indented\r\n    more\r\nend"},  // trailing spaces go
      {"text  with   runs", "text  with   runs"},
      // Text lines and blocks are joined with "<br>" after their own line
      // ends: the same break once. Two "<br>" are a blank line.
      {"one<br>block\r\n<br>three", "one\r\nblock\r\nthree"},
      {"one<br>\r\ntwo<br>\r\n<br>\r\nthree", "one\r\ntwo\r\n\r\nthree"},
      {"plain <b>bold", "plain bold"},  // markup in a plain text is still markup
      {"1. First\r\n2. Second", "1. First\r\n2. Second"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Owned(HtmlToPlain(c.text)), c.plain) << c.text;
    EXPECT_EQ(Owned(TextForDisplay(c.text)), c.plain) << c.text;
  }
}

TEST(CommentTextConversion, DoubleByteCharactersStayWhole) {
  // A trail byte that looks like "<" or "&" is part of its character.
  LeadByteTable saved = gLeadBytes;
  gLeadBytes.isMultiByte = true;
  gLeadBytes.isLead[0x81] = true;
  EXPECT_EQ(Owned(HtmlToPlain("a\x81<b\x81&c</b>")), "a\x81<b\x81&c");
  gLeadBytes = saved;
}
