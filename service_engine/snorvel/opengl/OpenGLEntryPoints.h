/*
 * Each list is an X-macro. A caller defines X to emit one item per entry and passes it in, as
 * OpenGLEncapsulation does with VANTLE_GL_PURE to declare one pure virtual per entry. The three
 * entry shapes carry different field counts: seven for loaded entries, five for checked ones and
 * four for direct ones. An X written for one shape therefore fits only the lists of that shape.
 * The last group is split into D1 and D2 so that the hand-written glCopyNamedBufferSubData keeps
 * its place between them in the virtual order.
 */
#pragma once
// Every OpenGL entry point the renderer calls, as lists for OpenGLEncapsulation
// to expand into its wrappers, function pointers and loaders. The order of
// the lists and of their entries is the order of the table's virtual
// operations and must not change.
//
// Loaded entries: X(result, name, (parameters), (arguments), core version,
// "core name", "extensions"). The function is taken when one of the
// extensions is in the context's list, else under the core name (empty: the
// same name) when the context's version is at least the core version (45 is
// 4.5; 0: never core). Mesa answers any name with a stub, so nothing is taken
// on the strength of the lookup alone.
//
// Checked entries: X(result, name, (parameters), (arguments), "extension").
// An empty extension means the function comes from the Direct3D sharing
// layer's lookup; without it the wrapper returns false, null or nothing.
//
// Direct entries (the OpenGL 1.1 interface): X(result, name, (parameters),
// (arguments)), called straight from the system library.
#include "platform/gl/GLApi.h"

// The sharing and memory-object functions, tested before each call.
#define VANTLE_GL_CHECKED(X) \
    X(bool, wglDXSetResourceShareHandleNV, (void *dxObject, void *shareHandle), (dxObject, shareHandle), "") \
    X(void *, wglDXOpenDeviceNV, (void *dxDevice), (dxDevice), "") \
    X(bool, wglDXCloseDeviceNV, (void *hDevice), (hDevice), "") \
    X(void *, wglDXRegisterObjectNV, (void *hDevice, void *dxObject, GLuint name, GLenum type, GLenum access), (hDevice, dxObject, name, type, access), "") \
    X(bool, wglDXUnregisterObjectNV, (void *hDevice, void *hObject), (hDevice, hObject), "") \
    X(bool, wglDXObjectAccessNV, (void *hObject, GLenum access), (hObject, access), "") \
    X(bool, wglDXLockObjectsNV, (void *hDevice, GLint count, void **hObjects), (hDevice, count, hObjects), "") \
    X(bool, wglDXUnlockObjectsNV, (void *hDevice, GLint count, void **hObjects), (hDevice, count, hObjects), "") \
    X(void, glCreateMemoryObjectsEXT, (GLsizei n, GLuint *memoryObjects), (n, memoryObjects), "GL_EXT_memory_object") \
    X(void, glMemoryObjectParameterivEXT, (GLuint memoryObject, GLenum pname, const GLint *params), (memoryObject, pname, params), "GL_EXT_memory_object") \
    X(void, glTextureStorageMem2DEXT, (GLuint texture, GLsizei levels, GLenum internalFormat, GLsizei width, GLsizei height, GLuint memory, GLuint64 offset), (texture, levels, internalFormat, width, height, memory, offset), "GL_EXT_memory_object") \
    X(void, glDeleteMemoryObjectsEXT, (GLsizei n, const GLuint *memoryObjects), (n, memoryObjects), "GL_EXT_memory_object") \
    X(void, glImportMemoryWin32HandleEXT, (GLuint memory, GLuint64 size, GLenum handleType, void *handle), (memory, size, handleType, handle), "GL_EXT_memory_object_win32") \
    X(void, glImportMemoryWin32NameEXT, (GLuint memory, GLuint64 size, GLenum handleType, const void *name), (memory, size, handleType, name), "GL_EXT_memory_object_win32")

// The rest of the first group.
#define VANTLE_GL_LOADED_A(X) \
    X(void, glGenerateTextureMipmap, (GLuint texture), (texture), 45, "", "GL_ARB_direct_state_access") \
    X(void, glGetVertexAttribiv, (GLuint index, GLenum pname, GLint *params), (index, pname, params), 20, "", "") \
    X(void, glGetBufferParameteriv, (GLenum target, GLenum pname, GLint *params), (target, pname, params), 15, "", "") \
    X(void, glFramebufferTexture, (GLenum target, GLenum attachment, GLuint texture, GLint level), (target, attachment, texture, level), 32, "", "") \
    X(void, glDrawElementsInstanced, (GLenum mode, GLsizei count, GLenum type, const void *indices, GLsizei instancecount), (mode, count, type, indices, instancecount), 31, "", "") \
    X(void, glDrawArraysInstanced, (GLenum mode, GLint first, GLsizei count, GLsizei instancecount), (mode, first, count, instancecount), 31, "", "") \
    X(void, glDeleteVertexArrays, (GLsizei n, const GLuint *arrays), (n, arrays), 30, "", "GL_ARB_vertex_array_object") \
    X(void, glBindVertexArray, (GLuint array), (array), 30, "", "GL_ARB_vertex_array_object") \
    X(void, glGenVertexArrays, (GLsizei n, GLuint *arrays), (n, arrays), 30, "", "GL_ARB_vertex_array_object") \
    X(GLenum, glCheckFramebufferStatus, (GLenum target), (target), 30, "", "GL_ARB_framebuffer_object") \
    X(void, glRenderbufferStorage, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height), (target, internalformat, width, height), 30, "", "GL_ARB_framebuffer_object") \
    X(void, glDeleteRenderbuffers, (GLsizei n, const GLuint *renderbuffers), (n, renderbuffers), 30, "", "GL_ARB_framebuffer_object") \
    X(void, glGenRenderbuffers, (GLsizei n, GLuint *renderbuffers), (n, renderbuffers), 30, "", "GL_ARB_framebuffer_object") \
    X(void, glFramebufferRenderbuffer, (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer), (target, attachment, renderbuffertarget, renderbuffer), 30, "", "GL_ARB_framebuffer_object") \
    X(void, glFramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level), (target, attachment, textarget, texture, level), 30, "", "GL_ARB_framebuffer_object") \
    X(void, glBindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer), 30, "", "GL_ARB_framebuffer_object") \
    X(void, glBindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer), 30, "", "GL_ARB_framebuffer_object") \
    X(void, glGenFramebuffers, (GLsizei n, GLuint *framebuffers), (n, framebuffers), 30, "", "GL_ARB_framebuffer_object") \
    X(void, glDeleteFramebuffers, (GLsizei n, const GLuint *framebuffers), (n, framebuffers), 30, "", "GL_ARB_framebuffer_object") \
    X(void, glGenerateMipmapEXT, (GLenum target), (target), 30, "glGenerateMipmap", "GL_EXT_framebuffer_object") \
    X(void, glCompressedTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLsizei imageSize, const void *data), (target, level, xoffset, yoffset, width, height, format, imageSize, data), 13, "", "") \
    X(void, glTexImage3D, (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, const void *pixels), (target, level, internalformat, width, height, depth, border, format, type, pixels), 12, "", "") \
    X(void, glNamedBufferDataEXT, (GLuint buffer, GLsizeiptr size, const void *data, GLenum usage), (buffer, size, data, usage), 45, "glNamedBufferData", "GL_EXT_direct_state_access") \
    X(void, glCreateBuffers, (GLsizei n, GLuint *buffers), (n, buffers), 45, "", "GL_ARB_direct_state_access") \
    X(void, glCreateTextures, (GLenum target, GLsizei n, GLuint *textures), (target, n, textures), 45, "", "GL_ARB_direct_state_access") \
    X(void, glTextureSubImage2D, (GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const void *pixels), (texture, level, xoffset, yoffset, width, height, format, type, pixels), 45, "", "GL_ARB_direct_state_access") \
    X(void, glTextureImage2DEXT, (GLuint texture, GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels), (texture, target, level, internalformat, width, height, border, format, type, pixels), 0, "", "GL_EXT_direct_state_access") \
    X(void, glDispatchCompute, (GLuint num_groups_x, GLuint num_groups_y, GLuint num_groups_z), (num_groups_x, num_groups_y, num_groups_z), 43, "", "GL_ARB_compute_shader") \
    X(void, glGenBuffersARB, (GLsizei n, GLuint *buffers), (n, buffers), 15, "glGenBuffers", "GL_ARB_vertex_buffer_object") \
    X(void, glBindBufferARB, (GLenum target, GLuint buffer), (target, buffer), 15, "glBindBuffer", "GL_ARB_vertex_buffer_object") \
    X(void, glBufferDataARB, (GLenum target, GLsizeiptrARB size, const void *data, GLenum usage), (target, size, data, usage), 15, "glBufferData", "GL_ARB_vertex_buffer_object") \
    X(void, glDeleteBuffersARB, (GLsizei n, const GLuint *buffers), (n, buffers), 15, "glDeleteBuffers", "GL_ARB_vertex_buffer_object") \
    X(void, glActiveTextureARB, (GLenum texture), (texture), 13, "glActiveTexture", "GL_ARB_multitexture") \
    X(void, glDeleteShader, (GLuint shader), (shader), 20, "", "") \
    X(void, glDetachShader, (GLuint program, GLuint shader), (program, shader), 20, "", "") \
    X(GLuint, glCreateShader, (GLenum type), (type), 20, "", "") \
    X(void, glShaderSource, (GLuint shader, GLsizei count, const GLchar *const*string, const GLint *length), (shader, count, string, length), 20, "", "") \
    X(void, glCompileShader, (GLuint shader), (shader), 20, "", "") \
    X(GLuint, glCreateProgram, (), (), 20, "", "") \
    X(void, glAttachShader, (GLuint program, GLuint shader), (program, shader), 20, "", "") \
    X(void, glLinkProgram, (GLuint program), (program), 20, "", "") \
    X(void, glUseProgram, (GLuint program), (program), 20, "", "") \
    X(void, glDeleteProgram, (GLuint program), (program), 20, "", "") \
    X(void, glValidateProgram, (GLuint program), (program), 20, "", "") \
    X(void, glUniform1f, (GLint location, GLfloat v0), (location, v0), 20, "", "") \
    X(void, glUniform2f, (GLint location, GLfloat v0, GLfloat v1), (location, v0, v1), 20, "", "") \
    X(void, glUniform3f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2), (location, v0, v1, v2), 20, "", "") \
    X(void, glUniform4f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3), (location, v0, v1, v2, v3), 20, "", "") \
    X(void, glUniform1i, (GLint location, GLint v0), (location, v0), 20, "", "") \
    X(void, glUniform2i, (GLint location, GLint v0, GLint v1), (location, v0, v1), 20, "", "") \
    X(void, glUniform3i, (GLint location, GLint v0, GLint v1, GLint v2), (location, v0, v1, v2), 20, "", "") \
    X(void, glUniform4i, (GLint location, GLint v0, GLint v1, GLint v2, GLint v3), (location, v0, v1, v2, v3), 20, "", "") \
    X(void, glUniform1fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), 20, "", "") \
    X(void, glUniform2fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), 20, "", "") \
    X(void, glUniform3fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), 20, "", "") \
    X(void, glUniform4fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), 20, "", "") \
    X(void, glUniform1iv, (GLint location, GLsizei count, const GLint *value), (location, count, value), 20, "", "") \
    X(void, glUniform2iv, (GLint location, GLsizei count, const GLint *value), (location, count, value), 20, "", "") \
    X(void, glUniform3iv, (GLint location, GLsizei count, const GLint *value), (location, count, value), 20, "", "") \
    X(void, glUniform4iv, (GLint location, GLsizei count, const GLint *value), (location, count, value), 20, "", "") \
    X(void, glUniformMatrix2fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value), (location, count, transpose, value), 20, "", "") \
    X(void, glUniformMatrix3fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value), (location, count, transpose, value), 20, "", "") \
    X(void, glUniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value), (location, count, transpose, value), 20, "", "") \
    X(GLboolean, glIsShader, (GLuint shader), (shader), 20, "", "") \
    X(GLboolean, glIsProgram, (GLuint program), (program), 20, "", "") \
    X(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint *params), (shader, pname, params), 20, "", "") \
    X(void, glGetProgramiv, (GLuint program, GLenum pname, GLint *params), (program, pname, params), 20, "", "") \
    X(void, glGetAttachedShaders, (GLuint program, GLsizei maxCount, GLsizei *count, GLuint *shaders), (program, maxCount, count, shaders), 20, "", "") \
    X(void, glGetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *infoLog), (shader, bufSize, length, infoLog), 20, "", "") \
    X(void, glGetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei *length, GLchar *infoLog), (program, bufSize, length, infoLog), 20, "", "") \
    X(GLint, glGetUniformLocation, (GLuint program, const GLchar *name), (program, name), 20, "", "") \
    X(void, glGetActiveUniform, (GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size, GLenum *type, GLchar *name), (program, index, bufSize, length, size, type, name), 20, "", "") \
    X(void, glGetUniformfv, (GLuint program, GLint location, GLfloat *params), (program, location, params), 20, "", "") \
    X(void, glGetUniformiv, (GLuint program, GLint location, GLint *params), (program, location, params), 20, "", "") \
    X(void, glGetShaderSource, (GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *source), (shader, bufSize, length, source), 20, "", "") \
    X(void, glVertexAttribPointer, (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void *pointer), (index, size, type, normalized, stride, pointer), 20, "", "") \
    X(void, glEnableVertexAttribArray, (GLuint index), (index), 20, "", "") \
    X(void, glDisableVertexAttribArray, (GLuint index), (index), 20, "", "") \
    X(void, glBindAttribLocation, (GLuint program, GLuint index, const GLchar *name), (program, index, name), 20, "", "") \
    X(GLint, glGetAttribLocation, (GLuint program, const GLchar *name), (program, name), 20, "", "")

// The OpenGL 1.1 functions the engine calls most, then all the others,
// each in ASCII order of their names.
#define VANTLE_GL_GROUP_B(X) \
    X(void, glBindTexture, (GLenum target, GLuint texture), (target, texture)) \
    X(void, glBlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor)) \
    X(void, glClear, (GLbitfield mask), (mask)) \
    X(void, glClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha), (red, green, blue, alpha)) \
    X(void, glClearStencil, (GLint s), (s)) \
    X(void, glCopyTexImage2D, (GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width, GLsizei height, GLint border), (target, level, internalformat, x, y, width, height, border)) \
    X(void, glCopyTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height), (target, level, xoffset, yoffset, x, y, width, height)) \
    X(void, glCullFace, (GLenum mode), (mode)) \
    X(void, glDeleteTextures, (GLsizei n, const GLuint *textures), (n, textures)) \
    X(void, glDepthFunc, (GLenum func), (func)) \
    X(void, glDepthMask, (GLboolean flag), (flag)) \
    X(void, glDisable, (GLenum cap), (cap)) \
    X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count)) \
    X(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const GLvoid *indices), (mode, count, type, indices)) \
    X(void, glEnable, (GLenum cap), (cap)) \
    X(void, glFinish, (), ()) \
    X(void, glFlush, (), ()) \
    X(void, glFrontFace, (GLenum mode), (mode)) \
    X(void, glGenTextures, (GLsizei n, GLuint *textures), (n, textures)) \
    X(void, glGetBooleanv, (GLenum pname, GLboolean *params), (pname, params)) \
    X(GLenum, glGetError, (), ()) \
    X(void, glGetFloatv, (GLenum pname, GLfloat *params), (pname, params)) \
    X(void, glGetIntegerv, (GLenum pname, GLint *params), (pname, params)) \
    X(void, glGetTexParameterfv, (GLenum target, GLenum pname, GLfloat *params), (target, pname, params)) \
    X(void, glGetTexParameteriv, (GLenum target, GLenum pname, GLint *params), (target, pname, params)) \
    X(void, glHint, (GLenum target, GLenum mode), (target, mode)) \
    X(GLboolean, glIsEnabled, (GLenum cap), (cap)) \
    X(GLboolean, glIsTexture, (GLuint texture), (texture)) \
    X(void, glPixelStorei, (GLenum pname, GLint param), (pname, param)) \
    X(void, glPolygonOffset, (GLfloat factor, GLfloat units), (factor, units)) \
    X(void, glReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid *pixels), (x, y, width, height, format, type, pixels)) \
    X(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height)) \
    X(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask)) \
    X(void, glStencilMask, (GLuint mask), (mask)) \
    X(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass)) \
    X(void, glTexImage2D, (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const GLvoid *pixels), (target, level, internalFormat, width, height, border, format, type, pixels)) \
    X(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param)) \
    X(void, glTexParameterfv, (GLenum target, GLenum pname, const GLfloat *params), (target, pname, params)) \
    X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param)) \
    X(void, glTexParameteriv, (GLenum target, GLenum pname, const GLint *params), (target, pname, params)) \
    X(void, glTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels), (target, level, xoffset, yoffset, width, height, format, type, pixels)) \
    X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))

// This list has the same four-field direct shape as VANTLE_GL_GROUP_B, so one X serves both.
// Because the lists expand in sequence, inserting an entry here shifts every later virtual slot,
// including all of D1, glCopyNamedBufferSubData and D2.
#define VANTLE_GL_GROUP_C(X) \
    X(void, glAccum, (GLenum op, GLfloat value), (op, value)) \
    X(void, glAlphaFunc, (GLenum func, GLclampf ref), (func, ref)) \
    X(GLboolean, glAreTexturesResident, (GLsizei n, const GLuint *textures, GLboolean *residences), (n, textures, residences)) \
    X(void, glArrayElement, (GLint i), (i)) \
    X(void, glBegin, (GLenum mode), (mode)) \
    X(void, glBitmap, (GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove, const GLubyte *bitmap), (width, height, xorig, yorig, xmove, ymove, bitmap)) \
    X(void, glCallList, (GLuint list), (list)) \
    X(void, glCallLists, (GLsizei n, GLenum type, const GLvoid *lists), (n, type, lists)) \
    X(void, glClearAccum, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha), (red, green, blue, alpha)) \
    X(void, glClearDepth, (GLclampd depth), (depth)) \
    X(void, glClearIndex, (GLfloat c), (c)) \
    X(void, glClipPlane, (GLenum plane, const GLdouble *equation), (plane, equation)) \
    X(void, glColor3b, (GLbyte red, GLbyte green, GLbyte blue), (red, green, blue)) \
    X(void, glColor3bv, (const GLbyte *v), (v)) \
    X(void, glColor3d, (GLdouble red, GLdouble green, GLdouble blue), (red, green, blue)) \
    X(void, glColor3dv, (const GLdouble *v), (v)) \
    X(void, glColor3f, (GLfloat red, GLfloat green, GLfloat blue), (red, green, blue)) \
    X(void, glColor3fv, (const GLfloat *v), (v)) \
    X(void, glColor3i, (GLint red, GLint green, GLint blue), (red, green, blue)) \
    X(void, glColor3iv, (const GLint *v), (v)) \
    X(void, glColor3s, (GLshort red, GLshort green, GLshort blue), (red, green, blue)) \
    X(void, glColor3sv, (const GLshort *v), (v)) \
    X(void, glColor3ub, (GLubyte red, GLubyte green, GLubyte blue), (red, green, blue)) \
    X(void, glColor3ubv, (const GLubyte *v), (v)) \
    X(void, glColor3ui, (GLuint red, GLuint green, GLuint blue), (red, green, blue)) \
    X(void, glColor3uiv, (const GLuint *v), (v)) \
    X(void, glColor3us, (GLushort red, GLushort green, GLushort blue), (red, green, blue)) \
    X(void, glColor3usv, (const GLushort *v), (v)) \
    X(void, glColor4b, (GLbyte red, GLbyte green, GLbyte blue, GLbyte alpha), (red, green, blue, alpha)) \
    X(void, glColor4bv, (const GLbyte *v), (v)) \
    X(void, glColor4d, (GLdouble red, GLdouble green, GLdouble blue, GLdouble alpha), (red, green, blue, alpha)) \
    X(void, glColor4dv, (const GLdouble *v), (v)) \
    X(void, glColor4f, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha), (red, green, blue, alpha)) \
    X(void, glColor4fv, (const GLfloat *v), (v)) \
    X(void, glColor4i, (GLint red, GLint green, GLint blue, GLint alpha), (red, green, blue, alpha)) \
    X(void, glColor4iv, (const GLint *v), (v)) \
    X(void, glColor4s, (GLshort red, GLshort green, GLshort blue, GLshort alpha), (red, green, blue, alpha)) \
    X(void, glColor4sv, (const GLshort *v), (v)) \
    X(void, glColor4ub, (GLubyte red, GLubyte green, GLubyte blue, GLubyte alpha), (red, green, blue, alpha)) \
    X(void, glColor4ubv, (const GLubyte *v), (v)) \
    X(void, glColor4ui, (GLuint red, GLuint green, GLuint blue, GLuint alpha), (red, green, blue, alpha)) \
    X(void, glColor4uiv, (const GLuint *v), (v)) \
    X(void, glColor4us, (GLushort red, GLushort green, GLushort blue, GLushort alpha), (red, green, blue, alpha)) \
    X(void, glColor4usv, (const GLushort *v), (v)) \
    X(void, glColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha), (red, green, blue, alpha)) \
    X(void, glColorMaterial, (GLenum face, GLenum mode), (face, mode)) \
    X(void, glColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *ptr), (size, type, stride, ptr)) \
    X(void, glCopyPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum type), (x, y, width, height, type)) \
    X(void, glCopyTexImage1D, (GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width, GLint border), (target, level, internalformat, x, y, width, border)) \
    X(void, glCopyTexSubImage1D, (GLenum target, GLint level, GLint xoffset, GLint x, GLint y, GLsizei width), (target, level, xoffset, x, y, width)) \
    X(void, glDeleteLists, (GLuint list, GLsizei range), (list, range)) \
    X(void, glDepthRange, (GLclampd near_val, GLclampd far_val), (near_val, far_val)) \
    X(void, glDisableClientState, (GLenum cap), (cap)) \
    X(void, glDrawBuffer, (GLenum mode), (mode)) \
    X(void, glDrawPixels, (GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels), (width, height, format, type, pixels)) \
    X(void, glEdgeFlag, (GLboolean flag), (flag)) \
    X(void, glEdgeFlagPointer, (GLsizei stride, const GLvoid *ptr), (stride, ptr)) \
    X(void, glEdgeFlagv, (const GLboolean *flag), (flag)) \
    X(void, glEnableClientState, (GLenum cap), (cap)) \
    X(void, glEnd, (), ()) \
    X(void, glEndList, (), ()) \
    X(void, glEvalCoord1d, (GLdouble u), (u)) \
    X(void, glEvalCoord1dv, (const GLdouble *u), (u)) \
    X(void, glEvalCoord1f, (GLfloat u), (u)) \
    X(void, glEvalCoord1fv, (const GLfloat *u), (u)) \
    X(void, glEvalCoord2d, (GLdouble u, GLdouble v), (u, v)) \
    X(void, glEvalCoord2dv, (const GLdouble *u), (u)) \
    X(void, glEvalCoord2f, (GLfloat u, GLfloat v), (u, v)) \
    X(void, glEvalCoord2fv, (const GLfloat *u), (u)) \
    X(void, glEvalMesh1, (GLenum mode, GLint i1, GLint i2), (mode, i1, i2)) \
    X(void, glEvalMesh2, (GLenum mode, GLint i1, GLint i2, GLint j1, GLint j2), (mode, i1, i2, j1, j2)) \
    X(void, glEvalPoint1, (GLint i), (i)) \
    X(void, glEvalPoint2, (GLint i, GLint j), (i, j)) \
    X(void, glFeedbackBuffer, (GLsizei size, GLenum type, GLfloat *buffer), (size, type, buffer)) \
    X(void, glFogf, (GLenum pname, GLfloat param), (pname, param)) \
    X(void, glFogfv, (GLenum pname, const GLfloat *params), (pname, params)) \
    X(void, glFogi, (GLenum pname, GLint param), (pname, param)) \
    X(void, glFogiv, (GLenum pname, const GLint *params), (pname, params)) \
    X(void, glFrustum, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val, GLdouble far_val), (left, right, bottom, top, near_val, far_val)) \
    X(GLuint, glGenLists, (GLsizei range), (range)) \
    X(void, glGetClipPlane, (GLenum plane, GLdouble *equation), (plane, equation)) \
    X(void, glGetDoublev, (GLenum pname, GLdouble *params), (pname, params)) \
    X(void, glGetLightfv, (GLenum light, GLenum pname, GLfloat *params), (light, pname, params)) \
    X(void, glGetLightiv, (GLenum light, GLenum pname, GLint *params), (light, pname, params)) \
    X(void, glGetMapdv, (GLenum target, GLenum query, GLdouble *v), (target, query, v)) \
    X(void, glGetMapfv, (GLenum target, GLenum query, GLfloat *v), (target, query, v)) \
    X(void, glGetMapiv, (GLenum target, GLenum query, GLint *v), (target, query, v)) \
    X(void, glGetMaterialfv, (GLenum face, GLenum pname, GLfloat *params), (face, pname, params)) \
    X(void, glGetMaterialiv, (GLenum face, GLenum pname, GLint *params), (face, pname, params)) \
    X(void, glGetPixelMapfv, (GLenum map, GLfloat *values), (map, values)) \
    X(void, glGetPixelMapuiv, (GLenum map, GLuint *values), (map, values)) \
    X(void, glGetPixelMapusv, (GLenum map, GLushort *values), (map, values)) \
    X(void, glGetPointerv, (GLenum pname, GLvoid **params), (pname, params)) \
    X(void, glGetPolygonStipple, (GLubyte *mask), (mask)) \
    X(const GLubyte *, glGetString, (GLenum name), (name)) \
    X(void, glGetTexEnvfv, (GLenum target, GLenum pname, GLfloat *params), (target, pname, params)) \
    X(void, glGetTexEnviv, (GLenum target, GLenum pname, GLint *params), (target, pname, params)) \
    X(void, glGetTexGendv, (GLenum coord, GLenum pname, GLdouble *params), (coord, pname, params)) \
    X(void, glGetTexGenfv, (GLenum coord, GLenum pname, GLfloat *params), (coord, pname, params)) \
    X(void, glGetTexGeniv, (GLenum coord, GLenum pname, GLint *params), (coord, pname, params)) \
    X(void, glGetTexImage, (GLenum target, GLint level, GLenum format, GLenum type, GLvoid *pixels), (target, level, format, type, pixels)) \
    X(void, glGetTexLevelParameterfv, (GLenum target, GLint level, GLenum pname, GLfloat *params), (target, level, pname, params)) \
    X(void, glGetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint *params), (target, level, pname, params)) \
    X(void, glIndexMask, (GLuint mask), (mask)) \
    X(void, glIndexPointer, (GLenum type, GLsizei stride, const GLvoid *ptr), (type, stride, ptr)) \
    X(void, glIndexd, (GLdouble c), (c)) \
    X(void, glIndexdv, (const GLdouble *c), (c)) \
    X(void, glIndexf, (GLfloat c), (c)) \
    X(void, glIndexfv, (const GLfloat *c), (c)) \
    X(void, glIndexi, (GLint c), (c)) \
    X(void, glIndexiv, (const GLint *c), (c)) \
    X(void, glIndexs, (GLshort c), (c)) \
    X(void, glIndexsv, (const GLshort *c), (c)) \
    X(void, glIndexub, (GLubyte c), (c)) \
    X(void, glIndexubv, (const GLubyte *c), (c)) \
    X(void, glInitNames, (), ()) \
    X(void, glInterleavedArrays, (GLenum format, GLsizei stride, const GLvoid *pointer), (format, stride, pointer)) \
    X(GLboolean, glIsList, (GLuint list), (list)) \
    X(void, glLightModelf, (GLenum pname, GLfloat param), (pname, param)) \
    X(void, glLightModelfv, (GLenum pname, const GLfloat *params), (pname, params)) \
    X(void, glLightModeli, (GLenum pname, GLint param), (pname, param)) \
    X(void, glLightModeliv, (GLenum pname, const GLint *params), (pname, params)) \
    X(void, glLightf, (GLenum light, GLenum pname, GLfloat param), (light, pname, param)) \
    X(void, glLightfv, (GLenum light, GLenum pname, const GLfloat *params), (light, pname, params)) \
    X(void, glLighti, (GLenum light, GLenum pname, GLint param), (light, pname, param)) \
    X(void, glLightiv, (GLenum light, GLenum pname, const GLint *params), (light, pname, params)) \
    X(void, glLineStipple, (GLint factor, GLushort pattern), (factor, pattern)) \
    X(void, glLineWidth, (GLfloat width), (width)) \
    X(void, glListBase, (GLuint base), (base)) \
    X(void, glLoadIdentity, (), ()) \
    X(void, glLoadMatrixd, (const GLdouble *m), (m)) \
    X(void, glLoadMatrixf, (const GLfloat *m), (m)) \
    X(void, glLoadName, (GLuint name), (name)) \
    X(void, glLogicOp, (GLenum opcode), (opcode)) \
    X(void, glMap1d, (GLenum target, GLdouble u1, GLdouble u2, GLint stride, GLint order, const GLdouble *points), (target, u1, u2, stride, order, points)) \
    X(void, glMap1f, (GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat *points), (target, u1, u2, stride, order, points)) \
    X(void, glMap2d, (GLenum target, GLdouble u1, GLdouble u2, GLint ustride, GLint uorder, GLdouble v1, GLdouble v2, GLint vstride, GLint vorder, const GLdouble *points), (target, u1, u2, ustride, uorder, v1, v2, vstride, vorder, points)) \
    X(void, glMap2f, (GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2, GLint vstride, GLint vorder, const GLfloat *points), (target, u1, u2, ustride, uorder, v1, v2, vstride, vorder, points)) \
    X(void, glMapGrid1d, (GLint un, GLdouble u1, GLdouble u2), (un, u1, u2)) \
    X(void, glMapGrid1f, (GLint un, GLfloat u1, GLfloat u2), (un, u1, u2)) \
    X(void, glMapGrid2d, (GLint un, GLdouble u1, GLdouble u2, GLint vn, GLdouble v1, GLdouble v2), (un, u1, u2, vn, v1, v2)) \
    X(void, glMapGrid2f, (GLint un, GLfloat u1, GLfloat u2, GLint vn, GLfloat v1, GLfloat v2), (un, u1, u2, vn, v1, v2)) \
    X(void, glMaterialf, (GLenum face, GLenum pname, GLfloat param), (face, pname, param)) \
    X(void, glMaterialfv, (GLenum face, GLenum pname, const GLfloat *params), (face, pname, params)) \
    X(void, glMateriali, (GLenum face, GLenum pname, GLint param), (face, pname, param)) \
    X(void, glMaterialiv, (GLenum face, GLenum pname, const GLint *params), (face, pname, params)) \
    X(void, glMatrixMode, (GLenum mode), (mode)) \
    X(void, glMultMatrixd, (const GLdouble *m), (m)) \
    X(void, glMultMatrixf, (const GLfloat *m), (m)) \
    X(void, glNewList, (GLuint list, GLenum mode), (list, mode)) \
    X(void, glNormal3b, (GLbyte nx, GLbyte ny, GLbyte nz), (nx, ny, nz)) \
    X(void, glNormal3bv, (const GLbyte *v), (v)) \
    X(void, glNormal3d, (GLdouble nx, GLdouble ny, GLdouble nz), (nx, ny, nz)) \
    X(void, glNormal3dv, (const GLdouble *v), (v)) \
    X(void, glNormal3f, (GLfloat nx, GLfloat ny, GLfloat nz), (nx, ny, nz)) \
    X(void, glNormal3fv, (const GLfloat *v), (v)) \
    X(void, glNormal3i, (GLint nx, GLint ny, GLint nz), (nx, ny, nz)) \
    X(void, glNormal3iv, (const GLint *v), (v)) \
    X(void, glNormal3s, (GLshort nx, GLshort ny, GLshort nz), (nx, ny, nz)) \
    X(void, glNormal3sv, (const GLshort *v), (v)) \
    X(void, glNormalPointer, (GLenum type, GLsizei stride, const GLvoid *ptr), (type, stride, ptr)) \
    X(void, glOrtho, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val, GLdouble far_val), (left, right, bottom, top, near_val, far_val)) \
    X(void, glPassThrough, (GLfloat token), (token)) \
    X(void, glPixelMapfv, (GLenum map, GLsizei mapsize, const GLfloat *values), (map, mapsize, values)) \
    X(void, glPixelMapuiv, (GLenum map, GLsizei mapsize, const GLuint *values), (map, mapsize, values)) \
    X(void, glPixelMapusv, (GLenum map, GLsizei mapsize, const GLushort *values), (map, mapsize, values)) \
    X(void, glPixelStoref, (GLenum pname, GLfloat param), (pname, param)) \
    X(void, glPixelTransferf, (GLenum pname, GLfloat param), (pname, param)) \
    X(void, glPixelTransferi, (GLenum pname, GLint param), (pname, param)) \
    X(void, glPixelZoom, (GLfloat xfactor, GLfloat yfactor), (xfactor, yfactor)) \
    X(void, glPointSize, (GLfloat size), (size)) \
    X(void, glPolygonMode, (GLenum face, GLenum mode), (face, mode)) \
    X(void, glPolygonStipple, (const GLubyte *mask), (mask)) \
    X(void, glPopAttrib, (), ()) \
    X(void, glPopClientAttrib, (), ()) \
    X(void, glPopMatrix, (), ()) \
    X(void, glPopName, (), ()) \
    X(void, glPrioritizeTextures, (GLsizei n, const GLuint *textures, const GLclampf *priorities), (n, textures, priorities)) \
    X(void, glPushAttrib, (GLbitfield mask), (mask)) \
    X(void, glPushClientAttrib, (GLbitfield mask), (mask)) \
    X(void, glPushMatrix, (), ()) \
    X(void, glPushName, (GLuint name), (name)) \
    X(void, glRasterPos2d, (GLdouble x, GLdouble y), (x, y)) \
    X(void, glRasterPos2dv, (const GLdouble *v), (v)) \
    X(void, glRasterPos2f, (GLfloat x, GLfloat y), (x, y)) \
    X(void, glRasterPos2fv, (const GLfloat *v), (v)) \
    X(void, glRasterPos2i, (GLint x, GLint y), (x, y)) \
    X(void, glRasterPos2iv, (const GLint *v), (v)) \
    X(void, glRasterPos2s, (GLshort x, GLshort y), (x, y)) \
    X(void, glRasterPos2sv, (const GLshort *v), (v)) \
    X(void, glRasterPos3d, (GLdouble x, GLdouble y, GLdouble z), (x, y, z)) \
    X(void, glRasterPos3dv, (const GLdouble *v), (v)) \
    X(void, glRasterPos3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z)) \
    X(void, glRasterPos3fv, (const GLfloat *v), (v)) \
    X(void, glRasterPos3i, (GLint x, GLint y, GLint z), (x, y, z)) \
    X(void, glRasterPos3iv, (const GLint *v), (v)) \
    X(void, glRasterPos3s, (GLshort x, GLshort y, GLshort z), (x, y, z)) \
    X(void, glRasterPos3sv, (const GLshort *v), (v)) \
    X(void, glRasterPos4d, (GLdouble x, GLdouble y, GLdouble z, GLdouble w), (x, y, z, w)) \
    X(void, glRasterPos4dv, (const GLdouble *v), (v)) \
    X(void, glRasterPos4f, (GLfloat x, GLfloat y, GLfloat z, GLfloat w), (x, y, z, w)) \
    X(void, glRasterPos4fv, (const GLfloat *v), (v)) \
    X(void, glRasterPos4i, (GLint x, GLint y, GLint z, GLint w), (x, y, z, w)) \
    X(void, glRasterPos4iv, (const GLint *v), (v)) \
    X(void, glRasterPos4s, (GLshort x, GLshort y, GLshort z, GLshort w), (x, y, z, w)) \
    X(void, glRasterPos4sv, (const GLshort *v), (v)) \
    X(void, glReadBuffer, (GLenum mode), (mode)) \
    X(void, glRectd, (GLdouble x1, GLdouble y1, GLdouble x2, GLdouble y2), (x1, y1, x2, y2)) \
    X(void, glRectdv, (const GLdouble *v1, const GLdouble *v2), (v1, v2)) \
    X(void, glRectf, (GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2), (x1, y1, x2, y2)) \
    X(void, glRectfv, (const GLfloat *v1, const GLfloat *v2), (v1, v2)) \
    X(void, glRecti, (GLint x1, GLint y1, GLint x2, GLint y2), (x1, y1, x2, y2)) \
    X(void, glRectiv, (const GLint *v1, const GLint *v2), (v1, v2)) \
    X(void, glRects, (GLshort x1, GLshort y1, GLshort x2, GLshort y2), (x1, y1, x2, y2)) \
    X(void, glRectsv, (const GLshort *v1, const GLshort *v2), (v1, v2)) \
    X(GLint, glRenderMode, (GLenum mode), (mode)) \
    X(void, glRotated, (GLdouble angle, GLdouble x, GLdouble y, GLdouble z), (angle, x, y, z)) \
    X(void, glRotatef, (GLfloat angle, GLfloat x, GLfloat y, GLfloat z), (angle, x, y, z)) \
    X(void, glScaled, (GLdouble x, GLdouble y, GLdouble z), (x, y, z)) \
    X(void, glScalef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z)) \
    X(void, glSelectBuffer, (GLsizei size, GLuint *buffer), (size, buffer)) \
    X(void, glShadeModel, (GLenum mode), (mode)) \
    X(void, glTexCoord1d, (GLdouble s), (s)) \
    X(void, glTexCoord1dv, (const GLdouble *v), (v)) \
    X(void, glTexCoord1f, (GLfloat s), (s)) \
    X(void, glTexCoord1fv, (const GLfloat *v), (v)) \
    X(void, glTexCoord1i, (GLint s), (s)) \
    X(void, glTexCoord1iv, (const GLint *v), (v)) \
    X(void, glTexCoord1s, (GLshort s), (s)) \
    X(void, glTexCoord1sv, (const GLshort *v), (v)) \
    X(void, glTexCoord2d, (GLdouble s, GLdouble t), (s, t)) \
    X(void, glTexCoord2dv, (const GLdouble *v), (v)) \
    X(void, glTexCoord2f, (GLfloat s, GLfloat t), (s, t)) \
    X(void, glTexCoord2fv, (const GLfloat *v), (v)) \
    X(void, glTexCoord2i, (GLint s, GLint t), (s, t)) \
    X(void, glTexCoord2iv, (const GLint *v), (v)) \
    X(void, glTexCoord2s, (GLshort s, GLshort t), (s, t)) \
    X(void, glTexCoord2sv, (const GLshort *v), (v)) \
    X(void, glTexCoord3d, (GLdouble s, GLdouble t, GLdouble r), (s, t, r)) \
    X(void, glTexCoord3dv, (const GLdouble *v), (v)) \
    X(void, glTexCoord3f, (GLfloat s, GLfloat t, GLfloat r), (s, t, r)) \
    X(void, glTexCoord3fv, (const GLfloat *v), (v)) \
    X(void, glTexCoord3i, (GLint s, GLint t, GLint r), (s, t, r)) \
    X(void, glTexCoord3iv, (const GLint *v), (v)) \
    X(void, glTexCoord3s, (GLshort s, GLshort t, GLshort r), (s, t, r)) \
    X(void, glTexCoord3sv, (const GLshort *v), (v)) \
    X(void, glTexCoord4d, (GLdouble s, GLdouble t, GLdouble r, GLdouble q), (s, t, r, q)) \
    X(void, glTexCoord4dv, (const GLdouble *v), (v)) \
    X(void, glTexCoord4f, (GLfloat s, GLfloat t, GLfloat r, GLfloat q), (s, t, r, q)) \
    X(void, glTexCoord4fv, (const GLfloat *v), (v)) \
    X(void, glTexCoord4i, (GLint s, GLint t, GLint r, GLint q), (s, t, r, q)) \
    X(void, glTexCoord4iv, (const GLint *v), (v)) \
    X(void, glTexCoord4s, (GLshort s, GLshort t, GLshort r, GLshort q), (s, t, r, q)) \
    X(void, glTexCoord4sv, (const GLshort *v), (v)) \
    X(void, glTexCoordPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *ptr), (size, type, stride, ptr)) \
    X(void, glTexEnvf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param)) \
    X(void, glTexEnvfv, (GLenum target, GLenum pname, const GLfloat *params), (target, pname, params)) \
    X(void, glTexEnvi, (GLenum target, GLenum pname, GLint param), (target, pname, param)) \
    X(void, glTexEnviv, (GLenum target, GLenum pname, const GLint *params), (target, pname, params)) \
    X(void, glTexGend, (GLenum coord, GLenum pname, GLdouble param), (coord, pname, param)) \
    X(void, glTexGendv, (GLenum coord, GLenum pname, const GLdouble *params), (coord, pname, params)) \
    X(void, glTexGenf, (GLenum coord, GLenum pname, GLfloat param), (coord, pname, param)) \
    X(void, glTexGenfv, (GLenum coord, GLenum pname, const GLfloat *params), (coord, pname, params)) \
    X(void, glTexGeni, (GLenum coord, GLenum pname, GLint param), (coord, pname, param)) \
    X(void, glTexGeniv, (GLenum coord, GLenum pname, const GLint *params), (coord, pname, params)) \
    X(void, glTexImage1D, (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLint border, GLenum format, GLenum type, const GLvoid *pixels), (target, level, internalFormat, width, border, format, type, pixels)) \
    X(void, glTexSubImage1D, (GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format, GLenum type, const GLvoid *pixels), (target, level, xoffset, width, format, type, pixels)) \
    X(void, glTranslated, (GLdouble x, GLdouble y, GLdouble z), (x, y, z)) \
    X(void, glTranslatef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z)) \
    X(void, glVertex2d, (GLdouble x, GLdouble y), (x, y)) \
    X(void, glVertex2dv, (const GLdouble *v), (v)) \
    X(void, glVertex2f, (GLfloat x, GLfloat y), (x, y)) \
    X(void, glVertex2fv, (const GLfloat *v), (v)) \
    X(void, glVertex2i, (GLint x, GLint y), (x, y)) \
    X(void, glVertex2iv, (const GLint *v), (v)) \
    X(void, glVertex2s, (GLshort x, GLshort y), (x, y)) \
    X(void, glVertex2sv, (const GLshort *v), (v)) \
    X(void, glVertex3d, (GLdouble x, GLdouble y, GLdouble z), (x, y, z)) \
    X(void, glVertex3dv, (const GLdouble *v), (v)) \
    X(void, glVertex3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z)) \
    X(void, glVertex3fv, (const GLfloat *v), (v)) \
    X(void, glVertex3i, (GLint x, GLint y, GLint z), (x, y, z)) \
    X(void, glVertex3iv, (const GLint *v), (v)) \
    X(void, glVertex3s, (GLshort x, GLshort y, GLshort z), (x, y, z)) \
    X(void, glVertex3sv, (const GLshort *v), (v)) \
    X(void, glVertex4d, (GLdouble x, GLdouble y, GLdouble z, GLdouble w), (x, y, z, w)) \
    X(void, glVertex4dv, (const GLdouble *v), (v)) \
    X(void, glVertex4f, (GLfloat x, GLfloat y, GLfloat z, GLfloat w), (x, y, z, w)) \
    X(void, glVertex4fv, (const GLfloat *v), (v)) \
    X(void, glVertex4i, (GLint x, GLint y, GLint z, GLint w), (x, y, z, w)) \
    X(void, glVertex4iv, (const GLint *v), (v)) \
    X(void, glVertex4s, (GLshort x, GLshort y, GLshort z, GLshort w), (x, y, z, w)) \
    X(void, glVertex4sv, (const GLshort *v), (v)) \
    X(void, glVertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *ptr), (size, type, stride, ptr))

// The last group up to glCopyNamedBufferSubData (written out by hand:
// its wrapper takes a 32-bit size), then the two after it; the swap
// interval comes last.
#define VANTLE_GL_LOADED_D1(X) \
    X(void, glBindBufferBase, (GLenum target, GLuint index, GLuint buffer), (target, index, buffer), 30, "", "GL_ARB_uniform_buffer_object") \
    X(GLuint, glGetProgramResourceIndex, (GLuint program, GLenum programInterface, const GLchar *name), (program, programInterface, name), 43, "", "GL_ARB_program_interface_query") \
    X(void *, glMapBuffer, (GLenum target, GLenum access), (target, access), 15, "", "") \
    X(GLboolean, glUnmapBuffer, (GLenum target), (target), 15, "", "") \
    X(GLuint, glGetDebugMessageLog, (GLuint count, GLsizei bufSize, GLenum *sources, GLenum *types, GLuint *ids, GLenum *severities, GLsizei *lengths, GLchar *messageLog), (count, bufSize, sources, types, ids, severities, lengths, messageLog), 43, "", "GL_KHR_debug") \
    X(void *, glMapBufferRange, (GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access), (target, offset, length, access), 30, "", "GL_ARB_map_buffer_range") \
    X(void, glCopyBufferSubData, (GLenum readTarget, GLenum writeTarget, GLintptr readOffset, GLintptr writeOffset, GLsizeiptr size), (readTarget, writeTarget, readOffset, writeOffset, size), 31, "", "GL_ARB_copy_buffer") \
    X(void *, glMapNamedBufferRange, (GLuint buffer, GLintptr offset, GLsizeiptr length, GLbitfield access), (buffer, offset, length, access), 45, "", "GL_ARB_direct_state_access") \
    X(GLboolean, glUnmapNamedBufferEXT, (GLuint buffer), (buffer), 45, "glUnmapNamedBuffer", "GL_EXT_direct_state_access") \
    X(void, glDebugMessageCallbackARB, (GLDEBUGPROCARB callback, const void *userParam), (callback, userParam), 43, "glDebugMessageCallback", "GL_ARB_debug_output")

// Under the loading rule, glMemoryBarrier is taken when GL_ARB_shader_image_load_store is listed
// or the context is 4.2 or later. glUniform1ui lists no extension, so it is taken only from a
// context of version 3.0 or later. wglSwapIntervalEXT is declared after this list by hand.
#define VANTLE_GL_LOADED_D2(X) \
    X(void, glMemoryBarrier, (GLbitfield barriers), (barriers), 42, "", "GL_ARB_shader_image_load_store") \
    X(void, glUniform1ui, (GLint location, GLuint v0), (location, v0), 30, "", "")
