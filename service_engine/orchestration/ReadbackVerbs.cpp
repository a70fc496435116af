#include "service_engine/orchestration/ReadbackVerbs.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "service_engine/core/FileHelpers.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/VerbAtlas.h"
#include "service_engine/orchestration/ContextVerbs.h"
#include "service_engine/orchestration/JobVerbs.h"
#include "service_engine/orchestration/RenderCommands.h"
#include "service_engine/orchestration/VerbConventions.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/InterRendererDependencies.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/windows/HeadWindows.h"
#include "service_engine/snorvel/net/FilterNet.h"

namespace vantle {

namespace {

// Held by the verb, the command and the renderer's callback alike, so a
// callback that comes after the verb gave up touches only this.
struct HandOver {
    std::promise<std::shared_ptr<Image>> promise;
    std::wstring view;
    std::atomic<bool> given{false};

    void Give(std::shared_ptr<Image> image) {
        if (!given.exchange(true)) promise.set_value(std::move(image));
    }
};

bool names_a_view(const std::wstring& name) {
    constexpr std::array kViews{kRendererView, kQuiltView, kRgbaView, kConversionView, kEncoderView};
    for (const wchar_t* view : kViews)
        if (name == view) return true;
    return false;
}

// The picture of the view, or empty when the renderer refused, delivered
// nothing, or the bound passed (or the teardown began) first.
std::shared_ptr<Image> read_view_back(std::wstring view, std::wstring& why) {
    auto service = get_service();
    if (!service) return {};
    // No render thread will take the command, and the display's window
    // could not be made: waiting would only end at the bound.
    const auto dependencies = get_inter_renderer_dependencies();
    if ((!dependencies || !dependencies->RenderThreadRunning()) && !window_creation_failure().empty()) {
        why = window_refusal();
        return {};
    }
    auto hand_over = std::make_shared<HandOver>();
    hand_over->view = std::move(view);
    std::future<std::shared_ptr<Image>> picture = hand_over->promise.get_future();
    queue_render_command(*service, [hand_over](std::shared_ptr<Renderer> renderer) {
        if (!renderer) return hand_over->Give(nullptr);
        auto give = [hand_over](std::shared_ptr<Image> image) { hand_over->Give(std::move(image)); };
        // One already armed refuses: answer now rather than at the bound.
        if (renderer->RequestReadback(std::move(give), hand_over->view) != Results::Completion)
            hand_over->Give(nullptr);
    });
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + Renderer::kRenderThreadWait;
    constexpr milliseconds kSlice{20};
    while (picture.wait_for(kSlice) != std::future_status::ready) {
        if (steady_clock::now() >= deadline || teardown_in_progress()) return {};
    }
    return picture.get();
}

Results failed(VariantMap& results, const std::wstring& guid, int head, const std::wstring& why = {}) {
    VariantMap payload;
    set_member(payload, L"head_index", Variant(head));
    set_member(payload, L"message", Variant(why.empty() ? std::wstring(L"readback failed") : L"readback failed: " + why));
    return answer_with(results, guid, Results::Failure, std::move(payload));
}

Results answer_encoded(VariantMap& results, const std::wstring& guid, int head, Image& image) {
    std::shared_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::string text;
    if (image.image_encode_to_memory("png", bytes, size) == Results::Completion && bytes)
        text = base64_encode(bytes.get(), size);
    VariantMap payload;
    set_member(payload, L"head_index", Variant(head));
    set_member(payload, L"readback", Variant(std::move(text)));
    set_member(payload, L"message", Variant(L"readback is base64 encoded png"));
    return answer_with(results, guid, Results::Completion, std::move(payload));
}

// The start of the source verbs: the keys, the orchestration, a "source"
// that names a view, and its picture. False with `answer` set when the
// handler has answered already.
bool read_source_back(const VariantMap& params, VariantMap& results, Results& answer, std::wstring& guid, int& head,
                      std::shared_ptr<Image>& image) {
    if (!begin_client_verb(params, results, {L"orchestration", L"head_index", L"source"}, answer, guid)) return false;
    head = read_whole_number(params.at(L"head_index"));
    const std::wstring source = read_text(params.at(L"source"));
    std::wstring why;
    if (names_a_view(source)) image = read_view_back(source, why);
    if (!image) {
        answer = failed(results, guid, head, why);
        return false;
    }
    return true;
}

// A client's name stays inside the application-data folder: anything but
// a plain file name is refused. Without the folder the name would land in
// the working folder.
Results save_into_app_folder(Image& image, const std::wstring& name) {
    if (!is_plain_file_name(name)) {
        log_wide(Warning, L"readback: not saved, \"" + uri_for_log(name) + L"\" is not a plain file name");
        return Results::ErrorInParams;
    }
    const std::wstring folder = Settings::GetAppDataFolder();
    if (folder.empty()) return Results::Failure;
    return image.image_save_to_file_narrow((path_from_wide(folder) / path_from_wide(name)).string(), true);
}

}  // namespace

std::string base64_encode(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return {};
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    // Whole blocks only, so no int overflow however large the picture.
    constexpr std::size_t kBlock = 3 * 1024 * 1024;
    std::size_t written = 0;
    for (std::size_t at = 0; at < size; at += kBlock) {
        const std::size_t n = std::min(kBlock, size - at);
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                            bytes + at, static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

Results readback(const VariantMap& params, VariantMap& results) {
    Results answer;
    std::wstring guid;
    if (!begin_client_verb(params, results, {L"orchestration", L"head_index"}, answer, guid)) return answer;
    const int head = read_whole_number(params.at(L"head_index"));
    std::wstring why;
    auto image = read_view_back(kRendererView, why);
    if (!image) return failed(results, guid, head, why);
    // A failed or refused save does not change the answer: the picture is
    // still sent.
    if (params.count(L"filename")) save_into_app_folder(*image, read_text(params.at(L"filename")));
    return answer_encoded(results, guid, head, *image);
}

Results source_readback(const VariantMap& params, VariantMap& results) {
    Results answer;
    std::wstring guid;
    int head = 0;
    std::shared_ptr<Image> image;
    if (!read_source_back(params, results, answer, guid, head, image)) return answer;
    return answer_encoded(results, guid, head, *image);
}

Results source_saveout(const VariantMap& params, VariantMap& results) {
    Results answer;
    std::wstring guid;
    int head = 0;
    std::shared_ptr<Image> image;
    if (!read_source_back(params, results, answer, guid, head, image)) return answer;
    // A local client's path is its choice: saving there is what it asked
    // for. A web page may only name a file in the application's folder.
    Results status = Results::FileNotFound;
    const wchar_t* message = nullptr;
    if (params.count(L"filename")) {
        const std::wstring name = read_text(params.at(L"filename"));
        if (!params.count(kRequestOriginKey)) {
            status = image->image_save_to_file_narrow(wide_to_utf8(name), false);
        } else if (is_plain_file_name(name)) {
            status = save_into_app_folder(*image, name);
        } else {
            status = Results::Failure;
            message = L"invalid filename";
        }
    }
    if (!message) message = status == Results::Completion ? L"image saved" : L"image not saved";
    VariantMap payload;
    set_member(payload, L"head_index", Variant(head));
    set_member(payload, L"message", Variant(message));
    return answer_with(results, guid, status, std::move(payload));
}

}  // namespace vantle
