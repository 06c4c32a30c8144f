// telvanor-cli serve for tests: the server as its own process on a free loopback port, and a plain
// HTTP client over a socket (so that a test can also send what no browser would).
#pragma once

#include "BoardProcess.h"
#include "CliProcess.h"

#include <memory>
#include <string>
#include <vector>

struct HttpAnswer {
    int status = 0; // 0: no answer
    std::string headers, body;
};

// Sends raw bytes to 127.0.0.1:port and reads until the server closes or timeoutMs pass.
std::string HttpExchange(int port, const std::string& raw, int timeoutMs = 5000);
HttpAnswer ParseHttpAnswer(const std::string& raw);
// GET path with the given extra header lines ("Name: value").
HttpAnswer HttpGet(int port, const std::string& path, const std::vector<std::string>& headers = {});

class CServeProcess {
public:
    // telvanor-cli serve <args> --listen <listen>; waits for its address line.
    CServeProcess(const CTempDir& dir, std::vector<std::string> args,
                  const std::string& listen = "127.0.0.1:0");
    int Port() const { return m_port; } // 0 when it did not start
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    CCliProcess& Process() { return *m_process; }

private:
    std::unique_ptr<CCliProcess> m_process;
    int m_port = 0;
};

// Headless Chromium's DOM of url after its scripts have run for budgetMs; empty when Chromium is
// not there.
std::string ChromiumDom(const std::string& url, int budgetMs = 2000);
// A screenshot of url at width x height into png.
bool ChromiumScreenshot(const std::string& url, const std::string& png, int width, int height,
                        int budgetMs = 2000);
// The Chromium program, or empty.
std::string ChromiumPath();
