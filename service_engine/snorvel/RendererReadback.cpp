// Pictures handed back to callers, saved client pixels, the pixel test, the
// renderer's pools and the encoding into video sinks.
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/Orchestration.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/PixelBuffer.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/Texture.h"
#include "service_engine/snorvel/net/FilterNets.h"

namespace vantle {

namespace {

// Serials come from EDID text and files: separators and control characters
// go, so the picture's name is one name inside the testing folder.
std::wstring file_name_part(const std::wstring& text) {
    std::wstring kept;
    for (wchar_t c : text)
        if (c >= 0x20 && c != 0x7f && c != L'/' && c != L'\\') kept += c;
    return kept;
}

// In place, row by row: the image is as wide as the window.
void reverse_rows(Image& image) {
    const std::size_t row = image_row_bytes(image);
    std::uint8_t* const pixels = image.GetPixels();
    for (std::size_t top = 0, bottom = image.GetHeight(); top + 1 < bottom; ++top, --bottom)
        std::swap_ranges(pixels + top * row, pixels + (top + 1) * row, pixels + (bottom - 1) * row);
}

}  // namespace

// ---------------------------------------------------------------- read-back

Results Renderer::RequestReadback(ReadbackCallback callback, const std::wstring& place_name) {
    return readback_.Request(std::move(callback), place_name) ? Results::Completion : Results::Failure;
}

Results Renderer::RequestRendererViewReadback(ReadbackCallback callback) {
    return RequestReadback(std::move(callback), kRendererView);
}

void Renderer::ServeReadback() {
    std::wstring place;
    if (!readback_.ArmedPlace(place)) return;
    std::shared_ptr<Image> image;
    const auto& net = nets_.Main() ? nets_.Main() : nets_.Aux();
    if (net) {
        // A place the net lacks or has not made yet ends the request empty.
        std::shared_ptr<RenderTarget> target;
        net->GetPlaceTarget(place, target);
        const auto texture = target ? target->GetTexture() : nullptr;
        if (texture) {
            // The download writes every byte: no fill first.
            image = Image::ReuseUnfilled(readback_spare_, static_cast<std::uint32_t>(texture->GetWidth()),
                                         static_cast<std::uint32_t>(texture->GetHeight()), texture->GetFormat());
            if (target->Download(image) != Results::Completion) image.reset();
        }
    } else if (initialization_ && initialization_->width > 0 && initialization_->height > 0) {
        // Reused as a place's picture is: a new one of a window's size would
        // be faulted in page by page on every read-back.
        auto window = Image::ReuseUnfilled(readback_spare_, static_cast<std::uint32_t>(initialization_->width),
                                           static_cast<std::uint32_t>(initialization_->height), kGlRgba);
        // OpenGL reads the bottom row first; every picture handed out, like
        // a place's, starts with its top row.
        const int width = initialization_->width, height = initialization_->height;
        Results read = ReadPixelsTopRowFirst(0, 0, width, height, kGlRgba, window->GetPixels());
        if (read == Results::NotImplemented) {
            read = ReadPixels(0, 0, width, height, kGlRgba, window->GetPixels());
            if (read == Results::Completion) reverse_rows(*window);
        }
        if (read == Results::Completion) image = std::move(window);
    }
    readback_.Fill(std::move(image));
}

void Renderer::DeliverReadback() {
    ReadbackState::Delivery delivery;
    if (!readback_.Take(delivery)) return;
    if (delivery.test) {
        if (delivery.image)
            RunPixelTest(delivery.image);
        else
            log_wide(Warning, L"Pixel test skipped: no picture was read back");
    }
    if (delivery.callback) delivery.callback(std::move(delivery.image));
}

void Renderer::EndUnservedReadback() {
    DeliverReadback();  // one taken before the window was hidden
    readback_.Fill(nullptr);
    DeliverReadback();
}

std::wstring Renderer::PixelTestPath() {
    const std::wstring folder = Settings::GetTestingFolder();
    // Without a testing folder the name alone would land in the working folder.
    if (folder.empty()) return {};
    std::wstring path;
    if (const auto source = CurrentSource()) source->GetPath(path);
    const std::wstring stem = utf8_to_wide(path_from_wide(path).stem().string());
    const std::wstring serial = initialization_ ? initialization_->serial : std::wstring();
    return folder + L"/" + file_name_part(stem) + L"-" + file_name_part(serial) + L".png";
}

void Renderer::RunPixelTest(const std::shared_ptr<Image>& image) {
    const std::wstring known_good = PixelTestPath();
    if (known_good.empty()) {
        log_wide(Error, L"Pixel test skipped: no testing folder");
        return;
    }
    const auto orchestration = CurrentOrchestration();
    std::error_code ec;
    if (!std::filesystem::exists(path_from_wide(known_good), ec)) {
        image->image_save_to_file(known_good, true);
        if (orchestration)
            orchestration->BroadcastTestCreateAsset(known_good, L"Known good asset missing. Creating new.");
        return;
    }
    const std::wstring run = known_good.substr(0, known_good.size() - 4) + L"-testrun.png";
    image->image_save_to_file(run, true);
    const auto expected = image_from_file_wide(known_good, false);
    const auto actual = image_from_file_wide(run, false);
    // 100 when either picture could not be read back.
    const float difference = image_difference(expected, actual);
    const bool passed = difference < 1e-6f;
    if (orchestration)
        orchestration->BroadcastTestResult(
            known_good, passed, difference,
            passed ? std::wstring(L"Test passed!") : L"Test failed! -- pixels don't match check: " + run);
}

// ---------------------------------------------------------------- saving

Results Renderer::SaveImageToFile(const std::wstring& path, const void* pixels, int format, int width, int height) {
    if (!pixels || format != kGlRgba || width <= 0 || height <= 0) return Results::Failure;
    auto image = Image::MakeUnfilled(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), kGlRgba, 0,
                                     1, 1, 1.0f);
    const auto* bytes = static_cast<const std::uint8_t*>(pixels);
    std::copy_n(bytes, image_row_bytes(*image) * static_cast<std::size_t>(height), image->GetPixels());
    return image->image_save_to_file(path, true);
}

// ---------------------------------------------------------------- pools

std::shared_ptr<PixelBuffer> Renderer::AcquirePixelBuffer(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t pitch) {
    return pools_.PixelBufferFor(pixel_buffer_key(width, height, pitch),
                                 [&] { return CreatePixelBuffer(width, height, pitch, nullptr); });
}

std::shared_ptr<Texture> Renderer::AcquireTexture(int width, int height, int format, int columns, int rows,
                                                  float aspect, int organization) {
    return pools_.TextureFor(texture_key(width, height, format, columns, rows, aspect, organization),
                             [&] { return CreateTexture(width, height, format, columns, rows, aspect, organization); });
}

// ---------------------------------------------------------------- encoding

Results Renderer::SetEncodeJob(std::shared_ptr<IFrameSource> source, std::vector<std::shared_ptr<IFrameSink>> sinks,
                               const std::wstring& source_name, const std::wstring& orchestration_guid) {
    if (sinks.empty()) return Results::ErrorInParams;
    auto first = encoder_.Queue({sinks.begin(), sinks.end()});
    // A job that could not start says so instead of reporting success.
    return StartEncoding(std::move(source), std::move(first), source_name, orchestration_guid);
}

Results Renderer::StartEncoding(std::shared_ptr<IFrameSource> source, std::shared_ptr<IFrameSink> sink,
                                const std::wstring& source_name, const std::wstring& orchestration_guid) {
    const bool owned = orchestration_guid != kNoOrchestrationOwner;
    auto orchestration = owned ? get_orchestration(orchestration_guid, 1) : nullptr;
    encoder_.SetOrchestration(orchestration);
    if (owned && !orchestration) return Results::UnknownOrchestration;
    if (!source || !sink) return Results::ErrorInParams;
    RememberShownBeforeEncoding(source);
    // This one takes the place of an encoding still running, which ends.
    if (auto previous = encoder_.Begin(source.get(), sink)) previous();
    if (orchestration)
        orchestration->BroadcastProgressStart(kSyncProgress,
                                              L"Started lenticular encoding of: \"" + source_name + L"\"");
    // The net's render targets are made where the context is current: on
    // the render thread, in the frame that switches the source below in.
    QueueRendererTask([this, source, sink = std::move(sink), source_name] {
        auto net = build_encoder_net(*this, source, sink);
        if (!net) log_wide(Error, L"Failed to create the encoder net for: " + uri_for_log(source_name));
        if (auto ended = encoder_.Arm(std::move(net), source_name)) ended();
        ShowAgainAfterEncoding();
    });
    SetFrameSource(std::move(source), nullptr);
    return Results::Completion;
}

void Renderer::RememberShownBeforeEncoding(const std::shared_ptr<IFrameSource>& encoded) {
    std::lock_guard list(dependencies_->list_mutex);
    auto& shown = shown_before_encoding_;
    // One encoding after another: what showed before the first comes back.
    if (!shown.held) {
        sources_.Latest(shown.source, shown.orchestration);
        shown.held = true;
    }
    shown.encoded = encoded;
}

void Renderer::ShowAgainAfterEncoding() {
    {
        std::lock_guard list(dependencies_->list_mutex);
        if (!shown_before_encoding_.held) return;
    }
    // At the next frame: an encoding may end inside a source's own call.
    QueueRendererTask([this] {
        ShownBeforeEncoding shown;
        {
            std::lock_guard list(dependencies_->list_mutex);
            // Another encoding began since: it brings the picture back.
            if (!shown_before_encoding_.held || encoder_.Running()) return;
            shown = std::exchange(shown_before_encoding_, {});
        }
        const auto latest = sources_.Latest();
        if (latest && latest != shown.encoded) {
            // The window was given another since: what it showed before does
            // not come back, and its jobs end as a replaced source's do.
            if (shown.source && shown.source != latest)
                RunAfterFrame([source = shown.source] { source->CancelWork(); });
            return;
        }
        if (shown.source) {
            ApplyFrameSource(shown.source, shown.orchestration);
        } else if (latest) {
            Retire(latest);
            sources_.ClearCurrent(latest);
            nets_.RequestReset();
        }
    });
}

// The switch stops the net the render thread fires (closing its sink) and
// makes the next one's render targets, so it runs there, between frames.
void Renderer::MoveToNextSink() {
    std::shared_ptr<IFrameSource> through;
    {
        std::lock_guard list(dependencies_->list_mutex);
        if (!encoder_.Active()) return;
        if (auto sink = encoder_.NextSink()) {
            encoder_.Replace(build_encoder_net(*this, CurrentSource(), std::move(sink)));
            return;
        }
        through = CurrentSource();
    }
    // No sink is left, yet the source moved on: a looping playlist came round
    // again. Each entry is encoded once, so the source ends here.
    if (!through) return;
    FinishSourceSlot(through.get());
    Detach(through);
}

Results Renderer::AddEncodeCallback(const std::wstring& orchestration_guid, std::function<void()> callback) {
    // No client ends an encoding of no orchestration: its call waits for the
    // end, however that comes.
    if (orchestration_guid == kNoOrchestrationOwner)
        return encoder_.SetEnded(std::move(callback)) ? Results::Completion : Results::Aborted;
    return EndEncoding(nullptr, orchestration_guid, std::move(callback));
}

Results Renderer::EndEncodingOf(const std::shared_ptr<IFrameSource>& source, const std::wstring& orchestration_guid,
                                std::function<void()> callback) {
    if (!source || orchestration_guid == kNoOrchestrationOwner) return Results::ErrorInParams;
    return EndEncoding(source.get(), orchestration_guid, std::move(callback));
}

Results Renderer::EndEncoding(const IFrameSource* source, const std::wstring& orchestration_guid,
                              std::function<void()> callback) {
    auto set = [&](std::function<void()> call) {
        return source ? encoder_.SetCompletionFor(source, std::move(call)) : encoder_.SetCompletion(std::move(call));
    };
    auto orchestration = get_orchestration(orchestration_guid, 1);
    // One being removed cancels its jobs after it has left the registry: its
    // encoding still ends, though nobody is left to hear of it.
    if (!orchestration) {
        const auto running = encoder_.ProgressOrchestration();
        if (!running || running->GUID() != orchestration_guid) return Results::UnknownOrchestration;
        set([] {});
        return Results::UnknownOrchestration;
    }
    encoder_.SetOrchestration(orchestration);
    return set(std::move(callback)) ? Results::Completion : Results::Aborted;
}

}  // namespace vantle
