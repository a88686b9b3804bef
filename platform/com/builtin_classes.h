#pragma once

namespace platform {
// Registers the platform's own classes (speech engines, audio destinations) in
// the class table. Called once, before the first object is created.
void RegisterBuiltinClasses();
}  // namespace platform
