#pragma once
// The text as a list of lines hands it on: every line followed by CR LF, kept
// once as a shared text. Safe on any thread.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/shared_text.h"

// A text as a list of lines hands it on: every line followed by CR LF.
struct LineText {
  SharedText text;
  int count = 0;  // the number of lines
};

// Splits `text` into lines at CR, LF and CR LF and joins them that way. A last
// line without a line end is a line; nothing after the last line end is none.
// When `stop` is set (from another thread), the split gives up within about
// a millisecond and returns no text (a null `text`).
LineText MakeLineText(std::string_view text, const std::atomic<bool>* stop = nullptr);

// The lines of a text that MakeLineText made (each followed by CR LF).
std::vector<std::string> SplitLineText(const std::string& joined);
