// The table's logic that needs no context: vendor names, extension strings
// and the wrappers whose function is missing.
#include <gtest/gtest.h>

#include "service_engine/snorvel/opengl/LoadedOpenGLEncapsulation.h"
#include "tests/snorvel/GLTestSupport.h"

using namespace vantle;

TEST(GPUVendor, IsReadFromTheRendererString) {
    struct Case {
        const char* renderer;
        GPUVendor vendor;
    };
    const Case cases[] = {
        {"NVIDIA GeForce RTX 3080/PCIe/SSE2", GPUVendor::NVIDIA},
        {"geforce gtx 1060", GPUVendor::NVIDIA},
        {"QUADRO P4000/PCIe/SSE2", GPUVendor::NVIDIA},
        {"AMD Radeon RX 6800 XT", GPUVendor::AMD},
        {"Radeon Pro WX 7100", GPUVendor::AMD},
        {"ATI Radeon HD 5770", GPUVendor::AMD},
        {"ATI Technologies Inc.", GPUVendor::AMD},
        {"Intel(R) UHD Graphics 630", GPUVendor::Intel},
        {"Mesa Intel(R) Iris(R) Xe Graphics (TGL GT2)", GPUVendor::Intel},
        // "ati" inside another word names no vendor: Intel stays Intel.
        {"Intel(R) HD Graphics (Integrated, Corporation build)", GPUVendor::Intel},
        {"GDI Generic", GPUVendor::Unknown},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", GPUVendor::Unknown},
        {"", GPUVendor::Unknown},
        {nullptr, GPUVendor::Unknown},
    };
    // Matching ignores case ("geforce", "QUADRO"). A null or empty string, or one with no known
    // vendor word, gives Unknown.
    for (const auto& c : cases)
        EXPECT_EQ(vendor_from_renderer(c.renderer), c.vendor) << (c.renderer ? c.renderer : "(null)");
}

TEST(OpenGLEncapsulationExtensions, AreSplitAtSpaces) {
    // A trailing space adds no empty name, and a prefix of a listed name is not itself listed.
    auto two = OpenGLEncapsulation::ParseExtensionString("GL_ARB_one GL_EXT_two ");
    EXPECT_EQ(two.size(), 2u);
    EXPECT_TRUE(two.count("GL_ARB_one"));
    EXPECT_TRUE(two.count("GL_EXT_two"));
    EXPECT_FALSE(two.count("GL_ARB"));
    EXPECT_FALSE(two.count(""));

    // Leading and doubled spaces are skipped, and a repeated name counts once. A null string gives
    // an empty set.
    auto repeated = OpenGLEncapsulation::ParseExtensionString("  GL_A  GL_A GL_B");
    EXPECT_EQ(repeated.size(), 2u);
    EXPECT_TRUE(OpenGLEncapsulation::ParseExtensionString(nullptr).empty());
}

namespace {

void* g_opened_device = nullptr;
// Records the device it is handed and returns a fixed marker pointer, so the test can see the
// value go both ways through the wrapper.
void* fake_open_device(void* device) {
    g_opened_device = device;
    return reinterpret_cast<void*>(0x5eed);
}

}  // namespace

// No context is current here, so nothing loads from OpenGL: the table must
// still be safe to call.
TEST(OpenGLEncapsulationMissing, InteropWrappersReturnFailureWithoutCalling) {
    // Both lookups are empty, so no function is loaded.
    LoadedOpenGLEncapsulation table({}, {});
    EXPECT_FALSE(table.IsLoaded("wglDXOpenDeviceNV"));
    EXPECT_EQ(table.wglDXOpenDeviceNV(reinterpret_cast<void*>(0x1)), nullptr);
    EXPECT_EQ(table.wglDXRegisterObjectNV(nullptr, nullptr, 1, GL_TEXTURE_2D, 0), nullptr);
    void* objects[1] = {nullptr};
    EXPECT_FALSE(table.wglDXLockObjectsNV(nullptr, 1, objects));
    EXPECT_FALSE(table.wglDXCloseDeviceNV(nullptr));
    GLuint memory = 0;
    // The missing function leaves the output name at its starting 0.
    table.glCreateMemoryObjectsEXT(1, &memory);
    EXPECT_EQ(memory, 0u);
    EXPECT_FALSE(table.HasExtension("GL_EXT_memory_object"));
    EXPECT_EQ(table.GetVendor(), static_cast<int>(GPUVendor::Unknown));
}

TEST(OpenGLEncapsulationMissing, InteropWrappersCallTheSharingLayer) {
    // The second lookup answers only wglDXOpenDeviceNV, so only that wrapper calls through.
    LoadedOpenGLEncapsulation table({}, [](const char* name) -> gl::ProcAddress {
        if (std::string(name) == "wglDXOpenDeviceNV") return reinterpret_cast<gl::ProcAddress>(&fake_open_device);
        return nullptr;
    });
    EXPECT_TRUE(table.IsLoaded("wglDXOpenDeviceNV"));
    // The argument 0x77 reaches the fake, and the fake's return comes back unchanged.
    EXPECT_EQ(table.wglDXOpenDeviceNV(reinterpret_cast<void*>(0x77)), reinterpret_cast<void*>(0x5eed));
    EXPECT_EQ(g_opened_device, reinterpret_cast<void*>(0x77));
    EXPECT_FALSE(table.IsLoaded("wglDXCloseDeviceNV"));
    EXPECT_FALSE(table.wglDXCloseDeviceNV(nullptr));
}

TEST(OpenGLEncapsulationMissing, OtherWrappersFailCleanlyAndNameTheMissingFunction) {
    // A lookup that answers every name, as Mesa does: without a version or
    // an extension behind it nothing may be taken.
    static int stub_calls = 0;
    // The stub counts its calls; stub_calls staying 0 shows that no wrapper called what the lookup
    // handed back.
    LoadedOpenGLEncapsulation table(
        [](const char*) -> gl::ProcAddress { return [] { ++stub_calls; }; }, {});
    EXPECT_FALSE(table.IsLoaded("glCreateShader"));
    // Each missing wrapper returns a failure value: 0 for a shader or status, -1 for a uniform
    // location, GL_INVALID_INDEX for a resource, null for a mapping.
    EXPECT_EQ(table.glCreateShader(GL_VERTEX_SHADER), 0u);
    EXPECT_EQ(table.glGetUniformLocation(1, "tex"), -1);
    EXPECT_EQ(table.glGetProgramResourceIndex(1, GL_SHADER_STORAGE_BLOCK, "b"), GL_INVALID_INDEX);
    EXPECT_EQ(table.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, 16, GL_MAP_READ_BIT), nullptr);
    EXPECT_EQ(table.glCheckFramebufferStatus(GL_FRAMEBUFFER), 0u);
    table.glCopyNamedBufferSubData(1, 2, 0, 0, 16);
    table.glCreateShader(GL_FRAGMENT_SHADER);
    EXPECT_EQ(stub_calls, 0);

    // The log names each missing function that was called.
    std::string log = test::written_log();
    const std::string line = "OpenGL function glCreateShader is not available on this context";
    auto first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("OpenGL function glCopyNamedBufferSubData is not available"), std::string::npos);
}
