// The on-screen display's text and placement, and the text picture drawn
// through that placement into a render target on llvmpipe.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/gl/GLApi.h"
#include "service_engine/snorvel/BuiltinFont.h"
#include "service_engine/snorvel/OnScreenDisplay.h"
#include "service_engine/snorvel/OpenGLEncapsulation.h"
#include "service_engine/snorvel/RealtimeFont.h"
#include "tests/snorvel/GLTestSupport.h"

using namespace vantle;

namespace {

// Row vector times matrix, as the renderer's matrices are meant.
std::array<float, 4> transform(const std::array<float, 4>& p, const Matrix4& m) {
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) out[c] += p[k] * m[4 * k + c];
    return out;
}

// Window pixel (from the top-left corner) of a quad vertex.
std::pair<float, float> window_pixel(const OnScreenDisplayLayout& layout, const Vertex& v, int W, int H) {
    std::array<float, 4> p{v.position[0], v.position[1], v.position[2], 1.0f};
    p = transform(transform(transform(p, layout.world), layout.view), layout.projection);
    const float x = p[0] / p[3], y = p[1] / p[3];
    return {(x + 1.0f) * 0.5f * static_cast<float>(W), (1.0f - y) * 0.5f * static_cast<float>(H)};
}

}  // namespace

TEST(OnScreenDisplay, TextShowsTheRoundedRateAndDroppedFramesWhenThereAreAny) {
    struct Case {
        float fps;
        unsigned dropped;
        const wchar_t* text;
    };
    for (const Case& c : {Case{59.94f, 0, L"60 FPS"},
                          Case{59.94f, 3, L"60 FPS  3 DROPPED FRAMES"},
                          Case{0.0f, 0, L"0 FPS"},
                          Case{29.4f, 1, L"29 FPS  1 DROPPED FRAMES"},
                          Case{143.7f, 4294967295u, L"144 FPS  4294967295 DROPPED FRAMES"}}) {
        EXPECT_EQ(on_screen_display_text(c.fps, c.dropped), c.text) << c.fps << " " << c.dropped;
    }
}

TEST(OnScreenDisplay, LayoutPutsTheTextsTopLeftCornerAtPixel100) {
    for (auto [W, H] : {std::pair{1920, 1080}, std::pair{640, 360}}) {
        SCOPED_TRACE(W);
        const std::uint32_t w = 412, h = 96;
        auto layout = on_screen_display_layout(W, H, w, h);
        EXPECT_EQ(layout.left, 100);
        EXPECT_EQ(layout.top, 100);
        EXPECT_EQ(layout.right, 512);
        EXPECT_EQ(layout.bottom, 196);

        // Strip order: bottom-left, top-left, bottom-right, top-right.
        const std::pair<float, float> corners[4] = {{100, 196}, {100, 100}, {512, 196}, {512, 100}};
        const float texcoords[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
        for (int i = 0; i < 4; ++i) {
            auto [x, y] = window_pixel(layout, layout.quad[i], W, H);
            EXPECT_NEAR(x, corners[i].first, 0.01f) << i;
            EXPECT_NEAR(y, corners[i].second, 0.01f) << i;
            EXPECT_EQ(layout.quad[i].texcoord[0], texcoords[i][0]);
            EXPECT_EQ(layout.quad[i].texcoord[1], texcoords[i][1]);
            EXPECT_EQ(layout.quad[i].position[3], 0.0f);
            EXPECT_EQ(layout.quad[i].normal[3], -1.0f);
        }
    }
}

namespace {

const char* const kVertexShader = R"(#version 330
layout(location = 0) in vec4 position;
layout(location = 2) in vec2 texcoord;
uniform mat4 world;
uniform mat4 view;
uniform mat4 projection;
out vec2 uv;
void main() {
    gl_Position = projection * view * world * vec4(position.xyz, 1.0);
    uv = texcoord;
})";

const char* const kFragmentShader = R"(#version 330
in vec2 uv;
uniform sampler2D diffuse;
out vec4 colour;
void main() { colour = texture(diffuse, uv); })";

GLuint compile(OpenGLEncapsulation& gl, GLenum type, const char* source) {
    GLuint shader = gl.glCreateShader(type);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint ok = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        gl.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << log;
    }
    return shader;
}

}  // namespace

// A textured quad with the layout's matrices, blended over black: every
// window pixel shows the text picture's coverage at one texel per pixel, and
// nothing lies outside the text's box.
TEST(OnScreenDisplay, TextIsDrawnAtItsPlaceOnLlvmpipe) {
    auto* platform = test::headless_platform();
    ASSERT_NE(platform, nullptr);
    auto context = platform->CreateContext({});
    ASSERT_NE(context, nullptr) << platform->LastError();
    ASSERT_TRUE(context->MakeCurrent());
    auto gl = make_opengl_encapsulation();

    auto data = builtin_font_data();
    RealtimeFont font(data.data(), data.size(), kOnScreenDisplayPixelHeight);
    auto text = font.RenderText(on_screen_display_text(59.94f, 3));
    ASSERT_NE(text, nullptr);
    const int tw = static_cast<int>(text->GetWidth()), th = static_cast<int>(text->GetHeight());
    ASSERT_GT(tw, 500);
    ASSERT_GT(th, 60);
    const int W = tw + 240, H = th + 160;

    GLuint target = 0, framebuffer = 0, texture = 0, vao = 0, buffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->glGenFramebuffers(1, &framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(gl->glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, text->GetPixels());

    GLuint program = gl->glCreateProgram();
    GLuint vs = compile(*gl, GL_VERTEX_SHADER, kVertexShader), fs = compile(*gl, GL_FRAGMENT_SHADER, kFragmentShader);
    gl->glAttachShader(program, vs);
    gl->glAttachShader(program, fs);
    gl->glLinkProgram(program);
    GLint linked = 0;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);
    gl->glUseProgram(program);

    auto layout = on_screen_display_layout(W, H, text->GetWidth(), text->GetHeight());
    gl->glUniformMatrix4fv(gl->glGetUniformLocation(program, "world"), 1, GL_FALSE, layout.world.data());
    gl->glUniformMatrix4fv(gl->glGetUniformLocation(program, "view"), 1, GL_FALSE, layout.view.data());
    gl->glUniformMatrix4fv(gl->glGetUniformLocation(program, "projection"), 1, GL_FALSE, layout.projection.data());
    gl->glUniform1i(gl->glGetUniformLocation(program, "diffuse"), 0);

    gl->glGenVertexArrays(1, &vao);
    gl->glBindVertexArray(vao);
    gl->glGenBuffersARB(1, &buffer);
    gl->glBindBufferARB(GL_ARRAY_BUFFER, buffer);
    gl->glBufferDataARB(GL_ARRAY_BUFFER, sizeof layout.quad, layout.quad.data(), GL_STATIC_DRAW);
    gl->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    gl->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              reinterpret_cast<const void*>(offsetof(Vertex, texcoord)));
    gl->glEnableVertexAttribArray(0);
    gl->glEnableVertexAttribArray(2);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    std::vector<std::uint8_t> frame(std::size_t(W) * H * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const std::uint8_t* glyphs = text->GetPixels();
    int mismatches = 0;
    std::size_t ink = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Read-back rows run bottom-up.
            const std::uint8_t red = frame[(std::size_t(H - 1 - y) * W + x) * 4];
            const bool inside = x >= layout.left && x < layout.right && y >= layout.top && y < layout.bottom;
            const int expected =
                inside ? glyphs[(std::size_t(y - layout.top) * tw + (x - layout.left)) * 4 + 3] : 0;
            if (std::abs(red - expected) > 1 && ++mismatches <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(red) << " instead of " << expected;
            ink += red > 128;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(ink, std::size_t(tw) * th / 20);  // real text, not a blank frame

    gl->glDeleteProgram(program);
    gl->glDeleteShader(vs);
    gl->glDeleteShader(fs);
    glDeleteTextures(1, &texture);
    glDeleteTextures(1, &target);
    gl->glDeleteFramebuffers(1, &framebuffer);
    context->ReleaseCurrent();
}
