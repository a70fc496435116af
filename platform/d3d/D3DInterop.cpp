/*
 * Implements the wglDX sharing calls over the in-process Direct3D objects. open_device wraps an
 * Eleven device in a tracked InteropDevice, register_object ties a GL texture name to a Texture
 * and uploads its pixels, and lock_objects uploads them again. Every handle is a raw pointer kept
 * in State's sets under one mutex, and every call is counted there by name. interop_proc_address
 * hands these functions out by name, and the remaining functions report counts and the live
 * totals.
 */
#include "platform/d3d/D3DInterop.h"

#include <cstring>
#include <mutex>
#include <set>

#include "platform/d3d/D3DObjects.h"
#include "platform/gl/GLApi.h"

namespace vantle::d3d {

namespace {

struct InteropDevice {
    Ptr<Device> device;
};

// The device pointer is only compared with the caller's handle, never read; locked changes only
// through take_objects.
struct InteropObject {
    InteropDevice* device;
    Ptr<Texture> texture;
    GLuint name;
    bool locked = false;
};

// Handles are checked against these, so a stale one answers false rather
// than being read.
struct State {
    std::mutex mutex;
    std::set<InteropDevice*> devices;
    std::set<InteropObject*> objects;
    // The keys are the wgl names passed to count, not the local function names.
    std::map<std::string, int> calls;
};
State& state() {
    static State s;
    return s;
}

void count(const char* name) {
    std::lock_guard lock(state().mutex);
    ++state().calls[name];
}

// The texture's pixels into the GL name, leaving the caller's bindings and
// unpack state as they were.
void upload(GLuint name, const Texture& texture) {
    // Looked up once; when it is null, the unpack-buffer steps below are skipped.
    static const auto bind_buffer =
        reinterpret_cast<PFNGLBINDBUFFERPROC>(gl::default_proc_address("glBindBuffer"));
    GLint bound = 0, unpack_buffer = 0, alignment = 4, row_length = 0;
    ::glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    ::glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
    ::glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    ::glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    // While a pixel-unpack buffer is bound, the pixel pointer would be read as an offset into it,
    // so it is unbound for the upload and rebound afterwards.
    if (unpack_buffer && bind_buffer) bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
    ::glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    ::glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    ::glBindTexture(GL_TEXTURE_2D, name);
    // A surface has one level: sampled without mipmaps.
    ::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    ::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    ::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    ::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    {
        // Holding the surface lock keeps PixelObject::Write or ImmediateContext::Copy from
        // changing the pixels during the upload; BGRA8 surfaces go up as GL_BGRA and all others as
        // GL_RGBA, always into RGBA8.
        Surface& surface = *texture.Storage();
        std::lock_guard lock(surface.mutex);
        ::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, surface.width, surface.height, 0,
                       surface.format == Format::BGRA8 ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE, surface.pixels.data());
    }
    ::glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    ::glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    ::glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    if (unpack_buffer && bind_buffer) bind_buffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_buffer));
}

bool set_resource_share_handle(void* dx_object, void* share_handle) {
    count("wglDXSetResourceShareHandleNV");
    (void)share_handle;
    // Only checks that the object is a Texture; the share handle itself is ignored.
    return static_cast<bool>(query<Texture>(static_cast<Object*>(dx_object)));
}

void* open_device(void* dx_device) {
    count("wglDXOpenDeviceNV");
    auto device = query<Device>(static_cast<Object*>(dx_device));
    // A non-device object or any device kind other than Eleven gives null.
    if (!device || device->Kind() != DeviceKind::Eleven) return nullptr;
    auto* opened = new InteropDevice{std::move(device)};
    std::lock_guard lock(state().mutex);
    state().devices.insert(opened);
    return opened;
}

bool close_device(void* handle) {
    count("wglDXCloseDeviceNV");
    auto* device = static_cast<InteropDevice*>(handle);
    {
        std::lock_guard lock(state().mutex);
        // An unknown or already closed handle returns false and deletes nothing, so closing the
        // same handle twice returns false the second time.
        if (!state().devices.erase(device)) return false;
    }
    delete device;
    return true;
}

void* register_object(void* handle, void* dx_object, GLuint name, GLenum type, GLenum access) {
    count("wglDXRegisterObjectNV");
    (void)access;
    auto texture = query<Texture>(static_cast<Object*>(dx_object));
    auto* device = static_cast<InteropDevice*>(handle);
    // The access mode is ignored; only 2D textures with a nonzero name can register.
    if (!texture || name == 0 || type != GL_TEXTURE_2D) return nullptr;
    {
        std::lock_guard lock(state().mutex);
        if (!state().devices.count(device)) return nullptr;
    }
    // The GL name takes the surface's size and pixels now, and the new object starts unlocked.
    upload(name, *texture);
    auto* object = new InteropObject{device, std::move(texture), name};
    std::lock_guard lock(state().mutex);
    state().objects.insert(object);
    return object;
}

bool unregister_object(void* handle, void* object_handle) {
    count("wglDXUnregisterObjectNV");
    auto* object = static_cast<InteropObject*>(object_handle);
    {
        std::lock_guard lock(state().mutex);
        // The object must belong to the device handle passed in; with the wrong device it stays
        // registered and false is returned.
        if (!state().objects.count(object) || object->device != handle) return false;
        state().objects.erase(object);
    }
    delete object;
    return true;
}

bool object_access(void* object_handle, GLenum) {
    count("wglDXObjectAccessNV");
    std::lock_guard lock(state().mutex);
    // Reports only whether the handle is registered; the access mode is not used.
    return state().objects.count(static_cast<InteropObject*>(object_handle)) != 0;
}

// The registered objects among the handles, marked; empty when any is unknown.
std::vector<InteropObject*> take_objects(void* handle, GLint count, void** handles, bool lock_them) {
    std::vector<InteropObject*> found;
    if (count <= 0 || !handles) return found;
    std::lock_guard lock(state().mutex);
    for (GLint i = 0; i < count; ++i) {
        auto* object = static_cast<InteropObject*>(handles[i]);
        // All or nothing: one unknown handle, one from another device or one already in the
        // requested state rejects the whole set and marks none. Example: locking {a, b} while b is
        // locked returns empty, and a stays unlocked.
        if (!state().objects.count(object) || object->device != handle || object->locked == lock_them) return {};
        found.push_back(object);
    }
    // Marks are set only after every handle has passed, still under the same lock.
    for (auto* object : found) object->locked = lock_them;
    return found;
}

bool lock_objects(void* handle, GLint n, void** handles) {
    count("wglDXLockObjectsNV");
    const auto objects = take_objects(handle, n, handles, true);
    // The uploads run after take_objects has released the state lock.
    for (auto* object : objects) upload(object->name, *object->texture);
    // False for an empty or rejected set, as with unlock_objects.
    return !objects.empty();
}

bool unlock_objects(void* handle, GLint n, void** handles) {
    count("wglDXUnlockObjectsNV");
    return !take_objects(handle, n, handles, false).empty();
}

// The generic pointer must be cast back to the exact wglDX type before it is called.
template <typename F>
gl::ProcAddress address(F* f) {
    return reinterpret_cast<gl::ProcAddress>(f);
}

}  // namespace

gl::ProcAddress interop_proc_address(const char* name) {
    if (!name) return nullptr;
    static const struct {
        const char* name;
        gl::ProcAddress function;
    } table[] = {
        {"wglDXSetResourceShareHandleNV", address(&set_resource_share_handle)},
        {"wglDXOpenDeviceNV", address(&open_device)},
        {"wglDXCloseDeviceNV", address(&close_device)},
        {"wglDXRegisterObjectNV", address(&register_object)},
        {"wglDXUnregisterObjectNV", address(&unregister_object)},
        {"wglDXObjectAccessNV", address(&object_access)},
        {"wglDXLockObjectsNV", address(&lock_objects)},
        {"wglDXUnlockObjectsNV", address(&unlock_objects)},
    };
    // A linear, case-sensitive search over the eight names.
    for (const auto& entry : table)
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    return nullptr;
}

// Returned by value, so the caller reads its copy without the lock.
std::map<std::string, int> interop_calls() {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

void reset_interop_calls() {
    std::lock_guard lock(state().mutex);
    state().calls.clear();
}

// Counts of handles still in the sets: those opened or registered minus those closed or
// unregistered.
int open_interop_devices() {
    std::lock_guard lock(state().mutex);
    return static_cast<int>(state().devices.size());
}

int registered_interop_objects() {
    std::lock_guard lock(state().mutex);
    return static_cast<int>(state().objects.size());
}

}  // namespace vantle::d3d
