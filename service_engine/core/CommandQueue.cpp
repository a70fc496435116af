/*
 * Queues work for the render thread in two lists, tagged and untagged, each under its own mutex.
 * Producers append with AddTaggedCommand or AddCommand. Once per cycle the render thread calls
 * RunTaggedCommands and RunCommands, which move the due entries into a local list under the lock
 * and then run them through run_taken with the lock released. A tagged command records the adding
 * thread's thread-local tag, and only a pump with that tag, or with -1, runs it. A command with a
 * target runs with that renderer, or is dropped once it has expired; a command without one runs
 * with the renderer that pumped it.
 */
#include "service_engine/core/CommandQueue.h"

namespace vantle {

namespace {

thread_local int t_thread_tag = 0;

// Two weak pointers share ownership exactly when neither is owner_before the other, so this is
// true for any target that was made from a renderer, even one that has since expired; it is false
// only for a default-constructed target.
bool has_owner(const std::weak_ptr<Renderer>& target) {
    std::weak_ptr<Renderer> none;
    return target.owner_before(none) || none.owner_before(target);
}

using List = std::list<std::shared_ptr<CommandQueue::Command>>;

// Runs what was taken, outside the list's lock, so a command may queue more
// (it runs next cycle). When one throws, the ones not yet run go back to the
// front of the list in their order; the ones that ran are gone.
void run_taken(List& taken, const std::shared_ptr<Renderer>& renderer, List& list, std::mutex& mutex) {
    try {
        while (!taken.empty()) {
            // The command is popped before it runs, so a command that throws is not among those
            // put back by the catch below.
            std::shared_ptr<CommandQueue::Command> command = std::move(taken.front());
            taken.pop_front();
            std::shared_ptr<Renderer> target = command->RendererFor(renderer);
            if (command->HasTarget() && !target) continue;  // its renderer has gone
            command->Execute(std::move(target));
        }
    } catch (...) {
        std::lock_guard lock(mutex);
        list.splice(list.begin(), taken);
        throw;
    }
}

}  // namespace

// has_target_ reads target_, not the moved-from parameter; this works only because target_ is
// declared before has_target_.
CommandQueue::Command::Command(int tag, RenderCommand callable, std::weak_ptr<Renderer> target)
    : tag_(tag), callable_(std::move(callable)), target_(std::move(target)), has_target_(has_owner(target_)) {}

void CommandQueue::Command::Execute(std::shared_ptr<Renderer> renderer) {
    std::shared_ptr<Renderer> copy = renderer;
    callable_(copy);
}

// With a target, lock() yields the renderer or empty if it has expired; without one, the pumping
// renderer is returned, e.g. a command added with no target and pumped by renderer R runs with R.
std::shared_ptr<Renderer> CommandQueue::Command::RendererFor(const std::shared_ptr<Renderer>& pumped) const {
    return has_target_ ? target_.lock() : pumped;
}

void CommandQueue::SetThreadTag(int tag) { t_thread_tag = tag; }

int CommandQueue::GetThreadTag() { return t_thread_tag; }

void CommandQueue::RunTaggedCommands(std::shared_ptr<Renderer> renderer) {
    List taken;
    {
        std::lock_guard lock(tagged_mutex_);
        const int tag = GetThreadTag();
        // next is saved before the splice because splice moves the node into taken, and advancing
        // it afterwards would walk taken instead of tagged_; matching commands keep their relative
        // order.
        for (auto it = tagged_.begin(); it != tagged_.end();) {
            auto next = std::next(it);
            if (tag == -1 || (*it)->Tag() == tag) taken.splice(taken.end(), tagged_, it);
            it = next;
        }
    }
    run_taken(taken, renderer, tagged_, tagged_mutex_);
}

void CommandQueue::RunCommands(std::shared_ptr<Renderer> renderer) {
    List taken;
    {
        std::lock_guard lock(untagged_mutex_);
        // Everything queued so far is taken at once; commands added while these run land in the
        // now-empty untagged_ and wait for the next call.
        taken.swap(untagged_);
    }
    run_taken(taken, renderer, untagged_, untagged_mutex_);
}

void CommandQueue::AddTaggedCommand(RenderCommand command, std::weak_ptr<Renderer> target) {
    // The tag is the adding thread's at the time of the call (0 if it never set one), and the
    // entry is built before the lock is taken.
    auto entry = std::make_shared<Command>(GetThreadTag(), std::move(command), std::move(target));
    std::lock_guard lock(tagged_mutex_);
    tagged_.push_back(std::move(entry));
}

void CommandQueue::AddCommand(RenderCommand command, std::weak_ptr<Renderer> target) {
    auto entry = std::make_shared<Command>(0, std::move(command), std::move(target));
    std::lock_guard lock(untagged_mutex_);
    untagged_.push_back(std::move(entry));
}

std::size_t CommandQueue::TaggedCount() {
    std::lock_guard lock(tagged_mutex_);
    return tagged_.size();
}

std::size_t CommandQueue::UntaggedCount() {
    std::lock_guard lock(untagged_mutex_);
    return untagged_.size();
}

}  // namespace vantle
