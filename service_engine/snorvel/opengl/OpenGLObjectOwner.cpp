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
    const gl::GLContext* context;
    std::shared_ptr<OpenGLEncapsulation> gl;
    GLWork work;
};

std::mutex& pending_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<PendingDeletion>& pending() {
    static std::vector<PendingDeletion> list;
    return list;
}

}  // namespace

OpenGLObjectOwner::OpenGLObjectOwner(std::shared_ptr<OpenGLEncapsulation> gl, GLDeletionPoster poster)
    : gl_(std::move(gl)), poster_(std::move(poster)), context_(gl::GLContext::Current()) {}

bool OpenGLObjectOwner::IsContextCurrent() const {
    return context_ != nullptr && gl::GLContext::Current() == context_;
}

void OpenGLObjectOwner::TakeCurrentContext() { context_ = gl::GLContext::Current(); }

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
    const gl::GLContext* current = gl::GLContext::Current();
    if (!current) return 0;
    std::vector<PendingDeletion> mine;
    {
        std::lock_guard<std::mutex> lock(pending_mutex());
        auto& list = pending();
        for (auto it = list.begin(); it != list.end();) {
            if (it->context == current) {
                mine.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Run outside the lock: a deletion may release further objects.
    for (auto& item : mine) item.work(*item.gl);
    return static_cast<int>(mine.size());
}

}  // namespace vantle
