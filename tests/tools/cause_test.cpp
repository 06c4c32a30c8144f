// The causes the status log gives next to the failure messages: why a port could not be opened,
// why the CA boot file was refused, what the board answered for a flash type the configuration
// fixes. The messages themselves stay as they are.
#include "BoardProcess.h"
#include "CliProcess.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the CLI reads it. Binary mode keeps the "\r\n" line ends and the zero bytes exactly as
// given.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Encodes v little-endian, low byte first; each char() keeps only the low 8 bits. For example,
// 5000 = 0x1388 gives the bytes 0x88, 0x13, 0x00, 0x00.
std::string Le32(std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// The board reports these boot arguments, which give a deviceinfo partition on nand. The
// flash-type test expects its message to name "nand" from them.
const char kNandArgs[] = "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)";

} // namespace

// The mode of the port decides the advice: a group that may open it is joined, a group that may
// not is given access first; both lines name the owner, group and mode actually found.
class PortWithoutPermission : public ::testing::TestWithParam<mode_t> {};

TEST_P(PortWithoutPermission, SaysWhyAndWhatToDoNamingOwnerGroupAndMode) {
    bool canDrop = false;
    // canDrop reports whether the CLI can be started as a user who is denied the port. When it
    // can, argv already holds the prefix that starts it that way.
    std::vector<std::string> argv = UnprivilegedPrefix(canDrop);
    if (!canDrop)
        GTEST_SKIP() << "running as root without setpriv: root is never denied a port, so the case cannot "
                        "be made";
    CTempDir dir;
    // Gives others read and search rights, so the unprivileged CLI can enter the folder.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    CBoardProcess board;
    const std::string pty = board.PortPath();
    // The unprivileged stand-in for root is neither the port's owner nor in its group.
    if (RunningAsRoot()) {
        const group* dialout = getgrnam("dialout");
        ASSERT_EQ(chown(pty.c_str(), uid_t(-1), dialout ? dialout->gr_gid : 5), 0);
    }
    ASSERT_EQ(chmod(pty.c_str(), GetParam()), 0);
    // Owner and group are read back from the file, not assumed, because the expected text names
    // the ones actually found. A missing passwd or group entry stops the test, since there would
    // be no name to compare.
    struct stat st {};
    ASSERT_EQ(stat(pty.c_str(), &st), 0);
    const group* groupEntry = getgrgid(st.st_gid);
    const passwd* ownerEntry = getpwuid(st.st_uid);
    ASSERT_NE(groupEntry, nullptr);
    ASSERT_NE(ownerEntry, nullptr);
    const std::string groupName = groupEntry->gr_name;
    const std::string owner = ownerEntry->pw_name;
    // An ls-style mode string: 'c' for a character device, then owner, group and other bits. 0060
    // sets only the group's read and write bits.
    const std::string mode = GetParam() == 0060 ? "c---rw----" : "c---------";

    argv.insert(argv.end(), {TELVANOR_CLI_EXE, "burn", "--dir", dir.Path(), "--port", pty});
    const CliResult r = RunProgram(argv, dir.Path());
    EXPECT_EQ(r.exit, 1);
    std::string advice;
    // A root group takes precedence over the mode. Otherwise 0060 means the group may open the
    // port, and 0000 means it may not.
    if (st.st_gid == 0)
        advice = "Only the owner " + owner + " may open " + pty +
                 " (its group is root): run \"sudo chgrp dialout " + pty + "; sudo chmod g+rw " + pty +
                 "\" and join dialout with \"sudo usermod -aG dialout $USER\", then log out and in again.";
    else if (GetParam() == 0060)
        advice = pty + " belongs to the group " + groupName + ": join it with \"sudo usermod -aG " +
                 groupName + " $USER\", then log out and in again.";
    else
        advice = pty + ": its group " + groupName + " may not read and write it: run \"sudo chmod g+rw " +
                 pty + "\" and join the group with \"sudo usermod -aG " + groupName +
                 " $USER\", then log out and in again.";
    // Standard error holds the failure line, then the summary for 0 good and 1 failed board.
    EXPECT_EQ(r.err, "Error: Failed to open " + pty + "! " + advice + "\n" + SummaryLine(0, 1));
    EXPECT_EQ(r.out, "Please connect, and power on the board!\nFailed to open " + pty +
                         "!\nReason given by the system: Permission denied. " + pty + " has the owner " +
                         owner + ", the group " + groupName + " and the mode " + mode + ". " + advice + "\n");
    // The board is stopped before its stats are read. Zero bytes received shows the port was never
    // opened.
    board.Stop();
    EXPECT_EQ(board.Stats()["bytes_received"], 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PortWithoutPermission, ::testing::Values(mode_t(0060), mode_t(0000)),
                         [](const auto& info) {
                             return info.param == 0060 ? "GroupMayOpen" : "NobodyMayOpen";
                         });

TEST(CauseTest, MissingPortSaysThereIsNoSuchDeviceAndHowToListThePorts) {
    CTempDir dir;
    // The port is given without "/dev/". The advice names /dev/ttyTelvanorNone, while the failure
    // line keeps the name as typed.
    const CliResult r = RunCli(dir, {"--port", "ttyTelvanorNone"});
    const std::string advice = "There is no serial port /dev/ttyTelvanorNone: list the serial ports with "
                               "\"telvanor-cli ports\" (is the adapter plugged in?) and choose one of them.";
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "Error: Failed to open ttyTelvanorNone! " + advice + "\n" + SummaryLine(0, 1));
    EXPECT_EQ(r.out, "Please connect, and power on the board!\nFailed to open ttyTelvanorNone!\n"
                     "Reason given by the system: No such file or directory. " +
                         advice + "\n");
}

struct BootFileCase {
    const char* name;
    // The single "/" marks a folder, since a boot file with exactly that byte is not one of the
    // cases.
    std::string bytes; // "/": a folder in its place
    std::string cause; // after the file's path
};

class CaBootFileCause : public ::testing::TestWithParam<BootFileCase> {};

TEST_P(CaBootFileCause, IsNamedWithTheReason) {
    const BootFileCase& c = GetParam();
    CTempDir dir;
    // IsCA=1 makes the CLI load ProgrammerforCA.bin from the folder instead of the built-in boot
    // program.
    WriteFile(dir.File("BurnConfig.ini"), "[BurnConfig]\r\nIsCA=1\r\n");
    const std::string path = dir.File("ProgrammerforCA.bin");
    if (c.bytes == "/")
        std::filesystem::create_directory(path);
    else
        WriteFile(path, c.bytes);
    CBoardProcess board;
    const CliResult r = RunCli(dir, {"--port", board.PortPath(), "--records"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "Error: Failed to download or run boot! Please ensure that serial port link is well and "
                     "boot file is valid, and try again.\n" +
                         SummaryLine(0, 1));
    const std::string expected = "Failed to load boot file!\nThe boot file " + path + c.cause + "\n";
    // find, not equality, because other lines come before the load failure in the output.
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    // No record file is created for a job that failed before the burn.
    EXPECT_FALSE(std::filesystem::exists(dir.File("BurntMacandIDList.txt")));
    board.Stop();
    // frames_acked stays 0 because the file is refused before the first frame is sent.
    EXPECT_EQ(board.Stats()["frames_acked"], 0u); // refused before the first frame
}

// Builds a zero-filled file of size bytes with a version string at offset 36, the description
// length at 52 and the final-part length at 788. The callers pass 1024, which covers every field
// up to byte 792.
std::string BootFile(std::size_t size, std::uint32_t tail, const std::string& version = "",
                     std::uint32_t descriptionLength = 0) {
    std::string b(size, '\0');
    b.replace(36, version.size(), version);
    b.replace(52, 4, Le32(descriptionLength));
    b.replace(788, 4, Le32(tail));
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CaBootFileCause,
    ::testing::Values(
        BootFileCase{"folder", "/", " cannot be read: it is not a regular file."},
        BootFileCase{"short", std::string(100, 'x'), " has 100 bytes; a boot file has at least 792."},
        BootFileCase{"final_part_too_long", BootFile(1024, 5000),
                     " gives its final part as 5000 bytes (at offset 788), more than its 1024 bytes."},
        BootFileCase{"description_length", BootFile(1024, 200, "v1.1.0", 10),
                     " gives its description length as 10 (at offset 52): it must be 64 to 319 and "
                     "lie inside the file."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CauseTest, FixedFlashTypeTheBoardDoesNotHaveSaysWhatWasAskedAndAnswered) {
    CTempDir dir;
    // MacBurnFlashType=2 asks for spi flash, as the expected text shows, while the board below has
    // only nand.
    WriteFile(dir.File("BurnConfig.ini"), "[BurnConfig]\r\nMacBurnFlashType=2\r\nMacBurnAddress=0x40000\r\n");
    CBoardProcess board({"--flash", "nand", "--bootargs", kNandArgs});
    const CliResult r = RunCli(dir, {"--port", board.PortPath()});
    // The overall error is the burn-address failure. The cause with the board's actual answer
    // appears only in standard output.
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err,
              "Error: Failed to get burn address! Please ensure that there is the 'DeviceInfo' part in "
              "the Bootargs, and try again.\n" +
                  SummaryLine(0, 1));
    EXPECT_NE(
        r.out.find("Failed to return 'getinfo spi' command!\n"
                   "MacBurnFlashType=2 asks for \"spi\" flash, but the board gave no block size for it: "
                   "\"getinfo spi\" answered \"getinfo: no spi flash on this board | (ERROR)\". The board's "
                   "boot arguments show \"nand\" flash.\n"),
        std::string::npos)
        << r.out;
}
