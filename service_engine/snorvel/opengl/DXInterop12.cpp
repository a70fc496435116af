/*
 * Shares DirectX textures with OpenGL through the wglDX…NV interop entries. Open binds an interop
 * device to a sharing device: a Direct3D 11 client device is used directly, while for a 12 client
 * an 11 device and context are made on the adapter whose LUID matches. Each registration becomes a
 * record in a map keyed by the client's object and guarded by a mutex; GetRegisteredTexture locks
 * a record for reading and ReturnTexture unlocks it. A record's destructor unregisters its object
 * and deletes its GL name, so records are dropped before the interop device closes.
 */
#include "service_engine/snorvel/opengl/DXInterop12.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "service_engine/core/Logger.h"
#include "service_engine/snorvel/opengl/GLErrorCheck.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle {

namespace {

constexpr const char* kSource = "DXInterop12.cpp";
constexpr GLenum kReadOnlyAccess = 0x0000;
// An Intel copy that has not finished by then is given up: the frame shows
// what the backing texture holds rather than the draw waiting for ever.
constexpr auto kCopyWait = std::chrono::milliseconds(250);

// The two libraries' entries, taken at load; null while one is missing.
struct LoadedLibraries {
    LoadedLibraries() {
        // The stand-in's state must outlive this object's close at exit.
        (void)d3d::open_device_libraries();
    }
    // The device library is closed only when an entry for it is still held.
    ~LoadedLibraries() {
        if (create_device.load()) d3d::close_device_library();
    }
    std::atomic<d3d::DeviceMaker> create_device{nullptr};
    std::atomic<d3d::FactoryMaker> create_factory{nullptr};
};

// A function-local static is built on first use, so load_d3d_libraries can run from a
// namespace-scope initialiser without depending on initialisation order.
LoadedLibraries& libraries() {
    static LoadedLibraries loaded;
    return loaded;
}

const bool loaded_at_start = [] {
    load_d3d_libraries();
    return true;
}();

bool is_intel(const OpenGLEncapsulation& gl) { return gl.GetVendor() == static_cast<int>(GPUVendor::Intel); }

// The sharing functions take objects as untyped pointers to d3d::Object.
void* as_object(d3d::Object* object) { return object; }

}  // namespace

void load_d3d_libraries() {
    auto& loaded = libraries();
    // A second load gives the earlier open of the device library back.
    if (loaded.create_device.exchange(d3d::open_device_library())) d3d::close_device_library();
    loaded.create_factory.store(d3d::open_adapter_library());
}

// ---------------------------------------------------------------- records

class DXInterop12::WGLNVDXInterop2RegisteredDXTextureWithDXBackingTexture final : public IRegisteredDXTexture {
public:
    struct Parts {
        std::shared_ptr<OpenGLEncapsulation> gl;
        d3d::Ptr<d3d::Device> device;
        d3d::Ptr<d3d::ImmediateContext> context;  // null for an 11 client
        int name = 0, width = 0, height = 0, format = GL_RGBA;
        d3d::Ptr<d3d::Texture> texture;
        d3d::Ptr<d3d::Texture> backing;  // Intel and 12 clients only
        void* interop_device = nullptr;
        void* share_handle = nullptr;
        bool owns_handle = false;  // an open handle made for a 12 resource
        void* interop_object = nullptr;
    };

    // The event query is made once per record and reused by every Intel copy; with no device it
    // stays null, which turns CopyIntoBacking into a no-op.
    explicit WGLNVDXInterop2RegisteredDXTextureWithDXBackingTexture(Parts parts) : p_(std::move(parts)) {
        if (p_.device) query_ = p_.device->CreateEventQuery();
    }

    // Unregisters before deleting the GL name the interop object refers to; each step is guarded
    // so a throwing call cannot skip the rest, and the shared handle is closed only when this
    // record opened it.
    ~WGLNVDXInterop2RegisteredDXTextureWithDXBackingTexture() override {
        try {
            if (p_.gl && p_.interop_object) p_.gl->wglDXUnregisterObjectNV(p_.interop_device, p_.interop_object);
        } catch (...) {
        }
        try {
            const GLuint name = static_cast<GLuint>(p_.name);
            if (p_.gl && name != 0) p_.gl->glDeleteTextures(1, &name);
        } catch (...) {
        }
        if (p_.owns_handle && p_.share_handle) d3d::close_shared_handle(p_.share_handle);
    }

    int GetTextureName() const override { return p_.name; }
    int GetWidth() const override { return p_.width; }
    int GetHeight() const override { return p_.height; }
    int GetFormat() const override { return p_.format; }

    // On NVIDIA the registered object is locked for GL reads; on Intel the client texture is
    // copied into the backing texture instead, since the backing is what GL registered; other
    // vendors do nothing.
    void Lock() override {
        switch (static_cast<GPUVendor>(p_.gl->GetVendor())) {
            case GPUVendor::NVIDIA:
                p_.gl->wglDXLockObjectsNV(p_.interop_device, 1, &p_.interop_object);
                break;
            case GPUVendor::Intel:
                CopyIntoBacking();
                break;
            default:
                break;
        }
    }

    // Only NVIDIA locks in Lock, so only NVIDIA unlocks; Intel's copy leaves nothing to release.
    void Unlock() override {
        if (p_.gl->GetVendor() == static_cast<int>(GPUVendor::NVIDIA))
            p_.gl->wglDXUnlockObjectsNV(p_.interop_device, 1, &p_.interop_object);
    }

private:
    // Only 12 registrations carry a backing texture and a context; an 11
    // client's texture is registered itself and has nothing to copy.
    void CopyIntoBacking() {
        if (!p_.backing || !p_.context || !query_) return;
        p_.context->Copy(p_.backing.get(), p_.texture.get());
        // Ending an event query after the copy lets GetData report when the GPU has finished it.
        p_.context->End(query_.get());
        const auto until = std::chrono::steady_clock::now() + kCopyWait;
        // Polls every millisecond until the copy is done, the device is lost or 250 ms pass;
        // either failure leaves the backing with whatever it held before, and Lock still returns.
        for (;;) {
            const d3d::QueryAnswer answer = p_.context->GetData(query_.get());
            if (answer == d3d::QueryAnswer::Done) return;
            if (answer == d3d::QueryAnswer::DeviceLost) {
                log_utf8(Error, "DXInterop12: the device was lost while copying into the backing texture");
                return;
            }
            if (std::chrono::steady_clock::now() >= until) {
                log_utf8(Error, "DXInterop12: the copy into the backing texture did not finish within 250 ms");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Parts p_;
    d3d::Ptr<d3d::Query> query_;
};

using Record = DXInterop12::WGLNVDXInterop2RegisteredDXTextureWithDXBackingTexture;

// ---------------------------------------------------------------- creation

std::shared_ptr<IDXInterop> IDXInterop::Create(std::shared_ptr<OpenGLEncapsulation> gl, d3d::Object* device) {
    // A null device, or one that is neither 11 nor 12, is refused before an interop is made; a
    // failed Open yields null rather than a half-open object.
    if (!device) {
        log_utf8(Error, "Tried to instance DXInterop with a null share device!");
        return nullptr;
    }
    const auto as_device = d3d::query<d3d::Device>(device);
    if (!as_device || as_device->Kind() == d3d::DeviceKind::Other) {
        log_utf8(Error, "Tried to instance DXInterop with an unsupported DirectX version!");
        return nullptr;
    }
    auto interop = std::make_shared<DXInterop12>(std::move(gl));
    if (!interop->Open(device)) return nullptr;
    return interop;
}

DXInterop12::DXInterop12(std::shared_ptr<OpenGLEncapsulation> gl) : gl_(std::move(gl)) {}

bool DXInterop12::Open(d3d::Object* device) {
    auto client = d3d::query<d3d::Device>(device);
    if (!client || !gl_) return false;
    // An 11 client's own device is the sharing device and no context is kept, so its records get
    // no context and never copy.
    if (client->Kind() == d3d::DeviceKind::Eleven) {
        sharing_ = client;
    } else {
        const d3d::DeviceMaker create_device = libraries().create_device.load();
        const d3d::FactoryMaker create_factory = libraries().create_factory.load();
        if (client->Kind() != d3d::DeviceKind::Twelve || !create_device || !create_factory) {
            log_utf8(Error, "Tried to create DX12 interop but D3D11 support unavaliable!");
            return false;
        }
        d3d::Ptr<d3d::Factory> factory;
        if (!create_factory(factory) || !factory) return false;
        d3d::Ptr<d3d::Adapter> adapter;
        // Walks adapters until enumeration returns null, keeping the one whose LUID matches the
        // client's, so the 11 device runs on the same GPU as the 12 client.
        for (unsigned i = 0;; ++i) {
            auto candidate = factory->EnumAdapter(i);
            if (!candidate) break;
            if (candidate->Luid() == client->AdapterLuid()) {
                adapter = std::move(candidate);
                break;
            }
        }
        if (!adapter) return false;
        // create_device fills sharing_ and context_ through its arguments; both are checked
        // afterwards instead of a return value.
        create_device(adapter.get(), sharing_, context_);
        if (!sharing_ || !context_) {
            log_utf8(Error, "Tried to create DX12 interop but D3D11 device failed to create!");
            // Both are reset so a half-made pair does not stay behind.
            sharing_.Reset();
            context_.Reset();
            return false;
        }
        // client12_ is set only on success; RegisterTexture refuses 12 resources and Store leaves
        // records without a context while it is null.
        client12_ = client;
    }
    interop_device_ = gl_->wglDXOpenDeviceNV(as_object(sharing_.get()));
    check_gl_error(kSource, __LINE__);
    // Without a device every registration would give a texture that never
    // shows, each reported as done.
    if (!interop_device_) {
        log_utf8(Error, "DXInterop12: the OpenGL interop device could not be opened");
        return false;
    }
    return true;
}

DXInterop12::~DXInterop12() {
    // The map is swapped out under the lock and cleared outside it, so record destructors, which
    // call into GL, never run with the mutex held.
    std::map<const d3d::Object*, std::shared_ptr<IRegisteredDXTexture>> records;
    {
        std::lock_guard lock(registry_mutex_);
        records.swap(registry_);
    }
    records.clear();  // unregisters their objects while the device is open
    if (gl_ && interop_device_) {
        gl_->wglDXCloseDeviceNV(interop_device_);
        check_gl_error(kSource, __LINE__);
    }
}

// ---------------------------------------------------------------- registration

Results DXInterop12::RegisterTexture(d3d::Object* texture) {
    if (!texture || !gl_) return Results::Failure;
    // An object that answers as a 12 resource goes the 12 way and needs a 12 client; anything else
    // must answer as an 11 texture.
    if (const auto resource = d3d::query<d3d::Resource>(texture)) {
        if (!client12_) return Results::Failure;
        return RegisterTexture12(texture, *resource);
    }
    auto texture11 = d3d::query<d3d::Texture>(texture);
    if (!texture11) return Results::Failure;
    return RegisterTexture11(texture, std::move(texture11));
}

Results DXInterop12::RegisterTexture11(d3d::Object* client, d3d::Ptr<d3d::Texture> texture) {
    // No format check here: whatever the format, GL reads it as RGBA.
    void* const handle = texture->LegacyHandle();
    if (!is_intel(*gl_) && handle) gl_->wglDXSetResourceShareHandleNV(as_object(texture.get()), handle);
    d3d::Texture& registered = *texture;
    // The 11 texture itself is registered, with no backing; its handle is the texture's own, so
    // the record never closes it.
    return Store(client, std::move(texture), {}, registered, handle, false);
}

Results DXInterop12::RegisterTexture12(d3d::Object* client, d3d::Resource& resource) {
    check_gl_error(kSource, __LINE__);
    if (resource.GetFormat() != d3d::Format::RGBA8) {
        log_utf8(Error, "Cannot interop DX12 texture: not in DXGI_FORMAT_R8G8B8A8_UNORM format.");
        return Results::Failure;
    }
    // From here the shared handle is owned: each failure below closes it before returning.
    void* const handle = client12_->CreateSharedHandle(&resource);
    if (!handle) return Results::Failure;
    auto opened = sharing_->OpenSharedTexture(handle);
    d3d::Ptr<d3d::Texture> backing;
    // On Intel, GL registers a separate backing texture of the same size, refreshed by a copy on
    // each Lock; elsewhere the opened texture is registered directly.
    if (opened && is_intel(*gl_)) backing = sharing_->CreateTexture(resource.Width(), resource.Height(),
                                                                    d3d::Format::RGBA8);
    if (!opened || (is_intel(*gl_) && !backing)) {
        d3d::close_shared_handle(handle);
        return Results::Failure;
    }
    if (!backing) gl_->wglDXSetResourceShareHandleNV(as_object(opened.get()), handle);
    d3d::Texture& registered = backing ? *backing : *opened;
    return Store(client, std::move(opened), std::move(backing), registered, handle, true);
}

Results DXInterop12::Store(d3d::Object* client, d3d::Ptr<d3d::Texture> texture, d3d::Ptr<d3d::Texture> backing,
                           d3d::Texture& registered, void* share_handle, bool owns_handle) {
    GLuint name = 0;
    gl_->glGenTextures(1, &name);
    // The earlier record stays until this one is made: a refused
    // registration leaves the host's texture drawable as before.
    void* const object =
        gl_->wglDXRegisterObjectNV(interop_device_, as_object(&registered), name, GL_TEXTURE_2D, kReadOnlyAccess);
    if (!object) {
        log_utf8(Error, "DXInterop12: the DirectX texture could not be registered with OpenGL");
        gl_->glDeleteTextures(1, &name);
        if (owns_handle) d3d::close_shared_handle(share_handle);
        return Results::Failure;
    }
    Record::Parts parts;
    parts.gl = gl_;
    parts.device = sharing_;
    if (client12_) parts.context = context_;
    parts.name = static_cast<int>(name);
    parts.width = texture->Width();
    parts.height = texture->Height();
    parts.format = GL_RGBA;
    parts.texture = std::move(texture);
    parts.backing = std::move(backing);
    parts.interop_device = interop_device_;
    parts.share_handle = share_handle;
    parts.owns_handle = owns_handle;
    parts.interop_object = object;
    // The swap puts the new record in the map and hands back the one it replaces, or null for a
    // new key.
    std::shared_ptr<IRegisteredDXTexture> earlier = std::make_shared<Record>(std::move(parts));
    {
        std::lock_guard lock(registry_mutex_);
        registry_[client].swap(earlier);
    }
    // Unregistered outside the lock, as the destructor does.
    earlier.reset();
    return Results::Completion;
}

// A null or unknown object is a Failure; the record is moved out under the lock and destroyed when
// gone leaves scope, after the lock is released.
Results DXInterop12::UnregisterTexture(d3d::Object* texture) {
    std::shared_ptr<IRegisteredDXTexture> gone;
    {
        std::lock_guard lock(registry_mutex_);
        auto it = texture ? registry_.find(texture) : registry_.end();
        if (it == registry_.end()) return Results::Failure;
        gone = std::move(it->second);
        registry_.erase(it);
    }
    return Results::Completion;
}

// The mutex is held across Lock, so a record cannot be replaced or removed mid-lock; the caller's
// shared copy keeps the record alive until ReturnTexture.
Results DXInterop12::GetRegisteredTexture(d3d::Object* texture, std::shared_ptr<IRegisteredDXTexture>& out) {
    out.reset();
    std::lock_guard lock(registry_mutex_);
    auto it = registry_.find(texture);
    if (it == registry_.end()) return Results::Failure;
    out = it->second;
    out->Lock();
    return Results::Completion;
}

// Unlocks and drops the caller's reference, leaving the argument null.
Results DXInterop12::ReturnTexture(std::shared_ptr<IRegisteredDXTexture>& texture) {
    if (!texture) return Results::Failure;
    texture->Unlock();
    texture.reset();
    return Results::Completion;
}

// ---------------------------------------------------------------- host textures

Results DXInterop12::CreateTexture(int width, int height, d3d::Object** out) {
    if (!out) return Results::Failure;
    *out = nullptr;
    // Without a sharing device no texture is made; the caller owns the detached reference, which
    // ReleaseTexture drops with Unref.
    auto texture = sharing_ ? sharing_->CreateTexture(width, height, d3d::Format::RGBA8) : d3d::Ptr<d3d::Texture>();
    if (!texture) return Results::Failure;
    *out = texture.Detach();
    return Results::Completion;
}

Results DXInterop12::ReleaseTexture(d3d::Object* texture) {
    if (!texture) return Results::Failure;
    texture->Unref();
    return Results::Completion;
}

Results DXInterop12::CopyTexture(d3d::Object* source, d3d::Object* destination) {
    if (!source || !destination || !sharing_) return Results::Failure;
    const auto from = d3d::query<d3d::Texture>(source);
    const auto to = d3d::query<d3d::Texture>(destination);
    if (!from || !to) return Results::Failure;
    // Both objects must answer as textures, and the copy runs on the sharing device's immediate
    // context.
    const auto context = sharing_->Immediate();
    // A copy the context refuses (other size or format) is no success.
    if (!context || !context->Copy(to.get(), from.get())) return Results::Failure;
    return Results::Completion;
}

}  // namespace vantle
