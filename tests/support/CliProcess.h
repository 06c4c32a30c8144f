// Runs telvanor-cli as its own process, as a factory script would, and collects what it printed.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

class CTempDir;

struct CliResult {
    int exit = -1; // -1: did not end by itself within the limit (then killed)
    std::string out, err;
    double seconds = 0;
};

// telvanor-cli <args...> (any command) running in the background, its outputs kept in dir, for
// tests that act on it while it runs (signals, a closed output).
class CCliProcess {
public:
    // ClosedPipe: standard output is a pipe nobody reads; FullDisk: /dev/full, where every write
    // fails as on a full disk.
    enum class Output { File, ClosedPipe, FullDisk };
    CCliProcess(const CTempDir& dir, std::vector<std::string> args, Output output = Output::File);
    // Any program: argv[0] its path, NAME=VALUE entries added to the environment (a bare NAME takes
    // the variable out), outputs in outDir.
    CCliProcess(const std::vector<std::string>& argv, const std::string& outDir,
                const std::vector<std::string>& env, Output output = Output::File);
    ~CCliProcess(); // kills it when it still runs
    CCliProcess(const CCliProcess&) = delete;
    CCliProcess& operator=(const CCliProcess&) = delete;

    void Signal(int signal) const;
    // Waits for the end; kills it after limitSeconds (exit then -1).
    CliResult Wait(double limitSeconds = 120);

private:
    static std::vector<std::string> Program(const std::string& path, std::vector<std::string> args);
    pid_t m_nPid = -1;
    std::string m_strOut, m_strErr;
    double m_dStart = 0;
};

// The arguments of "telvanor-cli burn --dir <dir> <args...>".
std::vector<std::string> BurnArgs(const CTempDir& dir, std::vector<std::string> args);
// telvanor-cli burn --dir <dir> <args...>; kills it after limitSeconds.
CliResult RunCli(const CTempDir& dir, std::vector<std::string> args, double limitSeconds = 120);
// telvanor-cli <args...> (any command), its outputs kept in dir.
CliResult RunCliCommand(const CTempDir& dir, std::vector<std::string> args, double limitSeconds = 120);

// Runs argv (argv[0] a path) with NAME=VALUE entries added to the environment (a bare NAME takes the
// variable out), its output kept in
// outDir (cli.out, cli.err); kills it after limitSeconds.
CliResult RunProgram(const std::vector<std::string>& argv, const std::string& outDir,
                     const std::vector<std::string>& env = {}, double limitSeconds = 120);

// Runs argv (argv[0] a path) with standard error on a new terminal (a pseudo-terminal, read until the
// program ends) and standard output in outDir/cli.out.
CliResult RunOnTerminal(const std::vector<std::string>& argv, const std::string& outDir);

std::string ReadFileBytes(const std::string& path);

// The summary line every burn run ends its standard error with.
std::string SummaryLine(int good, int failed);

// A usage error as every program prints it: one line, "PROGRAM: cause; see PROGRAM --help", and
// never the whole usage.
::testing::AssertionResult IsUsageErrorLine(const std::string& err, const std::string& program);
