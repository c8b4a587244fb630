// TEMPORARY stand-in until translations land: no block, built-in texts.
#include "frontend/translation.h"

#include "platform/text.h"

void LoadOverrideBlock(const char*) {}
void FreeOverrideBlock() {}
void Translate(char* out, size_t outSize, const char* source, const char*, char) {
  if (out != source) CopyText(out, source, outSize);
}
bool DialogScale(const char*, int* horizontal, int* vertical) {
  *horizontal = *vertical = 100;
  return false;
}
bool OverrideAsksRightToLeft() { return false; }
