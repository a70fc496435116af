/*
 * Abstract interface to a linked GPU program built from a vertex, a geometry and a fragment
 * shader, each of which may be null. The base class only holds the three shaders, which are fixed
 * at construction and readable through the accessors. Linking, binding, deletion, attribute lookup
 * and every uniform setter are pure virtual and left to a backend subclass. Copying is deleted, so
 * a Program is passed around through std::shared_ptr, as ProgramCache and Renderer do.
 */
#pragma once
// A linked GPU program of up to three shader stages (any may be empty).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "service_engine/core/Results.h"
#include "service_engine/snorvel/Shader.h"

namespace vantle {

class Renderer;

class Program {
public:
    Program(std::shared_ptr<Shader> vertex, std::shared_ptr<Shader> geometry, std::shared_ptr<Shader> fragment)
        : vertex_(std::move(vertex)), geometry_(std::move(geometry)), fragment_(std::move(fragment)) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The order of these operations is shared with the plug-in libraries.
    virtual ~Program() = default;
    virtual std::uint32_t* GetHandle() = 0;
    virtual Results Link() = 0;
    virtual Results Delete() = 0;
    // Points at the attribute's location, -1 when the program has none.
    virtual std::int32_t* GetAttributeLocation(const std::string& name) = 0;
    virtual Results ApplyStandardUniforms(std::shared_ptr<Renderer> renderer) = 0;
    virtual Results Use() = 0;
    virtual Results SetTexture(int unit, const std::string& name) = 0;
    virtual Results SetMatrix4(const std::string& name, int count, const float* values) = 0;
    virtual Results SetFloatArray(const std::string& name, const float* values, int count) = 0;
    virtual Results SetInt(const std::string& name, int value) = 0;
    virtual Results SetFloat(const std::string& name, float value) = 0;
    virtual Results SetVec2(const std::string& name, float x, float y) = 0;
    virtual Results SetVec3(const std::string& name, float x, float y, float z) = 0;
    virtual Results SetVec4(const std::string& name, float x, float y, float z, float w) = 0;

    // These return references to the stored pointers, so an absent stage reads as an empty
    // pointer.
    const std::shared_ptr<Shader>& VertexShader() const { return vertex_; }
    const std::shared_ptr<Shader>& GeometryShader() const { return geometry_; }
    const std::shared_ptr<Shader>& FragmentShader() const { return fragment_; }

protected:
    // The stages are const, so a program's shaders never change after construction and a different
    // triple needs a new Program object.
    const std::shared_ptr<Shader> vertex_;
    const std::shared_ptr<Shader> geometry_;
    const std::shared_ptr<Shader> fragment_;
};

}  // namespace vantle
