#pragma once
// Deletion of OpenGL objects in the context that made them. Names are only
// meaningful in their own context (or its share group), so a deletion asked
// for on another thread must not run against whatever context is current
// there. The renderer supplies a poster that queues the work for its render
// thread; without one the work runs at once when the owning context is
// current, else it waits in a process-wide queue until that context runs
// run_pending_gl_deletions().
#include <cstdint>
#include <functional>
#include <memory>

namespace vantle {

namespace gl {
class GLContext;
}
class OpenGLEncapsulation;

using GLWork = std::function<void(OpenGLEncapsulation&)>;
// Hands `work` to the thread of the owning context; it must run exactly once.
using GLDeletionPoster = std::function<void(std::function<void()>)>;

class OpenGLObjectOwner {
public:
    // The owning context is the one current on the calling thread.
    OpenGLObjectOwner(std::shared_ptr<OpenGLEncapsulation> gl, GLDeletionPoster poster = {});

    OpenGLEncapsulation& GL() const { return *gl_; }
    const std::shared_ptr<OpenGLEncapsulation>& Encapsulation() const { return gl_; }
    bool IsContextCurrent() const;
    // For objects whose names are made after construction: the context
    // current when they are made is the one that owns them.
    void TakeCurrentContext();

    // Runs `work` now in the owning context, or hands it over once.
    void Delete(GLWork work) const;

private:
    std::shared_ptr<OpenGLEncapsulation> gl_;
    GLDeletionPoster poster_;
    // The owning context's serial (0: none); its address may be reused.
    std::uint64_t context_ = 0;
};

// Runs the deletions queued for the context current on the calling thread;
// returns how many ran. A destroyed context's queued deletions are dropped
// with it: its names died with it.
int run_pending_gl_deletions();
// How many deletions wait for their contexts.
int queued_gl_deletions();

}  // namespace vantle
