#pragma once
// Our own stand-in for the Direct3D objects a host application hands the
// system: reference-counted devices, textures and resources whose pixels
// live in CPU memory, shared handles, a copying immediate context, event
// queries whose answers tests script, adapters and the factory listing them.
// Linux has no Direct3D; hosts and tests build these objects themselves.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vantle::d3d {

enum class Format { RGBA8, BGRA8 };
// 11-like devices make textures and contexts; 12-like ones make resources
// and shared handles; other devices make nothing.
enum class DeviceKind { Eleven, Twelve, Other };
enum class QueryAnswer { Done, NotYet, DeviceLost };

class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    void Ref() const { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the object goes with the last. The references left.
    std::uint32_t Unref() const;
    std::uint32_t RefCount() const { return refs_.load(); }

protected:
    Object();  // with one reference, the creator's
    virtual ~Object();

private:
    mutable std::atomic<std::uint32_t> refs_{1};
};

// Objects alive in the process, so tests can see that nothing is kept.
int live_objects();

// Holds one reference.
template <class T>
class Ptr {
public:
    Ptr() = default;
    // Takes over a reference the caller holds.
    static Ptr Adopt(T* object) {
        Ptr p;
        p.object_ = object;
        return p;
    }
    // Adds a reference of its own.
    static Ptr Retain(T* object) {
        if (object) object->Ref();
        return Adopt(object);
    }
    Ptr(const Ptr& other) : object_(other.object_) {
        if (object_) object_->Ref();
    }
    Ptr(Ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ptr& operator=(Ptr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ptr() { Reset(); }

    void Reset() {
        if (T* gone = std::exchange(object_, nullptr)) gone->Unref();
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(object_, nullptr); }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// The object as a T, with a reference of its own; empty when it is none.
template <class T>
Ptr<T> query(const Object* object) {
    return Ptr<T>::Retain(const_cast<T*>(dynamic_cast<const T*>(object)));
}

// Pixels shared by a resource and the textures opened from it: width ×
// height × 4 bytes, rows in upload order.
struct Surface {
    Surface(int w, int h, Format f)
        : width(w), height(h), format(f), pixels(static_cast<std::size_t>(w) * h * 4) {}
    const int width;
    const int height;
    const Format format;
    std::mutex mutex;
    std::vector<std::uint8_t> pixels;
};

class PixelObject : public Object {
public:
    int Width() const { return surface_->width; }
    int Height() const { return surface_->height; }
    Format GetFormat() const { return surface_->format; }
    const std::shared_ptr<Surface>& Storage() const { return surface_; }
    // False when the size is not width × height × 4.
    bool Write(const std::vector<std::uint8_t>& pixels);
    std::vector<std::uint8_t> Read() const;

protected:
    explicit PixelObject(std::shared_ptr<Surface> surface) : surface_(std::move(surface)) {}

private:
    const std::shared_ptr<Surface> surface_;
};

using SharedHandle = void*;

class Device;

// An 11-like 2D texture.
class Texture final : public PixelObject {
public:
    Texture(std::shared_ptr<Surface> surface, SharedHandle legacy_handle)
        : PixelObject(std::move(surface)), legacy_handle_(legacy_handle) {}
    // A handle for other devices to open it by; null unless made shareable.
    // It is no open handle: nothing closes it.
    SharedHandle LegacyHandle() const { return legacy_handle_; }

private:
    const SharedHandle legacy_handle_;
};

// A 12-like resource.
class Resource final : public PixelObject {
public:
    explicit Resource(std::shared_ptr<Surface> surface) : PixelObject(std::move(surface)) {}
};

// An event query: what it answers is scripted on its device.
class Query final : public Object {
public:
    explicit Query(std::vector<QueryAnswer> script) : script_(std::move(script)) {}
    void End() { ended_ = true; }
    // The script's next answer (its last repeats); done when empty. Not
    // yet until the query was ended.
    QueryAnswer Poll();

private:
    std::mutex mutex_;
    const std::vector<QueryAnswer> script_;
    std::size_t next_ = 0;
    bool ended_ = false;
};

class ImmediateContext final : public Object {
public:
    // The whole of source into destination; false (nothing copied) for a
    // missing one or a different size or format.
    bool Copy(Texture* destination, Texture* source);
    void End(Query* query) {
        if (query) query->End();
    }
    QueryAnswer GetData(Query* query) {
        polls_.fetch_add(1);
        return query ? query->Poll() : QueryAnswer::DeviceLost;
    }
    int Copies() const { return copies_.load(); }
    int Polls() const { return polls_.load(); }

private:
    std::atomic<int> copies_{0};
    std::atomic<int> polls_{0};
};

class Adapter final : public Object {
public:
    explicit Adapter(std::uint64_t luid) : luid_(luid) {}
    std::uint64_t Luid() const { return luid_; }

private:
    const std::uint64_t luid_;
};

// Lists the adapters set with set_adapters.
class Factory final : public Object {
public:
    // Empty past the last adapter.
    Ptr<Adapter> EnumAdapter(unsigned index) const;
};

class Device final : public Object {
public:
    static Ptr<Device> Make(DeviceKind kind, std::uint64_t adapter_luid = 0);
    DeviceKind Kind() const { return kind_; }
    std::uint64_t AdapterLuid() const { return luid_; }

    // 11-like: empty on other devices, for no pixels or while creation is
    // made to fail. A shareable texture has a legacy handle.
    Ptr<Texture> CreateTexture(int width, int height, Format format, bool shareable = false);
    Ptr<ImmediateContext> Immediate();
    Ptr<Query> CreateEventQuery();
    // The texture over an open shared handle's pixels; empty for any other handle.
    Ptr<Texture> OpenSharedTexture(SharedHandle handle);
    // Texture creation fails while set (running out of memory, say).
    void FailTextureCreation(bool fail) { fail_textures_ = fail; }

    // 12-like: empty on other devices or for no pixels.
    Ptr<Resource> CreateResource(int width, int height, Format format);
    // A new open handle to the resource's pixels; null for a resource of no 12-like device.
    SharedHandle CreateSharedHandle(Resource* resource);

    // The answers of the event queries made from now on, in order, the last
    // repeating; empty: done at once.
    void ScriptQueryAnswers(std::vector<QueryAnswer> answers);

    Device(DeviceKind kind, std::uint64_t luid) : kind_(kind), luid_(luid) {}

private:
    const DeviceKind kind_;
    const std::uint64_t luid_;
    std::mutex mutex_;
    Ptr<ImmediateContext> immediate_;
    std::vector<QueryAnswer> script_;
    std::atomic<bool> fail_textures_{false};
};

// Shared handles: each made one is open until closed once.
bool close_shared_handle(SharedHandle handle);
int open_shared_handles();

// The adapters every factory lists, by LUID, in order.
void set_adapters(std::vector<std::uint64_t> luids);

// The two libraries the sharing needs, each with one entry: the device
// library makes an 11-like device with its immediate context on an adapter,
// the adapter library makes a factory. Tests switch either absent.
enum class Library { Devices, Adapters };
using DeviceMaker = bool (*)(Adapter* adapter, Ptr<Device>& device, Ptr<ImmediateContext>& context);
using FactoryMaker = bool (*)(Ptr<Factory>& factory);
void set_library_present(Library library, bool present);
// Device creation on an adapter fails while set.
void set_device_creation_fails(bool fail);
// Called with each device the device library makes (tests script it).
void set_device_made_hook(std::function<void(const Ptr<Device>&)> hook);
// The library's entry, null while it is absent. Each open of the device
// library is undone by one close.
DeviceMaker open_device_library();
void close_device_library();
int open_device_libraries();
FactoryMaker open_adapter_library();

}  // namespace vantle::d3d
