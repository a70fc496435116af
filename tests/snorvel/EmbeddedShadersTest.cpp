// The built-in shader table: look-ups by stage and name, and every source
// compiled and linked on llvmpipe into the programs the renderer asks for.
#include <gtest/gtest.h>

#include <set>

#include "service_engine/snorvel/opengl/OpenGLEmbeddedShaders.h"
#include "service_engine/snorvel/opengl/OpenGLProgram.h"
#include "service_engine/snorvel/opengl/OpenGLShader.h"
#include "service_engine/snorvel/opengl/shaders/LensPrologue.h"
#include "service_engine/snorvel/opengl/shaders/LenticularShaders.h"
#include "service_engine/snorvel/opengl/shaders/RgbdShaders.h"
#include "tests/snorvel/HeadlessContext.h"

namespace vantle {
namespace {

// GetSource looks a source up by name and stage together and answers an empty string where the
// pair is not registered.
TEST(EmbeddedShaders, LooksUpByStageAndName) {
    const OpenGLEmbeddedShaders library;
    const std::string default_vertex = library.GetSource("Default", GL_VERTEX_SHADER);
    const std::string default_fragment = library.GetSource("Default", GL_FRAGMENT_SHADER);
    EXPECT_FALSE(default_vertex.empty());
    EXPECT_FALSE(default_fragment.empty());
    // "Default" also has a geometry stage, and the programs built from it use that stage.
    EXPECT_FALSE(library.GetSource("Default", GL_GEOMETRY_SHADER).empty());
    EXPECT_NE(default_vertex, default_fragment);

    // Unregistered stage of a known name, and names the renderer asks for
    // that the table does not have.
    EXPECT_EQ(library.GetSource("Default", GL_COMPUTE_SHADER), "");
    // "YUVPlanar" is registered only as a fragment stage, so asking for its vertex stage finds
    // nothing.
    EXPECT_EQ(library.GetSource("YUVPlanar", GL_VERTEX_SHADER), "");
    for (const char* missing : {"ExternalLenticular", "External", "Default_Rect", "Lenticular_RGBA_With_Aspect_Rect"})
        EXPECT_EQ(library.GetSource(missing, GL_FRAGMENT_SHADER), "") << missing;

    // A default-constructed EmbeddedShaders gives an empty string for the very key the OpenGL
    // table holds.
    EXPECT_EQ(EmbeddedShaders().GetSource("Default", GL_VERTEX_SHADER), "");
}

TEST(EmbeddedShaders, ColourPlusDepthStagesShareTheirHeader) {
    const OpenGLEmbeddedShaders library;
    const std::string vertex = library.GetSource("RGBD_vert", GL_VERTEX_SHADER);
    const std::string fragment = library.GetSource("RGBD_frag", GL_FRAGMENT_SHADER);
    const std::string& header = rgbd_shared_header();
    ASSERT_FALSE(header.empty());
    // rfind with position 0 can match only at the start, so it answers 0 exactly when the source
    // begins with the header.
    EXPECT_EQ(vertex.rfind(header, 0), 0u);
    EXPECT_EQ(fragment.rfind(header, 0), 0u);
    // The vertex stage must carry code of its own after the shared header.
    EXPECT_GT(vertex.size(), header.size());
    EXPECT_NE(vertex, fragment);
}

// The lens and "Default" stages declare the loader's and the lens's uniforms
// once, in the prologue right after their directive lines.
TEST(EmbeddedShaders, LensAndDefaultStagesShareTheirPrologue) {
    const OpenGLEmbeddedShaders library;
    const std::string& prologue = lens_prologue();
    ASSERT_FALSE(prologue.empty());
    const std::pair<const char*, GLenum> sharing[] = {
        {"Default", GL_VERTEX_SHADER},
        {"Default_No_GS", GL_VERTEX_SHADER},
        {"depth_paper_tiger", GL_VERTEX_SHADER},
        {"Lenticular_RGBA_With_Aspect", GL_FRAGMENT_SHADER},
        {"Lenticular_YUVPlanar_With_Aspect", GL_FRAGMENT_SHADER},
        {"YUVPlanarLenticular", GL_FRAGMENT_SHADER},
        {"RGBALenticular", GL_FRAGMENT_SHADER},
    };
    for (const auto& [name, stage] : sharing) {
        const std::string source = library.GetSource(name, static_cast<std::int32_t>(stage));
        std::size_t after_directives = 0;
        // Each leading line that starts with '#', such as #version, is stepped over, so the
        // prologue is looked for right after them.
        while (source.compare(after_directives, 1, "#") == 0)
            after_directives = source.find('\n', after_directives) + 1;
        EXPECT_EQ(source.compare(after_directives, prologue.size(), prologue), 0) << name;
        // Nothing the prologue declares is declared a second time.
        EXPECT_EQ(source.find("uniform float pitch;", after_directives + prologue.size()), std::string::npos)
            << name;
        EXPECT_EQ(source.find("uniform vec4 DiffuseMaterial;", after_directives + prologue.size()),
                  std::string::npos)
            << name;
    }
    // The free functions return the same text that the table registers under those keys.
    EXPECT_EQ(default_no_gs_vertex(), library.GetSource("Default_No_GS", GL_VERTEX_SHADER));
    EXPECT_EQ(lenticular_rgba_with_aspect_fragment(),
              library.GetSource("Lenticular_RGBA_With_Aspect", GL_FRAGMENT_SHADER));
}

TEST(EmbeddedShaders, DeclaresTheVersionOfEachSource) {
    const OpenGLEmbeddedShaders library;
    const std::set<std::string> glsl_330 = {"Lenticular_With_Aspect", "RGBD_frag", "RGBD_vert",
                                            "Lenticular_YUVPlanar_With_Aspect", "dipartite_color_depth_points"};
    // Keys are (name, stage) pairs, so a name registered for two stages counts twice.
    EXPECT_EQ(library.Sources().size(), 24u);  // 23 and the full-range planar twin
    for (const auto& [key, source] : library.Sources()) {
        // Five names are GLSL 330 and every other name is 430; the test checks the prefix in the
        // same way as the header test.
        const char* version = glsl_330.count(key.first) ? "#version 330" : "#version 430";
        // The stage is printed in hex, so GL_VERTEX_SHADER shows as 8b31.
        EXPECT_EQ(source.rfind(version, 0), 0u) << key.first << " " << std::hex << key.second;
    }
}

using ShaderLibraryOnGL = test::HeadlessContextTest;

// Holds the source names for one program, one for each stage.
struct Triple {
    const char* vertex;
    const char* geometry;  // null: no geometry stage
    const char* fragment;
};

// Every program the renderer and its passes make, and one for each source
// that nothing asks for yet, so every registered source is linked.
const Triple kPrograms[] = {
    {"Default", "Default", "Default"},
    {"Default_No_GS", nullptr, "Lenticular_RGBA_With_Aspect"},
    {"Default_No_GS", nullptr, "YUVPlanar"},
    {"Default_No_GS", nullptr, "YUVPlanarFullRange"},
    {"RGBD_vert", nullptr, "RGBD_frag"},
    {"depth_paper_tiger", nullptr, "depth_paper_tiger"},
    {"depth_paper_tiger", nullptr, "pprmd_depth_paper_tiger"},
    {"depth_paper_tiger", nullptr, "YUV_depth_paper_tiger"},
    {"depth_paper_tiger", nullptr, "UYVY_depth_paper_tiger"},
    {"Default", "Default", "UYUV"},
    {"Default", "Default", "pprmd_background"},
    {"Default", "Default", "avg_4"},
    {"Default", "Default", "avg_16"},
    {"Default", "Default", "RGBALenticular"},
    {"Default_No_GS", nullptr, "YUVPlanarLenticular"},
    {"Lenticular_With_Aspect", nullptr, "Lenticular_YUVPlanar_With_Aspect"},
    {"dipartite_color_depth_points", nullptr, "dipartite_color_depth_points"},
};

TEST_F(ShaderLibraryOnGL, EverySourceCompilesAndLinksIntoItsPrograms) {
    const OpenGLEmbeddedShaders library;
    std::set<EmbeddedShaders::Key> linked;
    for (const Triple& t : kPrograms) {
        SCOPED_TRACE(std::string(t.vertex) + " / " + (t.geometry ? t.geometry : "-") + " / " + t.fragment);
        // A null result means the source failed to compile for that stage.
        auto vertex = compile_opengl_shader(gl_, library, t.vertex, ShaderStage::Vertex);
        auto geometry = t.geometry ? compile_opengl_shader(gl_, library, t.geometry, ShaderStage::Geometry) : nullptr;
        auto fragment = compile_opengl_shader(gl_, library, t.fragment, ShaderStage::Fragment);
        ASSERT_NE(vertex, nullptr);
        // A geometry shader must exist exactly when the row names one, so a failed geometry
        // compile is not mistaken for a row without one.
        ASSERT_EQ(geometry == nullptr, t.geometry == nullptr);
        ASSERT_NE(fragment, nullptr);
        auto program = link_opengl_program(gl_, vertex, geometry, fragment);
        ASSERT_NE(program, nullptr);
        // A non-zero program name shows the link succeeded.
        EXPECT_NE(*program->GetHandle(), 0u);
        // Each program is deleted before the next row, so the shared context does not build up
        // programs.
        program->Delete();
        // Each stage used is recorded, so the loop below can show that every registered key was
        // linked by at least one row.
        linked.insert({t.vertex, GL_VERTEX_SHADER});
        if (t.geometry) linked.insert({t.geometry, GL_GEOMETRY_SHADER});
        linked.insert({t.fragment, GL_FRAGMENT_SHADER});
    }
    for (const auto& [key, source] : library.Sources())
        EXPECT_TRUE(linked.count(key)) << key.first << " " << std::hex << key.second << " is linked by no row";
    // Any GL error left pending by the compiling, linking or deleting above shows up here.
    EXPECT_EQ(gl_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace vantle
