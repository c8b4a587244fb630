/*
 * Records what the engine shows and asks through a set of hook functions that all share the one
 * Recorder() instance. Each hook appends its arguments to that instance's logs, then pops the next
 * scripted answer from the matching deque. When that deque is empty, it falls back to a refusal.
 * Install() points the engine's FrontEndHooks at these functions, and Reset() clears every log,
 * script and callback before installing them again. The view methods split the recorded lines by
 * their error flag.
 */
#include "support/recording_frontend.h"

#include <string.h>

namespace {

void ShowLine(const char* text, bool isError) { Recorder().lines.push_back({text, isError}); }

void ShowPercent(int percent) { Recorder().percents.push_back(percent); }

// The name and note are logged before the script is consulted, so a refused question still shows
// up; a null argument is logged as an empty string. A nullopt answer (Cancel) and an empty script
// both return false and leave the buffer untouched.
bool AskPasswordHook(const char* name, const char* note, char* buffer) {
  RecordingFrontEnd& r = Recorder();
  r.passwordQuestions.push_back(name != nullptr ? name : "");
  r.passwordNotes.push_back(note != nullptr ? note : "");
  if (r.passwordAnswers.empty()) return false;
  std::optional<std::string> answer = r.passwordAnswers.front();
  r.passwordAnswers.pop_front();
  if (!answer) return false;
  // At most kPasswordSize - 1 characters are copied and the last slot is set to NUL, because
  // strncpy writes no terminator when the answer fills the whole count.
  strncpy(buffer, answer->c_str(), kPasswordSize - 1);
  buffer[kPasswordSize - 1] = 0;
  return true;
}

bool AskNextVolumeHook(char* name) {
  RecordingFrontEnd& r = Recorder();
  r.volumeQuestions.push_back(name);
  if (r.volumeAnswers.empty()) return false;
  RecordingFrontEnd::VolumeAnswer answer = r.volumeAnswers.front();
  r.volumeAnswers.pop_front();
  // An empty scripted name leaves the engine's buffer as it was, so only the confirmed flag
  // decides the result.
  if (!answer.name.empty()) {
    strncpy(name, answer.name.c_str(), kNameSize - 1);
    name[kNameSize - 1] = 0;
  }
  return answer.confirmed;
}

ReplaceChoice AskReplaceHook(char* name, const ExistingFile* existing, uint32_t newSize,
                             uint32_t newDosTime) {
  RecordingFrontEnd& r = Recorder();
  r.replaceQuestions.push_back({name, *existing, newSize, newDosTime});
  // With nothing scripted, the engine is told the question was never asked.
  if (r.replaceAnswers.empty()) return kReplaceNoQuestion;
  RecordingFrontEnd::ReplaceAnswer answer = r.replaceAnswers.front();
  r.replaceAnswers.pop_front();
  if (answer.choice == kReplaceRename) {
    // The dialog takes at most 79 characters.
    strncpy(name, answer.newName.c_str(), 79);
    // The terminator goes right after the copied text. A 5-character name puts it at index 5; a
    // 100-character name puts it at 79, matching the strncpy limit.
    name[answer.newName.size() < 79 ? answer.newName.size() : 79] = 0;
  }
  return answer.choice;
}

void PumpHook() {
  RecordingFrontEnd& r = Recorder();
  r.pumpCount++;
  // The callback runs after the count is raised, so it sees its own call already counted.
  if (r.onPump) r.onPump();
}

void ClosingHook() {
  RecordingFrontEnd& r = Recorder();
  r.closingSteps++;
  if (r.onClosingStep) r.onClosingStep();
}

const char* TranslateHook(const char* text) {
  RecordingFrontEnd& r = Recorder();
  if (!r.translate) return text;
  // LoadText copies the result at once, so one held string is enough.
  static std::string held;
  held = r.translate(text);
  return held.c_str();
}

bool AskWriteRetryHook(const char* text) {
  RecordingFrontEnd& r = Recorder();
  r.writeRetryQuestions.push_back(text);
  // The callback runs before an answer is popped, so it can still add or change the answer to this
  // very question.
  if (r.onWriteRetry) r.onWriteRetry();
  if (r.writeRetryAnswers.empty()) return false;
  bool retry = r.writeRetryAnswers.front();
  r.writeRetryAnswers.pop_front();
  return retry;
}

}  // namespace

RecordingFrontEnd& RecordingFrontEnd::Instance() {
  static RecordingFrontEnd instance;
  return instance;
}

void RecordingFrontEnd::Install() {
  FrontEndHooks hooks{};
  hooks.showLine = ShowLine;
  hooks.showPercent = ShowPercent;
  hooks.askPassword = AskPasswordHook;
  hooks.askNextVolume = AskNextVolumeHook;
  hooks.askReplace = AskReplaceHook;
  hooks.pumpOneMessage = PumpHook;
  hooks.closingStep = ClosingHook;
  hooks.translate = TranslateHook;
  hooks.askWriteRetry = AskWriteRetryHook;
  SetFrontEndHooks(&hooks);
}

void RecordingFrontEnd::Reset() {
  lines.clear();
  percents.clear();
  passwordQuestions.clear();
  passwordNotes.clear();
  volumeQuestions.clear();
  replaceQuestions.clear();
  writeRetryQuestions.clear();
  pumpCount = 0;
  closingSteps = 0;
  passwordAnswers.clear();
  volumeAnswers.clear();
  replaceAnswers.clear();
  writeRetryAnswers.clear();
  onPump = nullptr;
  onClosingStep = nullptr;
  onWriteRetry = nullptr;
  translate = nullptr;
  // The engine's run state is cleared too, so nothing one test leaves in it carries into the next.
  gServiceState = ServiceState{};
  // Installing again restores these hooks if a test replaced them through SetFrontEndHooks.
  Install();
}

std::vector<std::string> RecordingFrontEnd::ErrorLines() const {
  std::vector<std::string> out;
  for (const Line& line : lines) {
    if (line.isError) out.push_back(line.text);
  }
  return out;
}

std::vector<std::string> RecordingFrontEnd::PlainLines() const {
  std::vector<std::string> out;
  for (const Line& line : lines) {
    if (!line.isError) out.push_back(line.text);
  }
  return out;
}

bool RecordingFrontEnd::HasLine(const std::string& text) const {
  for (const Line& line : lines) {
    if (line.text == text) return true;
  }
  return false;
}
