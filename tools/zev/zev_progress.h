// The progress line of zev on a terminal: one line on standard error,
// redrawn in place with "\r" -
//
//    42% [############................] 12.6 MB / 30.0 MB  4.2 MB/s  0:04 left
//
// FormatProgressLine builds the text from the numbers alone, so every case
// (no speed yet, an unknown or zero total, sizes near 2^64, a narrow
// terminal) is checked without a terminal; ProgressMeter decides when to
// draw it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zev {

// A total that is not known: the line shows what is done and the speed only.
inline constexpr uint64_t kUnknownTotal = UINT64_MAX;

// "0 B", "1023 B", "1.0 KB", "12.6 MB", ... "16.0 EB" (units of 1024).
std::string FormatBytes(uint64_t bytes);

// "0:07", "12:34", "1:02:03"; "--:--" for a time that cannot be told
// (negative, not a number) and ">99h" beyond 99 hours.
std::string FormatDuration(double seconds);

// The line for `done` of `total` bytes after `elapsed` seconds, at most
// `width` - 1 characters (a line as wide as the terminal would wrap on some).
// The speed and time left appear once a quarter of a second has passed and
// something was done. When the terminal is narrow the bar shrinks and goes,
// then the time left, the speed and the byte counts are dropped in that
// order; the percentage left alone gets a small bar back where it fits.
// UINT64_MAX as the total is kUnknownTotal.
std::string FormatProgressLine(uint64_t done, uint64_t total, double elapsed, size_t width);

// ---- summary lines -----------------------------------------------------------
// "10,000,000": digits in groups of three.
std::string GroupedDigits(uint64_t value);

// "1 file", "2 files", "0 folders": `noun` is the singular, its plural adds
// an "s".
std::string CountOf(uint64_t count, const char* noun);

// "31.2 %": `part` of `whole` with one decimal; "" when `whole` is 0.
std::string PercentText(uint64_t part, uint64_t whole);

// The closing line of "a": "2 files, 1 folder, 10,000,000 -> 3,120,456 bytes
// (31.2 %)", with U+2192 for the arrow when `unicodeArrow`. `bytesOut` is
// the archive alone; a self-extractor's module (`moduleBytes` > 0) is named
// after it, since it would make the ratio of a small archive meaningless.
std::string PackSummary(uint64_t files, uint64_t folders, uint64_t bytesIn, uint64_t bytesOut,
                        bool unicodeArrow, uint64_t moduleBytes = 0);

// Whether standard output shows UTF-8 text such as U+2192: a POSIX locale
// (LC_ALL, LC_CTYPE or LANG, the first that is set) naming UTF-8, or a
// Windows console set to code page 65001. Elsewhere zev writes ASCII forms.
bool OutputTakesUtf8();

// --progress, --no-progress, or neither (a terminal decides).
enum class ProgressMode { kAuto, kOn, kOff };

// Whether the line is drawn: kAuto draws it when standard error is a
// terminal (a console on Windows).
bool ProgressWanted(ProgressMode mode);

// Columns of the terminal behind standard error; COLUMNS or 80 when it has
// none (a line forced through a pipe).
size_t TerminalWidth();

// Draws the line for a run: the first Update at once, then at most every
// 100 ms however often the work reports. Erase wipes it before other output
// (the next Update draws again at once); Finish draws the last state and
// ends the line, so the result stays on the screen. A meter that is not
// enabled writes nothing at all.
class ProgressMeter {
 public:
  explicit ProgressMeter(bool enabled, std::FILE* out = stderr);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  void Update(uint64_t done, uint64_t total);
  void Erase();
  void Finish();
  bool enabled() const { return enabled_; }

 private:
  void Draw(std::chrono::steady_clock::time_point now);

  bool enabled_;
  std::FILE* out_;
  size_t width_ = 80;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  bool updated_ = false;  // a state to draw was reported
  size_t drawn_ = 0;      // characters of the line on the screen, 0 when none
  uint64_t done_ = 0;
  uint64_t total_ = kUnknownTotal;
};

}  // namespace zev
