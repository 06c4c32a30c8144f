/*
 * Finds the device file a port name stands for, tells whether two names reach one device, and
 * looks at a port's device file (stat, then access) without opening it. InspectPortFile gathers
 * what the file shows, and DescribePortOpenFailure turns that into a status line and advice;
 * PortOpenCause runs the two in that order. On Windows nothing is inspected, so only the port's
 * own error text is reported. The functions share no state.
 */
#include "PortDiagnosis.h"

#include "StrUtil.h"
#include "TextTables.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::string PortDevicePath(const std::string& name) {
#if defined(__unix__) || defined(__APPLE__)
    // Any slash makes the name a path as given, so "./ttyUSB0" stays as it is while "ttyUSB0"
    // becomes "/dev/ttyUSB0".
    if (name.find('/') != std::string::npos)
        return name;
    return "/dev/" + name;
#else
    return name;
#endif
}

namespace {

#if defined(__unix__) || defined(__APPLE__)
// The names the system gives an owner and a group; their numbers where it has none.
std::string GroupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    // Any error from the lookup, a 4096-byte buffer too small for the entry included, gives the
    // number instead of a name.
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::to_string(gid);
    return found->gr_name;
}

std::string UserName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::to_string(uid);
    return found->pw_name;
}
#endif

// The port's path with "." and ".." taken out (and, on Windows, without case and the device
// prefix: COM3, com3 and \\.\COM3 are one port).
std::string CleanedPortPath(const std::string& name) {
#if defined(__unix__) || defined(__APPLE__)
    // Purely textual: "/dev/../dev/ttyS0" becomes "/dev/ttyS0", but links are not followed.
    return std::filesystem::path(PortDevicePath(name)).lexically_normal().generic_string();
#else
    // The "\\.\" prefix is removed only at the very start, and the rest is upper-cased.
    std::string path = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
    for (char& c : path)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return path;
#endif
}

bool SameDevice(const std::string& a, const std::string& b) {
#if defined(__unix__) || defined(__APPLE__)
    // Asked of the device files, not by opening them (as above).
    struct stat sa {};
    struct stat sb {};
    // Character devices match by device number, so two nodes for one device are one port. Other
    // files match by device and inode. If either stat fails, the cleaned paths are compared
    // instead.
    if (stat(PortDevicePath(a).c_str(), &sa) == 0 && stat(PortDevicePath(b).c_str(), &sb) == 0) {
        if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode))
            return sa.st_rdev == sb.st_rdev;
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
#endif
    return CleanedPortPath(a) == CleanedPortPath(b);
}

} // namespace

std::optional<std::pair<std::size_t, std::size_t>> SamePortNames(const std::vector<std::string>& ports) {
    // Every pair is tried in order of the first index, then the second, so the lowest such pair is
    // returned. Fewer than two names give nothing.
    for (std::size_t i = 0; i < ports.size(); ++i)
        for (std::size_t k = i + 1; k < ports.size(); ++k)
            if (SameDevice(ports[i], ports[k]))
                return std::pair{i, k};
    return std::nullopt;
}

tagPortFile InspectPortFile(const std::string& name) {
    tagPortFile file;
    file.path = PortDevicePath(name);
#if defined(__unix__) || defined(__APPLE__)
    struct stat st {};
    // On failure only path and statError are set; the other fields keep their defaults.
    if (stat(file.path.c_str(), &st) != 0) {
        file.statError = errno;
        return file;
    }
    file.mode = unsigned(st.st_mode);
    file.owner = UserName(st.st_uid);
    file.group = GroupName(st.st_gid);
    file.rootGroup = st.st_gid == 0;
    // access checks the process's real user and group.
    if (access(file.path.c_str(), R_OK | W_OK) != 0)
        file.accessError = errno;
#endif
    return file;
}

std::string FileModeText(unsigned mode) {
#if defined(__unix__) || defined(__APPLE__)
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISREG(mode) ? "-" : "?";
#else
    std::string text = "?";
#endif
    const char letters[] = "rwx";
    // Bits 8 down to 0 map to r, w, x in turn: mode 020660 gives "crw-rw----".
    for (int bit = 8; bit >= 0; --bit)
        text += (mode >> bit) & 1u ? letters[(8 - bit) % 3] : '-';
    return text;
}

tagPortOpenCause DescribePortOpenFailure(const tagPortFile& file, const std::string& portErrorText) {
    tagPortOpenCause cause;
    std::string reason = portErrorText;
    std::string facts;
    // A stat error takes precedence over a denied access and over the port's own text. Only a
    // missing file or path component gets advice.
    if (file.statError != 0) {
        reason = std::system_category().message(file.statError);
        if (file.statError == ENOENT || file.statError == ENOTDIR)
            cause.advice = tv::FormatRuntime(Txt(strPortMissingAdvice), file.path.c_str());
    } else if (file.accessError != 0) {
        reason = std::system_category().message(file.accessError);
        if (file.accessError == EACCES) {
            const std::string path = file.path;
            facts = tv::FormatRuntime(Txt(strPortFileModes), path.c_str(), file.owner.c_str(),
                                      file.group.c_str(), FileModeText(file.mode).c_str());
            // Serial devices are usually opened through their group (dialout, uucp, tty): joining
            // it is the usual fix, and takes effect at the next login. A group without access
            // needs the mode first; root's group is none to join.
            constexpr unsigned kGroupReadWrite = 0060;
            // Root's group is tested first, then whether the group already has read and write
            // (0060, so joining suffices), and otherwise the mode must change before joining
            // helps.
            if (file.rootGroup)
                cause.advice = tv::FormatRuntime(Txt(strPortRootGroup), file.owner.c_str(), path.c_str(),
                                                 path.c_str(), path.c_str());
            else if ((file.mode & kGroupReadWrite) == kGroupReadWrite)
                cause.advice = tv::FormatRuntime(Txt(strPortJoinGroup), path.c_str(), file.group.c_str(),
                                                 file.group.c_str());
            else
                cause.advice = tv::FormatRuntime(Txt(strPortGroupNoAccess), path.c_str(), file.group.c_str(),
                                                 path.c_str(), file.group.c_str());
        }
    }
    // With no system error and an empty port text, the whole cause stays empty.
    if (reason.empty())
        return cause;
    cause.line = tv::FormatRuntime(Txt(strPortOpenReason), reason.c_str());
    // Facts, then advice, each added after a space only when present.
    for (const std::string* part : {&facts, &cause.advice})
        if (!part->empty())
            cause.line += " " + *part;
    return cause;
}

tagPortOpenCause PortOpenCause(const std::string& name, const std::string& portErrorText) {
#if defined(__unix__) || defined(__APPLE__)
    return DescribePortOpenFailure(InspectPortFile(name), portErrorText);
#else
    // A default file shows no errors, so the port's own text alone decides the line.
    return DescribePortOpenFailure(tagPortFile{}, portErrorText);
#endif
}
