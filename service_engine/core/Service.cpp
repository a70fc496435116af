#include "service_engine/core/Service.h"

#include "service_engine/core/GuardedFunction.h"
#include "service_engine/core/HostStart.h"

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/core/TavrixException.h"

namespace vantle {

namespace {

template <class F>
using Hook = GuardedFunction<F>;

Hook<std::function<void()>>& failure_hook() {
    static Hook<std::function<void()>> hook;
    return hook;
}
Hook<std::function<void()>>& quit_hook() {
    static Hook<std::function<void()>> hook;
    return hook;
}
Hook<HostModeRunner>& host_mode_hook() {
    static Hook<HostModeRunner> hook;
    return hook;
}
Hook<SingleInstanceCheck>& single_instance_hook() {
    static Hook<SingleInstanceCheck> hook;
    return hook;
}
Hook<std::function<void(IService&)>>& restart_hook() {
    static Hook<std::function<void(IService&)>> hook;
    return hook;
}
Hook<std::function<Results(IService&)>>& autostart_hook() {
    static Hook<std::function<Results(IService&)>> hook;
    return hook;
}

std::mutex refusal_mutex;
std::string refusal;

}  // namespace

std::string host_refusal() {
    std::lock_guard lock(refusal_mutex);
    return refusal;
}

void set_service_failure_handler(std::function<void()> handler) { failure_hook().Set(std::move(handler)); }
void set_owner_loop_quit_handler(std::function<void()> handler) { quit_hook().Set(std::move(handler)); }
void set_host_mode_runner(HostModeRunner runner) { host_mode_hook().Set(std::move(runner)); }
void set_single_instance_check(SingleInstanceCheck check) { single_instance_hook().Set(std::move(check)); }
void set_restart_handler(std::function<void(IService&)> handler) { restart_hook().Set(std::move(handler)); }
void set_autostart_handler(std::function<Results(IService&)> handler) { autostart_hook().Set(std::move(handler)); }

BaseService::BaseService(int argc, wchar_t** argv, bool in_process)
    : owner_thread_id_(os::current_thread_id()),
      argc_(argc),
      argv_(argv),
      command_queue_(std::make_shared<CommandQueue>()),
      in_process_(in_process) {}

BaseService::~BaseService() = default;

bool BaseService::Init(bool in_process) {
    in_process_.store(in_process);
    log_wide(Info, L"Tavrix Vantle Service Loaded");
    if (!in_process) {
        if (HostModeRunner runner = host_mode_hook().Get())
            runner(*this);
        else
            log_wide(Warning, L"No host mode runner is installed: no servers and no main loop");
    }
    return true;
}

std::uint64_t BaseService::post(ServiceTask task) {
    std::lock_guard lock(task_mutex_);
    tasks_.push_back(PendingTask{++last_posted_, std::move(task)});
    return last_posted_;
}

void BaseService::mark_done(std::uint64_t number) {
    {
        std::lock_guard lock(completion_mutex_);
        if (number > last_done_) last_done_ = number;
    }
    completion_.notify_all();
}

void BaseService::PostTask(ServiceTask task) {
    post(std::move(task));
    os::yield_thread();
}

void BaseService::RunPendingTasks() {
    bool failed = false, orderly = false;
    {
        std::lock_guard run(run_mutex_);
        std::list<PendingTask> batch;
        {
            std::lock_guard lock(task_mutex_);
            batch.swap(tasks_);
        }
        // Tasks run outside the task lock, so they may post more (next pass).
        while (!batch.empty()) {
            PendingTask current = std::move(batch.front());
            batch.pop_front();
            struct Done {
                BaseService* service;
                std::uint64_t number;
                ~Done() { service->mark_done(number); }
            } done{this, current.number};
            try {
                current.task();
            } catch (const TavrixStop&) {
                failed = orderly = true;
                break;
            } catch (const TavrixFailure&) {
                failed = true;
                break;
            } catch (const std::exception& e) {
                // One broken task must not end the host without its teardown.
                log_utf8(Error, std::string("Service task failed: ") + e.what());
            } catch (...) {
                log_wide(Error, L"Service task failed");
            }
        }
        // The service stops: no pass may come for what is still queued, so
        // those tasks are dropped and their waiters woken, before the teardown
        // (which may join threads that wait on them).
        if (failed) DropQueuedTasks(batch);
    }
    // The teardown runs without the run lock, so it may wait on threads that
    // run tasks of their own.
    if (failed) HandleFailure(orderly);
    // Also an empty pass wakes the waiters, to look at their marks again.
    completion_.notify_all();
    os::yield_thread();
}

void BaseService::DropQueuedTasks(std::list<PendingTask>& batch) {
    {
        std::lock_guard lock(task_mutex_);
        batch.splice(batch.end(), tasks_);
    }
    if (batch.empty()) return;
    log_wide(Error, L"Service stopped: " + std::to_wstring(batch.size()) + L" queued tasks were not run");
    {
        std::lock_guard lock(completion_mutex_);
        dropped_.emplace_back(batch.front().number, batch.back().number);
    }
    mark_done(batch.back().number);
    batch.clear();
}

bool BaseService::was_dropped(std::uint64_t number) const {
    for (const auto& [first, last] : dropped_)
        if (number >= first && number <= last) return true;
    return false;
}

void BaseService::RunTask(ServiceTask task) { RunTaskFor(std::move(task), std::chrono::milliseconds::max()); }

bool BaseService::RunTaskFor(ServiceTask task, std::chrono::milliseconds limit) {
    if (IsServiceThread() || in_process_.load()) {
        bool failed = false, orderly = false;
        {
            std::lock_guard run(run_mutex_);
            try {
                task();
            } catch (const TavrixStop&) {
                failed = orderly = true;
            } catch (const TavrixFailure&) {
                failed = true;
            }
        }
        if (failed) HandleFailure(orderly);
        return true;
    }
    {
        std::lock_guard lock(completion_mutex_);
        if (pump_stopped_) return false;
    }
    const std::uint64_t number = post(std::move(task));
    os::yield_thread();
    using Clock = std::chrono::steady_clock;
    const bool bounded = limit != std::chrono::milliseconds::max();
    const Clock::time_point until = bounded ? Clock::now() + limit : Clock::time_point::max();
    std::unique_lock lock(completion_mutex_);
    const auto finished = [&] { return last_done_ >= number; };
    const auto wait = [&](auto&& condition) {
        if (!bounded) {
            completion_.wait(lock, condition);
            return true;
        }
        return completion_.wait_until(lock, until, condition);
    };
    if (!wait([&] { return finished() || pump_stopped_; })) return false;
    if (finished()) return !was_dropped(number);
    // No pass comes for a task still queued: it never runs, so its caller
    // may go. One that a pass took already is run or dropped by that pass.
    lock.unlock();
    if (Withdraw(number)) return false;
    lock.lock();
    return wait(finished) && !was_dropped(number);
}

bool BaseService::Withdraw(std::uint64_t number) {
    // Destroyed outside the lock: what the task holds may post tasks.
    std::list<PendingTask> withdrawn;
    std::lock_guard lock(task_mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
        if (it->number == number) {
            withdrawn.splice(withdrawn.end(), tasks_, it);
            return true;
        }
    return false;
}

void BaseService::StopPumping() {
    {
        std::lock_guard lock(completion_mutex_);
        pump_stopped_ = true;
    }
    completion_.notify_all();
}

void BaseService::ClearQuitRequest() {
    quit_requested_.store(false);
    std::lock_guard lock(completion_mutex_);
    pump_stopped_ = false;
}

void BaseService::HandleFailure(bool orderly) {
    if (orderly)
        log_wide(Info, L"The service stops");
    else
        log_wide(Error, L"Service task failed: the service stops");
    // The teardown may wait for threads that wait for this loop.
    StopPumping();
    try {
        if (auto teardown = failure_hook().Get()) teardown();
    } catch (...) {
        // The teardown swallows its own failures; nothing more to do here.
    }
    quit_requested_.store(true);
    try {
        if (auto quit = quit_hook().Get()) quit();
    } catch (...) {
    }
}

bool BaseService::IsServiceThread() { return os::current_thread_id() == owner_thread_id_; }

void BaseService::SetCommandThreadTag(int tag) { command_queue_->SetThreadTag(tag); }

void BaseService::RunTaggedCommands(std::shared_ptr<Renderer> renderer) {
    // Cleared before the walk: a command queued meanwhile raises it again.
    commands_pending_.exchange(false);
    command_queue_->RunTaggedCommands(std::move(renderer));
}

void BaseService::AddTaggedCommand(RenderCommand command, std::weak_ptr<Renderer> target) {
    command_queue_->AddTaggedCommand(std::move(command), std::move(target));
}

bool BaseService::HasPendingCommands() { return commands_pending_.load(); }

void BaseService::SetPendingCommands() { commands_pending_.exchange(true); }

void BaseService::AddCommand(RenderCommand command, std::weak_ptr<Renderer> target) {
    command_queue_->AddCommand(std::move(command), std::move(target));
}

void BaseService::RunCommands(std::shared_ptr<Renderer> renderer) { command_queue_->RunCommands(std::move(renderer)); }

Results BaseService::Autostart() {
    if (auto autostart = autostart_hook().Get()) return autostart(*this);
    return Results::Completion;
}

std::size_t BaseService::PendingTaskCount() {
    std::lock_guard lock(task_mutex_);
    return tasks_.size();
}

Service::Service(int argc, wchar_t** argv, bool in_process) : BaseService(argc, argv, in_process) {
    if (!in_process) {
        SingleInstanceCheck check = single_instance_hook().Get();
        if (check && !check(argc, argv)) {
            const std::wstring why = L"Unable to start Tavrix Vantle: Another instance is already running.";
            log_wide(Critical, why);
            {
                std::lock_guard lock(refusal_mutex);
                refusal = wide_to_utf8(why);
            }
            // The first pass of the main loop then tears down and quits.
            PostTask([] { throw TavrixFailure(); });
        }
    }
    // Per-monitor DPI awareness has no counterpart here: X reports each
    // monitor's real size already.
}

Service::~Service() = default;

void Service::Restart() {
    if (auto restart = restart_hook().Get()) restart(*this);
}

}  // namespace vantle
