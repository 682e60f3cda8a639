#pragma once
// One long-lived thread that runs a buffer module's Process() each time the
// pipeline starts it, so that a request starts no thread of its own. A run
// that outlives its stop keeps the thread until it finds no more data; the
// next start, and the destructor, wait for it, so the module never runs two
// Process calls at once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/reference/i_buffer_processing_module.h"

class BufferModuleTask {
public:
    // module is borrowed and must outlive the task.
    explicit BufferModuleTask(IBufferProcessingModule* module);
    // Waits for a run in progress, then ends the thread.
    ~BufferModuleTask();

    BufferModuleTask(const BufferModuleTask&) = delete;
    BufferModuleTask& operator=(const BufferModuleTask&) = delete;

    // Starts one run of the module's Process(), after the run in progress.
    void Start();
    // Waits for the run in progress, if any.
    void Wait();
    // Waits at most timeout; true when no run is in progress any more.
    bool WaitFor(std::chrono::milliseconds timeout);
    // Waits at most until deadline; true when no run is in progress any more.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

private:
    void Loop();

    IBufferProcessingModule* const module_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool busy_ = false; // a run was started and has not ended
    bool quit_ = false;
    // Last, so that it starts after the state it reads.
    std::thread thread_;
};
