/*
 * Helpers behind the OpenGL call table. One sorts a GL_RENDERER string into a GPU vendor, one
 * splits an extension string into a set, one logs the bound vertex state through direct GL calls,
 * and one builds the loaded table from the function lookups available on the calling thread.
 * Vendor detection lowercases the text first, then tests fixed substrings family by family.
 */
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

#include <cctype>
#include <sstream>

#include "platform/d3d/D3DInterop.h"
#include "platform/gl/GLPlatform.h"
#include "service_engine/core/Logger.h"
#include "service_engine/snorvel/opengl/LoadedOpenGLEncapsulation.h"

namespace vantle {

namespace {

bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Example: in "corporation", "ati" is found at index 6, but the 'r' before it is a letter, so the
// search moves on and returns false. Any non-letter, digits included, counts as a boundary.
bool has_word(const std::string& text, const std::string& word) {
    // The search resumes one past each rejected hit, so a later standalone "ati" is still found
    // after an embedded one.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        bool starts = at == 0 || !is_letter(text[at - 1]);
        bool ends = at + word.size() == text.size() || !is_letter(text[at + word.size()]);
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

// The families are checked in a fixed order, NVIDIA, then AMD, then Intel. A string naming more
// than one family gets the first that matches; "NVIDIA GeForce" gives NVIDIA before any other test
// runs.
GPUVendor vendor_from_renderer(const char* renderer) {
    if (!renderer) return GPUVendor::Unknown;
    std::string text(renderer);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
    if (has("nvidia") || has("quadro") || has("geforce")) return GPUVendor::NVIDIA;
    // "ati" only as a word of its own: inside "integrated" or "corporation"
    // it would turn Intel parts into AMD ones.
    if (has("amd") || has("radeon") || has_word(text, "ati")) return GPUVendor::AMD;
    if (has("intel")) return GPUVendor::Intel;
    return GPUVendor::Unknown;
}

// Example: "GL_A  GL_B GL_A" gives two keys. The double space produces an empty piece, which is
// skipped, and the second GL_A is ignored because emplace leaves an existing key alone. Null input
// gives an empty map.
std::map<std::string, bool> OpenGLEncapsulation::ParseExtensionString(const char* text) {
    std::map<std::string, bool> result;
    if (!text) return result;
    std::string piece;
    for (const char* p = text;; ++p) {
        // The terminator goes through the same branch as a space, so the final name is stored
        // before the loop breaks.
        if (*p == ' ' || *p == '\0') {
            if (!piece.empty()) result.emplace(piece, true);
            piece.clear();
            if (*p == '\0') break;
        } else {
            piece += *p;
        }
    }
    return result;
}

void OpenGLEncapsulation::LogVertexArrayState() {
    std::wostringstream text;
    text << L" ... querying VAO state:\n";
    GLint vao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    text << L"  VAO: " << vao << L"\n";
    GLint ibo = 0;
    GLint size = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &ibo);
    // Without a bound index buffer the size query is an error; report 0.
    if (ibo != 0) glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    text << L"  IBO: " << ibo << L", size=" << size << L"\n";
    GLint attributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
    // Every attribute slot up to the context's maximum is queried, but only the enabled ones are
    // written to the log.
    for (GLint i = 0; i < attributes; ++i) {
        GLint enabled = 0;
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        if (!enabled) continue;
        GLint vbo = 0;
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &vbo);
        text << L"  attrib #" << i << L": VBO=" << vbo << L"\n";
    }
    log_wide(Info, text.str());
}

// If a wrapper-level context is current, names resolve through that context's GetProcAddress;
// otherwise the platform's default lookup is used. The second lookup passed to the table is the
// source for the checked entries whose extension is empty.
std::shared_ptr<OpenGLEncapsulation> make_opengl_encapsulation() {
    LoadedOpenGLEncapsulation::ProcLookup lookup;
    if (gl::GLContext* context = gl::GLContext::Current())
        lookup = [context](const char* name) { return context->GetProcAddress(name); };
    else
        lookup = gl::default_proc_address;  // a context made current outside this layer
    // The Direct3D sharing functions come from the stand-in layer.
    return std::make_shared<LoadedOpenGLEncapsulation>(lookup, d3d::interop_proc_address);
}

}  // namespace vantle
