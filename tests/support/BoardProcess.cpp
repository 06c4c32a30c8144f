/*
 * Starts the telvanor-board program as a child process for a test, takes the port path it prints
 * as its first line on standard output, and later stops it and reads what it left in its own
 * temporary folder. CTempDir makes that folder and removes it with everything in it; its path is
 * passed to the board with --out. Stop sends SIGTERM and SIGCONT and waits through Reap, which
 * hands the wait status to Ended to record the exit code and close the pipe. Flash, RamStaging and
 * Stats call Stop before reading their file, so the board has ended by then; Trace, TraceLines and
 * Commands read while it may still run.
 */
#include "BoardProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Generous: sanitizer builds on a busy machine start slowly.
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 15000;

// A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::string text = ReadText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

CTempDir::CTempDir() {
    // mkdtemp replaces the six X's in place, so pattern becomes the folder's path; on failure
    // m_strPath stays empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "telvanor-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
    else
        m_strPath = pattern;
}

CTempDir::~CTempDir() {
    if (m_strPath.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_strPath, ignored);
}

CBoardProcess::CBoardProcess(const std::vector<std::string>& args) {
    // The board's output folder always comes first, ahead of the caller's arguments.
    std::vector<std::string> all = {TELVANOR_BOARD_EXE, "--out", m_OutDir.Path()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, which live until the constructor ends, past execve in
    // the child.
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Close-on-exec, so boards started side by side do not hold each other's pipes.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    // A board outlives a test that crashed and would hold the test runner's output open, so the
    // board is told to end with the thread that started it (tests start boards on their main thread).
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // If the parent died before prctl took effect, the child has already been reparented and
        // would never get the signal, so it exits at once.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        // Only standard output goes into the pipe; standard error stays the test's.
        dup2(pipeFds[1], STDOUT_FILENO);
        execve(TELVANOR_BOARD_EXE, argv.data(), environ);
        _exit(127);
    }
    // errno is read right after fork, before close can change it.
    const int rc = pid < 0 ? errno : 0;
    m_nPid = pid;
    close(pipeFds[1]);
    m_nStdout = pipeFds[0];
    if (rc != 0) {
        m_nPid = -1;
        ADD_FAILURE() << "cannot start " << TELVANOR_BOARD_EXE << ": " << std::strerror(rc);
        return;
    }

    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // One byte at a time, so nothing after the first newline is taken from the pipe; polls of 50
    // ms let the deadline be checked.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{m_nStdout, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0)
            continue;
        char c;
        if (read(m_nStdout, &c, 1) != 1)
            break; // the board ended (a usage error, for example)
        if (c == '\n') {
            m_strPort = line;
            return;
        }
        line += c;
    }
    ADD_FAILURE() << "telvanor-board printed no port path within " << kStartTimeoutMs << " ms (got '" << line
                  << "'); arguments:" << ::testing::PrintToString(args);
    // Stop ends a board that did start, and leaves the port path empty.
    Stop();
}

CBoardProcess::~CBoardProcess() {
    Stop();
}

void CBoardProcess::Ended(int status) {
    // A board ended by a signal gets exit code -1.
    m_nExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_nPid = -1;
    if (m_nStdout >= 0)
        close(m_nStdout);
    m_nStdout = -1;
}

// Polls every 2 ms without blocking so it can give up at the deadline; with no board running it
// returns true at once.
bool CBoardProcess::Reap(int waitMs) {
    if (m_nPid <= 0)
        return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_nPid, &status, WNOHANG);
        if (r == m_nPid) {
            Ended(status);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void CBoardProcess::Freeze(bool frozen) {
    if (m_nPid <= 0)
        return;
    kill(m_nPid, frozen ? SIGSTOP : SIGCONT);
    if (!frozen)
        return;
    // Frozen means frozen when this returns: no byte sent after it is taken in by a board that
    // has not stopped yet.
    int status = 0;
    // WUNTRACED blocks until the board has stopped; if it ended instead, Ended records that.
    if (waitpid(m_nPid, &status, WUNTRACED) == m_nPid && !WIFSTOPPED(status))
        Ended(status);
}

void CBoardProcess::Stop() {
    if (m_nPid > 0) {
        kill(m_nPid, SIGTERM);
        kill(m_nPid, SIGCONT); // a frozen board takes the SIGTERM only once it runs again
        if (!Reap(kStopTimeoutMs)) {
            ADD_FAILURE() << "telvanor-board did not end within " << kStopTimeoutMs << " ms of SIGTERM";
            // SIGKILL cannot be caught, so the second wait ends unless the process cannot be
            // reaped at all.
            kill(m_nPid, SIGKILL);
            Reap(kStopTimeoutMs);
        }
    }
    m_strPort.clear();
}

bool CBoardProcess::WaitForExit(int ms) {
    // Sends no signal: it only waits for the board to end by itself.
    bool ended = Reap(ms);
    if (ended)
        m_strPort.clear();
    return ended;
}

std::string CBoardProcess::Trace() const {
    return ReadText(m_OutDir.File("trace.txt"));
}

std::vector<std::string> CBoardProcess::TraceLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Trace());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> CBoardProcess::Commands() const {
    std::vector<std::string> commands;
    for (const std::string& line : TraceLines())
        if (line.rfind("cmd ", 0) == 0)
            commands.push_back(line.substr(4));
    return commands;
}

std::vector<std::uint8_t> CBoardProcess::Flash() {
    Stop();
    return ReadBytes(m_OutDir.File("flash.bin"));
}

std::vector<std::uint8_t> CBoardProcess::RamStaging() {
    Stop();
    return ReadBytes(m_OutDir.File("ram-staging.bin"));
}

std::map<std::string, std::uint64_t> CBoardProcess::Stats() {
    Stop();
    std::map<std::string, std::uint64_t> stats;
    std::istringstream in(ReadText(m_OutDir.File("stats.txt")));
    for (std::string line; std::getline(in, line);) {
        std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            stats[line.substr(0, eq)] = std::strtoull(line.c_str() + eq + 1, nullptr, 10);
    }
    return stats;
}
