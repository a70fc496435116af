#pragma once
// The one sharing implementation: 11 clients share their own device; 12
// clients get an 11 device made on the same adapter, through which their
// resources are opened. On Intel GPUs a 12 resource is copied into a backing
// texture per use instead of being locked.
#include <memory>

#include "service_engine/snorvel/opengl/IDXInterop.h"

namespace vantle {

class DXInterop12 final : public IDXInterop {
public:
    explicit DXInterop12(std::shared_ptr<OpenGLEncapsulation> gl);
    ~DXInterop12() override;

    // Sets the sharing up for the client's device; false (logged where a
    // cause is named) leaves nothing open.
    bool Open(d3d::Object* device);

    Results RegisterTexture(d3d::Object* texture) override;
    Results UnregisterTexture(d3d::Object* texture) override;
    Results GetRegisteredTexture(d3d::Object* texture, std::shared_ptr<IRegisteredDXTexture>& out) override;
    Results ReturnTexture(std::shared_ptr<IRegisteredDXTexture>& texture) override;
    Results CreateTexture(int width, int height, d3d::Object** out) override;
    Results ReleaseTexture(d3d::Object* texture) override;
    Results CopyTexture(d3d::Object* source, d3d::Object* destination) override;

    class WGLNVDXInterop2RegisteredDXTextureWithDXBackingTexture;

private:
    Results RegisterTexture11(d3d::Object* client, d3d::Ptr<d3d::Texture> texture);
    Results RegisterTexture12(d3d::Object* client, d3d::Resource& resource);
    // Registers `object` under a new GL name and stores the record; an
    // earlier record of the client goes first. Failure (name deleted) when
    // the object is refused.
    Results Store(d3d::Object* client, d3d::Ptr<d3d::Texture> texture, d3d::Ptr<d3d::Texture> backing,
                  d3d::Texture& registered, void* share_handle, bool owns_handle);

    std::shared_ptr<OpenGLEncapsulation> gl_;
    d3d::Ptr<d3d::Device> client12_;
    // The client's 11 device, or the one made for a 12 client with its context.
    d3d::Ptr<d3d::Device> sharing_;
    d3d::Ptr<d3d::ImmediateContext> context_;
    void* interop_device_ = nullptr;
};

}  // namespace vantle
