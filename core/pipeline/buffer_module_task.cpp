#include "core/pipeline/buffer_module_task.h"

BufferModuleTask::BufferModuleTask(IBufferProcessingModule* module)
    : m_module(module), m_thread([this] { Loop(); })
{
}

BufferModuleTask::~BufferModuleTask()
{
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return !m_busy; });
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BufferModuleTask::Start()
{
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return !m_busy; });
        m_busy = true;
    }
    m_changed.notify_all();
}

void BufferModuleTask::Wait()
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return !m_busy; });
}

bool BufferModuleTask::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, timeout, [this] { return !m_busy; });
}

void BufferModuleTask::Loop()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_changed.wait(hold, [this] { return m_busy || m_quit; });
        if (!m_busy) {
            return;
        }
        hold.unlock();
        try {
            m_module->Process();
        } catch (...) {
            // Dropped, as a task's exception always was: a module reports its
            // own failures to the error sink, and the thread must stay for
            // the next request.
        }
        hold.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
