#pragma once
// The application's error report, replaced for a test.

#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/classes.h"

namespace testing_support {

// Installs an error report for as long as the object lives and puts the
// previous one back afterwards. Without a report of its own it keeps the
// messages of what was reported, in order.
class ScopedReporter {
 public:
  ScopedReporter()
      : previous_(SetApplicationExceptionReporter(
            [this](TObject*, const std::exception& e) { messages.push_back(e.what()); })) {}
  explicit ScopedReporter(TExceptionReporter reporter)
      : previous_(SetApplicationExceptionReporter(std::move(reporter))) {}
  ~ScopedReporter() { SetApplicationExceptionReporter(std::move(previous_)); }
  ScopedReporter(const ScopedReporter&) = delete;
  ScopedReporter& operator=(const ScopedReporter&) = delete;

  std::vector<std::string> messages;

 private:
  TExceptionReporter previous_;
};

}  // namespace testing_support
