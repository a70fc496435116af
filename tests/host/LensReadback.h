#pragma once
// What a display shows, read back through the REST port, against the lens
// encoding of the default quilt computed on the CPU with the lens values the
// host lists for that display.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/MonitorIdentity.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/CalibrationBlock.h"
#include "service_engine/snorvel/LenticularParameters.h"
#include "tests/host/HostClients.h"
#include "tests/snorvel/LenticularReference.h"
#include "tests/support/TrayWatcher.h"
#include "tools/default_quilt/DefaultQuilt.h"

namespace vantle::test_support {

// A whole display's picture, PNG and base64 encoded by a sanitized host on
// a software rasteriser, takes a while on a busy machine.
inline constexpr int kReadbackWait = 90;

// Plays the default quilt as a still on the first lenticular display, in an
// orchestration of its own.
inline void play_default_quilt(int port) {
    namespace fs = std::filesystem;
    const nlohmann::json entered = rest_put(port, "/enter_orchestration", {{"name", "default quilt"}});
    const nlohmann::json guid = member_value(entered, "payload");
    ASSERT_TRUE(guid.is_string()) << entered.dump();
    const std::string quilt = (fs::path(VANTLE_SOURCE_DIR) / "assets" / vantle::kDefaultQuiltFileName).string();
    EXPECT_EQ(status_of(rest_put(port, "/instance_playlist", {{"orchestration", guid}, {"name", "still"}})),
              "Completion");
    // The REST route's own quilt settings win over the file name's: the
    // same ones here.
    EXPECT_EQ(status_of(rest_put(port, "/insert_playlist_entry",
                                 {{"orchestration", guid}, {"name", "still"}, {"uri", quilt}, {"cols", 5}, {"rows", 9},
                                  {"aspect", 1.78}})),
              "Completion");
    const nlohmann::json played =
        rest_put(port, "/play_playlist", {{"orchestration", guid}, {"name", "still"}, {"head_index", -1}});
    EXPECT_TRUE(status_of(played) == "Pending" || status_of(played) == "Completion") << played.dump();
}

// Reads until the quilt is on (the first frames may be the blank window).
// `aspect`: the view aspect the shown source was given, when not its file name's.
inline void expect_lens_encoded_default_quilt(int port, int display, std::optional<float> aspect = std::nullopt) {
    namespace fs = std::filesystem;
    const nlohmann::json entered = rest_put(port, "/enter_orchestration", {{"name", "tray debug view"}});
    ASSERT_EQ(status_of(entered), "Completion") << entered.dump();
    const nlohmann::json guid = member_value(entered, "payload");
    ASSERT_TRUE(guid.is_string()) << entered.dump();
    const nlohmann::json devices = rest_put(port, "/available_output_devices", {{"orchestration", guid}});
    const nlohmann::json listed = payload_member(devices, std::to_string(display));
    ASSERT_TRUE(listed.is_object() && listed.contains("calibration")) << devices.dump();
    const nlohmann::json document = listed["calibration"].value("value", nlohmann::json());
    ASSERT_TRUE(document.is_string()) << listed.dump();
    const vantle::Calibration calibration(document.get<std::string>(), "");
    ASSERT_FALSE(calibration.ParseFailed()) << document;

    // The renderer fits the quilt by the aspect its file name gives.
    const auto picture = vantle::image_from_file(
        (fs::path(VANTLE_SOURCE_DIR) / "assets" / vantle::kDefaultQuiltFileName).string(), true);
    ASSERT_NE(picture, nullptr);
    vantle::CalibrationBlock block;
    vantle::apply_calibration(block, calibration);
    // The renderer fades the lens's edges on every panel but the
    // portrait prototype's.
    block.filter_edge = true;
    block.tile_columns = picture->GetColumns();
    block.tile_rows = picture->GetRows();
    const int w = static_cast<int>(picture->GetWidth()), h = static_cast<int>(picture->GetHeight());
    const vantle::test::Quilt quilt{
        w, h, std::vector<std::uint8_t>(picture->GetPixels(), picture->GetPixels() + picture->GetByteSize())};
    const auto uniforms =
        vantle::lenticular_uniforms(vantle::lenticular_inputs(block, w, h), vantle::LenticularContent{});
    const vantle::test::PassCase pass{"debug view", block.tile_columns, block.tile_rows, w, h,
                                      block.shader_pitch, block.shader_slope, block.center, std::nullopt,
                                      block.filter_edge, 0, 0, 0.0f, std::nullopt,
                                      aspect.value_or(picture->GetAspect())};
    // Every 24th row: a whole display's reference takes too long. Mesa's
    // software rasteriser filters texels in 8-bit steps: of a million
    // pixels a few come out a level further off than rounding explains.
    const vantle::test::Panel panel{block.screen_width, block.screen_height, 24, 2};
    ASSERT_GT(panel.width, 0);
    ASSERT_GT(panel.height, 0);

    // Read until the quilt is on: the first frames may be the blank window.
    vantle::test::Comparison last;
    std::string got = "no picture";
    const bool matched = eventually([&] {
        const nlohmann::json reply =
            rest_put(port, "/readback", {{"orchestration", guid}, {"head_index", display}}, kReadbackWait);
        const nlohmann::json text = payload_member(reply, "readback");
        if (!text.is_string()) return false;
        const std::vector<std::uint8_t> png = vantle::decode_serial_base64(text.get<std::string>());
        const auto shown = vantle::image_from_memory(-1, png.data(), png.size(), false);
        if (!shown) return false;
        got = std::to_string(shown->GetWidth()) + "x" + std::to_string(shown->GetHeight());
        if (shown->GetWidth() != static_cast<std::uint32_t>(panel.width) ||
            shown->GetHeight() != static_cast<std::uint32_t>(panel.height) || shown->GetFormat() != vantle::kGlRgba)
            return false;
        // The PNG holds the picture top row first; the reference is bottom row first.
        std::vector<std::uint8_t> pixels;
        pixels.reserve(static_cast<std::size_t>(panel.width) * panel.height * 4);
        const std::size_t row = static_cast<std::size_t>(panel.width) * 4;
        for (int y = panel.height - 1; y >= 0; --y)
            pixels.insert(pixels.end(), shown->GetPixels() + y * row, shown->GetPixels() + (y + 1) * row);
        last = vantle::test::compare_with_reference(pass, quilt, uniforms, block.cells, pixels, panel);
        return last.bad == 0 && last.compared > panel.width * (panel.height / panel.row_step) / 2;
    }, std::chrono::seconds(4 * kReadbackWait));
    EXPECT_TRUE(matched) << got << ": " << last.bad << " of " << last.compared << " pixels differ; first "
                         << last.first_bad;
    EXPECT_EQ(status_of(rest_put(port, "/exit_orchestration", {{"orchestration", guid}})), "Completion");
}

}  // namespace vantle::test_support
