/*
 * Formats progress and summary text from plain numbers and draws one line on standard error that
 * is redrawn in place. FormatProgressLine puts together the percentage, the byte counts, the speed
 * and the time left with FormatBytes and FormatDuration, then drops parts from the end until the
 * line fits the width. ProgressMeter keeps the last numbers reported to Update and redraws at most
 * every 100 ms. It tracks in drawn_ how many characters are on screen, so Draw can pad over a
 * longer old line and Erase and Finish can clear or end it. The summary helpers build the closing
 * line, and the platform queries decide whether to draw and how wide.
 */
#include "tools/zev/zev_progress.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace zev {

namespace {

// Update skips a draw that comes sooner than this after the last one, unless nothing is on screen
// (drawn_ == 0).
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr double kSpeedAfter = 0.25;  // seconds before a speed means anything
// The bar's inner width, between the brackets, is capped at kBarMost; it is shown only when at
// least kBarLeast characters fit.
constexpr size_t kBarMost = 30;
constexpr size_t kBarLeast = 5;

// Both values go in as doubles, so `format` may only use double conversions; output past 63
// characters is cut by snprintf.
std::string Printed(const char* format, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // Example: 1536 bytes gives 1.5, printed as "1.5 KB"; the loop stops at EB, so UINT64_MAX prints
  // "16.0 EB".
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // 1023.96 MB would print as "1024.0 MB": such a value moves up a unit.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return Printed("%.1f ", value) + kUnits[unit];
}

std::string FormatDuration(double seconds) {
  // Written as !(>= 0) so that NaN fails the test too.
  if (!(seconds >= 0)) return "--:--";
  // 99*3600+3599 is 99:59:59 in seconds, so that value and anything above it print ">99h".
  if (seconds >= 99.0 * 3600 + 3599) return ">99h";
  // Rounded up, so 0.2 s left shows "0:01" rather than "0:00". Example: 3725.4 becomes 3726, which
  // prints "1:02:06".
  const uint64_t whole = static_cast<uint64_t>(std::ceil(seconds));
  const uint64_t hours = whole / 3600;
  const uint64_t minutes = whole / 60 % 60;
  const uint64_t secs = whole % 60;
  char text[32];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(secs));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(secs));
  }
  return text;
}

std::string FormatProgressLine(uint64_t done, uint64_t total, double elapsed, size_t width) {
  const bool known = total != kUnknownTotal;
  // Requiring done > 0 keeps the speed above zero, so the division for the time left never divides
  // by zero.
  const bool timed = elapsed >= kSpeedAfter && done > 0;
  const double speed = timed ? static_cast<double>(done) / elapsed : 0;

  // The parts in the order they are given up when the line does not fit:
  // the last one first.
  std::string percent;
  // Stays 1.0 for a zero total or done >= total, so the bar is drawn full.
  double fraction = 1.0;
  if (known) {
    // Never 100% before the end: a rounded-up 99.6% would claim it.
    if (total > 0 && done < total) {
      fraction = static_cast<double>(done) / static_cast<double>(total);
      // Example: 996 of 1000 is 99.6, floored to 99, which prints " 99%".
      const int shown = static_cast<int>(std::min(99.0, std::floor(fraction * 100)));
      percent = Printed("%3.0f%%", shown);
    } else {
      percent = "100%";
    }
  }
  std::vector<std::string> parts;
  if (!percent.empty()) parts.push_back(percent);
  parts.push_back(known ? FormatBytes(done) + " / " + FormatBytes(total) : FormatBytes(done));
  if (timed) parts.push_back(FormatBytes(static_cast<uint64_t>(speed)) + "/s");
  if (timed && known) {
    // The done >= total test keeps total - done from wrapping around as an unsigned value.
    const double left = done >= total ? 0 : static_cast<double>(total - done) / speed;
    parts.push_back(FormatDuration(left) + " left");
  }

  // A width of 0 leaves no room, so the fallback below returns "".
  const size_t room = width > 0 ? width - 1 : 0;
  // The bar sits between the first and second parts with one space on each side, and the other
  // parts are split by two spaces. With a single part, the bar follows it.
  auto joined = [&parts](size_t count, const std::string& bar) {
    std::string line;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) line += i == 1 && !bar.empty() ? " " + bar + " " : "  ";
      line += parts[i];
    }
    if (count == 1 && !bar.empty()) line += " " + bar;
    return line;
  };
  for (size_t count = parts.size(); count > 0; --count) {
    if (known) {
      // Measured with an empty "[]" so that `without` counts the brackets and spaces. Example:
      // room 79 and without 60 give an inner width of 19, and a fraction of 0.42 fills floor(7.98)
      // = 7 characters.
      const size_t without = joined(count, "[]").size();
      if (without + kBarLeast <= room) {
        const size_t inner = std::min(kBarMost, room - without);
        const size_t filled = static_cast<size_t>(std::floor(fraction * inner));
        return joined(count,
                      "[" + std::string(filled, '#') + std::string(inner - filled, '.') + "]");
      }
    }
    const std::string line = joined(count, "");
    if (line.size() <= room) return line;
  }
  // Even the first part alone is too wide: it is cut to the room.
  return parts[0].substr(0, room);
}

std::string GroupedDigits(uint64_t value) {
  std::string digits = std::to_string(value);
  // Inserting from the right keeps the earlier positions valid. Example: "1234567" becomes
  // "1234,567" and then "1,234,567".
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string CountOf(uint64_t count, const char* noun) {
  // Every count but 1 takes the plural, 0 included.
  return GroupedDigits(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string PercentText(uint64_t part, uint64_t whole) {
  if (whole == 0) return "";
  // In long double: a part near 2^64 times 1000 would not fit an integer.
  const long double tenths = static_cast<long double>(part) * 1000 / whole;
  char text[48];
  std::snprintf(text, sizeof text, "%.1f %%", static_cast<double>(std::round(tenths) / 10));
  return text;
}

std::string PackSummary(uint64_t files, uint64_t folders, uint64_t bytesIn, uint64_t bytesOut,
                        bool unicodeArrow, uint64_t moduleBytes) {
  std::string line = CountOf(files, "file");
  if (folders > 0) line += ", " + CountOf(folders, "folder");
  line += ", " + GroupedDigits(bytesIn) + (unicodeArrow ? " \xe2\x86\x92 " : " -> ") +
          GroupedDigits(bytesOut) + (bytesOut == 1 ? " byte" : " bytes");
  // The ratio is output over input; it is left out when bytesIn is 0.
  const std::string percent = PercentText(bytesOut, bytesIn);
  if (!percent.empty()) line += " (" + percent + ")";
  if (moduleBytes > 0) {
    line += ", with the module " + GroupedDigits(bytesOut + moduleBytes) + " bytes";
  }
  return line;
}

bool OutputTakesUtf8() {
#ifdef _WIN32
  return GetConsoleOutputCP() == CP_UTF8;
#else
  // Only the first variable that is set and not empty decides; a later one is never consulted.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == 0) continue;
    std::string lower;
    for (const char* c = value; *c != 0; ++c) lower += static_cast<char>(std::tolower(*c));
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
#endif
}

bool ProgressWanted(ProgressMode mode) {
  // An explicit mode decides without asking the platform.
  if (mode != ProgressMode::kAuto) return mode == ProgressMode::kOn;
#ifdef _WIN32
  // _isatty also holds for NUL; only a console has a console mode.
  DWORD consoleMode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &consoleMode) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

size_t TerminalWidth() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // The visible window's width, not the screen buffer's.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return static_cast<size_t>(columns);
  }
#else
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  if (const char* columns = std::getenv("COLUMNS")) {
    // strtol gives 0 for text that is not a number, and the range check rejects it.
    const long value = std::strtol(columns, nullptr, 10);
    if (value > 0 && value < 10000) return static_cast<size_t>(value);
  }
  return 80;
}

ProgressMeter::ProgressMeter(bool enabled, std::FILE* out)
    : enabled_(enabled), out_(out), start_(std::chrono::steady_clock::now()) {
  // Read once: a later resize of the terminal is not followed.
  if (enabled_) width_ = TerminalWidth();
}

// After Finish drawn_ is 0, so the finished line stays on screen.
ProgressMeter::~ProgressMeter() { Erase(); }

void ProgressMeter::Update(uint64_t done, uint64_t total) {
  if (!enabled_) return;
  // Stored even when the draw is skipped, so that Finish shows the latest numbers.
  done_ = done;
  total_ = total;
  updated_ = true;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ > 0 && now - lastDraw_ < kRedrawInterval) return;
  Draw(now);
}

void ProgressMeter::Draw(std::chrono::steady_clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const std::string line = FormatProgressLine(done_, total_, elapsed, width_);
  // Spaces over what is left of a longer line: no escape sequence, so any
  // terminal (and a Windows console without them) shows the same.
  const std::string padding(drawn_ > line.size() ? drawn_ - line.size() : 0, ' ');
  std::fprintf(out_, "\r%s%s", line.c_str(), padding.c_str());
  std::fflush(out_);
  drawn_ = line.size() + padding.size();
  lastDraw_ = now;
}

void ProgressMeter::Erase() {
  if (!enabled_ || drawn_ == 0) return;
  // Overwrites the line with spaces, then returns the cursor to its first column.
  std::fprintf(out_, "\r%s\r", std::string(drawn_, ' ').c_str());
  std::fflush(out_);
  drawn_ = 0;
}

void ProgressMeter::Finish() {
  if (!enabled_ || !updated_) return;
  // Draws regardless of the interval. Clearing drawn_ and updated_ afterwards makes the
  // destructor's Erase and a second Finish do nothing.
  Draw(std::chrono::steady_clock::now());
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = 0;
  updated_ = false;
}

}  // namespace zev
