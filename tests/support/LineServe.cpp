/*
 * Provides a raw HTTP client over loopback sockets, a parser for its answers, and a launcher for
 * the CLI's serve command that learns the chosen port from the first output line. It also runs
 * headless Chromium through a shell to get a page's DOM or a screenshot. HttpGet builds a request,
 * HttpExchange sends it and collects the reply, and ParseHttpAnswer splits the reply into status,
 * headers and body.
 */
#include "LineServe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Sends all bytes, with MSG_NOSIGNAL so that a closed peer gives an error instead of SIGPIPE.
// Reading stops when the server closes, when timeoutMs pass, or when the body is complete; a
// failed connect returns an empty string.
std::string HttpExchange(int port, const std::string& raw, int timeoutMs) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        for (std::size_t sent = 0; sent < raw.size();) {
            const ssize_t n = send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[8192];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, std::size_t(n));
            // A whole answer has come when its body is as long as it says.
            const std::size_t head = answer.find("\r\n\r\n");
            const std::size_t length = answer.find("Content-Length: ");
            if (head != std::string::npos && length != std::string::npos && length < head &&
                answer.size() >= head + 4 + std::stoul(answer.substr(length + 16)))
                break;
        }
    }
    close(fd);
    return answer;
}

HttpAnswer ParseHttpAnswer(const std::string& raw) {
    HttpAnswer a;
    // "HTTP/1.1 200" is 12 characters, and the status code starts at offset 9, so "HTTP/1.1 404
    // Not Found" gives 404.
    if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12)
        return a;
    a.status = std::atoi(raw.c_str() + 9);
    const std::size_t split = raw.find("\r\n\r\n");
    // Without a blank line the whole text becomes headers and the body stays empty.
    a.headers = raw.substr(0, split);
    if (split != std::string::npos)
        a.body = raw.substr(split + 4);
    return a;
}

HttpAnswer HttpGet(int port, const std::string& path, const std::vector<std::string>& headers) {
    // With "Connection: close" the server ends the connection after its answer, which also ends
    // HttpExchange's read.
    std::string raw = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const std::string& h : headers)
        raw += h + "\r\n";
    return ParseHttpAnswer(HttpExchange(port, raw + "\r\n"));
}

CServeProcess::CServeProcess(const CTempDir& dir, std::vector<std::string> args, const std::string& listen) {
    args.insert(args.begin(), "serve");
    args.insert(args.end(), {"--listen", listen});
    m_process = std::make_unique<CCliProcess>(dir, args);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && m_port == 0) {
        std::ifstream in(dir.File("cli.out"));
        std::string line;
        if (std::getline(in, line)) {
            const std::size_t colon = line.rfind(':');
            if (colon != std::string::npos && line.back() == '/')
                m_port = std::atoi(line.c_str() + colon + 1);
        }
        if (m_port == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The first of the two paths that exists, or empty.
std::string ChromiumPath() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (std::filesystem::exists(p))
            return p;
    return {};
}

namespace {

std::string RunChromium(const std::vector<std::string>& extra, const std::string& url, int budgetMs) {
    const std::string exe = ChromiumPath();
    if (exe.empty())
        return {};
    // A profile of its own each time: nothing is kept between runs or shared with other tests.
    CTempDir profile;
    // The whole command goes through the shell; the URL is single-quoted and Chromium's standard
    // error is discarded.
    std::string cmd =
        exe + " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" + profile.Path() +
        " --virtual-time-budget=" + std::to_string(budgetMs);
    for (const std::string& e : extra)
        cmd += " " + e;
    cmd += " '" + url + "' 2>/dev/null";
    std::string out;
    // If popen fails, the result is empty, the same as when Chromium prints nothing.
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[8192];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
    }
    return out;
}

} // namespace

std::string ChromiumDom(const std::string& url, int budgetMs) {
    return RunChromium({"--dump-dom"}, url, budgetMs);
}

bool ChromiumScreenshot(const std::string& url, const std::string& png, int width, int height, int budgetMs) {
    // Removes an old file first, so that only a screenshot made by this run counts as success.
    std::filesystem::remove(png);
    RunChromium({"--hide-scrollbars", "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                 "--screenshot=" + png},
                url, budgetMs);
    return std::filesystem::exists(png) && std::filesystem::file_size(png) > 0;
}
