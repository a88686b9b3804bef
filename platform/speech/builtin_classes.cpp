#include "platform/com/builtin_classes.h"

namespace platform {
void RegisterBuiltinClasses() {}
}  // namespace platform
