// The front end every fuzz target installs: nothing shown, no closing wait,
// and a password question answered by `askPassword` (by default a question
// the target never expects: it traps).
#pragma once

#include "platform/services.h"

namespace fuzzsupport {

inline void ShowNothing(const char*, bool) {}
inline bool NoPassword(const char*, const char*, char*) { __builtin_trap(); }
inline void NoClosingStep() {}

inline void InstallSilentFrontEnd(bool (*askPassword)(const char*, const char*,
                                                      char*) = NoPassword) {
  static FrontEndHooks hooks = {};
  hooks.showLine = ShowNothing;
  hooks.askPassword = askPassword;
  hooks.closingStep = NoClosingStep;
  SetFrontEndHooks(&hooks);
}

}  // namespace fuzzsupport
