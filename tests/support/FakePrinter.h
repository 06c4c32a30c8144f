// A label printer's raw port on 127.0.0.1 for tests: it takes what a client sends, or misbehaves as
// a printer can (hangs after reading, resets the connection).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CFakePrinter {
public:
    enum class Mode {
        Take,  // reads each connection to its end, keeps the bytes, closes
        Hang,  // reads, never closes its end
        Reset, // accepts and resets the connection at once
    };
    explicit CFakePrinter(Mode mode = Mode::Take);
    ~CFakePrinter();
    CFakePrinter(const CFakePrinter&) = delete;
    CFakePrinter& operator=(const CFakePrinter&) = delete;

    int Port() const { return m_port; }
    std::string Target() const { return "tcp:127.0.0.1:" + std::to_string(m_port); }
    // Every connection's bytes, in order.
    std::vector<std::string> Jobs();

    // A port on 127.0.0.1 where nothing listens.
    static int ClosedPort();

private:
    void Loop();
    Mode m_mode;
    int m_listen = -1, m_port = 0;
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::vector<std::string> m_jobs;
    std::vector<int> m_held;
    std::thread m_thread;
};
