// telvanor-cli check-config on odd configuration files, and the same warnings before a burn.
#include "BoardProcess.h"
#include "CliProcess.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(CheckConfig, WarnsAboutWhatReadsOtherwiseThanWritten) {
    // One row of the table: the file's contents, the lines expected in the output, the exit code,
    // and whether a CA boot file is present.
    struct Case {
        const char* name;
        const char* file;               // nullptr: no BurnConfig.ini at all
        std::vector<std::string> lines; // each found in the output; "DIR" stands for the folder
        int exit;
        bool bootFile = false; // ProgrammerforCA.bin is in the folder
    };
    // Exit 1 goes with at least one "Warning:" in the output and exit 0 with none; the loop checks
    // this for every row.
    const std::vector<Case> cases = {
        {"no file",
         nullptr,
         {"BurnConfig.ini: not found; every key has its default", "IsCA = 0 (default)"},
         0},
        {"clean",
         "[BurnConfig]\r\nIsCA=1\r\nMacBurnAddress=0x80000\r\nExtraInfo=0x100|0x200:AB\r\nCfgName=hw:A1\r\n",
         {"IsCA = 1 (from the file)", "MacBurnAddress = 524288 (from the file)", "AppLanguage = 2 (default)",
          "ExtraInfo = \"0x100|0x200:AB\" (from the file)", "VerifyAfterWrite = 0 (default)",
          "  offset item Extra ID1 (Off. 0x100): entered by the operator",
          "  offset item Fixed item (Off. 0x200): value \"AB\"", "  key item hw: value \"A1\""},
         0,
         true},
        {"CA boot file missing",
         "[BurnConfig]\r\nIsCA=1\r\n",
         {"Warning: IsCA=1 in BurnConfig.ini boots the board from DIR/ProgrammerforCA.bin, which does not "
          "exist! "
          "Put the CA boot program there, or set IsCA=0 to boot from the built-in boot program.\n"},
         1},
        // ';' starts a comment only at the start of a line: in a list it is part of the item.
        {"';' in the item lists",
         "[BurnConfig]\r\nExtraInfo=0x800;0x900\r\nCfgName=hw:A1;sn\r\n",
         {"  offset item Extra ID1 (Off. 0x800): entered by the operator\n  key item hw: value \"A1;sn\"\n",
          "Warning: ExtraInfo item \"0x800;0x900\" contains ';', which does not separate items: it is read "
          "as "
          "one item (items are separated by '|', as in 0x800|0x900)\n",
          "Warning: CfgName item \"hw:A1;sn\" contains ';', which does not separate items: it is read as one "
          "item (items are separated by '|', as in hw:A1|sn)\n"},
         1},
        {"word for a number", "[BurnConfig]\r\nIsCA=yes\r\n", {"Warning: IsCA=yes is read as 0"}, 1},
        {"number past 32 bits",
         "[BurnConfig]\r\nMacBurnAddress=0x100000000\r\n",
         {"Warning: MacBurnAddress=0x100000000 is read as 0"},
         1},
        {"trailing text",
         "[BurnConfig]\r\nBoardType=4 # type four\r\n",
         {"Warning: BoardType=4 # type four is read as 4"},
         1},
        {"unknown key",
         "[BurnConfig]\r\nBoardTyp=2\r\n",
         {"Warning: unknown key BoardTyp=2 in [BurnConfig]"},
         1},
        {"no section", "[Burn]\r\nIsCA=1\r\n", {"has no [BurnConfig] section"}, 1},
        {"offset without digits",
         "[BurnConfig]\r\nExtraInfo=0x:CAL\r\n",
         {"Warning: ExtraInfo item \"0x:CAL\" has no digits in its offset: it is read as offset 0",
          "Warning: Fixed item (Off. 0x0), bytes 0x0 to 0x3, overlaps the device info block"},
         1},
        {"items overlap",
         "[BurnConfig]\r\nExtraInfo=0x100:ABCD|0x102\r\n",
         {"Warning: Fixed item (Off. 0x100), bytes 0x100 to 0x104, overlaps Extra ID1 (Off. 0x102), bytes "
          "0x102 to "
          "0x102!"},
         1},
        {"fifth entered item",
         "[BurnConfig]\r\nExtraInfo=0x100|0x200|0x300|0x400|0x500\r\n",
         {"Warning: ExtraInfo item \"0x500\" is ignored"},
         1},
        {"pool section",
         "[BurnConfig]\r\nIsCA=0\r\n[Pool]\r\nPool=sqlite:p.db\r\nLot=line1\r\n",
         {"Pool = \"sqlite:p.db\" (from the file)", "Lot = \"line1\" (from the file)"},
         0},
        {"typo in the pool section",
         "[BurnConfig]\r\nIsCA=0\r\n[Pool]\r\nLott=line1\r\n",
         {"Lot = \"\" (default)", "Warning: unknown key Lott=line1 in [Pool]: it is not read"},
         1},
        {"key item twice, names ignoring case",
         "[BurnConfig]\r\nCfgName=sn:1|hw|SN:2\r\n",
         {"Warning: CfgName items \"sn\" and \"SN\" both write the key SN: the device info block holds it "
          "twice"},
         1},
        {"key item name with '='",
         "[BurnConfig]\r\nCfgName=a=b:1\r\n",
         {"Warning: CfgName item name \"a=b\" contains '=': its pair A=B=1 reads as the key A"},
         1},
        {"negative offset",
         "[BurnConfig]\r\nExtraInfo=0x100|-5:X\r\n",
         {"Warning: Fixed item (Off. 0xfffffffb): its offset -5 is negative or lies beyond 4 GiB!"},
         1},
        {"item past 4 GiB",
         "[BurnConfig]\r\nExtraInfo=0xFFFFFFFF:X\r\n",
         {"Warning: Fixed item (Off. 0xffffffff), bytes 0xffffffff to 0x100000000, runs past 4 GiB"},
         1},
        {"missing file",
         "[BurnConfig]\r\nExtraInfo=0x200:<file:keys/missing.bin>\r\n",
         {"Warning: the file \"keys/missing.bin\" of Fixed item (Off. 0x200) does not exist (looked up "
          "relative to "
          "the current folder "},
         1},
    };
    for (const Case& c : cases) {
        // Names the row in any failure, since all rows share one test.
        SCOPED_TRACE(c.name);
        // Each row gets a fresh folder, so no file from an earlier row is seen.
        CTempDir dir;
        if (c.file)
            std::ofstream(dir.File("BurnConfig.ini"), std::ios::binary) << c.file;
        if (c.bootFile)
            std::ofstream(dir.File("ProgrammerforCA.bin"), std::ios::binary) << std::string(1024, '\0');
        const CliResult r = RunCliCommand(dir, {"check-config", "--dir", dir.Path()});
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        // line is copied, so replacing "DIR" leaves the table intact. Only the first "DIR" in a
        // line is replaced.
        for (std::string line : c.lines) {
            if (const std::size_t at = line.find("DIR"); at != std::string::npos)
                line.replace(at, 3, dir.Path());
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        }
        // Ties the exit code to warnings: exit 1 exactly when the output holds "Warning:".
        EXPECT_EQ(r.out.find("Warning:") != std::string::npos, c.exit == 1) << r.out;
    }
}

// Warnings go to standard error ahead of the summary but do not fail the burn: the exit code stays
// 0.
TEST(CheckConfig, BurnPrintsTheWarningsFirstAndKeepsItsExitStatus) {
    CTempDir dir;
    std::ofstream(dir.File("BurnConfig.ini"), std::ios::binary)
        << "[BurnConfig]\r\nIsCA=no\r\nColour=red\r\n";
    CBoardProcess board({"--bootargs", "mtdparts=nand0:1M(boot),1M(deviceinfo),-(rootfs)"});
    const CliResult r = RunCli(dir, {"--port", board.PortPath()});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(
        r.err,
        "Warning: IsCA=no is read as 0\nWarning: unknown key Colour=red in [BurnConfig]: it is not read\n"
        "Summary: 1 good board(s), 0 failed board(s).\n");
    EXPECT_NE(r.out.find("Burn successfully!"), std::string::npos);
    // An unknown option ends check-config with 64, which is distinct from the exit code 1 given
    // for warnings.
    EXPECT_EQ(RunCliCommand(dir, {"check-config", "--bogus"}).exit, 64);
}

} // namespace
