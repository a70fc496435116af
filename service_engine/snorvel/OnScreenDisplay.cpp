/*
 * Draws the frames-per-second line. on_screen_display_text builds the string, the font renders it
 * to an image, and on_screen_display_layout places that image as a pixel-exact quad. Draw ties
 * them together on each call: it makes a fresh texture from the rendered text and sets the
 * renderer's matrices, program and texture before one strip draw. The display holds the renderer
 * only weakly, so the constructor and Draw do nothing once it is gone.
 */
#include "service_engine/snorvel/OnScreenDisplay.h"

#include <sstream>

#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/BuiltinFont.h"
#include "service_engine/snorvel/RealtimeFont.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {
constexpr int kGlTriangleStrip = 0x0005;
}  // namespace

std::wstring on_screen_display_text(float frames_per_second, unsigned dropped_frames) {
    std::wostringstream text;
    text.setf(std::ios::fixed, std::ios::floatfield);
    // Fixed notation with no decimals rounds 59.6 to "60".
    text.precision(0);
    text << frames_per_second << L" FPS";
    if (dropped_frames != 0) text << L"  " << dropped_frames << L" DROPPED FRAMES";
    return text.str();
}

OnScreenDisplayLayout on_screen_display_layout(int window_width, int window_height, std::uint32_t text_width,
                                               std::uint32_t text_height) {
    const float W = static_cast<float>(window_width), H = static_cast<float>(window_height);
    const float w = static_cast<float>(text_width), h = static_cast<float>(text_height);
    const float offset = static_cast<float>(kOnScreenDisplayOffset);

    OnScreenDisplayLayout layout;
    // The origin (window centre) moves to the text's top-left corner.
    layout.world = mat4_translation(offset - W * 0.5f, H * 0.5f - offset, 0.0f);
    // The camera sits at z -1 looking along +z, so the text plane z = 0 lands at view depth 1,
    // inside the 0.00001 to 10000 range.
    layout.view = mat4_look_at({0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    layout.projection = mat4_orthographic(W, H, 0.00001f, 10000.0f);

    // Corners run bottom-left, top-left, bottom-right, top-right in strip order, with texture v 0
    // at the top edge (y 0) and 1 at the bottom (y -h).
    const float corners[4][4] = {{0, -h, 0, 1}, {0, 0, 0, 0}, {w, -h, 1, 1}, {w, 0, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        Vertex& v = layout.quad[i];
        v.position[0] = corners[i][0];
        v.position[1] = corners[i][1];
        v.position[2] = 0.0f;
        v.position[3] = 0.0f;
        v.normal[0] = v.normal[1] = v.normal[2] = 0.0f;
        v.normal[3] = -1.0f;
        v.texcoord[0] = corners[i][2];
        v.texcoord[1] = corners[i][3];
    }
    layout.left = kOnScreenDisplayOffset;
    layout.top = kOnScreenDisplayOffset;
    // right and bottom use the text size unscaled, since one world unit is one window pixel.
    layout.right = kOnScreenDisplayOffset + static_cast<int>(text_width);
    layout.bottom = kOnScreenDisplayOffset + static_cast<int>(text_height);
    return layout;
}

OnScreenDisplay::OnScreenDisplay(std::weak_ptr<Renderer> renderer, std::shared_ptr<RealtimeFont> font)
    : renderer_(std::move(renderer)), font_(std::move(font)) {
    auto r = renderer_.lock();
    // Without a renderer, the program stays empty.
    if (!r) return;
    auto vertex = r->CreateShader("Default", ShaderStage::Vertex);
    auto geometry = r->CreateShader("Default", ShaderStage::Geometry);
    auto fragment = r->CreateShader("Default", ShaderStage::Fragment);
    program_ = r->CreateProgram(vertex, geometry, fragment);
}

OnScreenDisplay::OnScreenDisplay(std::weak_ptr<Renderer> renderer, const std::uint8_t* font_bytes,
                                 std::size_t font_size, unsigned pixel_height)
    : OnScreenDisplay(std::move(renderer), std::make_shared<RealtimeFont>(font_bytes, font_size, pixel_height)) {}

OnScreenDisplay::OnScreenDisplay(std::weak_ptr<Renderer> renderer, const std::wstring& font_path,
                                 unsigned pixel_height)
    : OnScreenDisplay(std::move(renderer), make_realtime_font(font_path, pixel_height)) {}

OnScreenDisplay::~OnScreenDisplay() = default;

int OnScreenDisplay::Draw(float frames_per_second, unsigned dropped_frames) {
    auto renderer = renderer_.lock();
    if (!renderer) return 0;
    auto text = font_->RenderText(on_screen_display_text(frames_per_second, dropped_frames));
    const int w = static_cast<int>(text->GetWidth()), h = static_cast<int>(text->GetHeight());
    // A font without glyphs leaves nothing to draw.
    if (w == 0 || h == 0) return 0;

    // A texture of the text's size is made on each call and is filled only when creation succeeds.
    auto texture = renderer->CreateTexture(w, h, text->GetFormat(), 1, 1, 1.0f, 0);
    if (texture) upload_whole_image(*texture, *text);
    // The window size is read on every call, so the layout follows resizes.
    int window_width = 0, window_height = 0;
    renderer->GetWidth(window_width);
    renderer->GetHeight(window_height);
    const auto layout = on_screen_display_layout(window_width, window_height, text->GetWidth(), text->GetHeight());

    renderer->SetDiffuseTexture(texture);
    renderer->SetAmbientMaterial({1.0f, 1.0f, 1.0f});
    renderer->SetWorldMatrix(layout.world);
    renderer->SetViewMatrix(layout.view);
    renderer->SetProjectionMatrix(layout.projection);
    renderer->SetProgram(program_);
    renderer->DrawArrays(kGlTriangleStrip, 0, static_cast<int>(layout.quad.size()), sizeof(Vertex),
                         layout.quad.data());
    // Releasing the local handle and then clearing the diffuse slot leaves nothing here holding
    // this frame's texture.
    texture.reset();
    renderer->SetDiffuseTexture(nullptr);
    return 0;
}

std::shared_ptr<OnScreenDisplay> make_on_screen_display(std::weak_ptr<Renderer> renderer,
                                                        const std::wstring& font_path) {
    // An empty path selects the built-in font bytes.
    if (!font_path.empty())
        return std::make_shared<OnScreenDisplay>(std::move(renderer), font_path, kOnScreenDisplayPixelHeight);
    const auto data = builtin_font_data();
    return std::make_shared<OnScreenDisplay>(std::move(renderer), data.data(), data.size(),
                                             kOnScreenDisplayPixelHeight);
}

}  // namespace vantle
