#pragma once
// Work handed to the render thread: commands receive the renderer they run
// with. The render thread pumps the queue once per cycle.
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace vantle {

class Renderer;

using RenderCommand = std::function<void(std::shared_ptr<Renderer>)>;

class CommandQueue {
public:
    class Command {
    public:
        // A target that once pointed at a renderer makes the command that
        // renderer's; an empty one leaves it to whichever renderer pumps.
        Command(int tag, RenderCommand callable, std::weak_ptr<Renderer> target = {});
        virtual ~Command() = default;
        virtual void Execute(std::shared_ptr<Renderer> renderer);

        int Tag() const { return tag_; }
        bool HasTarget() const { return has_target_; }
        // The renderer this command runs with when `pumped` pumps it; empty
        // when its target has gone (the command is then dropped).
        std::shared_ptr<Renderer> RendererFor(const std::shared_ptr<Renderer>& pumped) const;

    private:
        int tag_;
        RenderCommand callable_;
        std::weak_ptr<Renderer> target_;
        bool has_target_;
    };

    CommandQueue() = default;
    virtual ~CommandQueue() = default;
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // The tag is per thread and 0 until a thread sets its own.
    virtual void SetThreadTag(int tag);
    virtual int GetThreadTag();
    // Runs the tagged commands whose tag is the caller's (all of them for -1).
    virtual void RunTaggedCommands(std::shared_ptr<Renderer> renderer);
    virtual void RunCommands(std::shared_ptr<Renderer> renderer);
    virtual void AddTaggedCommand(RenderCommand command, std::weak_ptr<Renderer> target = {});
    virtual void AddCommand(RenderCommand command, std::weak_ptr<Renderer> target = {});

    std::size_t TaggedCount();
    std::size_t UntaggedCount();

private:
    using List = std::list<std::shared_ptr<Command>>;

    List tagged_;
    std::mutex tagged_mutex_;
    List untagged_;
    std::mutex untagged_mutex_;
};

}  // namespace vantle
