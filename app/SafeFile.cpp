/*
 * Reads and checks files only when they are regular files within a size limit, and reports why not
 * as a FileFault. CheckedFile opens and inspects the file in its constructor. ReadRegularFile then
 * reads through that same handle, so on POSIX the checks and the read concern one open file; on
 * Windows the status is asked by path before opening. CheckWritableFile and OpenForAppend apply
 * the regular-file rule before appending, and FileFaultText turns a fault into operator text.
 */
#include "SafeFile.h"

#include "StrUtil.h"
#include "TextTables.h"

#include <cerrno>
#include <new>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// An open file that has passed the checks, with its size at that moment.
class CheckedFile {
public:
    CheckedFile(const std::string& path, std::uint64_t maxBytes) {
#ifdef _WIN32
        std::error_code ec;
        // The error_code form does not throw. Any status error yields a non-existing status and is
        // reported as Missing, like a true absence.
        const auto status = std::filesystem::status(path, ec);
        if (!std::filesystem::exists(status)) {
            m_fault = FileFault::Missing;
            return;
        }
        if (!std::filesystem::is_regular_file(status)) {
            m_fault = FileFault::NotRegular;
            return;
        }
        // On failure file_size sets ec, and the check below turns that into Unreadable.
        m_size = std::filesystem::file_size(path, ec);
        m_in.open(path, std::ios::binary);
        if (ec || !m_in) {
            m_fault = FileFault::Unreadable;
            return;
        }
#else
        // Non-blocking: opening a FIFO for reading must not wait for a writer.
        m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0) {
            // ENOENT or ENOTDIR count as Missing, which LoadBurnConfig accepts as no fault. Every
            // other error, such as EACCES, is Unreadable.
            m_fault = errno == ENOENT || errno == ENOTDIR ? FileFault::Missing : FileFault::Unreadable;
            return;
        }
        struct stat st {};
        // Asks the open descriptor rather than the path, so a path swapped after the open does not
        // matter.
        if (::fstat(m_fd, &st) != 0) {
            m_fault = FileFault::Unreadable;
            return;
        }
        // Directories, devices and FIFOs, which the non-blocking open let through, end here as
        // NotRegular.
        if (!S_ISREG(st.st_mode)) {
            m_fault = FileFault::NotRegular;
            return;
        }
        // The size is fixed now; ReadAll never reads more than this.
        m_size = std::uint64_t(st.st_size);
#endif
        // The limit is inclusive: a size equal to maxBytes passes.
        if (m_size > maxBytes)
            m_fault = FileFault::TooLarge;
    }
    ~CheckedFile() {
#ifndef _WIN32
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    FileFault Fault() const {
        return m_fault;
    }

    // Reads at most the checked size; false on a read error.
    bool ReadAll(std::vector<std::uint8_t>& out) {
        try {
            // A buffer of the checked size that cannot be allocated, or that exceeds the vector's
            // maximum, gives false instead of an exception.
            out.assign(std::size_t(m_size), 0);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        std::size_t got = 0;
#ifdef _WIN32
        m_in.read(reinterpret_cast<char*>(out.data()), std::streamsize(m_size));
        got = std::size_t(m_in.gcount());
        if (m_in.bad())
            return false;
#else
        // read may return fewer bytes than asked, so the loop continues, and an interrupted call
        // is retried.
        while (got < out.size()) {
            const ssize_t n = ::read(m_fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            // A file that grew after the check is cut at the checked size.
            if (n == 0)
                break; // the file shrank since it was checked
            got += std::size_t(n);
        }
#endif
        // Shrinks the buffer to the bytes actually read.
        out.resize(got);
        return true;
    }

private:
    FileFault m_fault = FileFault::None;
    std::uint64_t m_size = 0;
#ifdef _WIN32
    std::ifstream m_in;
#else
    int m_fd = -1;
#endif
};

} // namespace

FileFault ReadRegularFile(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& out) {
    // Cleared first, so every fault returns with out empty.
    out.clear();
    CheckedFile file(path, maxBytes);
    if (file.Fault() != FileFault::None)
        return file.Fault();
    if (!file.ReadAll(out)) {
        // Partial data is dropped on a read error.
        out.clear();
        return FileFault::Unreadable;
    }
    return FileFault::None;
}

FileFault CheckRegularFile(const std::string& path, std::uint64_t maxBytes) {
    return CheckedFile(path, maxBytes).Fault();
}

FileFault CheckWritableFile(const std::string& path) {
#ifdef _WIN32
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        return FileFault::None;
    return std::filesystem::is_regular_file(status) ? FileFault::None : FileFault::NotRegular;
#else
    struct stat st {};
    // stat follows links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0)
        return FileFault::None; // missing (a dangling link too): opening it creates the file
    return S_ISREG(st.st_mode) ? FileFault::None : FileFault::NotRegular;
#endif
}

std::FILE* OpenForAppend(const std::string& path) {
    if (CheckWritableFile(path) != FileFault::None) {
        // EINVAL gives a caller that reads errno a reason for the refusal.
        errno = EINVAL;
        return nullptr;
    }
#ifdef _WIN32
    return std::fopen(path.c_str(), "ab");
#else
    // The check above asked the path; the open file is asked again, as something else may have
    // taken the path's place meanwhile. Non-blocking, so that a FIFO put there never holds the open.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "ab");
    if (!file) {
        // errno is saved across close so the caller sees fdopen's error.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
#endif
}

std::string FileFaultText(FileFault fault, std::uint64_t maxBytes) {
    switch (fault) {
    case FileFault::None:
        return std::string();
    case FileFault::Missing:
        return Txt(strFileMissing);
    case FileFault::NotRegular:
        return Txt(strFileNotRegular);
    case FileFault::Unreadable:
        return Txt(strFileUnreadable);
    case FileFault::TooLarge:
        // maxBytes is clamped to 0xFFFFFFFF to fit the unsigned argument, so a limit above that
        // shows as 4294967295.
        return tv::FormatRuntime(Txt(strFileTooLarge),
                                 unsigned(maxBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : maxBytes));
    }
    // A value outside the enum gives empty text, like None.
    return std::string();
}
