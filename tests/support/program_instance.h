#pragma once
// The name the running program holds, which later starts hand their files and
// actions to: the program's own InstanceName, so that the tests follow it.

#include <string>

#include "app/Unit1.h"

namespace testing_support {

// The hand-over socket of the instance that holds the name, in the runtime
// folder `runtimeDir`.
inline std::string InstanceSocket(const std::string& runtimeDir) {
  return runtimeDir + "/quilltalk-locks/" + InstanceName + ".sock";
}

}  // namespace testing_support
