// Another program that holds a key of the whole desktop, as tests need it: it
// grabs Ctrl+Alt+LETTER on the root window (with NumLock and CapsLock, as a
// desktop's own shortcut daemon does), prints "held" once the X server has
// granted it ("refused" when another client has it) and keeps it until it is
// killed.
//
//   key_holder LETTER
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] < 'a' || argv[1][0] > 'z') return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  auto* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  if (!map) return 1;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t code = 0;
  for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map); ++i)
    if (syms[i] == static_cast<xcb_keysym_t>(argv[1][0])) {
      code = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
      break;
    }
  std::free(map);
  if (!code) return 1;
  bool held = true;
  for (int locks : {0, int{XCB_MOD_MASK_LOCK}, int{XCB_MOD_MASK_2}, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2})
    if (xcb_generic_error_t* e = xcb_request_check(
            c, xcb_grab_key_checked(c, 0, root, static_cast<uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | locks),
                                    code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC))) {
      held = false;
      std::free(e);
    }
  std::printf(held ? "held\n" : "refused\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
