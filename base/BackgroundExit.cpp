/*
 * Keeps a registry of tasks to run before exit and turns SIGTERM and SIGINT into main-thread
 * calls. The signal handler only writes the signal number as one byte into a pipe. A watcher
 * thread reads each byte and posts the installed handler to the main run loop, so the handler
 * never runs in signal context. Tasks sit in a map keyed by increasing ids. runTasks takes them
 * all out and runs them outside the lock.
 */
#include "base/BackgroundExit.h"

#include "platform/runtime/RunLoop.h"

#include <atomic>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// The pipe's write end, or -1 while no handlers are installed; it is atomic because the signal
// handler reads it.
std::atomic<int> g_signalPipe{-1};

void onSignal(int sig) {
    int fd = g_signalPipe.load();
    if (fd < 0) return;
    unsigned char b = static_cast<unsigned char>(sig);
    // errno is saved and restored because the handler can interrupt code that is about to inspect
    // errno; write itself is usable from a signal handler.
    int saved = errno;
    (void)!::write(fd, &b, 1);
    errno = saved;
}

} // namespace

BackgroundExit& BackgroundExit::shared() {
    // Because the object is never destroyed, a watcher thread still running at exit never meets
    // std::thread's destructor, which terminates on a joinable thread.
    static BackgroundExit* instance = new BackgroundExit(); // lives to the end of the process
    return *instance;
}

BackgroundExit::TaskId BackgroundExit::addTask(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids start at 1 and only grow, so the map's key order is the registration order runTasks
    // follows.
    TaskId id = m_next++;
    m_tasks.emplace(id, std::move(task));
    return id;
}

void BackgroundExit::removeTask(TaskId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.erase(id);
}

size_t BackgroundExit::taskCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.size();
}

void BackgroundExit::runTasks() {
    std::map<TaskId, std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap empties the registry under the lock. The tasks then run unlocked, so a task may
        // call addTask or removeTask without deadlock. A removeTask made meanwhile does not affect
        // this batch.
        tasks.swap(m_tasks);
    }
    for (auto& [id, task] : tasks)
        if (task) task();
}

void BackgroundExit::installSignalHandlers(std::function<void()> handler) {
    // Installing again first tears down the previous watcher; if pipe2 fails, nothing is installed
    // and the earlier handler is already gone.
    uninstallSignalHandlers();
    if (::pipe2(m_pipe, O_CLOEXEC) != 0) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }
    g_signalPipe.store(m_pipe[1]);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    m_watcher = std::thread([this] { watch(); });
}

void BackgroundExit::uninstallSignalHandlers() {
    // A watcher that is not joinable means nothing is installed, so a second uninstall is
    // harmless.
    if (!m_watcher.joinable()) return;
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // The descriptor is cleared before the close, so a late signal does not write to a closed or
    // reused descriptor.
    g_signalPipe.store(-1);
    ::close(m_pipe[1]); // the watcher reads the end of the pipe and stops
    m_watcher.join();
    ::close(m_pipe[0]);
    m_pipe[0] = m_pipe[1] = -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = nullptr;
}

void BackgroundExit::watch() {
    for (;;) {
        unsigned char b = 0;
        ssize_t n = ::read(m_pipe[0], &b, 1);
        // An interrupted read is retried; end of file from the closed write end, or any other
        // error, ends the thread.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            handler = m_handler;
        }
        // The handler is copied under the lock and posted without it; every byte read produces one
        // post, so two signals post the handler twice.
        if (handler) rt::RunLoop::main().post(handler);
    }
}
