// Why a port could not be opened and what to do, from what its device file showed: the pure part
// with the stat and access results given, so that the denied cases need no unprivileged user.
#include "PortDiagnosis.h"
#include "TextTables.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CauseCase {
    const char* name;
    tagPortFile file;
    std::string portErrorText;
    std::string line;
    std::string advice;
};

void PrintTo(const CauseCase& c, std::ostream* os) {
    *os << c.name;
}

tagPortFile Denied(unsigned mode, const char* owner, const char* group, bool rootGroup = false) {
    return {"/dev/ttyUSB0", 0, EACCES, S_IFCHR | mode, owner, group, rootGroup};
}

const std::string kMissing =
    "There is no serial port /dev/ttyUSB9: list the serial ports with \"telvanor-cli "
    "ports\" (is the adapter plugged in?) and choose one of them.";
const std::string kJoin =
    "/dev/ttyUSB0 belongs to the group dialout: join it with \"sudo usermod -aG dialout "
    "$USER\", then log out and in again.";
const std::string kGroupMode =
    "/dev/ttyUSB0: its group uucp may not read and write it: run \"sudo chmod g+rw "
    "/dev/ttyUSB0\" and join the group with \"sudo usermod -aG uucp $USER\", then log "
    "out and in again.";
const std::string kRootGroup =
    "Only the owner root may open /dev/ttyUSB0 (its group is root): run \"sudo chgrp "
    "dialout /dev/ttyUSB0; sudo chmod g+rw /dev/ttyUSB0\" and join dialout with \"sudo "
    "usermod -aG dialout $USER\", then log out and in again.";

class PortOpenFailure : public ::testing::TestWithParam<CauseCase> {
protected:
    void SetUp() override { ChooseStartLanguage(2); }
};

TEST_P(PortOpenFailure, GivesTheReasonAndTheAdviceThatFitsIt) {
    const CauseCase& c = GetParam();
    const tagPortOpenCause cause = DescribePortOpenFailure(c.file, c.portErrorText);
    EXPECT_EQ(cause.line, c.line);
    EXPECT_EQ(cause.advice, c.advice);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PortOpenFailure,
    ::testing::Values(
        CauseCase{"Missing",
                  {"/dev/ttyUSB9", ENOENT},
                  "",
                  "Reason given by the system: No such file or directory. " + kMissing,
                  kMissing},
        CauseCase{"MissingFolder",
                  {"/dev/ttyUSB9", ENOTDIR},
                  "",
                  "Reason given by the system: Not a directory. " + kMissing,
                  kMissing},
        CauseCase{"GroupMayOpen", Denied(0660, "root", "dialout"), "",
                  "Reason given by the system: Permission denied. /dev/ttyUSB0 has the owner root, the group "
                  "dialout and the mode crw-rw----. " +
                      kJoin,
                  kJoin},
        CauseCase{
            "GroupMayNotOpen", Denied(0600, "uucp", "uucp"), "",
            "Reason given by the system: Permission denied. /dev/ttyUSB0 has the owner uucp, the group uucp "
            "and the mode crw-------. " +
                kGroupMode,
            kGroupMode},
        // Root's group has access, but joining it would be joining root: another group instead.
        CauseCase{
            "RootGroup", Denied(0660, "root", "root", true), "",
            "Reason given by the system: Permission denied. /dev/ttyUSB0 has the owner root, the group root "
            "and the mode crw-rw----. " +
                kRootGroup,
            kRootGroup},
        // Busy or anything else: the system's reason, no advice of the kinds above.
        CauseCase{"Busy",
                  {"/dev/ttyUSB0", 0, EBUSY, S_IFCHR | 0660},
                  "",
                  "Reason given by the system: Device or resource busy.",
                  ""},
        CauseCase{"DeviceShowsNothingWrong",
                  {"/dev/ttyUSB0", 0, 0, S_IFCHR | 0666},
                  "The device is already in use",
                  "Reason given by the system: The device is already in use.",
                  ""},
        CauseCase{"NothingToSay", {"/dev/ttyUSB0", 0, 0, S_IFCHR | 0666}, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortOpenFailure, AdviceFollowsTheLanguage) {
    ChooseStartLanguage(1);
    const tagPortOpenCause cause = DescribePortOpenFailure({"/dev/ttyUSB9", ENOENT}, "");
    ChooseStartLanguage(2);
    EXPECT_NE(cause.advice.find("telvanor-cli ports"), std::string::npos);
    EXPECT_EQ(cause.advice.find("There is no"), std::string::npos) << cause.advice;
}

// What a real file shows, as the burn job asks it: a file this user may not open. Root may open
// every file, so the case cannot be made as root (the command-line tests drop to nobody instead).
TEST(InspectPortFile, ReadsOwnerGroupModeAndTheDenial) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root is never denied a file";
    const std::string path =
        (std::filesystem::temp_directory_path() / ("telvanor-port-" + std::to_string(getpid()))).string();
    std::ofstream(path) << "";
    ASSERT_EQ(chmod(path.c_str(), 0040), 0);
    const tagPortFile file = InspectPortFile(path);
    std::filesystem::remove(path);
    EXPECT_EQ(file.statError, 0);
    EXPECT_EQ(file.accessError, EACCES);
    EXPECT_EQ(FileModeText(file.mode), "----r-----");
    EXPECT_FALSE(file.owner.empty());
    EXPECT_FALSE(file.group.empty());
    EXPECT_EQ(InspectPortFile(path).statError, ENOENT);
}

} // namespace
