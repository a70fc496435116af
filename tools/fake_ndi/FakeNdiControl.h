#pragma once
// Control calls of the stand-in network-video runtime built here. It exports
// the runtime's calls over senders that tests script: frames sent to a sender
// reach the receivers connected to it, each capture hands out one of them,
// and every buffer it hands out is tracked until it is freed.
#include <cstdint>

extern "C" {
// No senders, working initialise and creates, waits as asked, counts at 0.
// Finders and receivers that are still alive stay.
void fake_ndi_reset();
// What NDIlib_initialize answers.
void fake_ndi_set_initialize_result(bool ok);
// Makes NDIlib_find_create_v2 / NDIlib_recv_create_v3 answer null.
void fake_ndi_fail_find_create(bool fail);
void fake_ndi_fail_recv_create(bool fail);
// Every wait of the runtime (finding, capturing) lasts at most this long.
void fake_ndi_set_wait_cap(std::uint32_t ms);

void fake_ndi_add_sender(const char* name, const char* url_address);
void fake_ndi_remove_sender(const char* name);

// One video frame for the receivers connected to the sender: stride × height
// bytes from data (null: a frame without data). The copy handed out is
// exactly that long, so a reader past its end is caught.
void fake_ndi_send_video(const char* sender, std::uint32_t fourcc, int width, int height, int stride,
                         int rate_numerator, int rate_denominator, const std::uint8_t* data);
void fake_ndi_send_audio(const char* sender);
void fake_ndi_send_metadata(const char* sender);
// While set, every capture on the sender's receivers answers at once with a
// copy of this frame (a sender faster than anyone reads).
void fake_ndi_flood_video(const char* sender, std::uint32_t fourcc, int width, int height, int stride,
                          int rate_numerator, int rate_denominator, const std::uint8_t* data);
void fake_ndi_stop_flood(const char* sender);

// Frames queued for receivers and not yet captured.
int fake_ndi_pending_frames();
// Captured frames (video and audio) not yet freed, and frees of buffers the
// runtime never handed out or already took back.
int fake_ndi_live_frames();
int fake_ndi_bad_frees();
// Receivers and finders alive.
int fake_ndi_live_receivers();
int fake_ndi_live_finders();
// Calls of the named export since the last reset ("NDIlib_recv_capture_v2").
long fake_ndi_call_count(const char* function);
}
