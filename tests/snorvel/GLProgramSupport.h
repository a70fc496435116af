/*
 * Shared GL helpers. link_program compiles a vertex and a fragment stage, links them, releases the
 * shader objects and returns either the program or 0 with the driver's log appended. The
 * set_uniform overloads look up a uniform's location on every call and write the value only when
 * the program has that uniform.
 */
#pragma once
// Program building and uniform setting shared by the pass harnesses.
#include <array>
#include <string>

#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle::test {

// A linked program from a vertex and a fragment source, or 0 with the
// compiler's or linker's log appended to *log.
inline GLuint link_program(OpenGLEncapsulation& gl, const char* vertex_source, const char* fragment_source,
                           std::string* log) {
    // Returns 0 after deleting a shader that fails to compile. The log read is capped by the
    // 4096-byte buffer.
    auto compile = [&](GLenum stage, const char* source) -> GLuint {
        GLuint shader = gl.glCreateShader(stage);
        gl.glShaderSource(shader, 1, &source, nullptr);
        gl.glCompileShader(shader);
        GLint ok = 0;
        gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char text[4096] = {};
            gl.glGetShaderInfoLog(shader, sizeof text, nullptr, text);
            if (log) *log += text;
            gl.glDeleteShader(shader);
            return 0;
        }
        return shader;
    };
    // Both stages are compiled even if the first fails, so the log collects the errors of both.
    GLuint vs = compile(GL_VERTEX_SHADER, vertex_source);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_source);
    if (!vs || !fs) {
        if (vs) gl.glDeleteShader(vs);
        if (fs) gl.glDeleteShader(fs);
        return 0;
    }
    GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vs);
    gl.glAttachShader(program, fs);
    gl.glLinkProgram(program);
    // Deleting the shaders once they are attached only marks them; GL frees them when the program
    // is deleted.
    gl.glDeleteShader(vs);
    gl.glDeleteShader(fs);
    GLint ok = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // On a failed link the program is deleted and 0 returned, the same signal as a failed compile.
    if (!ok) {
        char text[4096] = {};
        gl.glGetProgramInfoLog(program, sizeof text, nullptr, text);
        if (log) *log += text;
        gl.glDeleteProgram(program);
        return 0;
    }
    return program;
}

// On the program in use; uniforms it lacks are skipped, as the renderer does.
inline void set_uniform(OpenGLEncapsulation& gl, GLuint program, const char* name, float value) {
    // A location of -1 means the program has no active uniform of that name, so nothing is
    // written.
    GLint at = gl.glGetUniformLocation(program, name);
    if (at >= 0) gl.glUniform1f(at, value);
}
inline void set_uniform(OpenGLEncapsulation& gl, GLuint program, const char* name, int value) {
    GLint at = gl.glGetUniformLocation(program, name);
    if (at >= 0) gl.glUniform1i(at, value);
}
inline void set_uniform(OpenGLEncapsulation& gl, GLuint program, const char* name, const std::array<float, 2>& value) {
    GLint at = gl.glGetUniformLocation(program, name);
    if (at >= 0) gl.glUniform2f(at, value[0], value[1]);
}
inline void set_uniform(OpenGLEncapsulation& gl, GLuint program, const char* name, const std::array<float, 4>& value) {
    GLint at = gl.glGetUniformLocation(program, name);
    if (at >= 0) gl.glUniform4f(at, value[0], value[1], value[2], value[3]);
}
inline void set_uniform(OpenGLEncapsulation& gl, GLuint program, const char* name, const Matrix4& value) {
    GLint at = gl.glGetUniformLocation(program, name);
    // With transpose GL_FALSE, GL reads the 16 floats as column-major, so Matrix4's storage has to
    // be in that order.
    if (at >= 0) gl.glUniformMatrix4fv(at, 1, GL_FALSE, value.data());
}

}  // namespace vantle::test
