/*
 * Keeps the pictures as XPM string arrays private to this source and hands each out through a
 * plain accessor. The caller gets a bare pointer without a length, so the array's first string
 * must say how much follows.
 */
#include "app/Images.h"

namespace {
// The same file is installed as the desktop entry's icon.
#include "app/quilltalk_icon.xpm"

// The header gives width, height, colours and characters per pixel: "16 16 6 1" means 6 colour
// strings, then 16 rows of 16 characters, 23 strings in all. A new colour must be counted there
// too.
static const char* const tools_xpm[] = {
"16 16 6 1",
"  c None",
"k c #000000",
"g c #808080",
"l c #C0C0C0",
"o c #804000",
"b c #0000C0",
"                ",
"                ",
" kkkkkkk    kk  ",
" klllllk    kk  ",
" kgggggk   lg   ",
" kkkkkkk  lg    ",
"      oo lg     ",
"       oog      ",
"       loo      ",
"    bblg oo     ",
"   bbbb   oo    ",
"  bbbbb    oo   ",
" bbbbb      oo  ",
" bbbb        oo ",
" bbb            ",
"                "
};

// With seven colours, the pixel rows start at index 8.
static const char* const door_xpm[] = {
"16 16 7 1",
"  c None",
"k c #000000",
"o c #804000",
"t c #C08040",
"d c #202020",
"y c #FFFF00",
"g c #808080",
"                ",
" kkoooooooooo   ",
" ktkkttdddddo   ",
" ktttkkdddddo   ",
" kttttkdddddo   ",
" kttttkdddddo   ",
" kttttkdddddo   ",
" kttttkdddddo   ",
" ktttykdddddo   ",
" ktttykdddddo   ",
" kttttkdddddo   ",
" kttttkdddddo   ",
" kttttkdddddo   ",
" kttttkdddddo   ",
" kttkkkdddddo   ",
"gggggggggggggggg"
};

// The blank is a colour entry too, counted among the 3.
static const char* const cross_xpm[] = {
"16 16 3 1",
"  c None",
"r c #FF0000",
"m c #800000",
"                ",
"                ",
"  mmm      mmm  ",
"  mrrm    mrrm  ",
"  mrrrm  mrrrm  ",
"   mrrrmmrrrm   ",
"    mrrrrrrm    ",
"     mrrrrm     ",
"     mrrrrm     ",
"    mrrrrrrm    ",
"   mrrrmmrrrm   ",
"  mrrrm  mrrrm  ",
"  mrrm    mrrm  ",
"  mmm      mmm  ",
"                ",
"                "
};

}  // namespace

// Points to static data: valid for the whole run, never to be freed.
const char* const* ProgramIconXpm() { return quilltalk_icon_xpm; }
const char* const* ToolsImageXpm() { return tools_xpm; }
const char* const* DoorImageXpm() { return door_xpm; }
const char* const* CrossImageXpm() { return cross_xpm; }
