#include "platform/window/KeyCodes.h"

#include <X11/keysym.h>

namespace vantle::window {

int translate_key(unsigned keysym, bool shift, bool caps_lock) {
    if (keysym >= XK_a && keysym <= XK_z) {
        const int lower = static_cast<int>(keysym);
        return shift != caps_lock ? lower - 'a' + 'A' : lower;
    }
    if (keysym >= XK_0 && keysym <= XK_9) {
        static constexpr char shifted[] = ")!@#$%^&*(";
        return shift ? shifted[keysym - XK_0] : static_cast<int>(keysym);
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<int>('0' + (keysym - XK_KP_0));
    if (keysym >= XK_F1 && keysym <= XK_F12) return static_cast<int>(256 + (keysym - XK_F1));

    struct Pair {
        unsigned keysym;
        char plain, with_shift;
    };
    static constexpr Pair punctuation[] = {
        {XK_semicolon, ';', ':'}, {XK_equal, '=', '+'},      {XK_comma, ',', '<'},
        {XK_minus, '-', '_'},     {XK_period, '.', '>'},     {XK_slash, '/', '?'},
        {XK_grave, '`', '~'},     {XK_bracketleft, '[', '{'}, {XK_backslash, '\\', '|'},
        {XK_bracketright, ']', '}'}, {XK_apostrophe, '\'', '"'},
    };
    for (const Pair& p : punctuation)
        if (p.keysym == keysym) return shift ? p.with_shift : p.plain;

    switch (keysym) {
        case XK_Shift_L: case XK_Shift_R: case XK_Control_L: case XK_Control_R:
        case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R:
            return -1;
        case XK_Tab: case XK_ISO_Left_Tab: return 279;
        case XK_Pause: return 284;
        case XK_Caps_Lock: return 280;
        case XK_Escape: return 268;
        // With Num Lock off the keypad gives the navigation keys.
        case XK_Prior: case XK_KP_Prior: return 277;
        case XK_Next: case XK_KP_Next: return 278;
        case XK_End: case XK_KP_End: return 276;
        case XK_Home: case XK_KP_Home: return 275;
        case XK_Left: case XK_KP_Left: return 269;
        case XK_Up: case XK_KP_Up: return 270;
        case XK_Right: case XK_KP_Right: return 271;
        case XK_Down: case XK_KP_Down: return 272;
        case XK_KP_Begin: return 12;  // the keypad's 5: its virtual-key value, Clear
        case XK_Print: return 285;
        case XK_Sys_Req: return 283;
        case XK_Insert: case XK_KP_Insert: return 273;
        case XK_Delete: case XK_KP_Delete: return 274;
        // Keys without a code of their own give their virtual-key values.
        case XK_Super_L: return 91;
        case XK_Super_R: return 92;
        case XK_Menu: return 93;
        case XK_Num_Lock: return 282;
        case XK_Scroll_Lock: return 281;
        case XK_KP_Multiply: return '*';
        case XK_KP_Add: return '+';
        case XK_KP_Subtract: return '-';
        case XK_KP_Decimal: return '.';
        case XK_KP_Divide: return '/';
        case XK_KP_Separator: return 108;
        case XK_space: return 32;
        case XK_Return: case XK_KP_Enter: return 13;
        case XK_BackSpace: return 8;
        default:
            // Other Latin-1 keys give their character, the rest their keysym.
            return static_cast<int>(keysym);
    }
}

}  // namespace vantle::window
