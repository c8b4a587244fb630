// The rules of the front-end services: texts, the message log, the three
// questions, progress, and the cancel state they report through.
#include "platform/services.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_time.h"
#include "platform/interface_text.h"
#include "platform/names.h"
#include "platform/os.h"
#include "platform/text.h"
#include "support/recording_frontend.h"
#include "support/temp_folder.h"

namespace {

// Each test starts from what Reset leaves. The tests below expect no recorded lines or queued
// answers, an error count of 0 and a run state of 0 at their start, and some of them install hooks
// or a translation that must not reach the next test.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { Recorder().Reset(); }
  // Resetting again on the way out leaves nothing for tests outside the fixture, such as
  // PercentOf, which use no SetUp of their own.
  void TearDown() override { Recorder().Reset(); }
};

// ---- LoadText ----------------------------------------------------------------------------

// The two texts that speak of what only Windows and the dialog module have: a
// POSIX build words them for its own host.
#ifdef _WIN32
const char* const kErrorsEncountered =
    "Errors encountered while performing the operation\nLook at the information window for more "
    "details";
const char* const kFilesNotCreated =
    "Some files could not be created.\nPlease close all applications, reboot Windows and restart "
    "this installation";
#else
// The POSIX wording sends the user to the messages already printed, since this build has no
// separate information window.
const char* const kErrorsEncountered =
    "Errors encountered while performing the operation\nLook at the messages above for more "
    "details";
const char* const kFilesNotCreated =
    "Some files could not be created.\nPlease check that the destination folder can be written "
    "to and restart this installation";
#endif

// Ids are not contiguous, and each text comes back verbatim. Conversions such as %s and the HTML
// fragments stay in place for the caller to format or show.
TEST_F(ServicesTest, LoadTextGivesTheBuiltInTexts) {
  struct Case {
    int id;
    const char* text;
  } cases[] = {
      {100, "Select destination folder"},
      {101, "Extracting %s"},
      {104, "The file \"%s\" header is corrupt"},
      {107, "Not enough memory"},
      {112, "CRC failed in the encrypted file %s (wrong password ?)"},
      {116, "Write error in the file %s. Probably the disk is full"},
      {121, "Extracting from %s"},
      {123, "Next volume"},
      {127, kErrorsEncountered},
      {131, kFilesNotCreated},
      {133, "All files"},
      {136, "%s is a device name on Windows: extracted as %s"},
      {137, "The name is longer than 1023 characters, skipped: %s"},
      {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
      {153, "manually.</lI><br><br>"},
      {155, "created automatically before extraction.</lI></ul>"},
  };
  // The id is streamed into the failure message so that a mismatch inside the loop names its case.
  for (const Case& c : cases) EXPECT_STREQ(LoadText(c.id), c.text) << "id " << c.id;
}

TEST_F(ServicesTest, LoadTextOfAnIdOutsideTheTableIsEmpty) {
  // Most ids sit just outside the table's stretches: 99 is below 100, 122 is between 121 and 123,
  // 134 and 135 are between 133 and 136, 138 is after 137, 149 is before 150 and 156 is after 155.
  // A negative id must also give the empty text rather than index out of range.
  for (int id : {0, 99, 122, 134, 135, 138, 149, 156, 516, 523, 835, 996, 1030, 1137, -1}) {
    EXPECT_STREQ(LoadText(id), "") << "id " << id;
  }
}

// LoadText cycles through eight result buffers. Eight calls in a row give eight distinct pointers
// whose texts all stay intact, and the ninth call lands in the first buffer again and overwrites
// it.
TEST_F(ServicesTest, EightTextsStayValidAndTheNinthReusesTheFirstBuffer) {
  const char* held[8];
  // Ids 100 to 107 fill all eight buffers; the eighth holds id 107, "Not enough memory".
  for (int i = 0; i < 8; ++i) held[i] = LoadText(100 + i);
  for (int i = 0; i < 8; ++i) {
    for (int j = i + 1; j < 8; ++j) EXPECT_NE(held[i], held[j]);
  }
  EXPECT_STREQ(held[0], "Select destination folder");
  EXPECT_STREQ(held[7], "Not enough memory");
  // Id 125 is the ninth call, so it returns held[0]. That buffer now reads "Close", while held[1]
  // still reads "Extracting %s".
  const char* ninth = LoadText(125);
  EXPECT_EQ(ninth, held[0]);
  EXPECT_STREQ(held[0], "Close");
  EXPECT_STREQ(held[1], "Extracting %s");
}

TEST_F(ServicesTest, LoadTextPassesEveryTextThroughTheTranslation) {
  std::vector<std::string> seen;
  // The translation hook receives the English text and its return value is what LoadText hands
  // out. Unmatched texts are returned unchanged, which is why id 126 still reads "Error".
  Recorder().translate = [&](const std::string& text) {
    seen.push_back(text);
    if (text == "Close") return std::string("Schliessen");
    if (text.empty()) return std::string("Suchfehler");
    return text;
  };
  EXPECT_STREQ(LoadText(125), "Schliessen");
  EXPECT_STREQ(LoadText(126), "Error");
  // A missing id reaches the translation as an empty text and may get words
  // (without conversions, as its English text has none).
  EXPECT_STREQ(LoadText(516), "Suchfehler");
  // Each call reaches the translation exactly once and in call order, including the empty text of
  // the unknown id.
  EXPECT_EQ(seen, (std::vector<std::string>{"Close", "Error", ""}));
}

// A translation is keyed by the words the host shows: the translation sees
// the host's own wording, and its answer replaces it.
TEST_F(ServicesTest, HostWordedTextsAreWhatTheTranslationSees) {
  // Each id is paired with this build's own wording from the #ifdef above, so the case holds on
  // both hosts.
  const std::pair<int, const char*> cases[] = {{kTextErrorsEncountered, kErrorsEncountered},
                                               {kTextFilesNotCreated, kFilesNotCreated}};
  for (const auto& [id, shown] : cases) {
    SCOPED_TRACE(id);
    std::vector<std::string> seen;
    // The expected wording is copied into the lambda as a std::string. Only that exact text is
    // translated, so a match proves the hook saw the host's wording and not some other build's.
    Recorder().translate = [&seen, shown = std::string(shown)](const std::string& text) {
      seen.push_back(text);
      return text == shown ? std::string("uebersetzt") : text;
    };
    EXPECT_STREQ(LoadText(id), "uebersetzt");
    EXPECT_EQ(seen, std::vector<std::string>{shown});
  }
}

// A 1000-character translation is cut to kMessageSize - 1 characters, leaving room for the
// terminator in the fixed result buffer.
TEST_F(ServicesTest, TranslationsLongerThanABufferAreCut) {
  Recorder().translate = [](const std::string&) { return std::string(1000, 'x'); };
  EXPECT_EQ(strlen(LoadText(100)), static_cast<size_t>(kMessageSize - 1));
}

// ---- the message log -----------------------------------------------------------------------

TEST_F(ServicesTest, ReportMessageShowsAFormattedErrorAndCountsIt) {
  // ReportMessage formats printf-style, shows the result as an error line and adds one to
  // gServiceState.errorCount.
  ReportMessage("Cannot open %s (%d)", "a.zev", 7);
  ASSERT_EQ(Recorder().lines.size(), 1u);
  EXPECT_EQ(Recorder().lines[0].text, "Cannot open a.zev (7)");
  EXPECT_TRUE(Recorder().lines[0].isError);
  EXPECT_EQ(gServiceState.errorCount, 1);
}

// A run state of 1 stands for a pressed Cancel. ReportMessage then shows and counts nothing (count
// stays 0), while LogError still shows its line and raises the count to 1.
TEST_F(ServicesTest, AfterACancelReportMessageIsSilentButLogErrorStillShowsAndCounts) {
  gServiceState.runState = 1;
  ReportMessage("CRC failed in %s", "x");
  EXPECT_TRUE(Recorder().lines.empty());
  EXPECT_EQ(gServiceState.errorCount, 0);
  LogError("Not enough memory");
  ASSERT_EQ(Recorder().lines.size(), 1u);
  EXPECT_TRUE(Recorder().lines[0].isError);
  EXPECT_EQ(gServiceState.errorCount, 1);
}

// An empty or null format shows no line. Of these, only LogError(nullptr) counts, so the count
// goes from 0 to 1 at the last call alone.
TEST_F(ServicesTest, EmptyOrMissingFormats) {
  ReportMessage("");
  ReportMessage(nullptr);
  LogError("");
  EXPECT_TRUE(Recorder().lines.empty());
  EXPECT_EQ(gServiceState.errorCount, 0);
  // No format at all: an error that has no text is still counted.
  LogError(nullptr);
  EXPECT_TRUE(Recorder().lines.empty());
  EXPECT_EQ(gServiceState.errorCount, 1);
}

// LogLine formats its arguments and LogPlain does not. Both give non-error lines, and the error
// count stays at 0.
TEST_F(ServicesTest, PlainLinesDoNotCount) {
  LogLine("Extracting %s", "a.txt");
  LogPlain("Extracting from vol.part2.zev");
  EXPECT_EQ(Recorder().PlainLines(),
            (std::vector<std::string>{"Extracting a.txt", "Extracting from vol.part2.zev"}));
  EXPECT_TRUE(Recorder().ErrorLines().empty());
  EXPECT_EQ(gServiceState.errorCount, 0);
}

// LogPlain still runs its text through formatting, so "%%" becomes "%". A stray "%s" is printed
// literally instead of reading a missing argument.
TEST_F(ServicesTest, LogPlainFormatsItsTextWithoutFetchingArguments) {
  LogPlain("100%% done");
  // A name holding a conversion is shown as it stands: there is no argument.
  LogPlain("Extracting from 50%s off.part2.zev");
  EXPECT_EQ(Recorder().PlainLines(),
            (std::vector<std::string>{"100% done", "Extracting from 50%s off.part2.zev"}));
}

// A 5000-character name is cut to kNameSize - 1 characters in both the error line and the plain
// line rather than overrunning the line buffer.
TEST_F(ServicesTest, LongMessagesAreCutNotOverrun) {
  std::string longName(5000, 'n');
  ReportMessage("Cannot open %s", longName.c_str());
  LogLine("Extracting %s", longName.c_str());
  ASSERT_EQ(Recorder().lines.size(), 2u);
  EXPECT_EQ(Recorder().lines[0].text.size(), static_cast<size_t>(kNameSize - 1));
  EXPECT_EQ(Recorder().lines[1].text.size(), static_cast<size_t>(kNameSize - 1));
}

// A presentation that disturbs the last-error value, as window code does.
void NoisyShowLine(const char*, bool) { OsSetLastError(kErrorAccessDenied); }

TEST_F(ServicesTest, ReportingKeepsTheLastErrorValue) {
  // Value-initialising leaves every other hook null, so only showLine is present here.
  FrontEndHooks noisy{};
  noisy.showLine = NoisyShowLine;
  SetFrontEndHooks(&noisy);
  // Both a non-zero error and kErrorSuccess are tried, so the reporting functions must put back
  // the exact previous value after each call, not just any error.
  for (uint32_t before : {kErrorDiskFull, kErrorSuccess}) {
    OsSetLastError(before);
    ReportMessage("Write error in %s", "f");
    EXPECT_EQ(OsGetLastError(), before);
    LogError("x");
    EXPECT_EQ(OsGetLastError(), before);
    LogLine("y");
    EXPECT_EQ(OsGetLastError(), before);
  }
}

// With no hooks, the two errors still count, giving 2. The questions fall back without asking:
// AskReplace leaves '?', AskPassword fails with an emptied buffer but leaves the run state at 0
// (unlike a cancel), and AskNextVolume fails.
TEST_F(ServicesTest, WithoutAFrontEndNothingIsShownButErrorsStillCount) {
  SetFrontEndHooks(nullptr);
  LogError("lost %d", 1);
  ReportMessage("lost too");
  PumpOneMessage();
  ClosingStep();
  EXPECT_EQ(gServiceState.errorCount, 2);
  char answer = '?';
  char name[kNameSize] = "x";
  AskReplace(&answer, name, nullptr, 1, 2);
  EXPECT_EQ(answer, '?');
  char password[kPasswordSize] = "junk";
  EXPECT_FALSE(AskPassword("a", password));
  EXPECT_STREQ(password, "");
  EXPECT_EQ(gServiceState.runState, 0);
  EXPECT_FALSE(AskNextVolume(name));
}

// ---- per-file notice and progress ------------------------------------------------------------

TEST_F(ServicesTest, NotifyFileShowsTheNoticeAndPumps) {
  // Each call shows "<verb> <name>" as a plain line, pumps once and returns true while nothing is
  // cancelled; three calls give three pumps.
  EXPECT_TRUE(NotifyFile("dir\\a.txt", FileNotice::Extracting));
  EXPECT_TRUE(NotifyFile("b.txt", FileNotice::Skipping));
  EXPECT_TRUE(NotifyFile("c.txt", FileNotice::Testing));
  EXPECT_EQ(Recorder().PlainLines(),
            (std::vector<std::string>{"Extracting dir\\a.txt", "Skipping b.txt", "Testing c.txt"}));
  EXPECT_EQ(Recorder().pumpCount, 3);
}

// Setting the run state inside the pump makes that same call return false, so NotifyFile checks
// the state after pumping. Later calls keep returning false for states 1 and 2.
TEST_F(ServicesTest, NotifyFileReturnsFalseOnceCancelWasPressed) {
  // The Cancel button's handler runs inside the pump.
  Recorder().onPump = [] { gServiceState.runState = 1; };
  EXPECT_FALSE(NotifyFile("a.txt", FileNotice::Extracting));
  Recorder().onPump = nullptr;
  EXPECT_FALSE(NotifyFile("b.txt", FileNotice::Extracting));
  gServiceState.runState = 2;
  EXPECT_FALSE(NotifyFile("c.txt", FileNotice::Extracting));
}

// Traced: 2000000 and 4000000 shift down to 7812 and 15625, and 781200 / 15625 truncates to 49,
// while 2000128 shifts to 7813 for 50. In the case of 1000001 of 255, the done count alone
// triggers the shift and the total drops to 0, so the zero-total check must come after shifting. A
// done count above the total, as in 7 of 5, gives 100.
TEST(PercentOf, FollowsTheShiftRule) {
  struct Case {
    uint32_t done, total, percent;
  } cases[] = {
      {5, 0, 0},
      {7, 5, 100},
      {0, 10, 0},
      {1, 3, 33},
      {3, 4, 75},
      {1000000, 1000000, 100},  // not above a million: no shift
      {999999, 1000000, 99},
      // Above a million both lose their low 8 bits first, and the division
      // truncates: 7812 * 100 / 15625 is 49.99...
      {2000000, 4000000, 49},
      {2000128, 4000000, 50},
      {1000001, 255, 0},               // the total shifts down to 0
      {4000000000u, 4294967295u, 93},  // no overflow of done * 100
  };
  for (const Case& c : cases) {
    // The last case needs the shift to avoid overflow: 15625000 * 100 still fits in 32 bits and,
    // divided by 16777215, gives 93.
    EXPECT_EQ(PercentOf(c.done, c.total), c.percent) << c.done << " of " << c.total;
  }
}

TEST_F(ServicesTest, ShowProgressUsesTheLow32BitsAndPumps) {
  // The arguments are total, then done, so 4000 and 2000 give 50, and a total of 0 gives 0.
  ShowProgress(4000, 2000);
  ShowProgress(0, 5);
  // 2^32 + 10 of 2^32 + 20: only the low halves count.
  ShowProgress((1ull << 32) + 20, (1ull << 32) + 10);
  EXPECT_EQ(Recorder().percents, (std::vector<int>{50, 0, 50}));
  EXPECT_EQ(Recorder().pumpCount, 3);
}

// The bytes behind the percentage, for a front end that shows them: whole,
// where the percentage takes the low halves.
std::vector<std::pair<uint64_t, uint64_t>> gBytesShown;
// Takes the same order as ShowProgress: total, then done.
void RecordBytes(uint64_t total, uint64_t done) { gBytesShown.push_back({total, done}); }

TEST_F(ServicesTest, ShowProgressHandsTheWholeByteCountsToAFrontEndThatTakesThem) {
  // The recorder's current hooks are copied and only showBytes is added, so percentages are still
  // recorded next to the byte counts. The global vector is cleared because it outlives each test.
  FrontEndHooks hooks = *CurrentFrontEndHooks();
  hooks.showBytes = RecordBytes;
  SetFrontEndHooks(&hooks);
  gBytesShown.clear();
  ShowProgress(4000, 2000);
  ShowProgress((1ull << 32) + 20, (1ull << 32) + 10);
  EXPECT_EQ(gBytesShown, (std::vector<std::pair<uint64_t, uint64_t>>{
                             {4000, 2000}, {(1ull << 32) + 20, (1ull << 32) + 10}}));
  EXPECT_EQ(Recorder().percents, (std::vector<int>{50, 50}));
}

// ---- password ---------------------------------------------------------------------------------

TEST_F(ServicesTest, ThePasswordIsAskedOncePerRun) {
  // The first answer is stored in gServiceState.password. The second call copies it over the 'z'
  // fill without asking, so only "first.txt" is ever asked about.
  Recorder().passwordAnswers.push_back(std::string("secret"));
  char buffer[kPasswordSize];
  EXPECT_TRUE(AskPassword("first.txt", buffer));
  EXPECT_STREQ(buffer, "secret");
  memset(buffer, 'z', sizeof(buffer));
  EXPECT_TRUE(AskPassword("second.txt", buffer));
  EXPECT_STREQ(buffer, "secret");
  EXPECT_EQ(Recorder().passwordQuestions, (std::vector<std::string>{"first.txt"}));
  EXPECT_STREQ(gServiceState.password, "secret");
}

TEST_F(ServicesTest, CancellingThePasswordQuestionStopsTheRun) {
  // A nullopt answer models the Cancel button: the call fails, the buffer is emptied and the run
  // state moves to 1.
  Recorder().passwordAnswers.push_back(std::nullopt);
  char buffer[kPasswordSize] = "left over";
  EXPECT_FALSE(AskPassword("a.txt", buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(gServiceState.runState, 1);
}

// An empty confirmed answer fails without cancelling and is not stored. The next call therefore
// asks again and keeps "later", making two questions in all.
TEST_F(ServicesTest, AnEmptyConfirmedPasswordIsNotKept) {
  Recorder().passwordAnswers.push_back(std::string(""));
  Recorder().passwordAnswers.push_back(std::string("later"));
  char buffer[kPasswordSize];
  EXPECT_FALSE(AskPassword("a.txt", buffer));
  EXPECT_EQ(gServiceState.runState, 0);
  EXPECT_TRUE(AskPassword("b.txt", buffer));
  EXPECT_STREQ(buffer, "later");
  EXPECT_EQ(Recorder().passwordQuestions.size(), 2u);
}

TEST_F(ServicesTest, ALongStoredPasswordIsCutTo127Characters) {
  // The stored password fills its whole array with 'p' and has no terminator. The copy handed out
  // must still end at kPasswordSize - 1 characters.
  memset(gServiceState.password, 'p', sizeof(gServiceState.password));  // no terminator at all
  char buffer[kPasswordSize];
  EXPECT_TRUE(AskPassword("a", buffer));
  EXPECT_EQ(strlen(buffer), static_cast<size_t>(kPasswordSize - 1));
}

// ---- next volume
// ----------------------------------------------------------------------------------

TEST_F(ServicesTest, NextVolumeAnswers) {
  // Each answer is a pair of accepted and name; a refused answer can still carry a name.
  Recorder().volumeAnswers.push_back({true, "D:\\other.part2.zev"});
  Recorder().volumeAnswers.push_back({false, "E:\\browsed.part2.zev"});
  char name[kNameSize] = "arc.part2.zev";
  EXPECT_TRUE(AskNextVolume(name));
  EXPECT_STREQ(name, "D:\\other.part2.zev");
  // A name chosen by browsing before the refusal stays in the buffer.
  EXPECT_FALSE(AskNextVolume(name));
  EXPECT_STREQ(name, "E:\\browsed.part2.zev");
  // Each question shows the buffer's current name, so the second question already shows the name
  // taken from the first answer.
  EXPECT_EQ(Recorder().volumeQuestions,
            (std::vector<std::string>{"arc.part2.zev", "D:\\other.part2.zev"}));
}

// ---- what reaches a front end ------------------------------------------------------------

// Names come from archives and file systems; a terminal would take their
// control characters for commands. Every line and question gets "?" instead.
TEST_F(ServicesTest, NoControlCharacterReachesAFrontEnd) {
  // ESC and BEL are both replaced by '?', and the text between them, which is printable, is kept.
  LogError("Cannot create %s", "a\x1b]0;title\x07z");
  ReportMessage("CRC failed in %s", "x\ny");
  LogPlain("Extracting from v\r1");
  EXPECT_TRUE(NotifyFile("esc\x1b[2J.txt", FileNotice::Extracting));
  EXPECT_EQ(Recorder().ErrorLines(),
            (std::vector<std::string>{"Cannot create a?]0;title?z", "CRC failed in x?y"}));
  EXPECT_EQ(Recorder().PlainLines(),
            (std::vector<std::string>{"Extracting from v?1", "Extracting esc?[2J.txt"}));

  Recorder().passwordAnswers.push_back(std::string("pw"));
  char password[kPasswordSize];
  // The question is shown the cleaned name, while the answer is still stored for the file itself.
  EXPECT_TRUE(AskPassword("secret\x1b[8m.txt", password));
  EXPECT_EQ(Recorder().passwordQuestions, (std::vector<std::string>{"secret?[8m.txt"}));

  // The volume question shows the name without its control character; an
  // unchanged answer keeps the real name, a changed one is taken.
  Recorder().volumeAnswers.push_back({true, ""});
  Recorder().volumeAnswers.push_back({true, "typed.part2.zev"});
  char volume[kNameSize] = "arc\x1b.part2.zev";
  EXPECT_TRUE(AskNextVolume(volume));
  // The real name keeps its ESC byte, because the first answer left the shown name unchanged.
  EXPECT_STREQ(volume, "arc\x1b.part2.zev");
  EXPECT_TRUE(AskNextVolume(volume));
  EXPECT_STREQ(volume, "typed.part2.zev");
  EXPECT_EQ(Recorder().volumeQuestions[0], "arc?.part2.zev");

  // Where the code page maps a byte to a C1 control (Windows-1252: 0x9D).
  char one[2] = {'\x9D', 0};
  wchar unit[2];
  // The C1 case is only checked where the ANSI code page turns 0x9D into the single unit U+009D;
  // on other code pages it is skipped.
  if (OsAnsiToWide(one, unit, 2) == 2 && unit[0] == 0x9D) {
    LogError("bad %s", "\x9D]0;t");
    EXPECT_EQ(Recorder().ErrorLines().back(), "bad ?]0;t");
  }
}

// ---- replace
// -----------------------------------------------------------------------------------------// ----
// replace
// -----------------------------------------------------------------------------------------

struct ReplaceStep {
  // Answers queued just before this call. The questions counter reads the growth of
  // replaceQuestions across that one call.
  std::vector<RecordingFrontEnd::ReplaceAnswer> script;  // answers for this call
  char expected;
  int questions;  // how many questions this call asked
};

// The final flags and run state expected once all the steps have run.
struct ReplaceCase {
  const char* title;
  std::vector<ReplaceStep> steps;
  bool overwriteAll, skipExisting;
  int runState;
};

// Derives from ServicesTest, so every parameter set gets the same Reset before and after.
class ReplaceTest : public ServicesTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, AnswersAndShortcuts) {
  const ReplaceCase& c = GetParam();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const ReplaceStep& step = c.steps[i];
    for (const auto& a : step.script) Recorder().replaceAnswers.push_back(a);
    size_t before = Recorder().replaceQuestions.size();
    char answer = '?';
    char name[kNameSize] = "existing.txt";
    // Each call starts from answer '?', so a call that gets no answer from the front end leaves
    // '?' in place.
    AskReplace(&answer, name, nullptr, 1234, 0x3101889A);
    EXPECT_EQ(answer, step.expected) << "call " << i;
    EXPECT_EQ(Recorder().replaceQuestions.size() - before, static_cast<size_t>(step.questions))
        << "call " << i;
  }
  EXPECT_EQ(gServiceState.overwriteAll, c.overwriteAll);
  EXPECT_EQ(gServiceState.skipExisting, c.skipExisting);
  EXPECT_EQ(gServiceState.runState, c.runState);
}

using RA = RecordingFrontEnd::ReplaceAnswer;
// YesToAll and NoToAll set overwriteAll or skipExisting, and later calls answer without a
// question. An abandoned rename asks a second time and takes that answer. Cancel gives 'C' and run
// state 1. With no answer queued, one question is asked and the answer stays '?'.
INSTANTIATE_TEST_SUITE_P(
    Services, ReplaceTest,
    ::testing::Values(
        ReplaceCase{"YesThenNo",
                    {{{RA{kReplaceYes, ""}}, 'Y', 1}, {{RA{kReplaceNo, ""}}, 'N', 1}},
                    false,
                    false,
                    0},
        ReplaceCase{"YesToAllAnswersLaterCallsWithoutAQuestion",
                    {{{RA{kReplaceYesToAll, ""}}, 'Y', 1}, {{}, 'Y', 0}, {{}, 'Y', 0}},
                    true,
                    false,
                    0},
        ReplaceCase{"NoToAllAnswersLaterCallsWithoutAQuestion",
                    {{{RA{kReplaceNoToAll, ""}}, 'N', 1}, {{}, 'N', 0}},
                    false,
                    true,
                    0},
        ReplaceCase{"AbandonedRenameAsksAgain",
                    {{{RA{kReplaceRenameAbandoned, ""}, RA{kReplaceNo, ""}}, 'N', 2}},
                    false,
                    false,
                    0},
        ReplaceCase{"CancelStopsTheRun", {{{RA{kReplaceCancel, ""}}, 'C', 1}}, false, false, 1},
        ReplaceCase{"NothingShownLeavesTheAnswer", {{{}, '?', 1}}, false, false, 0}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return info.param.title; });

// A rename answers 'R' and writes the typed name into the name buffer, cutting 100 characters to
// 79.
TEST_F(ServicesTest, RenameWritesTheNewNameCutTo79Characters) {
  Recorder().replaceAnswers.push_back({kReplaceRename, std::string(100, 'r')});
  char answer = 0;
  char name[kNameSize] = "existing.txt";
  AskReplace(&answer, name, nullptr, 0, 0);
  EXPECT_EQ(answer, 'R');
  EXPECT_EQ(std::string(name), std::string(79, 'r'));
}

// The question only answers: a read-only file keeps its attribute (and
// everything else) whatever the answer, until a complete replacement takes
// its place - which the extraction suites check.
TEST_F(ServicesTest, AnsweringLeavesAReadOnlyFileAsItIs) {
  TempFolder folder;
  std::string locked = folder.WriteFile("locked.txt", "old");
  std::string kept = folder.WriteFile("kept.txt", "old");
  // Both files are made read-only before any question, so the attribute must survive a Yes just as
  // it does a No.
  ASSERT_TRUE(SetAttributesByName(locked.c_str(), nullptr, kAttrReadOnly));
  ASSERT_TRUE(SetAttributesByName(kept.c_str(), nullptr, kAttrReadOnly));
  Recorder().replaceAnswers.push_back({kReplaceYes, ""});
  Recorder().replaceAnswers.push_back({kReplaceNo, ""});
  char answer = 0;
  char name[kNameSize];
  snprintf(name, sizeof(name), "%s", locked.c_str());
  AskReplace(&answer, name, nullptr, 3, 0);
  EXPECT_EQ(answer, 'Y');
  EXPECT_NE(GetAttributesByName(locked.c_str(), nullptr) & kAttrReadOnly, 0u);
  snprintf(name, sizeof(name), "%s", kept.c_str());
  AskReplace(&answer, name, nullptr, 3, 0);
  EXPECT_EQ(answer, 'N');
  EXPECT_NE(GetAttributesByName(kept.c_str(), nullptr) & kAttrReadOnly, 0u);
}

// An entry whose narrow name ("readme.txt") is not the wide name it is
// written under: the question shows the wide name, with the size and time of
// the file the wide name names, and Yes clears that file's read-only bit -
// never the narrow name's file.
TEST_F(ServicesTest, TheQuestionIsAboutTheFileTheNamePairNames) {
  namespace fs = std::filesystem;
  TempFolder folder;
  // The decoy holds 3 bytes and the real file 7, so a size of 7 in the question can only come from
  // the real file.
  const std::string decoy = folder.WriteFile("readme.txt", "abc");
  const std::u16string folderWide = folder.Path().u16string();
  const std::u16string real =
      folderWide + static_cast<char16_t>(fs::path::preferred_separator) + u"\u043f\u0430.txt";
  {
    std::ofstream out(fs::path(real), std::ios::binary);
    out << "1234567";
  }
  // The decoy is moved 900 hours back, about 3.24e13 units of 100 ns. That is thousands of 2^32
  // steps, so the two files differ in the high time word checked below.
  fs::last_write_time(fs::path(decoy),
                      fs::last_write_time(fs::path(real)) - std::chrono::hours(900));
  ASSERT_TRUE(SetAttributesByName(decoy.c_str(), nullptr, kAttrReadOnly));
  // The real file is named only by its wide name, which is passed as the second argument with no
  // narrow name.
  ASSERT_TRUE(SetAttributesByName(nullptr, real.c_str(), kAttrReadOnly));

  Recorder().replaceAnswers.push_back({kReplaceYes, ""});
  char answer = 0;
  char name[kNameSize];
  CopyText(name, decoy.c_str(), sizeof(name));
  // The narrow buffer holds the decoy's name and the wide name the real file's. The question must
  // follow the wide one.
  AskReplace(&answer, name, real.c_str(), 99, 0);
  EXPECT_EQ(answer, 'Y');

  ASSERT_EQ(Recorder().replaceQuestions.size(), 1u);
  const RecordingFrontEnd::ReplaceQuestion& q = Recorder().replaceQuestions[0];
  char expected[kNameSize];
  // The expected text is the wide name converted the way it is shown to the user, with no "readme"
  // anywhere in it.
  WideToShownAnsi(real.c_str(), expected, sizeof(expected));
  EXPECT_EQ(q.name, expected);
  EXPECT_EQ(q.name.find("readme"), std::string::npos);
  EXPECT_TRUE(q.existing.found);
  EXPECT_FALSE(q.existing.isFolder);
  EXPECT_EQ(q.existing.size, 7u);
  FoundEntry realFound, decoyFound;
  ASSERT_TRUE(FindSingle(nullptr, real.c_str(), &realFound));
  ASSERT_TRUE(FindSingle(decoy.c_str(), nullptr, &decoyFound));
  // The question's time must equal the real file's third raw time, word for word, and differ from
  // the decoy's in the high word.
  EXPECT_EQ(q.existing.modified.low, realFound.rawTimes[2].low);
  EXPECT_EQ(q.existing.modified.high, realFound.rawTimes[2].high);
  EXPECT_NE(q.existing.modified.high, decoyFound.rawTimes[2].high);

  // The answer only: neither file is touched by the question (the
  // replacement takes the real file's place once it is complete).
  EXPECT_NE(GetAttributesByName(nullptr, real.c_str()) & kAttrReadOnly, 0u);
  EXPECT_NE(GetAttributesByName(decoy.c_str(), nullptr) & kAttrReadOnly, 0u);
}

// A name with nothing behind it is still asked about, with existing.found false and no size or
// time.
TEST_F(ServicesTest, AFileThatIsGoneIsAskedAboutWithoutSizeOrTime) {
  Recorder().replaceAnswers.push_back({kReplaceNo, ""});
  char answer = 0;
  char name[kNameSize] = "no-such-file.txt";
  AskReplace(&answer, name, nullptr, 1, 0);
  ASSERT_EQ(Recorder().replaceQuestions.size(), 1u);
  EXPECT_FALSE(Recorder().replaceQuestions[0].existing.found);
}

TEST_F(ServicesTest, CancelNeverMovesAClosingRunBack) {
  // A run state of 2 is closing. Cancelling the replace question and the password question must
  // both leave it at 2 rather than setting 1.
  gServiceState.runState = 2;
  Recorder().replaceAnswers.push_back({kReplaceCancel, ""});
  Recorder().passwordAnswers.push_back(std::nullopt);
  char answer = 0;
  char name[kNameSize] = "x";
  AskReplace(&answer, name, nullptr, 0, 0);
  char buffer[kPasswordSize];
  AskPassword("x", buffer);
  EXPECT_EQ(gServiceState.runState, 2);
}

// ---- system and exit
// ----------------------------------------------------------------------------------

TEST_F(ServicesTest, NtMajorVersionIsAskedOnceAndCanBeOverridden) {
  // On POSIX the reported version is 10; on Windows it is the real major version, at least 4.
  int system = NtMajorVersion();
#ifdef _WIN32
  EXPECT_GE(system, 4);
#else
  EXPECT_EQ(system, 10);
#endif
  // An override of 0 is returned as is, and -1 removes the override, giving back the value first
  // read.
  OverrideNtMajorVersion(0);
  EXPECT_EQ(NtMajorVersion(), 0);
  OverrideNtMajorVersion(-1);
  EXPECT_EQ(NtMajorVersion(), system);
}

// Each call reaches the front end once: one closing step and one pump.
TEST_F(ServicesTest, ClosingStepAndPumpReachTheFrontEnd) {
  ClosingStep();
  PumpOneMessage();
  EXPECT_EQ(Recorder().closingSteps, 1);
  EXPECT_EQ(Recorder().pumpCount, 1);
}

}  // namespace
