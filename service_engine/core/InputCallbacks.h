#pragma once

namespace vantle {

// The host's plain functions: (key code, modifiers, window id) for keys,
// (x, y, window id) for buttons and moves, (delta, window id) for the wheel.
using InputCallback = void (*)(int, int, int);
using WheelCallback = void (*)(int, int);

}  // namespace vantle
