// The exit code rules and the fatal exits.
//
// Fatal paths end the process, so they run as death tests: the child reports
// what it saw at ClosingStep (after the clean-up, before the exit) on stderr,
// and the parent checks that text and the exit code.
#include "platform/error_reporter.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk_file.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "platform/services.h"
#include "support/recording_frontend.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// The out-of-memory path needs the heap to say no rather than the sanitizer
// to abort on an impossible request.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// ---- CombineCode
// -----------------------------------------------------------------------------------

struct CombineCase {
  // codes are fed to CombineCode in order, and result is what CurrentExitCode must report
  // afterwards.
  std::vector<ExitCode> codes;
  ExitCode result;
};

// The table fixes the precedence of the codes. Fatal beats Warning in either order, BadChecksum
// beats Fatal, and CreateFailed beats BadChecksum. Cancelled arriving after a recorded code leaves
// that code in place. Once Cancelled is recorded it holds against Warning and Fatal but gives way
// to WriteFailed. An empty sequence leaves Success.
TEST(CombineCode, KeepsTheWorstOutcome) {
  const CombineCase cases[] = {
      {{}, Success},
      {{Warning, Fatal}, Fatal},
      {{Fatal, Warning}, Fatal},
      {{BadChecksum, Fatal}, BadChecksum},
      {{BadChecksum, CreateFailed}, CreateFailed},
      {{Warning, Cancelled}, Warning},
      {{Fatal, Cancelled}, Fatal},
      {{CreateFailed, Cancelled}, CreateFailed},
      {{Cancelled, Warning}, Cancelled},
      {{Cancelled, Fatal}, Cancelled},
      {{Cancelled, WriteFailed}, WriteFailed},
      {{Warning, Warning}, Warning},
      {{OutOfMemory, BadChecksum}, BadChecksum},
      {{OpenFailed, Warning, Fatal}, OpenFailed},
      {{Success, Warning}, Warning},
  };
  for (const CombineCase& c : cases) {
    // Each row starts from a reset, so no code carries over from the previous row. The trail names
    // the fed codes in the failure message.
    ResetErrorReporter();
    std::string trail;
    for (ExitCode code : c.codes) {
      CombineCode(code);
      trail += std::to_string(code) + " ";
    }
    EXPECT_EQ(CurrentExitCode(), c.result) << "after " << trail;
  }
  // A reset after recorded codes must bring the state back to Success.
  ResetErrorReporter();
  EXPECT_EQ(CurrentExitCode(), Success);
}

// ---- AskWriteRetry
// ---------------------------------------------------------------------------------

class ReporterTest : public ::testing::Test {
 protected:
  // The recording front end and the reporter are both cleared, so queued answers, lines and codes
  // from one test never reach the next.
  void SetUp() override {
    Recorder().Reset();
    ResetErrorReporter();
  }
  void TearDown() override { Recorder().Reset(); }
};

// The queued answers are used in order: the first question gets true and the second gets false.
// The hook changes the last error while the question is open, and AskWriteRetry must put
// kErrorDiskFull back before returning.
TEST_F(ReporterTest, AskWriteRetryShowsTheMessageAndKeepsTheLastError) {
  Recorder().writeRetryAnswers = {true, false};
  Recorder().onWriteRetry = [] { OsSetLastError(kErrorAccessDenied); };
  OsSetLastError(kErrorDiskFull);
  EXPECT_TRUE(AskWriteRetry("out.bin"));
  EXPECT_EQ(OsGetLastError(), kErrorDiskFull);
  EXPECT_FALSE(AskWriteRetry("out.bin"));
  EXPECT_EQ(Recorder().writeRetryQuestions.size(), 2u);
  EXPECT_EQ(Recorder().writeRetryQuestions[0],
            "Write error in the file out.bin. Probably the disk is full");
  // Without a way to ask, a write is never retried.
  SetFrontEndHooks(nullptr);
  EXPECT_FALSE(AskWriteRetry("out.bin"));
}

// Both failures only add an error line. The exit code stays at Success, so neither one counts
// toward CombineCode's result.
TEST_F(ReporterTest, OpenAndCreateFailuresOnlyReport) {
  ReportOpenFailure("a.zev");
  ReportCreateFailure("b.txt");
  EXPECT_EQ(Recorder().ErrorLines(),
            (std::vector<std::string>{"Cannot open a.zev", "Cannot create b.txt"}));
  EXPECT_EQ(CurrentExitCode(), Success);
  // Silent after a cancel, like every ReportMessage.
  gServiceState.runState = 1;
  ReportOpenFailure("c.zev");
  // The report made after runState is set adds no third line.
  EXPECT_EQ(Recorder().lines.size(), 2u);
}

// A Warning is recorded first (code 1), yet Terminate(Cancelled) still ends the process with 255,
// because SetUp has already reset the reporter.
TEST_F(ReporterTest, TerminateWithCancelledAfterTheResetEndsTheRun) {
  EXPECT_EXIT(
      {
        CombineCode(Warning);
        Terminate(Cancelled);
      },
      ::testing::ExitedWithCode(255), "");
}

// ---- fatal exits
// --------------------------------------------------------------------------------------

// In the child: prints, at ClosingStep, whether each watched file still
// exists and what the log holds, so the parent can check the clean-up.
void ReportAtClosingStep(std::vector<std::string> watched) {
  // The watched list is captured by value because the hook only runs later, at ClosingStep, after
  // this function has returned.
  Recorder().onClosingStep = [watched] {
    std::string report = "closing:";
    // Words follow the order of the watched list, so each test's expected text must list its files
    // in that same order.
    for (const std::string& name : watched) report += fs::exists(name) ? " present" : " gone";
    report += " code=" + std::to_string(CurrentExitCode());
    // Log lines go in brackets. The death-test patterns match each bracket with ".", since a bare
    // "[" would open a regex class.
    for (const auto& line : Recorder().lines) report += " [" + line.text + "]";
    fprintf(stderr, "%s\n", report.c_str());
    fflush(stderr);
  };
}

class FatalTest : public ReporterTest {
 protected:
  // Each fatal test gets its own temporary folder for the files it creates and watches.
  TempFolder folder_;
};

// Three files are involved: one created and closed, one opened for reading, and one created and
// left half written. Only the half-written one is deleted. BadChecksum is combined before
// Terminate(Fatal), which is how the report shows code 3.
TEST_F(FatalTest, TerminateDeletesUnfinishedOutputAndExitsWithTheGivenCode) {
  std::string created = folder_.Name("unfinished.bin");
  std::string finished = folder_.Name("finished.bin");
  std::string opened = folder_.WriteFile("archive.zev", "data");
  std::vector<std::string> watched = {created, finished, opened};
  EXPECT_EXIT(
      {
        ReportAtClosingStep(watched);
        DiskFile done;
        done.Create(finished.c_str(), nullptr);
        done.Write("ok", 2);
        done.Close();
        DiskFile archive;
        DiskFile output;
        archive.Open(opened.c_str(), nullptr, false, false);
        output.Create(created.c_str(), nullptr);
        output.Write("half", 4);
        CombineCode(BadChecksum);
        Terminate(Fatal);
      },
      // Recorded code stays 3, the process still ends with 2.
      ::testing::ExitedWithCode(2), "closing: gone present present code=3");
}

// Closing the handle behind DiskFile's back makes the next Read fail. The created output is then
// deleted, code 2 is recorded and the read error naming the archive is logged.
TEST_F(FatalTest, ReadFailureEndsWith2AfterTheMessage) {
  std::string opened = folder_.WriteFile("archive.zev", "data");
  std::string created = folder_.Name("out.bin");
  EXPECT_EXIT(
      {
        ReportAtClosingStep(std::vector<std::string>(1, created));
        DiskFile output;
        output.Create(created.c_str(), nullptr);
        DiskFile archive;
        archive.Open(opened.c_str(), nullptr, false, false);
        OsCloseHandle(archive.handle);  // the next read fails
        char buffer[4];
        archive.Read(buffer, 4);
      },
      ::testing::ExitedWithCode(2), "closing: gone code=2 .Read error in the file .*archive.zev.");
}

// The single queued "no" refuses the retry question. The created output is deleted, the file that
// was only opened stays, and both the recorded code and the exit code are 5.
TEST_F(FatalTest, WriteFailureNotRetriedEndsWith5) {
  std::string created = folder_.Name("out.bin");
  std::string other = folder_.WriteFile("other.bin", "x");
  std::vector<std::string> watched = {created, other};
  EXPECT_EXIT(
      {
        ReportAtClosingStep(watched);
        Recorder().writeRetryAnswers.push_back(false);
        DiskFile output;
        output.Create(created.c_str(), nullptr);
        output.Write("some", 4);
        // A handle that was opened read-only cannot be written.
        DiskFile readOnly;
        readOnly.Open(other.c_str(), nullptr, false, false);
        readOnly.Write("x", 1);
      },
      ::testing::ExitedWithCode(5),
      "closing: gone present code=5 .Write error in the file .*other.bin. Probably the disk is "
      "full.");
}

// The pattern ends in a newline right after code=2, which proves that no bracketed log line was
// written.
TEST_F(FatalTest, SeekFailureEndsWith2WithoutAText) {
  std::string opened = folder_.WriteFile("archive.zev", "data");
  EXPECT_EXIT(
      {
        ReportAtClosingStep(std::vector<std::string>(1, opened));
        DiskFile archive;
        archive.Open(opened.c_str(), nullptr, false, false);
        archive.Seek(-1, 0);
      },
      ::testing::ExitedWithCode(2), "closing: present code=2\n");
}

// The handle is already closed when Close runs, so Close fails and reports a close error with exit
// 2.
TEST_F(FatalTest, CloseFailureEndsWith2) {
  std::string opened = folder_.WriteFile("archive.zev", "data");
  EXPECT_EXIT(
      {
        ReportAtClosingStep(std::vector<std::string>());
        DiskFile archive;
        archive.Open(opened.c_str(), nullptr, false, false);
        OsCloseHandle(archive.handle);
        archive.Close();
      },
      ::testing::ExitedWithCode(2), "closing: code=2 .File close error.");
}

// runState 1 is the cancelled state, which silences ReportMessage. Even so, the out-of-memory text
// is logged and the exit is 8.
TEST_F(FatalTest, OutOfMemoryIsShownEvenAfterACancel) {
  EXPECT_EXIT(
      {
        ReportAtClosingStep(std::vector<std::string>());
        gServiceState.runState = 1;
        ReportOutOfMemory();
      },
      ::testing::ExitedWithCode(8), "closing: code=8 .Not enough memory.");
}

// Half of the size_t range cannot be granted. With the sanitizer option at the top, the heap
// returns null, so AllocOrDie's own out-of-memory path is what runs.
TEST_F(FatalTest, AnImpossibleAllocationEndsWith8) {
  EXPECT_EXIT(
      {
        ReportAtClosingStep(std::vector<std::string>());
        AllocOrDie(static_cast<size_t>(-1) / 2);
      },
      ::testing::ExitedWithCode(8), "Not enough memory");
}

// A size of 10 plus 0xFFFFFFFF does not fit in 32 bits. The expected exit 8 shows that the
// overflow is treated as out of memory rather than as a small buffer. No closing hook is set, so
// stderr is not checked.
TEST_F(FatalTest, ASizeThatWouldWrapIsOutOfMemoryNotAnOverrun) {
  EXPECT_EXIT(
      {
        GrowArray<uint8_t> bytes;
        bytes.Add(10);
        bytes.Add(0xFFFFFFFFu);
      },
      ::testing::ExitedWithCode(8), "");
}

// ---- cancel
// ------------------------------------------------------------------------------------------

TEST(TerminateBeforeReset, CancelledIsIgnoredUntilTheFirstReset) {
  // A fresh process: the reporter has never been reset. (A forking death
  // test would inherit the resets of earlier tests.)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Before any reset, Terminate(Cancelled) returns and the Warning's code 1 is printed. After the
  // reset, the same call must end the run with 255. Exit 77 is reached only if that second call
  // returns, and it would fail the check.
  EXPECT_EXIT(
      {
        Recorder().Reset();
        CombineCode(Warning);
        Terminate(Cancelled);
        fprintf(stderr, "still running, code=%d\n", CurrentExitCode());
        fflush(stderr);
        ResetErrorReporter();
        Terminate(Cancelled);
        OsExitProcess(77);
      },
      ::testing::ExitedWithCode(255), "still running, code=1");
}

// The first two polls fall within 100 ms of the first call, so nothing is pumped and nothing exits
// despite runState 1. After 150 ms, two polls with runState 0 pump twice. The final poll with
// runState 1 must exit with 255 before 77 is reached.
TEST(PollCancel, ActsOnlyAfterTheFirst100Milliseconds) {
  // A fresh process: PollCancel's clock starts at its first call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Recorder().Reset();
        ResetErrorReporter();
        gServiceState.runState = 1;
        PollCancel();
        PollCancel();
        fprintf(stderr, "early pumps=%d\n", Recorder().pumpCount);
        gServiceState.runState = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PollCancel();
        PollCancel();
        fprintf(stderr, "late pumps=%d\n", Recorder().pumpCount);
        fflush(stderr);
        gServiceState.runState = 1;
        PollCancel();
        OsExitProcess(77);
      },
      ::testing::ExitedWithCode(255), "early pumps=0\nlate pumps=2\n");
}

}  // namespace
