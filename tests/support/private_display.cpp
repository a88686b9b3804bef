#include "tests/support/private_display.h"

namespace testing_support {

// -displayfd makes the server take the first free display number and write it
// to the descriptor once it accepts connections.
PrivateDisplay::PrivateDisplay(std::chrono::milliseconds deadline)
    : server_({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}) {
  if (!server_.started() || !server_.WaitForOutput("\n", deadline)) return;
  const std::string& out = server_.output();
  const std::string number = out.substr(0, out.find_first_of(" \n"));
  if (!number.empty()) display_ = ":" + number;
}

}  // namespace testing_support
