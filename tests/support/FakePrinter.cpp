/*
 * Serves a loopback TCP port from a background thread that handles one connection at a time. By
 * mode, it resets the connection, reads it until the client closes, or reads one chunk and keeps
 * it open. Each connection's bytes are appended to the job list under the mutex, and Jobs returns
 * a copy. Held connections are closed only by the destructor, after the thread has stopped.
 */
#include "FakePrinter.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binding port 0 lets the kernel choose a free port, which getsockname then reports.
int Listen(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

CFakePrinter::CFakePrinter(Mode mode) : m_mode(mode) {
    m_listen = Listen(m_port);
    listen(m_listen, 8);
    m_thread = std::thread([this] { Loop(); });
}

CFakePrinter::~CFakePrinter() {
    m_quit = true;
    m_thread.join();
    for (int fd : m_held)
        close(fd);
    close(m_listen);
}

// The port was just freed, so nothing listens there until some other socket takes it.
int CFakePrinter::ClosedPort() {
    int port = 0;
    close(Listen(port));
    return port;
}

std::vector<std::string> CFakePrinter::Jobs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs;
}

void CFakePrinter::Loop() {
    while (!m_quit) {
        // The 50 ms poll timeout lets the loop notice m_quit, so the destructor's join waits at
        // most about that long.
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        if (m_mode == Mode::Reset) {
            // A zero linger makes close send a reset instead of an orderly close; no job is
            // recorded for it.
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            close(fd);
            continue;
        }
        std::string data;
        char buf[4096];
        for (;;) {
            pollfd q{fd, POLLIN, 0};
            // Quitting is checked only while the client is silent, so a client that keeps sending
            // keeps the loop here.
            if (poll(&q, 1, 100) <= 0) {
                if (m_quit)
                    break;
                continue;
            }
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            data.append(buf, size_t(n));
            if (m_mode == Mode::Hang)
                break; // keeps the connection open without answering
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(data);
        if (m_mode == Mode::Hang)
            m_held.push_back(fd);
        else
            close(fd);
    }
}
