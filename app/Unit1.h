#pragma once
// The reader window's unit: the main window and what lives with it for the
// whole run.

#include <cstdint>

// The seven values kept in the settings file from one run to the next.
// A 0 in Pitch, Speed or Volume means "not set": the engine's own value is taken.
struct TReaderSettings {
  std::int32_t Top = 0;
  std::int32_t Left = 0;
  std::int32_t Eng = 0;
  std::int32_t ClipInh = 0;
  std::int32_t Pitch = 0;
  std::int32_t Speed = 0;
  std::int32_t Volume = 0;
};

extern TReaderSettings ReaderSettings;
