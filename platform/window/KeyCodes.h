#pragma once
// The system's key codes for X keysyms.
namespace vantle::window {

// The code a key press gives: printable keys their character (shifted and
// Caps Lock applied), named keys the codes from 256 up; -1 for Shift,
// Control and Alt alone, which raise nothing. `keysym` is the key's
// unshifted level.
int translate_key(unsigned keysym, bool shift, bool caps_lock);

}  // namespace vantle::window
