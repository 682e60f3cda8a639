/*
 * Hands runs of Process() to a worker thread through busy_, which lock_ guards and changed_
 * announces. Start sets the flag, Loop clears it after the run, and the waiting methods sleep
 * until it is false. The destructor sets quit_ under the same lock in which it saw busy_ false, so
 * Loop wakes with no run pending and returns.
 */
#include "core/pipeline/buffer_module_task.h"

BufferModuleTask::BufferModuleTask(IBufferProcessingModule* module)
    : module_(module), thread_([this] { Loop(); })
{
}

BufferModuleTask::~BufferModuleTask()
{
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return !busy_; });
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BufferModuleTask::Start()
{
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return !busy_; });
        busy_ = true;
    }
    changed_.notify_all();
}

void BufferModuleTask::Wait()
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !busy_; });
}

bool BufferModuleTask::WaitFor(std::chrono::milliseconds timeout)
{
    return WaitUntil(std::chrono::steady_clock::now() + timeout);
}

bool BufferModuleTask::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_until(hold, deadline, [this] { return !busy_; });
}

void BufferModuleTask::Loop()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return busy_ || quit_; });
        if (!busy_) {
            return;
        }
        // The lock is released during the run; otherwise WaitFor and WaitUntil would block on the
        // mutex and could not keep their time limit.
        hold.unlock();
        try {
            module_->Process();
        } catch (...) {
            // Dropped, as a task's exception always was: a module reports its
            // own failures to the error sink, and the thread must stay for
            // the next request.
        }
        hold.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
