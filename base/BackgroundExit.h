// Entering the background ends the process: the window being closed, SIGTERM or SIGINT. Before
// the device SDK is released, the work that must not be left half done gets its turn: a running
// local recording is stopped and its file finished, a running clip download is cancelled and its
// partial file removed. Whoever starts such work registers a task for its length.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class BackgroundExit {
public:
    using TaskId = uint64_t;

    static BackgroundExit& shared();

    // A task to run (on the main thread, in registration order) before the process ends; remove
    // it when the work it guards has ended. Any thread.
    TaskId addTask(std::function<void()> task);
    void removeTask(TaskId id);
    // Runs every registered task once and forgets them.
    void runTasks();
    size_t taskCount() const;

    // SIGTERM and SIGINT post `handler` to the main run loop (once per signal received). The
    // handlers stay until uninstallSignalHandlers.
    void installSignalHandlers(std::function<void()> handler);
    void uninstallSignalHandlers();

private:
    BackgroundExit() = default;
    void watch();

    mutable std::mutex m_mutex;
    std::map<TaskId, std::function<void()>> m_tasks;
    TaskId m_next = 1;
    std::function<void()> m_handler;
    std::thread m_watcher;
    int m_pipe[2] = {-1, -1};
};
