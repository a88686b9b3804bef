#pragma once
// Inside the platform only: the drop handles that have not been released yet.

#include <cstddef>

namespace platform::shell {
std::size_t OpenDropCount();
}  // namespace platform::shell
