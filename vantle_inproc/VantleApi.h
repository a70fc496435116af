#ifndef VANTLE_API_H
#define VANTLE_API_H
/* The in-process library's C API. Every function answers true or false;
 * strings are wchar_t (UTF-32 here). A window request needs at least one
 * holographic display; instance_window_gl also needs the caller's desktop
 * OpenGL context current, made through EGL or through GLX (a toolkit's own
 * context on X), and shares objects with it.
 * A GLX host may end in any order: uninitialize_vantle before or after its
 * toolkit closes the X connection its context lives on, or not at all. When
 * that connection closes the library first stops the windows drawing on it;
 * they draw nothing more. */
#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Key callbacks get key code, modifier bits (1 Shift, 2 Control, 4 Alt) and
 * the window id; button and move callbacks x, y and the window id; wheel
 * callbacks the wheel delta and the window id.
 * They run on the library's own X event thread, not on the host's thread:
 * there is no message loop of the host's that the library could run them
 * from. A callback may call the other functions of this API (it must not
 * register or unregister callbacks); whatever it shares with the host's
 * threads it must guard itself. */
typedef void (*vantle_input_callback)(int, int, int);
typedef void (*vantle_wheel_callback)(int, int);

/* Service and windows. Ids are handed out from 1 and are valid until uninitialize_vantle.
 * unlock_rendering releases only what lock_rendering took through the same window. */
bool initialize_vantle();
bool uninitialize_vantle();
bool vantle_version(int* major, int* minor, int* build, wchar_t* text, unsigned count);
bool instance_window_gl(int* id, bool caller_renders, int head);
bool instance_window_dx(void* device, int* id, bool caller_renders, int head);
bool instance_offscreen_window(int* id, int width, int height, int ignored, bool caller_renders);
bool show_window(unsigned id, bool show);
bool lock_rendering(unsigned id);
bool unlock_rendering(unsigned id);
bool window_dimensions(unsigned id, int* width, int* height);
bool max_texture_size(unsigned id, int* size);

/* Calls on a window: true when the id exists and the window's operation succeeded. */
bool set_interop_quilt_texture_gl(unsigned id, uint64_t texture, int format, int width, int height,
                                  int columns, int rows, float aspect, float extra);
bool draw_interop_quilt_texture_gl(unsigned id, uint64_t texture, int format, int width, int height,
                                   int columns, int rows, float aspect, float extra);
bool quiltify_rgbd(unsigned id, int columns, int rows, int view_count, float aspect, float zoom,
                   float cam_dist, float fov, float crop_pos_x, float crop_pos_y, int depth_inversion,
                   int chroma_depth, int depth_loc, float depthiness, float depth_cutoff, float focus,
                   const wchar_t* input_path, const wchar_t* output_path);
bool save_texture_to_file_gl(unsigned id, const wchar_t* path, uint64_t texture, int format, int width,
                             int height);
bool save_image_to_file(unsigned id, const wchar_t* path, const void* pixels, int format, int width,
                        int height);
bool register_texture_dx(unsigned id, void* texture);
bool unregister_texture_dx(unsigned id, void* texture);
bool save_texture_to_file_dx(unsigned id, const wchar_t* path, void* texture);
bool draw_interop_quilt_texture_dx(unsigned id, void* texture, int columns, int rows, float aspect,
                                   float extra);
bool create_texture_dx(unsigned id, unsigned width, unsigned height, void** texture);
bool release_texture_dx(unsigned id, void* texture);
bool copy_texture_dx(unsigned id, void* source, void* destination);
bool get_calibration(unsigned id, float* center, float* pitch, float* slope, int* screen_w, int* screen_h,
                     float* dpi, float* flip_image_x, int* cell_pattern_mode, int* cell_count, float* cells);
bool set_calibration(unsigned id, float center, float pitch, float slope, int screen_w, int screen_h,
                     float dpi, float flip_image_x, int cell_pattern_mode, int cell_count,
                     const float* cells);
bool get_device_name(unsigned id, int* length, wchar_t* buffer);
bool get_device_serial(unsigned id, int* length, wchar_t* buffer);
bool get_default_quilt_settings(unsigned id, float* quilt_aspect, int* quilt_x, int* quilt_y, int* tile_x,
                                int* tile_y);

/* Input callbacks, each (id, callback): the callback later receives the id. */
bool register_keydown_callback(unsigned id, vantle_input_callback callback);
bool unregister_keydown_callback(unsigned id, vantle_input_callback callback);
bool register_keyup_callback(unsigned id, vantle_input_callback callback);
bool unregister_keyup_callback(unsigned id, vantle_input_callback callback);
bool register_mouse_l_buttondown_callback(unsigned id, vantle_input_callback callback);
bool unregister_mouse_l_buttondown_callback(unsigned id, vantle_input_callback callback);
bool register_mouse_l_buttonup_callback(unsigned id, vantle_input_callback callback);
bool unregister_mouse_l_buttonup_callback(unsigned id, vantle_input_callback callback);
bool register_mouse_r_buttondown_callback(unsigned id, vantle_input_callback callback);
bool unregister_mouse_r_buttondown_callback(unsigned id, vantle_input_callback callback);
bool register_mouse_r_buttonup_callback(unsigned id, vantle_input_callback callback);
bool unregister_mouse_r_buttonup_callback(unsigned id, vantle_input_callback callback);
bool register_mouse_m_buttondown_callback(unsigned id, vantle_input_callback callback);
bool unregister_mouse_m_buttondown_callback(unsigned id, vantle_input_callback callback);
bool register_mouse_m_buttonup_callback(unsigned id, vantle_input_callback callback);
bool unregister_mouse_m_buttonup_callback(unsigned id, vantle_input_callback callback);
bool register_mousemove_callback(unsigned id, vantle_input_callback callback);
bool unregister_mousemove_callback(unsigned id, vantle_input_callback callback);
bool register_mousewheel_callback(unsigned id, vantle_wheel_callback callback);
bool unregister_mousewheel_callback(unsigned id, vantle_wheel_callback callback);

/* Direct3D devices (false where there is no Direct3D). */
bool device_from_resource_dx(void* resource, void** device);
bool release_device_dx(void* device);

/* Calibration templates of the 18 device types. */
bool get_calibration_template_count(int* count);
bool get_calibration_template(int index, float* center, float* pitch, float* slope, int* screen_w,
                              int* screen_h, float* dpi, float* flip_image_x, int* cell_pattern_mode,
                              int* cell_count, float* cells);
bool get_calibration_template_config_version(int index, int* length, wchar_t* buffer);
bool get_calibration_template_device_name(int index, int* length, wchar_t* buffer);
bool get_calibration_template_serial(int index, int* length, wchar_t* buffer);
bool poll_keyboard_state();

#ifdef __cplusplus
}
#endif

#endif
