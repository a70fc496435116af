/*
 * Implements the in-process Direct3D object model: reference-counted objects tallied in g_live,
 * textures and resources backed by Surface pixel stores, and shared handles that map to those
 * surfaces. Process-wide switches (the adapter list, library presence, device-creation failure and
 * a device-made hook) steer what open_device_library and open_adapter_library hand out and what
 * their makers produce. The two lazily built singletons, Handles and Process, each guard their own
 * state with their own mutex.
 */
#include "platform/d3d/D3DObjects.h"

#include <algorithm>
#include <map>

namespace vantle::d3d {

namespace {

// Every Object constructor raises it and every destructor lowers it; live_objects reads it.
std::atomic<int> g_live{0};

struct Handles {
    std::mutex mutex;
    std::map<SharedHandle, std::shared_ptr<Surface>> open;
    std::uintptr_t next = 0x1000;
};
Handles& handles() {
    static Handles h;
    return h;
}

// Callers must hold h.mutex. The value is stepped before use, so the first handle is 0x1010 and
// the next 0x1020; none is null and none repeats.
SharedHandle new_handle_value(Handles& h) {
    h.next += 0x10;
    return reinterpret_cast<SharedHandle>(h.next);
}

struct Process {
    std::mutex mutex;
    std::vector<std::uint64_t> adapters;
    std::atomic<bool> devices_present{true};
    std::atomic<bool> adapters_present{true};
    std::atomic<bool> device_creation_fails{false};
    std::atomic<int> device_library_opens{0};
    std::function<void(const Ptr<Device>&)> device_made;
};
Process& process() {
    static Process p;
    return p;
}

bool make_device_on(Adapter* adapter, Ptr<Device>& device, Ptr<ImmediateContext>& context) {
    // Both outputs are emptied first, so a false return leaves neither one set.
    device.Reset();
    context.Reset();
    if (!adapter || process().device_creation_fails.load()) return false;
    device = Device::Make(DeviceKind::Eleven, adapter->Luid());
    context = device->Immediate();
    // The hook is copied under the lock and run outside it, so a hook that calls
    // set_device_made_hook or set_adapters does not block on the same non-recursive mutex.
    std::function<void(const Ptr<Device>&)> hook;
    {
        std::lock_guard lock(process().mutex);
        hook = process().device_made;
    }
    if (hook) hook(device);
    return true;
}

bool make_factory(Ptr<Factory>& factory) {
    factory = Ptr<Factory>::Adopt(new Factory());
    return true;
}

}  // namespace

Object::Object() { g_live.fetch_add(1); }
Object::~Object() { g_live.fetch_sub(1); }

// acq_rel makes other owners' earlier writes visible to the thread that deletes; the return is the
// count left, and 0 means this call deleted the object.
std::uint32_t Object::Unref() const {
    const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

int live_objects() { return g_live.load(); }

bool PixelObject::Write(const std::vector<std::uint8_t>& pixels) {
    std::lock_guard lock(surface_->mutex);
    // A size mismatch returns false and leaves the pixels as they were.
    if (pixels.size() != surface_->pixels.size()) return false;
    surface_->pixels = pixels;
    return true;
}

std::vector<std::uint8_t> PixelObject::Read() const {
    std::lock_guard lock(surface_->mutex);
    return surface_->pixels;
}

QueryAnswer Query::Poll() {
    std::lock_guard lock(mutex_);
    if (!ended_) return QueryAnswer::NotYet;
    if (script_.empty()) return QueryAnswer::Done;
    // After End, the answers come in script order and the last one repeats: with {NotYet, Done},
    // polls give NotYet, then Done, then Done again.
    const QueryAnswer answer = script_[std::min(next_, script_.size() - 1)];
    if (next_ < script_.size()) ++next_;
    return answer;
}

bool ImmediateContext::Copy(Texture* destination, Texture* source) {
    if (!destination || !source) return false;
    Surface& to = *destination->Storage();
    Surface& from = *source->Storage();
    if (to.width != from.width || to.height != from.height || to.format != from.format) return false;
    // Copying a texture onto its own surface would lock one mutex twice, so that copy is skipped
    // but still counted.
    if (&to != &from) {
        std::scoped_lock lock(to.mutex, from.mutex);
        to.pixels = from.pixels;
    }
    copies_.fetch_add(1);
    return true;
}

Ptr<Adapter> Factory::EnumAdapter(unsigned index) const {
    std::lock_guard lock(process().mutex);
    const auto& luids = process().adapters;
    // An index past the adapter list gives an empty Ptr; each call makes a new Adapter.
    if (index >= luids.size()) return {};
    return Ptr<Adapter>::Adopt(new Adapter(luids[index]));
}

Ptr<Device> Device::Make(DeviceKind kind, std::uint64_t adapter_luid) {
    return Ptr<Device>::Adopt(new Device(kind, adapter_luid));
}

Ptr<Texture> Device::CreateTexture(int width, int height, Format format, bool shareable) {
    // Textures exist only on Eleven devices and only with positive sizes.
    if (kind_ != DeviceKind::Eleven || width <= 0 || height <= 0 || fail_textures_.load()) return {};
    SharedHandle legacy = nullptr;
    // This handle value is not entered in the open map; only CreateSharedHandle adds entries
    // there.
    if (shareable) {
        std::lock_guard lock(handles().mutex);
        legacy = new_handle_value(handles());
    }
    return Ptr<Texture>::Adopt(new Texture(std::make_shared<Surface>(width, height, format), legacy));
}

Ptr<ImmediateContext> Device::Immediate() {
    if (kind_ != DeviceKind::Eleven) return {};
    std::lock_guard lock(mutex_);
    // The context is built on the first call, and later calls return the same one.
    if (!immediate_) immediate_ = Ptr<ImmediateContext>::Adopt(new ImmediateContext());
    return immediate_;
}

Ptr<Query> Device::CreateEventQuery() {
    if (kind_ != DeviceKind::Eleven) return {};
    std::lock_guard lock(mutex_);
    // Each query takes the answer script set at the time it is created.
    return Ptr<Query>::Adopt(new Query(script_));
}

void Device::ScriptQueryAnswers(std::vector<QueryAnswer> answers) {
    std::lock_guard lock(mutex_);
    script_ = std::move(answers);
}

Ptr<Texture> Device::OpenSharedTexture(SharedHandle handle) {
    if (kind_ != DeviceKind::Eleven || fail_textures_.load()) return {};
    std::lock_guard lock(handles().mutex);
    auto it = handles().open.find(handle);
    if (it == handles().open.end()) return {};
    // The opened texture shares the resource's Surface, so a write through either one is seen
    // through the other.
    return Ptr<Texture>::Adopt(new Texture(it->second, nullptr));
}

Ptr<Resource> Device::CreateResource(int width, int height, Format format) {
    // Resources exist only on Twelve devices.
    if (kind_ != DeviceKind::Twelve || width <= 0 || height <= 0) return {};
    return Ptr<Resource>::Adopt(new Resource(std::make_shared<Surface>(width, height, format)));
}

SharedHandle Device::CreateSharedHandle(Resource* resource) {
    if (kind_ != DeviceKind::Twelve || !resource) return nullptr;
    std::lock_guard lock(handles().mutex);
    const SharedHandle handle = new_handle_value(handles());
    handles().open.emplace(handle, resource->Storage());
    return handle;
}

// False for an unknown or already closed handle.
bool close_shared_handle(SharedHandle handle) {
    std::lock_guard lock(handles().mutex);
    return handles().open.erase(handle) != 0;
}

int open_shared_handles() {
    std::lock_guard lock(handles().mutex);
    return static_cast<int>(handles().open.size());
}

void set_adapters(std::vector<std::uint64_t> luids) {
    std::lock_guard lock(process().mutex);
    process().adapters = std::move(luids);
}

void set_device_made_hook(std::function<void(const Ptr<Device>&)> hook) {
    std::lock_guard lock(process().mutex);
    process().device_made = std::move(hook);
}

// Devices switches the device library; any other value switches the adapter library.
void set_library_present(Library library, bool present) {
    (library == Library::Devices ? process().devices_present : process().adapters_present).store(present);
}

void set_device_creation_fails(bool fail) { process().device_creation_fails.store(fail); }

// Each successful open is counted; a missing library gives null and counts nothing.
DeviceMaker open_device_library() {
    if (!process().devices_present.load()) return nullptr;
    process().device_library_opens.fetch_add(1);
    return &make_device_on;
}

void close_device_library() {
    int opens = process().device_library_opens.load();
    // A compare-exchange loop that stops at zero, so extra closes never drive the count negative;
    // a failed exchange reloads opens and tries again.
    while (opens > 0 && !process().device_library_opens.compare_exchange_weak(opens, opens - 1)) {
    }
}

int open_device_libraries() { return process().device_library_opens.load(); }

// Opens of the adapter library are not counted.
FactoryMaker open_adapter_library() { return process().adapters_present.load() ? &make_factory : nullptr; }

}  // namespace vantle::d3d
