// The C API over doubles: fake displays, windows without a platform window and
// a stub renderer, with a headless OpenGL context standing for the host's.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gl/GLApi.h"
#include "platform/gl/GLPlatform.h"
#include "service_engine/core/EventDispatcher.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/Variant.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"
#include "service_engine/windows/HeadWindows.h"
#include "tests/snorvel/StubRenderer.h"
#include "tests/support/FakeSystemInformation.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ProcessLog.h"
#include "vantle_inproc/VantleApi.h"

using namespace vantle;
using test::FakeWindow;

namespace {

// A renderer whose calls throw, as one out of memory would.
class ThrowingRenderer : public test::StubRenderer {
public:
    using StubRenderer::StubRenderer;
    // Throws instead of returning, so the boundary test can check that the export turns the
    // exception into a false result and one "[Error] set_interop_quilt_texture_gl: std::bad_alloc"
    // log line; every other call falls through to StubRenderer.
    Results SetInteropQuiltTexture(unsigned, int, int, int, int, int, float, float) override {
        throw std::bad_alloc();
    }
};

// A renderer that notes the size of every call that carries one.
class SizeRecordingRenderer : public test::StubRenderer {
public:
    using StubRenderer::StubRenderer;
    // One (width, height) pair per call that reached this renderer, in call order; the size test
    // wants it empty after the impossible sizes and holding five pairs after each pass of bounding
    // sizes.
    std::vector<std::pair<int, int>> sizes;
    Results SetInteropQuiltTexture(unsigned, int, int width, int height, int, int, float, float) override {
        return Note(width, height);
    }
    Results DrawInteropQuiltTexture(unsigned, int, int width, int height, int, int, float, float) override {
        return Note(width, height);
    }
    Results SaveTextureToFile(unsigned, const std::wstring&, int, int width, int height) override {
        return Note(width, height);
    }
    Results SaveImageToFile(const std::wstring&, const void*, int, int width, int height) override {
        return Note(width, height);
    }
    Results CreateTextureDX(int width, int height, int, void**) override { return Note(width, height); }

private:
    // Returns Failure so the exports report false even for accepted sizes; the tests therefore
    // count entries here, not return values, to tell a call refused at the size check from one
    // that reached the renderer.
    Results Note(int width, int height) {
        sizes.emplace_back(width, height);
        return Results::Failure;
    }
};

// A plain function pointer callback carries no context, so on_key appends to this global; the key
// test clears it just before dispatching.
std::vector<int> g_key_ids;
// Records only the third argument, the id the library reports for the window.
void on_key(int, int, int id) { g_key_ids.push_back(id); }
// Registered under the second id, so that id has a callback of its own that records nothing.
void other_key(int, int, int) {}

// Wires every double before the library starts and unwinds them after it stops, so each test
// begins with an initialised library, a host context that is not current and no windows.
class CApi : public ::testing::Test {
protected:
    void SetUp() override {
        // Renderer type 1 gets a StubRenderer; tests that need another renderer register over this
        // entry, and TearDown clears it with nullptr.
        register_renderer_type(1, [](auto dependencies, auto, bool visible) {
            return std::make_shared<test::StubRenderer>(std::move(dependencies), visible);
        });
        info_ = std::make_shared<test::FakeSystemInformation>(nullptr, 2);
        // The factory hands out the same FakeSystemInformation the tests keep in info_, so
        // SetHolographic calls made during a test are what the library sees.
        set_system_information_factory([info = info_] { return info; });
        // Every window the library asks for is a FakeWindow for that head, recorded with the share
        // parameters it was given, so shares_[i] belongs to windows_[i]. The lock pairs with
        // Windows(), which copies the list under the same mutex.
        set_display_window_maker([this](int head, int, int, int, int, auto share, auto) {
            auto window = std::make_shared<FakeWindow>(false, head);
            std::lock_guard lock(mutex_);
            windows_.push_back(window);
            shares_.push_back(share);
            return window;
        });
        register_head_windows();
        platform_ = gl::make_headless_gl_platform();
        ASSERT_NE(platform_, nullptr);
        // The host context is created but not made current; tests that need a current context call
        // MakeCurrent themselves.
        host_ = platform_->CreateContext({});
        ASSERT_NE(host_, nullptr);
        // Called last, once every factory and the head windows are in place.
        ASSERT_TRUE(initialize_vantle());
    }
    void TearDown() override {
        // Uninitialise before the host context is released and before the factories are cleared.
        EXPECT_TRUE(uninitialize_vantle());
        if (host_) host_->ReleaseCurrent();
        set_system_information_factory({});
        set_window_factory({});
        set_display_window_maker({});
        register_renderer_type(1, nullptr);
        // The head window and vanished display maps are cleared under head_window_lock so no entry
        // outlives the test.
        std::lock_guard lock(head_window_lock());
        head_window_map().clear();
        vanished_display_map().clear();
    }
    // Returns a copy so callers can index and iterate it without holding mutex_.
    std::vector<std::shared_ptr<FakeWindow>> Windows() {
        std::lock_guard lock(mutex_);
        return windows_;
    }

    std::shared_ptr<test::FakeSystemInformation> info_;
    std::unique_ptr<gl::GLPlatform> platform_;
    std::unique_ptr<gl::GLContext> host_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeWindow>> windows_;
    std::vector<std::shared_ptr<WindowShareParams>> shares_;
};

}  // namespace

TEST_F(CApi, DisplayWindowsNeedAHolographicDisplayAndTheHostsContext) {
    int id = 7;
    // A null id pointer is refused before anything else is checked.
    EXPECT_FALSE(instance_window_gl(nullptr, true, 0));
    // With neither display holographic, both display requests fail, and each writes 0 over the 7
    // placed in id, showing the output was touched.
    info_->SetHolographic(0, false);
    info_->SetHolographic(1, false);
    ASSERT_TRUE(host_->MakeCurrent());
    EXPECT_FALSE(instance_window_gl(&id, true, 0));
    EXPECT_EQ(id, 0);
    int dx_device = 0;
    id = 7;
    EXPECT_FALSE(instance_window_dx(&dx_device, &id, true, 0));
    EXPECT_EQ(id, 0);
    // Off-screen windows need no display.
    EXPECT_TRUE(instance_offscreen_window(&id, 64, 32, 0, true));
    // The first id handed out is 1.
    EXPECT_EQ(id, 1);

    info_->SetHolographic(1, true);
    ASSERT_TRUE(host_->ReleaseCurrent());
    id = 7;
    const test_support::ProcessLogMark mark;
    // Display 1 is now holographic but no context is current, so the GL request fails for that
    // reason and logs it exactly once.
    EXPECT_FALSE(instance_window_gl(&id, true, 1));  // no context current
    EXPECT_EQ(id, 0);
    EXPECT_EQ(mark.Count("[Error] instance_window_gl: the host's OpenGL context cannot be shared: no OpenGL context "
                         "is current on this thread, neither through EGL nor through GLX"),
              1u)
        << mark.Since();
    EXPECT_FALSE(instance_window_dx(nullptr, &id, true, 1));
    // Only the off-screen window exists: none of the refused display requests made a window.
    EXPECT_EQ(Windows().size(), 1u);
}

TEST_F(CApi, NoWindowIsMadeBeforeTheLibraryIsInitialised) {
    // Undo the fixture's initialisation so all three creators run against an uninitialised
    // library.
    ASSERT_TRUE(uninitialize_vantle());
    ASSERT_TRUE(host_->MakeCurrent());
    int dx_device = 0;
    struct Request {
        const char* name;
        std::function<bool(int* id)> call;
    };
    const Request requests[] = {
        {"instance_window_gl", [](int* id) { return instance_window_gl(id, true, 0); }},
        {"instance_window_dx", [&](int* id) { return instance_window_dx(&dx_device, id, true, 1); }},
        {"instance_offscreen_window", [](int* id) { return instance_offscreen_window(id, 64, 32, 0, true); }},
    };
    for (const Request& request : requests) {
        SCOPED_TRACE(request.name);
        const test_support::ProcessLogMark mark;
        int id = 0;
        EXPECT_FALSE(request.call(&id));
        EXPECT_EQ(id, 0);
        EXPECT_EQ(mark.Count(std::string("[Error] ") + request.name +
                             ": refused, initialize_vantle has not been called"),
                  1u)
            << mark.Since();
    }
    // No refused request reached the window maker.
    EXPECT_EQ(Windows().size(), 0u);
    // Once initialised, the same calls make their windows.
    ASSERT_TRUE(initialize_vantle());
    for (const Request& request : requests) {
        SCOPED_TRACE(request.name);
        int id = 0;
        EXPECT_TRUE(request.call(&id));
        EXPECT_GT(id, 0);
    }
    // The GL window on head 0, the dx window on head 1 and the off-screen window make three.
    EXPECT_EQ(Windows().size(), 3u);
}

TEST_F(CApi, IdsRunFromOneAndTwoRequestsForAHeadShareItsWindow) {
    ASSERT_TRUE(host_->MakeCurrent());
    auto table = make_opengl_encapsulation();
    GLuint buffer = 0;
    // A buffer is created in the host context before any window exists; reading its size back
    // afterwards shows the host context is current again with its objects intact.
    table->glGenBuffersARB(1, &buffer);
    table->glBindBufferARB(GL_ARRAY_BUFFER, buffer);
    table->glBufferDataARB(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    int first = 0, second = 0;
    ASSERT_TRUE(instance_window_gl(&first, true, 1));
    ASSERT_TRUE(instance_window_gl(&second, true, 1));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // Both requests name head 1, so they share one window, which was shown once per request.
    ASSERT_EQ(Windows().size(), 1u);
    auto window = Windows()[0];
    EXPECT_EQ(window->Shows(), (std::vector<bool>{true, true}));
    // The window was given the host's context to share, and the host's
    // context is current again afterwards.
    ASSERT_NE(shares_[0], nullptr);
    EXPECT_NE(shares_[0]->hglrc, nullptr);
    EXPECT_TRUE(shares_[0]->caller_renders);
    GLint size = 0;
    table->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 64);
    table->glDeleteBuffersARB(1, &buffer);

    // Hiding through id 2 hides the shared window; id 3 was never handed out.
    EXPECT_TRUE(show_window(2, false));
    EXPECT_FALSE(window->Shown());
    EXPECT_FALSE(show_window(3, true));
    // uninitialize forgets every id; ids start at 1 again.
    EXPECT_TRUE(uninitialize_vantle());
    // After uninitialize_vantle id 1 is unknown.
    EXPECT_FALSE(show_window(1, true));
    ASSERT_TRUE(initialize_vantle());
    int again = 0;
    ASSERT_TRUE(instance_offscreen_window(&again, 8, 8, 0, false));
    EXPECT_EQ(again, 1);
}

TEST_F(CApi, CallsOnWindowsAnswerForKnownIdsOnly) {
    int id = 0;
    ASSERT_TRUE(instance_offscreen_window(&id, 64, 32, 0, true));
    int width = 5, height = 5;
    // The stub renderer never started, so it has no dimensions.
    EXPECT_FALSE(window_dimensions(id, &width, &height));
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    // A null output pointer is refused.
    EXPECT_FALSE(window_dimensions(id, nullptr, &height));
    EXPECT_TRUE(lock_rendering(id));
    EXPECT_TRUE(unlock_rendering(id));
    EXPECT_FALSE(lock_rendering(99));
    EXPECT_FALSE(unlock_rendering(99));
    EXPECT_FALSE(max_texture_size(id, nullptr));

    // Refused before any lookup.
    EXPECT_FALSE(quiltify_rgbd(id, 5, 9, 45, 0.0f, 1, 1, 14, 0, 0, 0, 0, 0, 1, 1, 0, L"in.png", L"out.png"));
    EXPECT_FALSE(quiltify_rgbd(0, 5, 9, 45, 0.75f, 1, 1, 14, 0, 0, 0, 0, 0, 1, 1, 0, L"in.png", L"out.png"));
    EXPECT_FALSE(quiltify_rgbd(id, 5, 9, 45, 0.75f, 1, 1, 14, 0, 0, 0, 0, 0, 1, 1, 0, nullptr, L"out.png"));
    EXPECT_FALSE(save_texture_to_file_gl(id, nullptr, 1, 0, 1, 1));
    EXPECT_FALSE(save_image_to_file(id, nullptr, nullptr, 0, 1, 1));
    EXPECT_FALSE(register_texture_dx(id, nullptr));
    EXPECT_FALSE(save_texture_to_file_dx(id, L"x.png", nullptr));

    // Every forwarder refuses an id never handed out.
    int length = 0;
    float f = 0;
    int i = 0;
    // 99 was never handed out.
    EXPECT_FALSE(set_interop_quilt_texture_gl(99, 1, 0, 1, 1, 1, 1, 1, 0));
    EXPECT_FALSE(draw_interop_quilt_texture_gl(99, 1, 0, 1, 1, 1, 1, 1, 0));
    EXPECT_FALSE(get_device_name(99, &length, nullptr));
    EXPECT_FALSE(get_device_serial(99, &length, nullptr));
    EXPECT_FALSE(get_default_quilt_settings(99, &f, &i, &i, &i, &i));
    EXPECT_FALSE(get_calibration(99, &f, &f, &f, &i, &i, &f, &f, &i, &i, nullptr));
    EXPECT_FALSE(set_calibration(99, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
}

TEST_F(CApi, KeyCallbacksReportTheLatestIdOfTheirWindow) {
    ASSERT_TRUE(host_->MakeCurrent());
    int first = 0, second = 0;
    ASSERT_TRUE(instance_window_gl(&first, true, 0));
    ASSERT_TRUE(instance_window_gl(&second, true, 0));
    // A null callback is refused.
    EXPECT_FALSE(register_keydown_callback(first, nullptr));
    EXPECT_TRUE(register_keydown_callback(first, &on_key));
    EXPECT_TRUE(register_keydown_callback(second, &other_key));
    g_key_ids.clear();
    auto window = Windows().at(0);
    // Both ids name the same head-0 window. on_key was registered under the first id, yet the only
    // id recorded is the second: the callback reports the latest id of its window, and other_key
    // records nothing.
    get_event_dispatcher()->DispatchToCallbacks(make_event(kEventKeyDown, std::make_shared<Variant>(65)), 0, window);
    EXPECT_EQ(g_key_ids, std::vector<int>{second});
    EXPECT_TRUE(unregister_keydown_callback(first, &on_key));
    // A second unregister of the same pair finds nothing to remove.
    EXPECT_FALSE(unregister_keydown_callback(first, &on_key));
    EXPECT_FALSE(register_mousewheel_callback(99, [](int, int) {}));
}

TEST_F(CApi, CalibrationTemplatesAndTheVersion) {
    int count = 0;
    EXPECT_FALSE(get_calibration_template_count(nullptr));
    ASSERT_TRUE(get_calibration_template_count(&count));
    // The template table holds 18 rows, indexed 0 to 17.
    EXPECT_EQ(count, 18);

    float center = 0, pitch = 0, slope = 0, dpi = 0, flip = 0;
    int screen_w = 0, screen_h = 0, mode = 0, cell_count = 0;
    // -1 and 18 lie outside 0..17; rows 7 and 0 are refused by this call as well.
    for (int index : {-1, 18, 7, 0}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(get_calibration_template(index, &center, &pitch, &slope, &screen_w, &screen_h, &dpi, &flip,
                                              &mode, &cell_count, nullptr));
    }
    EXPECT_FALSE(get_calibration_template(4, nullptr, &pitch, &slope, &screen_w, &screen_h, &dpi, &flip, &mode,
                                          &cell_count, nullptr));
    ASSERT_TRUE(get_calibration_template(4, &center, &pitch, &slope, &screen_w, &screen_h, &dpi, &flip, &mode,
                                         &cell_count, nullptr));
    // Row 4 is read back through a Calibration built from the same table row, so the export must
    // agree with the class field by field.
    const Calibration expected(device_calibration_template[4], "");
    EXPECT_FLOAT_EQ(center, expected.Center());
    EXPECT_FLOAT_EQ(pitch, expected.Pitch());
    EXPECT_EQ(screen_w, expected.ScreenW());
    EXPECT_EQ(screen_h, expected.ScreenH());
    EXPECT_EQ(cell_count, expected.SubpixelCellCount());
    // The rows with cells: they come back in pixels, and nothing is written past them.
    for (int index : {11, 13, 14, 15}) {
        SCOPED_TRACE(index);
        const Calibration with_cells(device_calibration_template[index], "");
        const int count = with_cells.SubpixelCellCount();
        ASSERT_GT(count, 0);
        // Room for 6 floats per cell plus one sentinel slot, all set to -7, so any write past the
        // cells would show in cells.back().
        std::vector<float> cells(6 * static_cast<std::size_t>(count) + 1, -7.0f);
        ASSERT_TRUE(get_calibration_template(index, &center, &pitch, &slope, &screen_w, &screen_h, &dpi, &flip,
                                             &mode, &cell_count, cells.data()));
        ASSERT_EQ(cell_count, count);
        const float w = static_cast<float>(screen_w), h = static_cast<float>(screen_h);
        for (int i = 0; i < count; ++i) {
            const SubpixelOffsets c = with_cells.SubpixelCell(i);
            // X offsets are scaled by screen width and Y offsets by screen height: an R X offset
            // of 0.25 on a screen 2048 wide comes back as 512.
            const float want[6] = {c.ROffsetX * w, c.ROffsetY * h, c.GOffsetX * w,
                                   c.GOffsetY * h, c.BOffsetX * w, c.BOffsetY * h};
            for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(cells[6 * static_cast<std::size_t>(i) + k], want[k]);
        }
        EXPECT_EQ(cells.back(), -7.0f);
    }

    int length = 0;
    wchar_t buffer[64] = {};
    ASSERT_TRUE(get_calibration_template_config_version(3, &length, buffer));
    // length counts characters without the terminator, so the string is built from exactly length
    // characters.
    EXPECT_EQ(std::wstring(buffer, static_cast<std::size_t>(length)), L"default");
    EXPECT_FALSE(get_calibration_template_config_version(18, &length, buffer));
    // A null buffer still reports the length the name needs, in wide characters after conversion
    // from UTF-8.
    ASSERT_TRUE(get_calibration_template_device_name(7, &length, nullptr));
    EXPECT_EQ(length, static_cast<int>(utf8_to_wide(device_display_name[7]).size()));
    // Row 7 has no serial to give; row 4's matches its Calibration's serial.
    EXPECT_FALSE(get_calibration_template_serial(7, &length, nullptr));
    ASSERT_TRUE(get_calibration_template_serial(4, &length, nullptr));
    EXPECT_EQ(length, static_cast<int>(utf8_to_wide(expected.Serial()).size()));
    EXPECT_FALSE(poll_keyboard_state());
    void* device = nullptr;
    EXPECT_FALSE(device_from_resource_dx(&length, &device));
    EXPECT_FALSE(release_device_dx(&length));

    int major = 0, minor = 0, build = 0;
    wchar_t text[32];
    std::fill(std::begin(text), std::end(text), L'x');
    // A capacity of 0 and a null major are both refused.
    EXPECT_FALSE(vantle_version(&major, &minor, &build, text, 0));
    EXPECT_FALSE(vantle_version(nullptr, &minor, &build, text, 8));
    // Capacity 1 leaves room only for the terminator; text[1] still holds 'x', so nothing is
    // written past the capacity.
    ASSERT_TRUE(vantle_version(&major, &minor, &build, text, 1));
    EXPECT_EQ(text[0], L'\0');
    EXPECT_EQ(text[1], L'x');
    ASSERT_TRUE(vantle_version(&major, &minor, &build, text, 32));
    int ma = 0, mi = 0, bu = 0;
    std::wstring version;
    get_version_info(ma, mi, bu, version);
    // With room to spare the text matches get_version_info, and the last of the 32 slots holds a
    // terminator.
    EXPECT_EQ(std::wstring(text), version);
    EXPECT_EQ(major, ma);
    EXPECT_EQ(text[31], L'\0');
}

TEST_F(CApi, AWindowWhoseRendererFailedIsRefusedWithoutWaiting) {
    // The factory returns a null renderer, so the window is made but has nothing to render with.
    register_renderer_type(1, [](auto, auto, bool) { return std::shared_ptr<Renderer>(); });
    ASSERT_TRUE(host_->MakeCurrent());
    int id = 7;
    // Fails at once instead of waiting for a renderer that will never start, and writes 0 to id.
    EXPECT_FALSE(instance_window_gl(&id, false, 0));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(Windows().size(), 1u);
    EXPECT_NE(gl::GLContext::Current(), nullptr);  // the host's context is current again
}

TEST_F(CApi, AnUnlockWithoutALockIsRefusedAndChangesNothing) {
    int id = 0;
    ASSERT_TRUE(instance_offscreen_window(&id, 64, 32, 0, true));
    std::shared_ptr<Renderer> renderer;
    // The test reaches the renderer behind the window to watch its gate count directly.
    ASSERT_EQ(Windows().at(0)->GetRenderer(&renderer), Results::Completion);
    ASSERT_NE(renderer, nullptr);
    // An unlock with no lock taken through this id fails and leaves the count at 0.
    EXPECT_FALSE(unlock_rendering(id));
    ASSERT_EQ(renderer->GateCount(), 0);
    EXPECT_TRUE(lock_rendering(id));
    EXPECT_TRUE(lock_rendering(id));
    EXPECT_EQ(renderer->GateCount(), 2);
    EXPECT_TRUE(unlock_rendering(id));
    EXPECT_TRUE(unlock_rendering(id));
    EXPECT_FALSE(unlock_rendering(id));
    ASSERT_EQ(renderer->GateCount(), 0);
    // The gate still opens: the next lock does not wait.
    EXPECT_TRUE(lock_rendering(id));
    EXPECT_TRUE(unlock_rendering(id));
    // Another holder of the gate is not the host's to release.
    renderer->LockRendering();
    EXPECT_FALSE(unlock_rendering(id));
    // The renderer's own lock is not counted as one taken through the C API, so the refused unlock
    // leaves the count at 1; only the renderer's own unlock releases it, and a second such unlock
    // fails.
    EXPECT_EQ(renderer->GateCount(), 1);
    EXPECT_EQ(renderer->UnlockRendering(), Results::Completion);
    EXPECT_EQ(renderer->UnlockRendering(), Results::Failure);
}

TEST_F(CApi, NothingThrownCrossesTheBoundaryAndImpossibleSizesAreRefused) {
    register_renderer_type(1, [](auto dependencies, auto, bool visible) {
        return std::make_shared<ThrowingRenderer>(std::move(dependencies), visible);
    });
    int id = 0;
    ASSERT_TRUE(instance_offscreen_window(&id, 64, 32, 0, true));
    const test_support::ProcessLogMark mark;
    // The bad_alloc from ThrowingRenderer comes back as false and a single log line naming the
    // export and the exception.
    EXPECT_FALSE(set_interop_quilt_texture_gl(id, 1, 0x1908, 8, 8, 1, 1, 1.0f, 0.0f));
    EXPECT_EQ(mark.Count("[Error] set_interop_quilt_texture_gl: std::bad_alloc"), 1u) << mark.Since();
    // A window maker that throws fails the request as well.
    set_display_window_maker([](int, int, int, int, int, auto, auto) -> std::shared_ptr<IWindow> {
        throw std::runtime_error("no window today");
    });
    int other = 7;
    // The runtime_error is caught and the request returns false.
    EXPECT_FALSE(instance_offscreen_window(&other, 8, 8, 0, true));
}

TEST_F(CApi, EveryExportTakingASizeRefusesOneNoTextureCanHave) {
    std::shared_ptr<SizeRecordingRenderer> renderer;
    // Keeps only the first renderer made, the one behind id; renderers of windows made later by
    // the off-screen export are not recorded.
    register_renderer_type(1, [&renderer](auto dependencies, auto, bool visible) {
        auto made = std::make_shared<SizeRecordingRenderer>(std::move(dependencies), visible);
        if (!renderer) renderer = made;
        return made;
    });
    int id = 0;
    ASSERT_TRUE(instance_offscreen_window(&id, 64, 32, 0, true));
    ASSERT_NE(renderer, nullptr);
    // The texture exports take the id as unsigned.
    const auto unsigned_id = static_cast<unsigned>(id);
    const std::uint8_t small[16] = {};
    void* texture = nullptr;
    // Each export with a size, true when the call got past the size check.
    struct Export {
        const char* name;
        std::function<bool(int width, int height)> call;
    };
    const Export exports[] = {
        {"instance_offscreen_window",
         [&](int w, int h) {
             int other = 0;
             return instance_offscreen_window(&other, w, h, 0, true);
         }},
        {"set_interop_quilt_texture_gl",
         [&](int w, int h) { return set_interop_quilt_texture_gl(unsigned_id, 1, 0x1908, w, h, 1, 1, 1.0f, 0.0f); }},
        {"draw_interop_quilt_texture_gl",
         [&](int w, int h) { return draw_interop_quilt_texture_gl(unsigned_id, 1, 0x1908, w, h, 1, 1, 1.0f, 0.0f); }},
        {"save_texture_to_file_gl",
         [&](int w, int h) { return save_texture_to_file_gl(unsigned_id, L"never.png", 1, 0x1908, w, h); }},
        {"save_image_to_file",
         [&](int w, int h) { return save_image_to_file(unsigned_id, L"never.png", small, 0x1908, w, h); }},
        {"create_texture_dx",
         [&](int w, int h) {
             // w and h are cast to unsigned, so -5 becomes 4294967291 and INT_MIN becomes
             // 2147483648, both far beyond 16384.
             return create_texture_dx(unsigned_id, static_cast<unsigned>(w), static_cast<unsigned>(h), &texture);
         }},
    };
    struct Sides {
        int width, height;
    };
    // Each side must lie within 1..16384; these pairs break that through overflow-sized,
    // just-over-limit, zero and negative sides.
    const Sides impossible[] = {{INT_MAX, INT_MAX}, {100000, 100000}, {16385, 1}, {1, 16385}, {0, 4},
                                {4, 0},             {-5, -5},         {4, -1},    {INT_MIN, 8}};
    const std::size_t windows = Windows().size();
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        for (const Sides& sides : impossible) {
            SCOPED_TRACE(std::to_string(sides.width) + " x " + std::to_string(sides.height));
            EXPECT_FALSE(e.call(sides.width, sides.height));
        }
    }
    // Nothing of it reached a window or a renderer.
    EXPECT_EQ(Windows().size(), windows);
    // Every impossible size was refused before any renderer call, so Note never ran.
    EXPECT_TRUE(renderer->sizes.empty()) << renderer->sizes.size() << " calls reached the renderer";
    EXPECT_EQ(texture, nullptr);

    // The bounds themselves are sizes a texture can have.
    for (const Sides& sides : {Sides{1, 1}, Sides{16384, 16384}}) {
        renderer->sizes.clear();
        for (const Export& e : exports) e.call(sides.width, sides.height);
        // Five exports reach the renderer per pass; instance_offscreen_window instead makes a new
        // window, so the two passes add two windows.
        EXPECT_EQ(renderer->sizes.size(), 5u);
    }
    EXPECT_EQ(Windows().size(), windows + 2);
}
