#include "service_engine/snorvel/opengl/OpenGLObjectOwner.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/gl/GLPlatform.h"
#include "service_engine/core/Logger.h"
#include "service_engine/snorvel/opengl/OpenGLEncapsulation.h"

namespace vantle {

namespace {

struct PendingDeletion {
    std::uint64_t context;
    std::shared_ptr<OpenGLEncapsulation> gl;
    GLWork work;
};

// Never destroyed: a context may be destroyed after static destruction began.
std::mutex& pending_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<PendingDeletion>& pending() {
    static auto* list = new std::vector<PendingDeletion>;
    return *list;
}

std::uint64_t current_serial() {
    const gl::GLContext* current = gl::GLContext::Current();
    return current ? current->Serial() : 0;
}

// Takes the deletions queued for the context with this serial off the list.
std::vector<PendingDeletion> take_queued(std::uint64_t serial) {
    std::vector<PendingDeletion> taken;
    std::lock_guard<std::mutex> lock(pending_mutex());
    auto& list = pending();
    for (auto it = list.begin(); it != list.end();) {
        if (it->context == serial) {
            taken.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// The names went with the context; the work is released outside the lock,
// since it may hold objects that queue more.
void purge_destroyed(std::uint64_t serial) { take_queued(serial); }

const bool purge_installed = [] {
    gl::GLContext::SetDestroyedListener(&purge_destroyed);
    return true;
}();

}  // namespace

OpenGLObjectOwner::OpenGLObjectOwner(std::shared_ptr<OpenGLEncapsulation> gl, GLDeletionPoster poster)
    : gl_(std::move(gl)), poster_(std::move(poster)), context_(current_serial()) {}

bool OpenGLObjectOwner::IsContextCurrent() const { return context_ != 0 && current_serial() == context_; }

void OpenGLObjectOwner::TakeCurrentContext() { context_ = current_serial(); }

void OpenGLObjectOwner::Delete(GLWork work) const {
    if (!gl_ || !work) return;
    if (IsContextCurrent()) {
        work(*gl_);
        return;
    }
    if (poster_) {
        poster_([gl = gl_, work = std::move(work)] { work(*gl); });
        return;
    }
    log_wide(Warning, L"OpenGL object released outside its context; deletion queued for that context");
    std::lock_guard<std::mutex> lock(pending_mutex());
    pending().push_back({context_, gl_, std::move(work)});
}

int run_pending_gl_deletions() {
    const std::uint64_t current = current_serial();
    if (current == 0) return 0;
    // Run outside the lock: a deletion may release further objects.
    std::vector<PendingDeletion> mine = take_queued(current);
    for (auto& item : mine) item.work(*item.gl);
    return static_cast<int>(mine.size());
}

int queued_gl_deletions() {
    std::lock_guard<std::mutex> lock(pending_mutex());
    return static_cast<int>(pending().size());
}

}  // namespace vantle
