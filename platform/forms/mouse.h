#pragma once
// Mouse buttons, the shift state and the mouse event slots of controls and
// components.

#include <functional>

#include "platform/vcl/classes.h"

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// The set of keys and buttons held: TShiftStateFlag bits.
enum TShiftStateFlag : unsigned {
  ssShift = 1u << 0,
  ssAlt = 1u << 1,
  ssCtrl = 1u << 2,
  ssLeft = 1u << 3,
  ssRight = 1u << 4,
  ssMiddle = 1u << 5,
  ssDouble = 1u << 6,
};
using TShiftState = unsigned;

// X and Y are in the coordinates the event's source states (screen
// coordinates for a tray icon).
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
