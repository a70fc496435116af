#include "service_engine/orchestration/EncodeVerb.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/Service.h"
#include "service_engine/core/IWindow.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/displays/CalibrationSources.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/LibAVFrameSink.h"
#include "service_engine/orchestration/RenderCommands.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/orchestration/VerbConventions.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/windows/HeadWindows.h"
#include "service_engine/windows/Window.h"
#include "service_engine/windows/WindowInput.h"

namespace vantle {

namespace {

std::string value_or(const VariantMap& params, const wchar_t* key, const char* fallback) {
    auto it = params.find(key);
    return it == params.end() ? std::string(fallback) : read_narrow_text(it->second);
}

// A factor that is no positive number becomes 1.
float scale_factor(const std::string& text) {
    const double value = std::atof(text.c_str());
    return value > 0.0 ? static_cast<float>(value) : 1.0f;
}

// The desktop corner of the first of the maker's displays; 0, 0 without one.
void first_maker_corner(int& x, int& y) {
    x = y = 0;
    auto info = get_system_information();
    int count = 0;
    if (!info || info->GetDisplayCount(count) != Results::Completion) return;
    for (int i = 0; i < count; ++i) {
        bool holographic = false;
        if (info->IsHolographicDisplay(i, holographic, false) != Results::Completion || !holographic) continue;
        int w = 0, h = 0;
        if (info->GetDisplayRect(i, x, y, w, h, false) != Results::Completion) x = y = 0;
        return;
    }
}

// An off-screen window of no further use lets its renderer go and leaves
// the handle map, which alone held it.
void let_go(const std::shared_ptr<IWindow>& window) {
    window->ReleaseRenderer();
    if (auto* platform = dynamic_cast<Window*>(window.get())) remove_hwnd_window(platform->Handle());
}

// The same once the window's encoding has ended, on the owner thread, where
// windows are made and destroyed. The window's renderer holds the call, so it
// holds the window weakly.
std::function<void()> let_go_later(const std::shared_ptr<IWindow>& window) {
    return [weak = std::weak_ptr<IWindow>(window)] {
        auto service = current_service();
        if (!service) return;
        service->PostTask([weak] {
            if (auto window = weak.lock()) let_go(window);
        });
    };
}

}  // namespace

float encoding_frame_rate(IFrameSource& source) {
    float rate = 0.0f;
    source.GetFrameRate(rate);
    return rate > 0.0f ? rate : Window::kDefaultRefreshRate;
}

Results encode_frame_source(const VariantMap& params, VariantMap&) {
    if (!has_keys(params, {L"calibration_path", L"source_path", L"destination_path"})) return Results::ErrorInParams;
    const std::string calibration_path = read_narrow_text(params.at(L"calibration_path"));
    const std::string source_path = read_narrow_text(params.at(L"source_path"));
    std::string show_text = value_or(params, L"show_window", "false");
    for (char& c : show_text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool show = show_text == "true";
    const std::string encoder = value_or(params, L"encoder", "h264");
    const std::string pixel_format = value_or(params, L"pixel_format", "yuv420p");
    // The sink would refuse them only once the encoding starts, after this answer.
    if (const std::string refusal = frame_sink_settings_refusal(encoder, pixel_format); !refusal.empty()) {
        log_utf8(Warning, "encode_frame_source: " + log_excerpt(refusal));
        return Results::ErrorInParams;
    }

    auto calibration = load_calibration_file(calibration_path);
    if (!calibration) return Results::FileNotFound;
    int x = 0, y = 0;
    if (show) first_maker_corner(x, y);
    const int width = static_cast<int>(static_cast<float>(calibration->ScreenW()) *
                                       scale_factor(value_or(params, L"scale_x", "1")));
    const int height = static_cast<int>(static_cast<float>(calibration->ScreenH()) *
                                        scale_factor(value_or(params, L"scale_y", "1")));
    auto window = make_offscreen_window(width, height, calibration, x, y, nullptr);
    if (!window) return Results::Failure;
    if (show) window->Show(true);

    std::shared_ptr<IFrameSource> source;
    if (make_frame_source(source_path, source) != Results::Completion || !source) {
        let_go(window);
        return Results::FileNotFound;
    }

    auto settings = std::make_shared<FrameSinkInitialization>();
    settings->output_path = read_narrow_text(params.at(L"destination_path"));
    // The sink would refuse it only once the encoding starts, after this
    // answer: a NUL would cut the name and write another file.
    if (settings->output_path.find('\0') != std::string::npos) {
        log_utf8(Warning, "encode_frame_source: destination_path holds a NUL");
        let_go(window);
        return Results::Failure;
    }
    settings->crf = value_or(params, L"crf", "20");
    settings->encoder = encoder;
    settings->width = width;
    settings->height = height;
    settings->pixel_format = pixel_format;
    settings->widen_subsampled_chroma = true;
    settings->frame_rate = encoding_frame_rate(*source);
    std::shared_ptr<IFrameSink> sink;
    if (make_frame_sink(settings, sink) != Results::Completion || !sink) {
        let_go(window);
        return Results::Failure;
    }

    queue_render_command([window, source, sink](std::shared_ptr<Renderer>) {
        // An encoding that did not start lets the window go at once.
        auto release = let_go_later(window);
        if (window->StartEncoding(source, sink, L"default", kNoOrchestrationOwner) != Results::Completion ||
            window->AddEncodeCallback(kNoOrchestrationOwner, release) != Results::Completion)
            release();
    });
    return Results::NotImplemented;
}

}  // namespace vantle
