// Where a writer of its own (the trace, the line's rows) tells the operator what went wrong: the
// face's line sink once the face gives one, standard error until then. Set and called from any
// thread.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

class CTeller {
public:
    void Set(std::function<void(const std::string&)> tell) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tell = std::move(tell);
    }
    // The sink is copied out of the lock, so a sink that takes long holds no one up.
    void operator()(const std::string& text) const {
        std::function<void(const std::string&)> tell;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            tell = m_tell;
        }
        if (tell)
            tell(text);
        else
            std::fprintf(stderr, "%s\n", text.c_str());
    }

private:
    mutable std::mutex m_mutex;
    std::function<void(const std::string&)> m_tell;
};
