#pragma once
// Control calls of the stand-in video-decode library (libnvcuvid.so.1 built
// here, beside the stand-in driver). Parsers decode with libavcodec; decoders
// hold the pictures as host memory, and a mapped picture is device memory of
// the stand-in driver, so every copy out of it is bounds-checked and a copy
// after unmapping fails. A decoder whose context lock was destroyed refuses
// to decode or map.
#include <ffnvcodec/dynlink_cuda.h>
#include <ffnvcodec/dynlink_nvcuvid.h>

extern "C" {
// Back to the default capability table, no decoder limit, no planned
// failures or statuses and no call counts. Live parsers and decoders stay.
void fake_nvcuvid_reset();
// One row of the capability table, for the codec, chroma format and bit
// depth − 8; supported 0 makes every answer field of the row 0.
void fake_nvcuvid_set_caps(int codec, int chroma_format, int bit_depth_minus8, int supported, unsigned max_width,
                           unsigned max_height, unsigned max_mb_count, unsigned short output_format_mask);
// cuvidCreateDecoder answers out of memory while this many decoders live;
// negative for no limit.
void fake_nvcuvid_set_decoder_limit(int count);
// The nth call from now (1 = the next) of the named export answers code
// without doing anything ("cuvidParseVideoData", "cuvidCreateVideoParser").
void fake_nvcuvid_fail_call(const char* function, int nth, int code);
// Calls of the named export since the last reset.
long fake_nvcuvid_call_count(const char* function);
// The nth picture decoded from now (1 = the next cuvidDecodePicture) reports
// this cuvidDecodeStatus instead of its own.
void fake_nvcuvid_set_picture_status(int nth, int status);
int fake_nvcuvid_live_decoders();
int fake_nvcuvid_live_parsers();
int fake_nvcuvid_live_locks();
}
