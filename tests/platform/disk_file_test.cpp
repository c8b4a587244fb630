// DiskFile: opening, positions, the table of open files and clean-up.
#include "platform/disk_file.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_reporter.h"
#include "platform/file_time.h"
#include "platform/names.h"
#include "platform/services.h"
#include "support/recording_frontend.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class DiskFileTest : public ::testing::Test {
 protected:
  // Clearing the recording frontend before and after each test keeps one test's error lines and
  // retry questions out of the next. The NT major version override is put back to -1 at both ends,
  // so no test sees a value forced by another.
  void SetUp() override {
    Recorder().Reset();
    // Tests that check CurrentExitCode and gServiceState.errorCount depend on this reset to start
    // from a known state.
    ResetErrorReporter();
    OverrideNtMajorVersion(-1);
  }
  void TearDown() override {
    Recorder().Reset();
    OverrideNtMajorVersion(-1);
  }
  // Writes 100 bytes in which each byte holds its own offset (0 to 99) and returns the path. Any
  // read can then be checked by position: the byte at offset n is n.
  std::string Hundred() {
    std::string data;
    for (int i = 0; i < 100; ++i) data.push_back(static_cast<char>(i));
    return folder_.WriteFile("hundred.bin", data);
  }
  TempFolder folder_;
};

// ---- opening
// -------------------------------------------------------------------------------------

TEST_F(DiskFileTest, FreshObjectState) {
  DiskFile file;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.handle, kInvalidHandle);
  EXPECT_FALSE(file.isCreated);
  EXPECT_TRUE(file.reportErrors);
  EXPECT_FALSE(file.openShared);
  EXPECT_STREQ(file.name, "");
  EXPECT_EQ(file.wideName[0], 0);
  EXPECT_EQ(file.closeCount, 0u);
  EXPECT_FALSE(file.IsCharDeviceOrPipe());
  // Seek origins in these tests are 0 for the start, 1 for the current position and 2 for the end.
  EXPECT_TRUE(file.SeekQuiet(10, 0));  // nothing open: nothing to fail
}

TEST_F(DiskFileTest, OpenReadsAndStoresTheNames) {
  std::string name = Hundred();
  DiskFile file;
  // Opening by the narrow name alone fills name and leaves wideName empty.
  ASSERT_TRUE(file.Open(name.c_str(), nullptr, false, false));
  EXPECT_STREQ(file.name, name.c_str());
  EXPECT_EQ(file.wideName[0], 0);
  EXPECT_FALSE(file.isCreated);
  uint8_t buffer[64];
  EXPECT_EQ(file.Read(buffer, 64), 64);
  EXPECT_EQ(buffer[63], 63);
  // After the first 64 bytes, only 100 - 64 = 36 remain, so the next read is short and the one
  // after it returns 0 at the end.
  EXPECT_EQ(file.Read(buffer, 64), 36);
  EXPECT_EQ(file.Read(buffer, 64), 0);
  EXPECT_EQ(file.ReadByte(), 0);  // nothing read
  // Seeking to offset 5 from the start makes ReadByte return 5, because of the pattern written by
  // Hundred.
  file.Seek(5, 0);
  EXPECT_EQ(file.ReadByte(), 5);
  EXPECT_EQ(file.Read(buffer, 0), 0);
}

TEST_F(DiskFileTest, OpenByWideNameOnlyConvertsItForTheAnsiField) {
  std::string name = Hundred();
  // fs::path converts the narrow path to UTF-16. Opening by the wide name alone must still fill
  // name with the matching narrow form.
  std::u16string wide = fs::path(name).u16string();
  DiskFile file;
  ASSERT_TRUE(file.Open(nullptr, wide.c_str(), false, false));
  EXPECT_STREQ(file.name, name.c_str());
  EXPECT_EQ(std::u16string(file.wideName), wide);
}

TEST_F(DiskFileTest, AFailedOpenLeavesTheObjectAsItWas) {
  std::string name = Hundred();
  DiskFile file;
  ASSERT_TRUE(file.Open(name.c_str(), nullptr, false, false));
  OsHandle before = file.handle;
  // A failed second Open must not touch the open handle, the stored name or the file already in
  // use; Length still reports 100.
  EXPECT_FALSE(file.Open(folder_.Name("missing").c_str(), nullptr, false, false));
  EXPECT_EQ(file.handle, before);
  EXPECT_STREQ(file.name, name.c_str());
  EXPECT_EQ(file.Length(), 100);
}

TEST_F(DiskFileTest, OpenOrReportAndCreateOrReport) {
  DiskFile file;
  std::string missing = folder_.Name("missing.zev");
  // OpenOrReport writes its error line but leaves the exit code at Success, while CreateOrReport
  // also sets CreateFailed. Each failure adds one to errorCount, giving 2.
  EXPECT_FALSE(file.OpenOrReport(missing.c_str(), nullptr));
  EXPECT_EQ(CurrentExitCode(), Success);  // the caller records OpenFailed
  std::string badFolder = folder_.Name("no-such-folder") + "\\out.txt";
  EXPECT_FALSE(file.CreateOrReport(badFolder.c_str(), nullptr));
  EXPECT_EQ(CurrentExitCode(), CreateFailed);
  EXPECT_EQ(Recorder().ErrorLines(),
            (std::vector<std::string>{"Cannot open " + missing, "Cannot create " + badFolder}));
  EXPECT_EQ(gServiceState.errorCount, 2);
}

TEST_F(DiskFileTest, CreateWritesANewFileAndReplacesAnOldOne) {
  // The old contents are longer than what is written, so a leftover tail would show if Create did
  // not truncate.
  std::string name = folder_.WriteFile("out.txt", "old contents that are longer");
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(name.c_str(), nullptr));
    EXPECT_TRUE(file.isCreated);
    file.Write("new", 3);
    // A zero-length Write is accepted and does not move the position, which stays at 3.
    file.Write("", 0);
    EXPECT_EQ(file.Tell(), 3);
    EXPECT_TRUE(file.Close());
  }
  EXPECT_EQ(ReadWholeFile(name), "new");
}

// ---- positions
// -------------------------------------------------------------------------------------

TEST_F(DiskFileTest, NegativeSeeksCountFromTheCurrentPositionOrTheEnd) {
  DiskFile file;
  ASSERT_TRUE(file.Open(Hundred().c_str(), nullptr, false, false));
  struct Step {
    int64_t offset;
    int origin;
    int64_t position;
  } steps[] = {
      {-10, 2, 90}, {50, 0, 50},  {-10, 1, 40},  {5, 1, 45},
      {0, 2, 100},  {-100, 2, 0}, {120, 0, 120},  // beyond the end is allowed
  };
  for (const Step& s : steps) {
    file.Seek(s.offset, s.origin);
    EXPECT_EQ(file.Tell(), s.position) << s.offset << " from " << s.origin;
  }
  // Before the start is not.
  EXPECT_FALSE(file.SeekQuiet(-1, 0));
  // 200 back from an end of 100 would be -100. Each failed SeekQuiet leaves the position at the
  // 120 from the last step.
  EXPECT_FALSE(file.SeekQuiet(-200, 2));
  EXPECT_EQ(file.Tell(), 120);
}

TEST_F(DiskFileTest, LengthKeepsThePosition) {
  DiskFile file;
  ASSERT_TRUE(file.Open(Hundred().c_str(), nullptr, false, false));
  file.Seek(33, 0);
  // Length finds the end without moving the position, so Tell still reports 33 afterwards.
  EXPECT_EQ(file.Length(), 100);
  EXPECT_EQ(file.Tell(), 33);
}

TEST_F(DiskFileTest, SavedPositionPutsTheFileBack) {
  DiskFile file;
  ASSERT_TRUE(file.Open(Hundred().c_str(), nullptr, false, false));
  file.Seek(20, 0);
  {
    // SavedPosition records the position when it is built and seeks back to it when it goes out of
    // scope.
    SavedPosition keep(file);
    file.Seek(70, 0);
  }
  EXPECT_EQ(file.Tell(), 20);
}

TEST_F(DiskFileTest, SavedPositionLeavesAReopenedFileAlone) {
  std::string name = Hundred();
  DiskFile file;
  ASSERT_TRUE(file.Open(name.c_str(), nullptr, false, false));
  file.Seek(20, 0);
  {
    SavedPosition keep(file);
    // Once the file has been closed and reopened inside the scope, the saved position is not
    // restored, so the later seek to 70 stands.
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open(name.c_str(), nullptr, false, false));
    file.Seek(70, 0);
  }
  EXPECT_EQ(file.Tell(), 70);
}

TEST_F(DiskFileTest, CloseCountsEveryCall) {
  DiskFile file;
  // Close succeeds on an object that was never opened, and every call, including a repeated one,
  // adds one to closeCount.
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.closeCount, 1u);
  ASSERT_TRUE(file.Open(Hundred().c_str(), nullptr, false, false));
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.closeCount, 3u);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(DiskFileTest, ReserveAndTruncate) {
  std::string name = folder_.Name("reserved.bin");
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  // Reserve grows the file to 4096 bytes while leaving the position at 0. Truncate then cuts the
  // file at the current position, which is 3 after the write.
  file.Reserve(4096);
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(file.Length(), 4096);
  file.Write("abc", 3);
  EXPECT_TRUE(file.Truncate());
  EXPECT_EQ(file.Length(), 3);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(fs::file_size(name), 3u);
}

// ---- lifetime and the table of open files
// ------------------------------------------------------------

TEST_F(DiskFileTest, AnUnfinishedCreatedFileIsDeletedByTheDestructor) {
  std::string dropped = folder_.Name("dropped.bin");
  std::string closed = folder_.Name("closed.bin");
  std::string read = Hundred();
  {
    // The destructors run at the end of this scope. A, created and never closed, is deleted. B,
    // closed normally, keeps its data. C, opened for reading, is only closed.
    DiskFile a, b, c;
    ASSERT_TRUE(a.Create(dropped.c_str(), nullptr));
    a.Write("half", 4);
    ASSERT_TRUE(b.Create(closed.c_str(), nullptr));
    b.Write("done", 4);
    ASSERT_TRUE(b.Close());
    ASSERT_TRUE(c.Open(read.c_str(), nullptr, false, false));
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_EQ(ReadWholeFile(closed), "done");
  EXPECT_TRUE(fs::exists(read));  // an opened file is only closed
}

TEST_F(DiskFileTest, CloseRegisteredFilesDeletesCreatedAndClosesOpenedFiles) {
  std::string created = folder_.Name("created.bin");
  std::string opened = Hundred();
  DiskFile a, b;
  ASSERT_TRUE(a.Create(created.c_str(), nullptr));
  ASSERT_TRUE(b.Open(opened.c_str(), nullptr, false, false));
  // CloseRegisteredFiles walks the table of open files. It deletes created files that are still
  // open, closes opened ones, turns off reportErrors on each and records no lines. A second call
  // with nothing left also returns true.
  EXPECT_TRUE(CloseRegisteredFiles());
  EXPECT_FALSE(a.IsOpen());
  EXPECT_FALSE(b.IsOpen());
  EXPECT_FALSE(a.reportErrors);
  EXPECT_FALSE(b.reportErrors);
  EXPECT_FALSE(fs::exists(created));
  EXPECT_TRUE(fs::exists(opened));
  EXPECT_TRUE(Recorder().lines.empty());
  EXPECT_TRUE(CloseRegisteredFiles());  // nothing left
}

TEST_F(DiskFileTest, TheTableHas256Slots) {
  std::string name = Hundred();
  std::vector<std::unique_ptr<DiskFile>> files;
  // kOpenFileSlots + 1 files are opened. Each Open succeeds, but only the first kOpenFileSlots get
  // a place in the table.
  for (int i = 0; i < kOpenFileSlots + 1; ++i) {
    files.push_back(std::make_unique<DiskFile>());
    ASSERT_TRUE(files.back()->Open(name.c_str(), nullptr, false, false)) << i;
  }
  // The 257th works normally...
  DiskFile& extra = *files.back();
  extra.Seek(10, 0);
  EXPECT_EQ(extra.ReadByte(), 10);
  // ...but is not known to the clean-up.
  EXPECT_TRUE(CloseRegisteredFiles());
  for (int i = 0; i < kOpenFileSlots; ++i) ASSERT_FALSE(files[i]->IsOpen()) << i;
  EXPECT_TRUE(extra.IsOpen());
  // The clean-up left this file open, so it has to be closed here.
  EXPECT_TRUE(extra.Close());
}

TEST_F(DiskFileTest, ClosingFreesSlotsForLaterFiles) {
  std::string name = Hundred();
  // Each file is destroyed at the end of its round. If slots were not freed, the table would be
  // full long before `last`, and CloseRegisteredFiles would leave it open.
  for (int round = 0; round < 3 * kOpenFileSlots; ++round) {
    DiskFile file;
    ASSERT_TRUE(file.Open(name.c_str(), nullptr, false, false));
  }
  DiskFile last;
  ASSERT_TRUE(last.Open(name.c_str(), nullptr, false, false));
  EXPECT_TRUE(CloseRegisteredFiles());
  EXPECT_FALSE(last.IsOpen());
}

// ---- times, attributes, kinds
// ----------------------------------------------------------------------------

TEST_F(DiskFileTest, SetTimesAndAttributes) {
  std::string name = folder_.Name("stamped.txt");
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  file.Write("x", 1);
  TimeValue modified;
  // A packed DOS time value; SameAs later compares the stored modification time against it.
  modified.FromDosTime((24u << 25) | (8u << 21) | (1u << 16) | (17u << 11) | (6u << 5) | 5u);
  TimeValue unset;
  unset.Clear();
  // Both the cleared TimeValue and the null pointer leave their times unchanged, so only the
  // modification time is set.
  file.SetTimes(&modified, &unset, nullptr);  // an unset time is left alone
  ASSERT_TRUE(file.Close());
  // SetAttributes is called after Close, and FindSingle then finds the read-only bit on the file.
  file.SetAttributes(kAttrReadOnly);
  FoundEntry entry;
  ASSERT_TRUE(FindSingle(name.c_str(), nullptr, &entry));
  EXPECT_TRUE(entry.modified.SameAs(modified));
  EXPECT_NE(entry.attributes & kAttrReadOnly, 0u);
  // Clearing the attributes means the file is no longer read-only when the test ends.
  ASSERT_TRUE(ClearAttributesByName(name.c_str(), nullptr));
}

TEST_F(DiskFileTest, CharacterDevicesAndPipes) {
  DiskFile disk;
  ASSERT_TRUE(disk.Open(Hundred().c_str(), nullptr, false, false));
  EXPECT_FALSE(disk.IsCharDeviceOrPipe());
  DiskFile device;
#ifdef _WIN32
  ASSERT_TRUE(device.Open("NUL", nullptr, false, false));
#else
  ASSERT_TRUE(device.Open("/dev/null", nullptr, false, false));
#endif
  EXPECT_TRUE(device.IsCharDeviceOrPipe());
  uint8_t buffer[30000];
  // The null device gives end of file at once, so a large read returns 0.
  EXPECT_EQ(device.Read(buffer, sizeof(buffer)), 0);
#ifndef _WIN32
  std::string fifo = folder_.Name("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
  // thread while the main thread opens the read end.
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "through the pipe", 16), 16);
    close(fd);
  });
  DiskFile pipe;
  ASSERT_TRUE(pipe.Open(fifo.c_str(), nullptr, false, false));
  writer.join();
  EXPECT_TRUE(pipe.IsCharDeviceOrPipe());
  // After join, all 16 bytes are already in the pipe, so one Read returns them all.
  EXPECT_EQ(pipe.Read(buffer, 65536), 16);
  EXPECT_EQ(memcmp(buffer, "through the pipe", 16), 0);
#endif
}

TEST_F(DiskFileTest, QuietFailuresWhenReportingIsOff) {
  DiskFile file;
  ASSERT_TRUE(file.Open(Hundred().c_str(), nullptr, false, false));
  file.reportErrors = false;
  // Pull the handle out from under the object: every call now fails.
  OsHandle stolen = file.handle;
  // The handle is closed behind the object's back, so every later call on the object fails at the
  // OS level.
  ASSERT_TRUE(OsCloseHandle(stolen));
  uint8_t buffer[8];
  EXPECT_EQ(file.Read(buffer, 8), -1);
  EXPECT_EQ(file.Tell(), -1);
  file.Write("abc", 3);  // ends silently
  // Close reports failure, yet the object still counts as closed afterwards.
  EXPECT_FALSE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(Recorder().lines.empty());
  EXPECT_TRUE(Recorder().writeRetryQuestions.empty());
}

#ifndef _WIN32
// Disk-full conditions on demand: a file size limit makes write() stop part
// way, exactly like a full disk, and can be lifted again from the retry
// question.
class FileSizeLimit {
 public:
  // The current RLIMIT_FSIZE is saved and SIGXFSZ is ignored, because that signal ends the process
  // by default when a write crosses the limit. While it is ignored, the write stops short instead.
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    Set(limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  void Set(rlim_t limit) {
    // Starting from the saved limits keeps rlim_max and lowers only the soft limit.
    struct rlimit r = saved_;
    r.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  void Lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  struct rlimit saved_;
  void (*oldHandler_)(int);
};

TEST_F(DiskFileTest, ARetriedPartialWriteIsWrittenAgainFromWhereItStarted) {
  std::string name = folder_.Name("retried.bin");
  // Filling the data with i * 7 makes misplaced or repeated bytes show up in the final comparison.
  std::string data(10000, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  {
    FileSizeLimit limit(4096);
    Recorder().writeRetryAnswers.push_back(true);
    // While the question is asked, the hook lifts the limit and sets an unrelated last error. With
    // the answer true, Write tries again after the limit has been lifted.
    Recorder().onWriteRetry = [&] {
      limit.Lift();
      OsSetLastError(kErrorAccessDenied);  // the question's own noise
    };
    // A different last error is set beforehand, so the value checked later can only have come from
    // the failed write itself.
    OsSetLastError(kErrorFileExists);
    file.Write(data.data(), static_cast<int32_t>(data.size()));
  }
  EXPECT_EQ(OsGetLastError(), kErrorDiskFull);  // the failure's own value survives the question
  EXPECT_EQ(Recorder().writeRetryQuestions,
            (std::vector<std::string>{"Write error in the file " + name +
                                      ". Probably the disk is full"}));
  // The retry starts from where the write began, not from where it stopped, so the position ends
  // at exactly 10000.
  EXPECT_EQ(file.Tell(), 10000);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadWholeFile(name), data);  // 10000 bytes, not 4096 + 10000
}
#endif

}  // namespace
