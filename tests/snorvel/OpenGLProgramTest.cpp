// OpenGL shaders and programs on llvmpipe: compile and link logs, location
// caching, the standard uniforms loaded from the renderer, and the program
// cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "service_engine/snorvel/Buffer.h"
#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/opengl/OpenGLEmbeddedShaders.h"
#include "service_engine/snorvel/opengl/OpenGLProgram.h"
#include "service_engine/snorvel/opengl/OpenGLShader.h"
#include "service_engine/snorvel/ProgramCache.h"
#include "service_engine/snorvel/Texture.h"
#include "tests/snorvel/CountingEncapsulation.h"
#include "tests/snorvel/HeadlessContext.h"
#include "tests/snorvel/StubRenderer.h"

namespace vantle {
namespace {

// A real GL texture object of a given target.
class GLTexture : public Texture {
public:
    // Generating only reserves a name; the first bind makes it a texture of target, and unbinding
    // leaves the unit at 0.
    GLTexture(OpenGLEncapsulation& gl, int width, int height, GLenum target = GL_TEXTURE_2D)
        : Texture(width, height, GL_RGBA, 1, 1, 1.0f, 0, static_cast<std::int32_t>(target)), gl_(gl) {
        gl_.glGenTextures(1, &name_);
        gl_.glBindTexture(target, name_);
        gl_.glBindTexture(target, 0);
    }
    // Deleting needs the context still current, which TearDown arranges for the renderer's
    // textures.
    ~GLTexture() override { gl_.glDeleteTextures(1, &name_); }
    std::uint32_t* GetHandle() override { return &name_; }
    Results Create() override { return Results::Completion; }
    Results Release() override { return Results::Completion; }
    // Uploads and downloads are not supported; the tests only use the handle.
    Results UploadRows(int, int, int, int, int, int, const void*, int, int, float, int) override {
        return Results::NotImplemented;
    }
    Results Download(std::shared_ptr<Image>) override { return Results::NotImplemented; }

private:
    OpenGLEncapsulation& gl_;
    std::uint32_t name_ = 0;
};

class GLBuffer : public Buffer {
public:
    // A 16-byte shader storage buffer, unbound afterwards so no binding carries into the tests.
    explicit GLBuffer(OpenGLEncapsulation& gl) : Buffer(16), gl_(gl) {
        gl_.glGenBuffersARB(1, &name_);
        gl_.glBindBufferARB(GL_SHADER_STORAGE_BUFFER, name_);
        gl_.glBufferDataARB(GL_SHADER_STORAGE_BUFFER, 16, nullptr, GL_STATIC_DRAW);
        gl_.glBindBufferARB(GL_SHADER_STORAGE_BUFFER, 0);
    }
    ~GLBuffer() override { gl_.glDeleteBuffersARB(1, &name_); }
    std::uint32_t* GetHandle() override { return &name_; }

private:
    OpenGLEncapsulation& gl_;
    std::uint32_t name_ = 0;
};

// The base renderer keeps one kind of texture at a time; this one holds any
// mix, to show which kind the program takes.
class MixedTextureRenderer : public test::StubRenderer {
public:
    using StubRenderer::StubRenderer;
    std::shared_ptr<Texture> diffuse, y, u, v, uyvy;
    std::map<int, std::shared_ptr<Texture>> general;

    // The comma expression assigns, then returns Completion even when the texture is null.
    Results GetDiffuseTexture(std::shared_ptr<Texture>& t) override { return t = diffuse, Results::Completion; }
    Results GetYTexture(std::shared_ptr<Texture>& t) override { return t = y, Results::Completion; }
    Results GetUTexture(std::shared_ptr<Texture>& t) override { return t = u, Results::Completion; }
    Results GetVTexture(std::shared_ptr<Texture>& t) override { return t = v, Results::Completion; }
    Results GetUYVYTexture(std::shared_ptr<Texture>& t) override { return t = uyvy, Results::Completion; }
    // An index with no texture gives Failure; the avg_4 case shows that such a unit is left as it
    // was.
    Results GetGeneralTexture(int index, std::shared_ptr<Texture>& t) override {
        auto it = general.find(index);
        if (it == general.end()) return Results::Failure;
        t = it->second;
        return Results::Completion;
    }
};

// Passes the position's xy on as UV; InputPosition is the only attribute, at location 0.
constexpr const char* kQuadVertex = R"GLSL(#version 430
in vec4 InputPosition;
out vec2 VSUV;
void main() { VSUV = InputPosition.xy; gl_Position = InputPosition; }
)GLSL";

class OpenGLProgramTest : public test::HeadlessContextTest {
protected:
    // The renderer's textures are deleted while the context is still current.
    void TearDown() override {
        renderer_.reset();
        HeadlessContextTest::TearDown();
    }
    // Uses EXPECT, so a failed compile is reported and the shader is still returned.
    std::shared_ptr<Shader> Compile(GLenum type, const std::string& source, const std::string& name = "test") {
        auto shader = std::make_shared<OpenGLShader>(gl_, name, static_cast<std::int32_t>(type), source);
        EXPECT_EQ(shader->Compile(), Results::Completion) << source;
        return shader;
    }
    std::shared_ptr<OpenGLProgram> Link(std::shared_ptr<Shader> v, std::shared_ptr<Shader> g,
                                        std::shared_ptr<Shader> f) {
        auto program = std::make_shared<OpenGLProgram>(gl_, v, g, f);
        EXPECT_EQ(program->Link(), Results::Completion);
        return program;
    }
    // A program from library sources; geometry may be null.
    std::shared_ptr<OpenGLProgram> FromLibrary(const char* vertex, const char* geometry, const char* fragment) {
        // A null name gives a null shader, which leaves that stage out of the program.
        auto get = [&](const char* name, GLenum type) -> std::shared_ptr<Shader> {
            if (!name) return nullptr;
            return Compile(type, library_.GetSource(name, static_cast<std::int32_t>(type)), name);
        };
        return Link(get(vertex, GL_VERTEX_SHADER), get(geometry, GL_GEOMETRY_SHADER),
                    get(fragment, GL_FRAGMENT_SHADER));
    }
    std::shared_ptr<GLTexture> MakeTexture(int w = 4, int h = 2, GLenum target = GL_TEXTURE_2D) {
        return std::make_shared<GLTexture>(*gl_, w, h, target);
    }
    // As a side effect, unit stays the active texture unit, which TexParameter then reads from.
    GLint Bound(int unit, GLenum binding = GL_TEXTURE_BINDING_2D) {
        gl_->glActiveTextureARB(GL_TEXTURE0 + unit);
        GLint name = -1;
        gl_->glGetIntegerv(binding, &name);
        return name;
    }
    // Goes through the program's own location lookup, so it shares that cache.
    GLint UniformInt(OpenGLProgram& p, const char* name) {
        GLint v = -1;
        gl_->glGetUniformiv(*p.GetHandle(), p.GetUniformLocation(name), &v);
        return v;
    }
    // The array starts zeroed; GL fills only as many floats as the uniform holds, e.g. one for a
    // float and sixteen for a mat4.
    std::array<float, 16> UniformFloats(OpenGLProgram& p, const char* name) {
        std::array<float, 16> v{};
        gl_->glGetUniformfv(*p.GetHandle(), p.GetUniformLocation(name), v.data());
        return v;
    }
    // Reads from the texture bound on target at the active unit.
    GLint TexParameter(GLenum target, GLenum parameter) {
        GLint v = 0;
        gl_->glGetTexParameteriv(target, parameter, &v);
        return v;
    }

    const OpenGLEmbeddedShaders library_;
    std::shared_ptr<InterRendererDependencies> deps_ = make_inter_renderer_dependencies();
    // Each test gets a fresh renderer built on deps_.
    std::shared_ptr<MixedTextureRenderer> renderer_ = std::make_shared<MixedTextureRenderer>(deps_);
};

TEST_F(OpenGLProgramTest, CompileErrorIsLoggedWithTheShadersNameAndTheDriversMessage) {
    // The process id in the name makes the searched-for log line specific to this run.
    const std::string name = "Broken_" + std::to_string(::getpid());
    const std::string source = "#version 430\nout vec4 Color;\nvoid main() { Color = undeclared_value; }\n";
    OpenGLShader shader(gl_, name, GL_FRAGMENT_SHADER, source);
    EXPECT_EQ(shader.Compile(), Results::Failure);
    EXPECT_EQ(*shader.GetHandle(), 0u);

    // The driver's own message for the same source.
    GLuint raw = gl_->glCreateShader(GL_FRAGMENT_SHADER);
    const char* text = source.c_str();
    gl_->glShaderSource(raw, 1, &text, nullptr);
    gl_->glCompileShader(raw);
    char driver[2048] = {};
    gl_->glGetShaderInfoLog(raw, sizeof driver, nullptr, driver);
    gl_->glDeleteShader(raw);
    ASSERT_NE(driver[0], '\0');

    const std::string log = test::written_log();
    // The log holds a header with type and name, the source on its own lines, and after it the
    // driver's message, which the search starting at at finds.
    const auto at = log.find("Could not compile shader of type 8b30: " + name + "\n" + source + "\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(driver, at), std::string::npos) << driver;
}

TEST_F(OpenGLProgramTest, CompileAndLinkRefuseToRunTwiceAndKeepTheirObjects) {
    auto vertex = Compile(GL_VERTEX_SHADER, kQuadVertex);
    const std::uint32_t shader_name = *vertex->GetHandle();
    // A second Compile fails and keeps the existing shader object.
    EXPECT_EQ(vertex->Compile(), Results::Failure);
    EXPECT_EQ(*vertex->GetHandle(), shader_name);

    auto program = Link(vertex, nullptr, nullptr);
    const std::uint32_t program_name = *program->GetHandle();
    ASSERT_NE(program_name, 0u);
    EXPECT_EQ(program->Link(), Results::Failure);
    EXPECT_EQ(*program->GetHandle(), program_name);
    EXPECT_EQ(gl_->glIsProgram(program_name), GL_TRUE);

    // Delete zeroes the handle. The program's Delete returns Failure, yet glIsProgram then shows
    // the object gone.
    EXPECT_EQ(vertex->Delete(), Results::Completion);
    EXPECT_EQ(*vertex->GetHandle(), 0u);
    EXPECT_EQ(program->Delete(), Results::Failure);  // callers ignore it
    EXPECT_EQ(*program->GetHandle(), 0u);
    EXPECT_EQ(gl_->glIsProgram(program_name), GL_FALSE);
}

TEST_F(OpenGLProgramTest, LinkFailureIsReportedOnStandardErrorAndLeavesNoProgram) {
    auto vertex = Compile(GL_VERTEX_SHADER, kQuadVertex);
    // Reads an input no earlier stage writes.
    auto fragment = Compile(GL_FRAGMENT_SHADER, "#version 430\nin vec3 NeverWritten;\nout vec4 Color;\n"
                                                "void main() { Color = vec4(NeverWritten, 1.0); }\n");
    // The fragment stage's input has no writer in the vertex stage, so the link cannot succeed.
    OpenGLProgram program(gl_, vertex, nullptr, fragment);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(program.Link(), Results::Failure);
    // link_opengl_program returns null for the same failure instead of a program with handle 0.
    EXPECT_EQ(link_opengl_program(gl_, vertex, nullptr, fragment), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(*program.GetHandle(), 0u);
    // rfind from position 0 checks that the captured text begins with this header.
    EXPECT_EQ(err.rfind("Could not link program:\n", 0), 0u) << err;
}

TEST_F(OpenGLProgramTest, LocationsAreAskedOnceEvenWhenMissing) {
    // CountingEncapsulation forwards to gl_ and counts calls by function name; the program is
    // given it instead of gl_.
    auto counting = std::make_shared<test::CountingEncapsulation>(gl_);
    auto vertex = Compile(GL_VERTEX_SHADER, kQuadVertex);
    // The fragment declares gain; absent is declared in no stage.
    auto fragment = Compile(GL_FRAGMENT_SHADER, "#version 430\nin vec2 VSUV;\nout vec4 Color;\nuniform float gain;\n"
                                                "void main() { Color = vec4(VSUV * gain, 0.0, 1.0); }\n");
    OpenGLProgram program(counting, vertex, nullptr, fragment);
    ASSERT_EQ(program.Link(), Results::Completion);
    ASSERT_EQ(program.Use(), Results::Completion);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(program.SetFloat("absent", 1.0f), Results::Failure);
        EXPECT_EQ(program.SetFloat("gain", 2.0f), Results::Completion);
        EXPECT_EQ(*program.GetAttributeLocation("InputPosition"), 0);
        EXPECT_EQ(*program.GetAttributeLocation("absent"), -1);
    }
    // Over three rounds each name is looked up once, found or not: two lookups of each kind.
    // glUniform1f runs three times for gain; the absent name never reaches it.
    EXPECT_EQ(counting->calls["glGetUniformLocation"], 2);
    EXPECT_EQ(counting->calls["glGetAttribLocation"], 2);
    EXPECT_EQ(counting->calls["glUniform1f"], 3);
    EXPECT_EQ(UniformFloats(program, "gain")[0], 2.0f);
}

TEST_F(OpenGLProgramTest, SettersReachTheProgramInUse) {
    auto fragment = Compile(GL_FRAGMENT_SHADER, R"GLSL(#version 430
in vec2 VSUV;
out vec4 Color;
uniform sampler2D tex;
uniform int count;
uniform vec2 a;
uniform vec3 b;
uniform vec4 c;
uniform float weights[3];
uniform mat4 m;
void main() {
    Color = texture(tex, VSUV) * float(count) + vec4(a, 0.0, 0.0) + vec4(b, 0.0) + c +
            vec4(weights[0] + weights[1] + weights[2]) + m * vec4(1.0);
}
)GLSL");
    auto program = Link(Compile(GL_VERTEX_SHADER, kQuadVertex), nullptr, fragment);
    // Setters act on the program that Use made current.
    ASSERT_EQ(program->Use(), Results::Completion);
    const float weights[3] = {0.5f, 1.5f, 2.5f};
    Matrix4 m = mat4_translation(1, 2, 3);
    EXPECT_EQ(program->SetInt("count", 7), Results::Completion);
    EXPECT_EQ(program->SetVec2("a", 1, 2), Results::Completion);
    EXPECT_EQ(program->SetVec3("b", 1, 2, 3), Results::Completion);
    EXPECT_EQ(program->SetVec4("c", 1, 2, 3, 4), Results::Completion);
    EXPECT_EQ(program->SetFloatArray("weights", weights, 3), Results::Completion);
    EXPECT_EQ(program->SetMatrix4("m", 1, m.data()), Results::Completion);
    EXPECT_EQ(UniformInt(*program, "count"), 7);
    EXPECT_EQ(UniformFloats(*program, "c")[3], 4.0f);
    // The matrix reads back in the order it was given, so SetMatrix4 does not transpose.
    EXPECT_EQ(UniformFloats(*program, "m"), m);  // untransposed

    auto texture = MakeTexture();
    // SetTexture takes the texture's GL name as decimal text, binds it on unit 3 and points
    // sampler tex at 3.
    EXPECT_EQ(program->SetTexture(3, std::to_string(*texture->GetHandle())), Results::Completion);
    EXPECT_EQ(Bound(3), static_cast<GLint>(*texture->GetHandle()));
    EXPECT_EQ(UniformInt(*program, "tex"), 3);
    // Text that is not a number still completes, and 0 is bound on the unit.
    EXPECT_EQ(program->SetTexture(3, "not a name"), Results::Completion);
    EXPECT_EQ(Bound(3), 0);
    EXPECT_EQ(gl_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGLProgramTest, StandardUniformsCarryTheRenderersMatricesAndColours) {
    // A null renderer gives Failure.
    EXPECT_EQ(FromLibrary("Default", "Default", "Default")->ApplyStandardUniforms(nullptr), Results::Failure);

    const Matrix4 world = mat4_yaw_pitch_roll(0.3f, 0.2f, 0.1f);
    const Matrix4 view = mat4_translation(1, 2, 5);
    const Matrix4 projection = mat4_perspective(0.8f, 0.75f, 0.1f, 100.0f);
    renderer_->SetWorldMatrix(world);
    renderer_->SetViewMatrix(view);
    renderer_->SetProjectionMatrix(projection);
    renderer_->SetDiffuseMaterial({0.1f, 0.2f, 0.3f, 0.4f});
    renderer_->SetMainLightPosition({1, 2, 3});
    renderer_->SetAmbientMaterial({0.5f, 0.6f, 0.7f});
    renderer_->SetDepthLimits(0.25f, 0.75f);
    renderer_->SetCoefficients({1, 2, 3, 4});
    auto storage = std::make_shared<GLBuffer>(*gl_);
    renderer_->SetStorageBuffer(storage);

    auto lit = FromLibrary("Default", "Default", "Default");
    // Applying also makes the program current.
    ASSERT_EQ(lit->ApplyStandardUniforms(renderer_), Results::Completion);
    GLint in_use = 0;
    gl_->glGetIntegerv(GL_CURRENT_PROGRAM, &in_use);
    EXPECT_EQ(static_cast<GLuint>(in_use), *lit->GetHandle());
    // Row-vector order: world, then view, then projection.
    EXPECT_EQ(UniformFloats(*lit, "WorldViewProj"), mat4_multiply(mat4_multiply(world, view), projection));
    GLint ssbo = 0;
    gl_->glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &ssbo);  // binding a base binds the target too
    EXPECT_EQ(static_cast<GLuint>(ssbo), *storage->GetHandle());

    auto layered = FromLibrary("depth_paper_tiger", nullptr, "pprmd_depth_paper_tiger");
    renderer_->diffuse = MakeTexture();
    ASSERT_EQ(layered->ApplyStandardUniforms(renderer_), Results::Completion);
    // Lighting reaches the fragment stage only through this program's vertex colour.
    const Matrix4 world_view = mat4_multiply(world, view);
    EXPECT_EQ(UniformFloats(*layered, "WorldViewProj"), mat4_multiply(world_view, projection));
    // WorldViewIT is the transposed inverse of world times view; the tolerance covers the two
    // float computations of the inverse.
    const Matrix4 it = mat4_transpose(mat4_inverse(world_view));
    const auto got_it = UniformFloats(*layered, "WorldViewIT");
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got_it[i], it[i], 1e-5f) << i;
    // One component of each vector is enough to show the renderer's setter value arrived.
    EXPECT_EQ(UniformFloats(*layered, "DiffuseMaterial")[3], 0.4f);
    EXPECT_EQ(UniformFloats(*layered, "MainLightPosition")[2], 3.0f);
    EXPECT_EQ(UniformFloats(*layered, "AmbientMaterial")[1], 0.6f);
    EXPECT_EQ(UniformFloats(*layered, "DepthLimits")[1], 0.75f);
    EXPECT_EQ(UniformFloats(*layered, "coeff")[2], 3.0f);
    EXPECT_EQ(gl_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGLProgramTest, GeneralTexturesWinOverTheDiffuseTexture) {
    auto diffuse = MakeTexture();
    auto g0 = MakeTexture(), g1 = MakeTexture(), g3 = MakeTexture();
    renderer_->diffuse = diffuse;
    renderer_->general = {{0, g0}, {1, g1}, {3, g3}};  // 2 missing: its unit is left alone

    // With "DiffuseTexture" in the program the general textures still win.
    for (const char* fragment : {"avg_4", "Default"}) {
        SCOPED_TRACE(fragment);
        // Units 0 to 3 are cleared on each pass, so any binding seen comes from this pass's Apply.
        for (int unit = 0; unit < 4; ++unit) {
            gl_->glActiveTextureARB(GL_TEXTURE0 + unit);
            gl_->glBindTexture(GL_TEXTURE_2D, 0);
        }
        auto program = FromLibrary("Default", "Default", fragment);
        ASSERT_EQ(program->ApplyStandardUniforms(renderer_), Results::Completion);
        const bool averages = std::string(fragment) == "avg_4";
        // avg_4 binds general texture i on unit i. Default samples none of them, and its unit 0
        // stays 0 even though the renderer has a diffuse texture.
        EXPECT_EQ(Bound(0), averages ? static_cast<GLint>(*g0->GetHandle()) : 0);
        EXPECT_EQ(Bound(1), averages ? static_cast<GLint>(*g1->GetHandle()) : 0);
        EXPECT_EQ(Bound(2), 0);
        EXPECT_EQ(Bound(3), averages ? static_cast<GLint>(*g3->GetHandle()) : 0);
        if (averages) {
            // Sampler general_i is set to i.
            EXPECT_EQ(UniformInt(*program, "general_3"), 3);
            gl_->glActiveTextureARB(GL_TEXTURE1);
            // A bound general texture gets nearest filtering and clamp-to-edge wrapping.
            EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
            EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        }
    }
    EXPECT_EQ(gl_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGLProgramTest, DiffuseTextureIsBoundOnItsOwnTargetWithItsSize) {
    auto fragment = Compile(GL_FRAGMENT_SHADER, R"GLSL(#version 430
in vec2 VSUV;
out vec4 Color;
uniform sampler2D DiffuseTexture;
uniform vec2 texture_dim;
uniform vec2 texel_dim;
void main() { Color = texture(DiffuseTexture, VSUV) + vec4(texture_dim, texel_dim); }
)GLSL");
    auto program = Link(Compile(GL_VERTEX_SHADER, kQuadVertex), nullptr, fragment);

    struct Case {
        GLenum target, binding;
        bool bound;
    };
    // 2D and rectangle textures are bound; the 2D array one is not.
    const Case cases[] = {{GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, true},
                          {GL_TEXTURE_RECTANGLE, GL_TEXTURE_BINDING_RECTANGLE, true},
                          {GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto texture = MakeTexture(8, 4, c.target);
        renderer_->diffuse = texture;
        gl_->glActiveTextureARB(GL_TEXTURE0);
        gl_->glBindTexture(c.target, 0);
        // The sampler is first set to 5, so reading back 0 shows that Apply set it.
        gl_->glUniform1i(program->GetUniformLocation("DiffuseTexture"), 5);
        ASSERT_EQ(program->ApplyStandardUniforms(renderer_), Results::Completion);
        EXPECT_EQ(Bound(0, c.binding), c.bound ? static_cast<GLint>(*texture->GetHandle()) : 0);
        if (c.bound) {
            EXPECT_EQ(TexParameter(c.target, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        }
        EXPECT_EQ(UniformInt(*program, "DiffuseTexture"), 0);
        const auto dim = UniformFloats(*program, "texture_dim");
        const auto texel = UniformFloats(*program, "texel_dim");
        // texture_dim is the size 8 x 4 and texel_dim its reciprocal, 1/8 = 0.125 and 1/4 = 0.25.
        // Both are written even when the texture was not bound.
        EXPECT_EQ(dim[0], 8.0f);
        EXPECT_EQ(dim[1], 4.0f);
        EXPECT_EQ(texel[0], 0.125f);
        EXPECT_EQ(texel[1], 0.25f);
    }
    EXPECT_EQ(gl_->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGLProgramTest, VideoTexturesAreTriedWhenTheProgramHasNoDiffuseSampler) {
    auto diffuse = MakeTexture(), y = MakeTexture(), u = MakeTexture(), v = MakeTexture();
    auto uyvy = MakeTexture(16, 8);
    renderer_->diffuse = diffuse;
    renderer_->y = y;
    renderer_->u = u;
    renderer_->v = v;
    renderer_->uyvy = uyvy;

    // UYUV takes the packed texture on unit 0, and texture_dim takes its 16 x 8 rather than the
    // diffuse 4 x 2.
    auto packed = FromLibrary("Default", "Default", "UYUV");
    ASSERT_EQ(packed->ApplyStandardUniforms(renderer_), Results::Completion);
    EXPECT_EQ(Bound(0), static_cast<GLint>(*uyvy->GetHandle()));
    EXPECT_EQ(UniformFloats(*packed, "texture_dim")[0], 16.0f);
    EXPECT_EQ(UniformFloats(*packed, "texture_dim")[1], 8.0f);

    // The planar fragment takes Y, U and V on units 0, 1 and 2, with sampler VTexture at 2.
    auto planar = FromLibrary("Default_No_GS", nullptr, "YUVPlanar");
    ASSERT_EQ(planar->ApplyStandardUniforms(renderer_), Results::Completion);
    EXPECT_EQ(Bound(0), static_cast<GLint>(*y->GetHandle()));
    EXPECT_EQ(Bound(1), static_cast<GLint>(*u->GetHandle()));
    EXPECT_EQ(Bound(2), static_cast<GLint>(*v->GetHandle()));
    EXPECT_EQ(UniformInt(*planar, "VTexture"), 2);

    // One plane missing: nothing applies and the active unit's binding is cleared.
    renderer_->v = nullptr;
    gl_->glActiveTextureARB(GL_TEXTURE2);
    // A texture is left on unit 2 so that clearing it can be seen.
    gl_->glBindTexture(GL_TEXTURE_2D, *diffuse->GetHandle());
    ASSERT_EQ(planar->ApplyStandardUniforms(renderer_), Results::Completion);
    EXPECT_EQ(Bound(2), 0);
    gl_->glGetError();  // GL_TEXTURE_2D as a capability is not every profile's
}

TEST_F(OpenGLProgramTest, MaskGoesToUnitOneAndIsUnboundWithoutOne) {
    auto program = FromLibrary("Lenticular_With_Aspect", nullptr, "Lenticular_YUVPlanar_With_Aspect");
    // The program must declare the mask sampler for this test to mean anything.
    ASSERT_NE(program->GetUniformLocation("mask"), -1);
    auto mask = MakeTexture();
    renderer_->SetMaskTexture(mask);
    ASSERT_EQ(program->ApplyStandardUniforms(renderer_), Results::Completion);
    // The mask lands on unit 1 and sampler mask reads 1.
    EXPECT_EQ(Bound(1), static_cast<GLint>(*mask->GetHandle()));
    EXPECT_EQ(UniformInt(*program, "mask"), 1);

    renderer_->SetMaskTexture(nullptr);
    ASSERT_EQ(program->ApplyStandardUniforms(renderer_), Results::Completion);
    // With no mask, unit 1 is cleared even though it held the earlier mask.
    EXPECT_EQ(Bound(1), 0);
    gl_->glGetError();  // the cleared capability of the video case
}

// A shader whose Compile and Delete do nothing, with handle 0.
struct FakeShader : Shader {
    using Shader::Shader;
    std::uint32_t handle = 0;
    std::uint32_t* GetHandle() override { return &handle; }
    Results Compile() override { return Results::Completion; }
    Results Delete() override { return Results::Completion; }
};

// Counts Delete calls. Delete returns Failure, as the real program did earlier, and DeleteAll
// below still empties the cache.
struct FakeProgram : Program {
    using Program::Program;
    int deletes = 0;
    std::uint32_t handle = 1;
    std::uint32_t* GetHandle() override { return &handle; }
    Results Link() override { return Results::Completion; }
    Results Delete() override { return ++deletes, Results::Failure; }
    std::int32_t* GetAttributeLocation(const std::string&) override { return nullptr; }
    Results ApplyStandardUniforms(std::shared_ptr<Renderer>) override { return Results::Completion; }
    Results Use() override { return Results::Completion; }
    Results SetTexture(int, const std::string&) override { return Results::Completion; }
    Results SetMatrix4(const std::string&, int, const float*) override { return Results::Completion; }
    Results SetFloatArray(const std::string&, const float*, int) override { return Results::Completion; }
    Results SetInt(const std::string&, int) override { return Results::Completion; }
    Results SetFloat(const std::string&, float) override { return Results::Completion; }
    Results SetVec2(const std::string&, float, float) override { return Results::Completion; }
    Results SetVec3(const std::string&, float, float, float) override { return Results::Completion; }
    Results SetVec4(const std::string&, float, float, float, float) override { return Results::Completion; }
};

TEST(ProgramCache, SameTripleIsOneProgramAndNewTriplesMiss) {
    // Each shader is built from a name, a stage type and a fixed source.
    auto shader = [](int type, const char* name) { return std::make_shared<FakeShader>(name, type, "src"); };
    auto vertex = shader(GL_VERTEX_SHADER, "Default"), geometry = shader(GL_GEOMETRY_SHADER, "Default");
    auto fragment = shader(GL_FRAGMENT_SHADER, "Default"), other = shader(GL_FRAGMENT_SHADER, "UYUV");
    // Another object of the same stage and name is the same key.
    auto fragment_again = shader(GL_FRAGMENT_SHADER, "Default");

    ProgramCache cache;
    int made = 0;
    std::vector<std::shared_ptr<FakeProgram>> programs;
    // make returns a factory bound to one triple; each time the factory runs it bumps made and
    // keeps the new program.
    auto make = [&](std::shared_ptr<Shader> v, std::shared_ptr<Shader> g, std::shared_ptr<Shader> f) {
        return [&, v, g, f]() -> std::shared_ptr<Program> {
            ++made;
            programs.push_back(std::make_shared<FakeProgram>(v, g, f));
            return programs.back();
        };
    };
    // The first request misses and builds. The second passes a different object with the same
    // stage and name, hits, and made stays 1.
    auto first = cache.Get(vertex, geometry, fragment, make(vertex, geometry, fragment));
    EXPECT_EQ(cache.Get(vertex, geometry, fragment_again, make(vertex, geometry, fragment)), first);
    EXPECT_EQ(made, 1);

    EXPECT_NE(cache.Get(vertex, geometry, other, make(vertex, geometry, other)), first);
    // An absent stage is part of the key, so dropping geometry is a new triple.
    EXPECT_NE(cache.Get(vertex, nullptr, fragment, make(vertex, nullptr, fragment)), first);  // no geometry stage
    EXPECT_EQ(made, 3);
    EXPECT_EQ(cache.Size(), 3u);
    // The key lists each stage as (type, name), with an absent stage as {0, ""}; programs[2] is
    // the one built without geometry.
    EXPECT_EQ(cache.Find({{{GL_VERTEX_SHADER, "Default"}, {0, ""}, {GL_FRAGMENT_SHADER, "Default"}}}),
              programs[2]);

    // A failed link is not cached: the next request tries again.
    int failures = 0;
    auto failing = [&]() -> std::shared_ptr<Program> { return ++failures, nullptr; };
    auto lonely = shader(GL_VERTEX_SHADER, "RGBD_vert");
    // A factory that returns null is run again on the next request, and the cache size does not
    // change.
    EXPECT_EQ(cache.Get(lonely, nullptr, nullptr, failing), nullptr);
    EXPECT_EQ(cache.Get(lonely, nullptr, nullptr, failing), nullptr);
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(cache.Size(), 3u);

    // DeleteAll calls Delete once per cached program even though each returns Failure, then
    // empties the cache.
    cache.DeleteAll();
    EXPECT_EQ(cache.Size(), 0u);
    for (const auto& p : programs) EXPECT_EQ(p->deletes, 1);
    // After clearing, the same triple builds a new program.
    EXPECT_NE(cache.Get(vertex, geometry, fragment, make(vertex, geometry, fragment)), first);
}

}  // namespace
}  // namespace vantle
