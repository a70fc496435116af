/*
 * Makes the plug-in tests' clips on demand. A name is looked up first among the joined clips, then
 * in two recipe tables of ffmpeg arguments, and the file is produced through shelved_clip under
 * the media shelf folder and returned as a path string. A joined clip is built by resolving both
 * of its parts first and then writing their bytes one after the other. The tables are
 * function-local statics built once on first use. A failed lookup or build records a test failure
 * and yields an empty string, which a joined clip passes on as its own result.
 */
#pragma once
// The plug-in suites' video clips, made by the ffmpeg tool into the build
// folder the first time a test asks for one and kept for later runs.
// 320×240, 1 s at 30 fps unless the name says otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ClipMaker.h"

namespace vantle::test {

inline const std::filesystem::path& plugin_media_shelf() {
    // VANTLE_TEST_MEDIA_DIR comes from the build; the path is made once and shared by every call.
    static const std::filesystem::path shelf = VANTLE_TEST_MEDIA_DIR;
    return shelf;
}

// The clip's ffmpeg arguments: the pattern, then `rest`.
inline std::vector<std::string> plugin_clip_args(const std::string& size, int frames,
                                                 std::vector<std::string> rest) {
    // pattern supplies the picture source at 30 fps for `frames` pictures, and the codec and pixel
    // format options follow it.
    auto args = pattern(size, 30, frames);
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// A 440 Hz tone beside the pattern, both `seconds` long. The pattern ends by
// its duration alone: a picture count would end the audio with the last
// picture's packet, short of the tone's end.
inline std::vector<std::string> with_sine(std::vector<std::string> rest, int seconds = 1) {
    // The audio input comes first and the picture input second, both from lavfi, so `rest` applies
    // to two inputs; the picture size is fixed at 320x240 here.
    const std::string duration = std::to_string(seconds);
    std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + duration,
                                  "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=" + duration};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

inline const std::map<std::string, std::vector<std::string>>& plugin_clip_recipes() {
    static const std::vector<std::string> x264{"-c:v", "libx264", "-preset", "ultrafast"};
    // The x265 list lowers the encoder's log level through -x265-params so its messages stay out
    // of the output.
    static const std::vector<std::string> x265{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                               "log-level=error"};
    // Takes its left list by value and appends the right one, so the shared x264 and x265 lists
    // are never changed.
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // h264_aac51.mp4 copies the mono tone into all six channels with the pan filter;
    // audio_only.flac has no picture input at all; h264_5fps_2s.mp4 stops at 5 × 2 = 10 pictures
    // with B-frames off, so decode order equals presentation order.
    static const std::map<std::string, std::vector<std::string>> recipes{
        {"h264.mp4", plugin_clip_args("320x240", 30, plus(x264, {"-pix_fmt", "yuv420p"}))},
        {"hevc.mkv", plugin_clip_args("320x240", 30, plus(x265, {"-pix_fmt", "yuv420p"}))},
        {"h264.flv", plugin_clip_args("320x240", 30, plus(x264, {"-pix_fmt", "yuv420p"}))},
        {"h264.ts", plugin_clip_args("320x240", 30, plus(x264, {"-pix_fmt", "yuv420p"}))},
        {"mpeg4.mp4", plugin_clip_args("320x240", 30, {"-c:v", "mpeg4"})},
        {"vp9.webm", plugin_clip_args("320x240", 30,
                                      {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt",
                                       "yuv420p"})},
        {"mpeg2_interlaced.ts",
         plugin_clip_args("320x240", 30, {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1"})},
        {"mjpeg.avi", plugin_clip_args("320x240", 30, {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"})},
        {"h264_yuvj420p.mp4", plugin_clip_args("320x240", 30, plus(x264, {"-pix_fmt", "yuvj420p"}))},
        {"h264_yuv422p.mp4", plugin_clip_args("320x240", 30, plus(x264, {"-pix_fmt", "yuv422p"}))},
        {"hevc_10bit.mkv", plugin_clip_args("320x240", 30, plus(x265, {"-pix_fmt", "yuv420p10le"}))},
        {"h264_444_1919.mp4", plugin_clip_args("1919x240", 30, plus(x264, {"-pix_fmt", "yuv444p"}))},
        {"h264_1080p_2frames.mp4", plugin_clip_args("1920x1080", 2, plus(x264, {"-pix_fmt", "yuv420p"}))},
        {"h264_640x480.ts", plugin_clip_args("640x480", 30, plus(x264, {"-pix_fmt", "yuv420p"}))},
        {"h264_aac51.mp4", with_sine(plus(x264, {"-pix_fmt", "yuv420p", "-af",
                                                 "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "aac"}))},
        {"h264_flac.mkv", with_sine(plus(x264, {"-pix_fmt", "yuv420p", "-c:a", "flac"}))},
        {"audio_only.flac", {"-f", "lavfi", "-i", "sine=duration=0.3", "-c:a", "flac"}},
        // 5 pictures a second for 2 s, in presentation order.
        {"h264_5fps_2s.mp4",
         plus({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=2", "-frames:v", "10"},
              plus(x264, {"-bf", "0", "-pix_fmt", "yuv420p"}))},
    };
    return recipes;
}

// Clips joined end to end: "h264_grows.ts" grows its picture mid-stream;
// "h264_taller.ts" keeps its coded size (320×240) while its display area
// grows from 232 rows to 240.
inline const std::map<std::string, std::pair<std::string, std::string>>& plugin_joined_clips() {
    // Each name maps to its two parts in order, and both parts are recipe clips that are made
    // first if absent.
    static const std::map<std::string, std::pair<std::string, std::string>> joined{
        {"h264_grows.ts", {"h264.ts", "h264_640x480.ts"}},
        {"h264_taller.ts", {"h264_320x232.ts", "h264.ts"}},
    };
    return joined;
}

// Declared ahead so that plugin_clip can search the added recipes, which are defined further down.
inline const std::map<std::string, std::vector<std::string>>& plugin_added_clip_recipes();

// The clip by its name in the recipes or among the joined clips.
inline std::string plugin_clip(const std::string& name) {
    // Joined names are checked before the recipes; each part is resolved by this same function, so
    // a part could itself be a joined clip.
    if (const auto parts = plugin_joined_clips().find(name); parts != plugin_joined_clips().end()) {
        const std::string first = plugin_clip(parts->second.first), second = plugin_clip(parts->second.second);
        // If either part could not be made, the joined clip is not attempted and the empty string
        // passes the failure on.
        if (first.empty() || second.empty()) return {};
        // The two part paths, one per line, go in as the recipe text, and the lambda writes the
        // file as part one's bytes then part two's, with success taken from the final flush.
        const auto path = shelved_clip(plugin_media_shelf(), name, first + "\n" + second,
                                       [&](const std::filesystem::path& out) {
                                           std::ofstream joined(out, std::ios::binary);
                                           for (const auto& part : {first, second}) {
                                               std::ifstream in(part, std::ios::binary);
                                               joined << in.rdbuf();
                                           }
                                           return static_cast<bool>(joined.flush());
                                       });
        EXPECT_FALSE(path.empty()) << name;
        return path.string();
    }
    const std::vector<std::string>* recipe = nullptr;
    // Both tables are searched without stopping, so a name found in both would resolve to the
    // added table's recipe.
    for (const auto* recipes : {&plugin_clip_recipes(), &plugin_added_clip_recipes()})
        if (const auto found = recipes->find(name); found != recipes->end()) recipe = &found->second;
    if (!recipe) {
        ADD_FAILURE() << "no recipe for " << name;
        return {};
    }
    const auto path = shelved_clip(plugin_media_shelf(), name, *recipe);
    EXPECT_FALSE(path.empty()) << "ffmpeg could not make " << name;
    return path.string();
}

inline std::string file_bytes(const std::string& path) {
    // Reads the whole file into a string; a path that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Clips for size changes and longer audio.
inline const std::map<std::string, std::vector<std::string>>& plugin_added_clip_recipes() {
    // Unlike the x264 list above, this one carries -pix_fmt yuv420p itself, so the recipes here
    // add only what differs.
    static const std::vector<std::string> x264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // h264_320x232.ts is the first half of h264_taller.ts, and vp9_640x480.webm is the larger
    // second stream in the VP9 pool case.
    static const std::map<std::string, std::vector<std::string>> recipes{
        {"h264_320x232.ts", plugin_clip_args("320x232", 30, x264)},
        // Pictures decoded ahead of their display.
        {"h264_bframes.mp4", plugin_clip_args("320x240", 30, plus(x264, {"-bf", "2"}))},
        {"vp9_640x480.webm", plugin_clip_args("640x480", 30,
                                              {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                               "-pix_fmt", "yuv420p"})},
        // 2 s of 44.1 kHz 5.1 AAC.
        {"h264_aac51_2s.mp4", with_sine(plus(x264, {"-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a",
                                                    "aac"}),
                                        2)},
    };
    return recipes;
}

}  // namespace vantle::test
