// A front end for tests: records what the engine shows and asks, and answers
// the questions from scripts the test fills in.
//
// Install() makes it the active FrontEndHooks; Reset() forgets everything
// recorded and scripted, resets the engine's run state (gServiceState) and
// installs it again, so each test starts from a known state. Questions that
// find their script empty get the "nothing could be asked" answer: password
// and next volume refused, replace left unasked, writes not retried.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

class RecordingFrontEnd {
 public:
  struct Line {
    std::string text;
    bool isError;
  };
  struct VolumeAnswer {
    bool confirmed;
    std::string name;  // written into the buffer when non-empty
  };
  struct ReplaceAnswer {
    ReplaceChoice choice;
    std::string newName;  // for kReplaceRename
  };
  struct ReplaceQuestion {
    std::string name;  // as shown
    ExistingFile existing;
    uint32_t newSize;
    uint32_t newDosTime;
  };

  static RecordingFrontEnd& Instance();

  void Install();
  void Reset();

  // ---- what was shown and asked ----
  std::vector<Line> lines;
  std::vector<int> percents;
  std::vector<std::string> passwordQuestions;  // names shown with the question
  std::vector<std::string> passwordNotes;      // why it was asked again ("" the first time)
  std::vector<std::string> volumeQuestions;    // expected volume names shown
  std::vector<ReplaceQuestion> replaceQuestions;
  std::vector<std::string> writeRetryQuestions;  // message texts
  int pumpCount = 0;
  int closingSteps = 0;

  // ---- scripted answers, used front to back ----
  std::deque<std::optional<std::string>> passwordAnswers;  // nullopt: Cancel
  std::deque<VolumeAnswer> volumeAnswers;
  std::deque<ReplaceAnswer> replaceAnswers;
  std::deque<bool> writeRetryAnswers;

  // Runs inside PumpOneMessage (e.g. to press Cancel mid-extraction).
  std::function<void()> onPump;
  // Runs inside ClosingStep (e.g. to report state from a dying process).
  std::function<void()> onClosingStep;
  // Runs inside the write-retry question, before the answer is taken.
  std::function<void()> onWriteRetry;
  // Translation of built-in texts; empty means none is installed.
  std::function<std::string(const std::string&)> translate;

  // Convenience views.
  std::vector<std::string> ErrorLines() const;
  std::vector<std::string> PlainLines() const;
  bool HasLine(const std::string& text) const;

 private:
  RecordingFrontEnd() = default;
};

// Shorthand for the instance.
inline RecordingFrontEnd& Recorder() { return RecordingFrontEnd::Instance(); }
