#pragma once

namespace platform::speech {
// Registers the engines and audio destinations in the class table. Whoever
// starts COM for the program (the application, the console export, the tests'
// main) calls it once after CoInitializeEx; later calls do nothing.
void RegisterBuiltinClasses();
}  // namespace platform::speech
