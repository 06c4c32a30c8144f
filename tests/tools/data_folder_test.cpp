// Where telvanor-cli keeps its files when no --dir is given: beside the program while that folder
// can be written, in the user's data folder when it cannot or when it is an installed program's.
#include "BoardProcess.h"
#include "CliProcess.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct FolderCase {
    const char* name;
    const char* programDir; // relative to the test's folder
    bool unwritable;        // the program folder is made read-only (and the program runs unprivileged)
    bool diverted;          // the files are expected in the user's data folder
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class DataFolder : public ::testing::TestWithParam<FolderCase> {};

} // namespace

TEST_P(DataFolder, HoldsConfigurationLogAndRecords) {
    const FolderCase& c = GetParam();
    std::vector<std::string> argv;
    if (c.unwritable) {
        bool canDrop = false;
        argv = UnprivilegedPrefix(canDrop);
        if (!canDrop)
            GTEST_SKIP()
                << "running as root without setpriv: root writes every folder, so the case cannot be made";
    }
    CTempDir root;
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    const fs::path program = fs::path(root.Path()) / c.programDir;
    fs::create_directories(program);
    if (std::string(c.programDir) == "usr/bin")
        fs::create_directories(fs::path(root.Path()) / "usr/share/doc/telvanor"); // the installed layout
    fs::copy_file(TELVANOR_CLI_EXE, program / "telvanor-cli");
    // The user's data folder, prepared with a configuration that makes itself seen (Chinese texts).
    const fs::path data = fs::path(root.Path()) / "data";
    const fs::path expectedDir = c.diverted ? data / "telvanor" : program;
    fs::create_directories(data / "telvanor");
    std::ofstream(expectedDir / "BurnConfig.ini", std::ios::binary) << "[BurnConfig]\r\nAppLanguage=1\r\n";
    for (const fs::path& p : {data, data / "telvanor"})
        fs::permissions(p, fs::perms::all);
    if (c.unwritable)
        fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    else
        fs::permissions(program, fs::perms::all);

    CBoardProcess board({"--bootargs", "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)"});
    ASSERT_EQ(chmod(board.PortPath().c_str(), 0666), 0);
    argv.insert(argv.end(), {(program / "telvanor-cli").string(), "burn", "--port", board.PortPath(), "--mac",
                             "00:1a:2b:3c:4d:5e", "--id-string", "SN0001", "--records"});
    const CliResult r =
        RunProgram(argv, root.Path(), {"XDG_DATA_HOME=" + data.string(), "HOME=" + root.Path()});
    fs::permissions(program, fs::perms::all); // so the folder can be removed
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("烧写成功!\n"), std::string::npos) << "the configuration was not read: " << r.out;
    EXPECT_TRUE(fs::exists(expectedDir / "BurntMacandIDList.txt"));
    EXPECT_TRUE(fs::exists(expectedDir / "Log.txt"));
    if (c.diverted) {
        // Said once, first, naming both folders.
        const std::string first = r.out.substr(0, r.out.find('\n'));
        EXPECT_NE(first.find(program.string()), std::string::npos) << first;
        EXPECT_NE(first.find((data / "telvanor").string()), std::string::npos) << first;
        EXPECT_FALSE(fs::exists(program / "BurntMacandIDList.txt"));
        EXPECT_FALSE(fs::exists(program / "Log.txt"));
    } else {
        EXPECT_EQ(r.out.rfind("请连接后给单板上电!\n", 0), 0u) << r.out;
        EXPECT_FALSE(fs::exists(data / "telvanor" / "BurntMacandIDList.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, DataFolder,
                         ::testing::Values(FolderCase{"writable", "prog", false, false},
                                           FolderCase{"unwritable", "prog", true, true},
                                           FolderCase{"installed", "usr/bin", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct HomeCase {
    const char* name;
    bool unprivileged; // as nobody, whose home folder (/nonexistent) is not there
    bool xdgDataHome;  // XDG_DATA_HOME names the data folder's parent
    int exit;
};

void PrintTo(const HomeCase& c, std::ostream* os) {
    *os << c.name;
}

class WithoutHome : public ::testing::TestWithParam<HomeCase> {};

} // namespace

// Without HOME the user's data folder was once taken as //.local/share/telvanor, in the root folder.
TEST_P(WithoutHome, RefusesUnlessTheDataFolderIsKnown) {
    const HomeCase& c = GetParam();
    std::vector<std::string> argv;
    if (c.unprivileged) {
        bool canDrop = false;
        argv = UnprivilegedPrefix(canDrop);
        if (!canDrop)
            GTEST_SKIP() << "running as root without setpriv";
    }
    CTempDir root;
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    const fs::path program = fs::path(root.Path()) / "usr/bin"; // installed: not to be written
    fs::create_directories(program);
    fs::create_directories(fs::path(root.Path()) / "usr/share/doc/telvanor");
    fs::copy_file(TELVANOR_CLI_EXE, program / "telvanor-cli");
    fs::permissions(program, fs::perms::all);
    const fs::path data = fs::path(root.Path()) / "data";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::all);
    CBoardProcess board({"--bootargs", "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)"});
    ASSERT_EQ(chmod(board.PortPath().c_str(), 0666), 0);
    argv.insert(argv.end(), {(program / "telvanor-cli").string(), "burn", "--port", board.PortPath(), "--mac",
                             "00:1a:2b:3c:4d:5e", "--records"});
    const CliResult r = RunProgram(
        argv, root.Path(), {"HOME", c.xdgDataHome ? "XDG_DATA_HOME=" + data.string() : "XDG_DATA_HOME"});
    EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
    if (c.exit == 0) {
        EXPECT_TRUE(fs::exists(data / "telvanor" / "BurntMacandIDList.txt"));
    } else {
        EXPECT_EQ(r.err, "Error: There is no folder for the program's files: the program folder " +
                             program.string() +
                             " is not written to, HOME is not set and the user has no home folder. Name the "
                             "folder with --dir DIR.\n");
        EXPECT_EQ(r.out, "");
        board.Stop();
        EXPECT_EQ(board.Trace().find("start"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(program / "BurntMacandIDList.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutHome,
                         ::testing::Values(HomeCase{"NoHomeFolder", true, false, 2},
                                           HomeCase{"DataHomeGiven", false, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// In the installed layout, as a user without privileges: every command finds the one folder (the
// user's data folder), says so once at its start, and the pool defaults to its TelvanorPool.db; a
// lot made by pool create is burnt by burn --lot without --pool.
TEST(DataFolder, EveryCommandUsesTheSameFolder) {
    bool canDrop = false;
    const std::vector<std::string> prefix = UnprivilegedPrefix(canDrop); // as root without setpriv: root
    CTempDir root;
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    const fs::path program = fs::path(root.Path()) / "usr/bin";
    fs::create_directories(program);
    fs::create_directories(fs::path(root.Path()) / "usr/share/doc/telvanor");
    fs::copy_file(TELVANOR_CLI_EXE, program / "telvanor-cli");
    const fs::path data = fs::path(root.Path()) / "data";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::all);
    const fs::path folder = data / "telvanor"; // made by the first command
    const std::string notice = "The program folder " + program.string() +
                               " is not written to: BurnConfig.ini, ProgrammerforCA.bin, Log.txt, "
                               "BurntMacandIDList.txt and TelvanorPool.db are in " +
                               folder.string() + ".\n";
    CBoardProcess board({"--flash", "nand"});
    ASSERT_EQ(chmod(board.PortPath().c_str(), 0666), 0);
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + data.string(), "HOME=" + root.Path()};

    struct Step {
        std::vector<std::string> args;
        bool noticeOnError;  // standard output carries JSON
        const char* printed; // in standard output
    };
    const Step steps[] = {
        {{"check-config"}, false, "BurnConfig.ini: not found; every key has its default"},
        {{"pool", "create", "--lot", "L", "--mac-first", "02:00:00:00:00:00", "--mac-last",
          "02:00:00:00:00:03"},
         false,
         "Lot 'L' created"},
        {{"pool", "status"}, false, "\nL "},
        {{"burn", "--port", board.PortPath(), "--lot", "L", "--boards", "1"}, false, "Burn successfully!"},
        {{"pool", "status", "--json"}, true, "\"burnt\":1"},
    };
    for (const Step& step : steps) {
        std::vector<std::string> argv = prefix;
        argv.push_back((program / "telvanor-cli").string());
        argv.insert(argv.end(), step.args.begin(), step.args.end());
        const CliResult r = RunProgram(argv, root.Path(), env);
        const std::string what = ::testing::PrintToString(step.args);
        EXPECT_EQ(r.exit, 0) << what << r.out << r.err;
        const std::string& first = step.noticeOnError ? r.err : r.out;
        EXPECT_EQ(first.substr(0, notice.size()), notice) << what;
        // Once: the other output never repeats it.
        EXPECT_EQ((step.noticeOnError ? r.out : r.err).find("is not written to"), std::string::npos) << what;
        EXPECT_NE(r.out.find(step.printed), std::string::npos) << what << r.out;
    }
    EXPECT_TRUE(fs::exists(folder / "TelvanorPool.db"));
    EXPECT_TRUE(fs::exists(folder / "Log.txt"));
    EXPECT_FALSE(fs::exists(program / "TelvanorPool.db"));
#ifdef TELVANOR_EXE
    // The window finds the same folder: its status log's first line, echoed, is the same notice.
    std::vector<std::string> argv = prefix;
    fs::copy_file(TELVANOR_EXE, program / "telvanor");
    argv.insert(argv.end(), {(program / "telvanor").string(), "--exit-after-paint", "--echo-log"});
    std::vector<std::string> windowEnv = env;
    windowEnv.push_back("QT_QPA_PLATFORM=offscreen");
    const CliResult w = RunProgram(argv, root.Path(), windowEnv);
    EXPECT_EQ(w.exit, 0) << w.err;
    EXPECT_NE(w.out.find(notice), std::string::npos) << w.out << w.err;
#endif
}
