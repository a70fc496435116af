#pragma once
// Direct3D textures of a host read by the renderer's OpenGL context: each
// client texture is registered once, which gives it a GL texture name tied
// to its surface, and is locked around every use.
#include <map>
#include <memory>
#include <mutex>

#include "platform/d3d/D3DObjects.h"
#include "service_engine/core/Results.h"

namespace vantle {

class OpenGLEncapsulation;

class IRegisteredDXTexture {
public:
    virtual ~IRegisteredDXTexture() = default;
    virtual int GetTextureName() const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetFormat() const = 0;
    // Make the surface's content the GL texture's, and let it go again.
    virtual void Lock() {}
    virtual void Unlock() {}
};

// Registration, lookup and return call OpenGL: the renderer's context (or
// one sharing with it) must be current on the calling thread.
class IDXInterop {
public:
    // Completion, or Failure (the registry unchanged).
    virtual Results RegisterTexture(d3d::Object* texture) = 0;
    // Failure for a null or unregistered texture.
    virtual Results UnregisterTexture(d3d::Object* texture) = 0;
    // Completion with the record locked, else Failure and an empty `out`.
    virtual Results GetRegisteredTexture(d3d::Object* texture, std::shared_ptr<IRegisteredDXTexture>& out) = 0;
    // Unlocks and lets go of the record; Failure when empty.
    virtual Results ReturnTexture(std::shared_ptr<IRegisteredDXTexture>& texture) = 0;
    // A new RGBA8 texture of the sharing device (one reference, the
    // caller's), or Failure and a null `out`.
    virtual Results CreateTexture(int width, int height, d3d::Object** out) = 0;
    // Drops one reference of the object.
    virtual Results ReleaseTexture(d3d::Object* texture) = 0;
    // The whole of source into destination, both textures.
    virtual Results CopyTexture(d3d::Object* source, d3d::Object* destination) = 0;
    virtual ~IDXInterop() = default;

    // The sharing for a host's device; empty (logged) for a null device, one
    // neither 11- nor 12-like, or a sharing that cannot be set up.
    static std::shared_ptr<IDXInterop> Create(std::shared_ptr<OpenGLEncapsulation> gl, d3d::Object* device);

protected:
    // By the client's pointer.
    std::mutex registry_mutex_;
    std::map<const d3d::Object*, std::shared_ptr<IRegisteredDXTexture>> registry_;
};

// Takes the device and adapter libraries' entries; runs once at load, and
// again in tests after switching a library's presence.
void load_d3d_libraries();

}  // namespace vantle
