/*
 * Starts a program with posix_spawn, sending standard output to a file, to a pipe nobody reads or
 * to /dev/full, and standard error to a file in the output folder. It then polls the program until
 * it ends or a time limit passes, and reads both files back into a CliResult. CCliProcess owns the
 * child: Wait clears the process id, so the destructor, which kills and reaps a child still
 * running, does nothing after it. The free functions build argument lists and run one process to
 * its end. RunOnTerminal instead reads standard error from a pseudo-terminal.
 */
#include "CliProcess.h"

#include "BoardProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The parent's own environment, filtered and passed on to each spawned program.
extern char** environ;

namespace {

// Seconds on a steady clock, so differences measure elapsed time and do not move when the wall
// clock is set.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// A file that cannot be opened reads as an empty string.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

CCliProcess::CCliProcess(const CTempDir& dir, std::vector<std::string> args, Output output)
    : CCliProcess(Program(TELVANOR_CLI_EXE, std::move(args)), dir.Path(), {}, output) {}

// For example, Program("/bin/x", {"burn"}) gives {"/bin/x", "burn"}, with the path as argv[0].
std::vector<std::string> CCliProcess::Program(const std::string& path, std::vector<std::string> args) {
    args.insert(args.begin(), path);
    return args;
}

CCliProcess::CCliProcess(const std::vector<std::string>& argvIn, const std::string& outDir,
                         const std::vector<std::string>& env, Output output)
    : m_strOut(outDir + "/cli.out"), m_strErr(outDir + "/cli.err") {
    // A copy whose data() gives the writable char* that posix_spawn wants; the strings must
    // outlive the spawn, and the list ends with nullptr.
    std::vector<std::string> args = argvIn;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Only NAME=VALUE entries are added; a bare NAME only keeps the inherited variable out, in the
    // loop below.
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy)
        if (e.find('=') != std::string::npos)
            envp.push_back(e.data());
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so "HOME=/root" gives "HOME=". A "HOME=/tmp" of ours then
        // replaces it, and a bare "HOME" removes it, while "HOMEDIR=x" matches neither.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& mine : env) // NAME=VALUE replaces, a bare NAME removes
            replaced = replaced ||
                       (mine.find('=') != std::string::npos ? mine.rfind(name, 0) == 0 : mine + "=" == name);
        if (!replaced)
            envp.push_back(*e);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    // If pipe() fails, the program falls back to writing standard output to cli.out.
    if (output == Output::ClosedPipe && pipe(pipeFds) == 0) {
        // The child drops both original pipe descriptors after the dup2, so its only handle is
        // descriptor 1.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    } else {
        const bool full = output == Output::FullDisk;
        // /dev/full is opened as it is, without create or truncate; cli.out is created or emptied.
        posix_spawn_file_actions_addopen(&actions, 1, full ? "/dev/full" : m_strOut.c_str(),
                                         full ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, m_strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Wait measures its limit from here, not from when Wait is called.
    m_dStart = Now();
    // A failed spawn leaves the pid at -1, so Wait returns an empty result with exit -1 and the
    // destructor does nothing.
    if (posix_spawn(&m_nPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        m_nPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[0] >= 0) {
        // Nobody reads: the first write past the pipe's end raises SIGPIPE in the program.
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
}

CCliProcess::~CCliProcess() {
    if (m_nPid > 0) {
        kill(m_nPid, SIGKILL);
        waitpid(m_nPid, nullptr, 0);
    }
}

void CCliProcess::Signal(int signal) const {
    if (m_nPid > 0)
        kill(m_nPid, signal);
}

// Polls every 5 ms without blocking. exit is set only for a normal exit, so a death by signal and
// a timeout both leave -1.
CliResult CCliProcess::Wait(double limitSeconds) {
    CliResult r;
    if (m_nPid <= 0)
        return r;
    int status = 0;
    for (;;) {
        if (waitpid(m_nPid, &status, WNOHANG) == m_nPid) {
            r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Now() - m_dStart > limitSeconds) {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child has been reaped, so the destructor must not kill this pid; a second Wait returns
    // an empty result.
    m_nPid = -1;
    r.seconds = Now() - m_dStart;
    r.out = ReadFileBytes(m_strOut);
    r.err = ReadFileBytes(m_strErr);
    return r;
}

// For example, {"--x"} becomes {"burn", "--dir", <dir>, "--x"}.
std::vector<std::string> BurnArgs(const CTempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"burn", "--dir", dir.Path()});
    return args;
}

CliResult RunCli(const CTempDir& dir, std::vector<std::string> args, double limitSeconds) {
    return RunCliCommand(dir, BurnArgs(dir, std::move(args)), limitSeconds);
}

CliResult RunCliCommand(const CTempDir& dir, std::vector<std::string> args, double limitSeconds) {
    return CCliProcess(dir, std::move(args)).Wait(limitSeconds);
}

CliResult RunProgram(const std::vector<std::string>& argv, const std::string& outDir,
                     const std::vector<std::string>& env, double limitSeconds) {
    return CCliProcess(argv, outDir, env).Wait(limitSeconds);
}

::testing::AssertionResult IsUsageErrorLine(const std::string& err, const std::string& program) {
    // For program "cli" the accepted form is "cli: <cause>; see cli --help\n", with a non-empty
    // cause and the only newline at the end.
    const std::string head = program + ": ", tail = "; see " + program + " --help\n";
    const bool oneLine = err.find('\n') == err.size() - 1;
    if (oneLine && err.size() > head.size() + tail.size() && err.rfind(head, 0) == 0 &&
        err.compare(err.size() - tail.size(), tail.size(), tail) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not one usage error line of " << program << ": " << err;
}

CliResult RunOnTerminal(const std::vector<std::string>& args, const std::string& outDir) {
    CliResult r;
    int master = -1, slave = -1;
    // Without a pseudo-terminal the default result is returned, with exit -1 and nothing read.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return r;
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = outDir + "/cli.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the slave, so reads on the master end with an error once the
    // program's side is closed, and do not block forever.
    close(slave);
    if (spawned != 0) {
        close(master);
        return r;
    }
    char buffer[512];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) // EIO once the program is gone
        r.err.append(buffer, size_t(n));
    close(master);
    int status = 0;
    // Reaps the program only after its terminal output has been drained.
    waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFileBytes(out);
    return r;
}

// For example, (2, 1) gives "Summary: 2 good board(s), 1 failed board(s).\n".
std::string SummaryLine(int good, int failed) {
    return "Summary: " + std::to_string(good) + " good board(s), " + std::to_string(failed) +
           " failed board(s).\n";
}
