#include "StopSignals.h"

#ifndef _WIN32
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <unistd.h>
#endif

#ifndef _WIN32

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals)
        sigaddset(&set, signal);
    return set;
}

// The watcher's pipe, for the handler (an atomic int is lock-free, so safe in a handler).
std::atomic<int> g_signalFd{-1};
struct sigaction g_previous[std::size(kStopSignals)];

// Runs on the watcher's thread only, the one thread that leaves the signals unblocked.
extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = g_signalFd.load();
    if (fd >= 0 && write(fd, &number, 1) < 0) {
        // A full pipe holds enough signals already.
    }
    errno = saved;
}

} // namespace

void BlockStopSignals() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CStopSignals::CStopSignals(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {
    if (pipe(m_pipe) != 0)
        return; // no watcher: the signals stay blocked and the run ends by itself
    for (int fd : m_pipe)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(m_pipe[1], F_SETFL, O_NONBLOCK); // a flood of signals never blocks the handler
    g_signalFd.store(m_pipe[1]);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &action, &g_previous[i]);
    m_thread = std::thread([this] { Watch(); });
}

CStopSignals::~CStopSignals() {
    if (m_thread.joinable()) {
        const unsigned char end = 0;
        while (write(m_pipe[1], &end, 1) < 0 && errno == EAGAIN)
            usleep(1000); // the watcher is reading the signals that filled the pipe
        m_thread.join();
        for (size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &g_previous[i], nullptr);
    }
    g_signalFd.store(-1);
    for (int fd : m_pipe)
        if (fd >= 0)
            close(fd);
}

void CStopSignals::Watch() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = read(m_pipe[0], &number, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || number == 0)
            break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_nArrived == 2)
                continue;
            m_nSignal[m_nArrived++] = number;
        }
        if (m_onSignal)
            m_onSignal();
    }
    // A signal from now on waits, blocked, for the next watcher.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

#else

// A window on Windows is closed through the window; the console's Ctrl-C keeps its default.
void BlockStopSignals() {}
CStopSignals::CStopSignals(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {}
CStopSignals::~CStopSignals() = default;
void CStopSignals::Watch() {}

#endif

StopStep CStopSignals::Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nTaken == m_nArrived)
        return StopStep::None;
    return ++m_nTaken == 1 ? StopStep::Finish : StopStep::Now;
}

int CStopSignals::ExitStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nTaken > 0 ? 128 + m_nSignal[0] : 0;
}
