#pragma once
// The process's service object: the owner thread's task queue and the render
// thread's command queue.
//
// Tasks run on the owner thread (in host mode the main loop pumps them every
// 33 ms). In in-process mode nothing pumps, so RunTask off the owner thread
// runs the task on the calling thread instead of waiting for a pump that never
// comes; a service-wide recursive lock keeps tasks from ever running at the
// same time, as they would not on one owner thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "service_engine/core/CommandQueue.h"
#include "service_engine/core/Results.h"

namespace vantle {

class Renderer;
class IService;

using ServiceTask = std::function<void()>;

// What later layers plug in. Each setter replaces the previous one; an empty
// function restores the default.
// The global teardown, run when a TavrixFailure leaves a task. Default: nothing.
void set_service_failure_handler(std::function<void()> handler);
// Ends the host main loop after such a failure. Default: nothing (the loop
// can also read IService's QuitRequested).
void set_owner_loop_quit_handler(std::function<void()> handler);
// Host mode of Init: starts the servers and the tray and runs the main loop,
// returning when it ends. Default: logs and returns.
using HostModeRunner = std::function<void(IService& service)>;
void set_host_mode_runner(HostModeRunner runner);
// Host mode's single-instance check, made while the service is built; false
// makes the new service stop at its first task pass. Default: passes.
using SingleInstanceCheck = std::function<bool(int argc, wchar_t** argv)>;
void set_single_instance_check(SingleInstanceCheck check);
// Service::Restart and IService::Autostart. Defaults: nothing, and Completion.
void set_restart_handler(std::function<void(IService& service)> handler);
void set_autostart_handler(std::function<Results(IService& service)> handler);

class IService {
public:
    virtual bool Init(bool in_process) = 0;
    virtual void RunPendingTasks() = 0;
    virtual void PostTask(ServiceTask task) = 0;
    virtual void RunTask(ServiceTask task) = 0;
    // As RunTask, but from another thread waits at most `limit`; false when
    // the task had not run by then (it stays queued, so whatever it writes
    // must outlive the caller).
    virtual bool RunTaskFor(ServiceTask task, std::chrono::milliseconds limit) = 0;
    virtual bool IsServiceThread() = 0;
    virtual void Restart() = 0;
    virtual void SetCommandThreadTag(int tag) = 0;
    virtual void RunTaggedCommands(std::shared_ptr<Renderer> renderer) = 0;
    // A target names the renderer the command is for (a window's own); none
    // means the renderer that pumps. A command whose target died is dropped.
    virtual void AddTaggedCommand(RenderCommand command, std::weak_ptr<Renderer> target = {}) = 0;
    virtual bool HasPendingCommands() = 0;
    virtual void SetPendingCommands() = 0;
    virtual void AddCommand(RenderCommand command, std::weak_ptr<Renderer> target = {}) = 0;
    virtual void RunCommands(std::shared_ptr<Renderer> renderer) = 0;
    virtual Results Autostart() = 0;

    // Set by a TavrixFailure; the host main loop ends when it sees it.
    virtual bool QuitRequested() = 0;
    // Also lets the owner loop pump again after StopPumping.
    virtual void ClearQuitRequest() = 0;
    // The owner loop pumps no more (its teardown began, or it ended): callers
    // of RunTask and RunTaskFor on other threads stop waiting at once, their
    // tasks withdrawn unrun, and later ones return without waiting. The owner
    // thread still runs its own tasks inline.
    virtual void StopPumping() = 0;

protected:
    ~IService() = default;
};

class BaseService : public IService {
public:
    // argv is kept as given, not copied. The mode can also be set by Init.
    BaseService(int argc, wchar_t** argv, bool in_process = false);
    virtual ~BaseService();
    BaseService(const BaseService&) = delete;
    BaseService& operator=(const BaseService&) = delete;

    bool Init(bool in_process) override;
    void RunPendingTasks() override;
    void PostTask(ServiceTask task) override;
    void RunTask(ServiceTask task) override;
    bool RunTaskFor(ServiceTask task, std::chrono::milliseconds limit) override;
    bool IsServiceThread() override;
    void Restart() override {}
    void SetCommandThreadTag(int tag) override;
    void RunTaggedCommands(std::shared_ptr<Renderer> renderer) override;
    void AddTaggedCommand(RenderCommand command, std::weak_ptr<Renderer> target = {}) override;
    bool HasPendingCommands() override;
    void SetPendingCommands() override;
    void AddCommand(RenderCommand command, std::weak_ptr<Renderer> target = {}) override;
    void RunCommands(std::shared_ptr<Renderer> renderer) override;
    Results Autostart() override;
    bool QuitRequested() override { return quit_requested_.load(); }
    void ClearQuitRequest() override;
    void StopPumping() override;

    bool InProcess() const { return in_process_.load(); }
    int ArgumentCount() const { return argc_; }
    wchar_t** Arguments() const { return argv_; }
    std::size_t PendingTaskCount();
    const std::shared_ptr<CommandQueue>& Commands() const { return command_queue_; }

protected:
    // Teardown hook, then the quit request; nothing escapes. `orderly` for
    // the service's own stop (a TavrixStop).
    void HandleFailure(bool orderly = false);

private:
    struct PendingTask {
        std::uint64_t number;
        ServiceTask task;
    };

    std::uint64_t post(ServiceTask task);
    void mark_done(std::uint64_t number);
    // Under completion_mutex_: the task was dropped by a stop, never run.
    bool was_dropped(std::uint64_t number) const;
    // After a TavrixFailure: the rest of the pass and everything queued since
    // are dropped and counted as done.
    void DropQueuedTasks(std::list<PendingTask>& batch);
    // Takes a task out of the queue before any pass took it; false when a
    // pass has it already.
    bool Withdraw(std::uint64_t number);

    std::mutex task_mutex_;
    std::list<PendingTask> tasks_;
    std::uint64_t last_posted_ = 0;
    std::uint32_t owner_thread_id_;
    int argc_;
    wchar_t** argv_;
    std::mutex completion_mutex_;
    std::condition_variable completion_;
    // Tasks finish in posting order, so one number marks every finished task.
    std::uint64_t last_done_ = 0;
    // Numbers (first, last) of tasks dropped unrun by a stop: done, not run.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dropped_;  // under completion_mutex_
    bool pump_stopped_ = false;  // under completion_mutex_
    std::shared_ptr<CommandQueue> command_queue_;
    std::atomic<bool> commands_pending_{false};
    // Held while any task runs, on whichever thread.
    std::recursive_mutex run_mutex_;
    std::atomic<bool> in_process_;
    std::atomic<bool> quit_requested_{false};
};

class Service : public BaseService {
public:
    Service(int argc, wchar_t** argv, bool in_process);
    ~Service() override;
    void Restart() override;
};

}  // namespace vantle
