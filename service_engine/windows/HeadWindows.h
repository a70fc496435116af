#pragma once
// Where every output window is made: the window of a display (one per display
// index, handed out again to every later caller through get_window_for_head)
// and off-screen windows, which belong to their caller alone.
#include <functional>
#include <memory>
#include <string>

#include "service_engine/windows/WindowShareParams.h"

namespace vantle {

class ICalibration;
class IWindow;

// Constructs a window (not yet created) of a head index at a rectangle.
using DisplayWindowMaker =
    std::function<std::shared_ptr<IWindow>(int head, int x, int y, int width, int height,
                                           std::shared_ptr<WindowShareParams> share,
                                           std::shared_ptr<ICalibration> calibration)>;
// Replaces the maker; empty: no windows can be made.
void set_display_window_maker(DisplayWindowMaker maker);

// The factory get_window_for_head runs on the owner thread. Head -1 becomes
// the first holographic display (written back; it stays -1 when there is
// none). A head below the display count gets a created window subscribed to
// the process's event dispatcher: a negative one with an empty rectangle (the
// callers of -1 rely on getting a window), a display's at its rectangle. An
// index at or above the count, or a display without a rectangle, gets none.
std::shared_ptr<IWindow> create_head_window(int& head, std::shared_ptr<WindowShareParams> share);
// Sets create_head_window as the process's window factory.
void register_head_windows();

// Why the last output window could not be made; empty once one has been
// made since, or before any was tried.
std::string window_creation_failure();
// Kept by the windows as they are made: `failure` is empty for one made.
void note_window_creation(std::string failure);

// A created window of head index -2 at (x, y), made on the owner thread; it
// is neither subscribed to events nor kept anywhere but by the caller. Empty
// once the teardown has begun or when the owner thread does not run the
// creation in time.
std::shared_ptr<IWindow> make_offscreen_window(int width, int height, std::shared_ptr<ICalibration> calibration,
                                               int x, int y, std::shared_ptr<WindowShareParams> share);

}  // namespace vantle
