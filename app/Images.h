#pragma once
// The program's own pictures, as XPM data compiled into the program: the
// program icon (window, tray, desktop entry) and the three images of the tray
// menu.

// 32 x 32, 16 colours: a stack of paper sheets with a large red letter.
const char* const* ProgramIconXpm();

// 16 x 16 menu images, transparent background.
const char* const* ToolsImageXpm();  // hammer and screwdriver: "設定"
const char* const* DoorImageXpm();   // an open door: "終了"
const char* const* CrossImageXpm();  // a red cross: "クリップボード無効"
