// telvanor-cli with the identity pool, on both stores: the pool commands, and whole burn runs from
// a lot against the virtual board (flash, record file and pool agree; a used-up lot ends the run).
#include "BoardProcess.h"
#include "CliProcess.h"
#include "TestPool.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Splits text at each '\n' and drops one trailing '\r' per line, so CR LF output compares as plain
// lines. A final line break adds no empty line, but a leading one does. For example, "a\r\nb\n"
// gives {"a","b"} and "\nx" gives {"","x"}. The record-file check relies on that leading empty
// line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // Moving past the break means text that ends in '\n' leaves from == size(), which ends the
        // loop without an empty last element.
        from = end + 1;
    }
    return lines;
}

// Runs once per store name from PoolBackends(). Each test gets a fresh temporary directory and a
// fresh CTestPool built from that name.
class PoolCli : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        m_store = std::make_unique<CTestPool>(GetParam());
        REQUIRE_POOL_STORE(*m_store);
    }
    // telvanor-cli pool COMMAND --dir DIR --pool URL ARGS...; args[0] is the command.
    CliResult Pool(const std::vector<std::string>& args) {
        // Every pool command gets --dir and --pool ahead of the caller's remaining arguments. args
        // must not be empty, because args[0] is read unchecked.
        std::vector<std::string> full = {"pool", args[0], "--dir", m_dir.Path(), "--pool", m_store->Url()};
        full.insert(full.end(), args.begin() + 1, args.end());
        return RunCliCommand(m_dir, full);
    }
    // Every lot made here hands out IDs SN0001 to SN0999. Only the name and the MAC range change,
    // and the MACs may be typed with or without colons.
    CliResult Create(const std::string& lot, const char* first, const char* last) {
        return Pool({"create", "--lot", lot, "--mac-first", first, "--mac-last", last, "--id-string", "SN",
                     "--id-first", "0001", "--id-last", "0999"});
    }
    // Takes the first entry of "lots". With no lot it returns an empty object, so later field
    // reads give 0 or "" instead of failing.
    QJsonObject StatusJson(const std::string& lot) {
        const CliResult r = Pool({"status", "--lot", lot, "--json"});
        EXPECT_EQ(r.exit, 0) << r.err;
        const QJsonArray lots =
            QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object()["lots"].toArray();
        return lots.isEmpty() ? QJsonObject() : lots[0].toObject();
    }

    CTempDir m_dir;
    std::unique_ptr<CTestPool> m_store;
};

} // namespace

TEST_P(PoolCli, CreateStatusExportResolve) {
    CliResult r = Create("A", "00a1bbc34400", "00:a1:bb:c3:44:ff");
    EXPECT_EQ(r.exit, 0) << r.err;
    // 00:a1:bb:c3:44:00 to 44:ff is 256 MACs, hence 256 units. The colon-less first MAC is echoed
    // back with colons.
    EXPECT_EQ(r.out, "Lot 'A' created: 256 unit(s), MAC 00:a1:bb:c3:44:00 to 00:a1:bb:c3:44:ff.\n");
    r = Create("B", "00:a1:bb:c3:44:80", "00:a1:bb:c3:45:ff");
    EXPECT_EQ(r.exit, 1);
    // B's range starts inside A's, and the message names the first MAC both lots would hand out,
    // 44:80.
    EXPECT_EQ(r.err, "Lot 'B' overlaps lot 'A': both would hand out MAC 00:a1:bb:c3:44:80.\n");
    // With --double-net, the 256 MACs of 50:00..50:ff make 128 units, two MACs each. The message
    // ends at 50:fe, and this lot is created without any ID options.
    r = Pool({"create", "--lot", "B", "--mac-first", "00:a1:bb:c3:50:00", "--mac-last", "00:a1:bb:c3:50:ff",
              "--double-net", "--lang", "zh"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "批次 'B' 已创建: 128 个单元, MAC 00:a1:bb:c3:50:00 到 00:a1:bb:c3:50:fe.\n");

    QJsonObject a = StatusJson("A");
    EXPECT_EQ(a["units"].toInt(), 256);
    EXPECT_EQ(a["free"].toInt(), 256);
    EXPECT_EQ(a["next"].toObject()["id"].toString(), "SN0001");
    r = Pool({"status"});
    EXPECT_EQ(r.exit, 0) << r.err;
    // Plain status prints three lines here, and the third belongs to lot B.
    ASSERT_EQ(Lines(r.out).size(), 3u);
    EXPECT_EQ(Lines(r.out)[2].substr(0, 2), "B ");

    r = Pool({"export", "--lot", "A"});
    EXPECT_EQ(r.exit, 0) << r.err;
    // A lot with no unit touched yet exports only its CSV header, ended by CR LF.
    EXPECT_EQ(r.out, "lot,unit,mac,id,state,time,host,port,items,record,note\r\n");
    // Nothing uncertain to decide on yet; a MAC outside the lot; a lot that is not there.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"resolve", "--lot", "A", "--mac", "00:a1:bb:c3:44:05", "burnt"},
              "The unit with MAC 00:a1:bb:c3:44:05 is free and cannot be set to burnt.\n"},
             {{"resolve", "--lot", "A", "--mac", "00:a1:bb:c3:45:00", "retired"},
              "MAC 00:a1:bb:c3:45:00 is not a unit of lot 'A'.\n"},
             {{"status", "--lot", "C"}, "There is no lot 'C' in the identity pool.\n"}}) {
        r = Pool(args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, message);
    }
    // Retiring the first free unit moves "next" on to the following MAC.
    r = Pool({"resolve", "--lot", "A", "--mac", "00:a1:bb:c3:44:00", "retired"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(StatusJson("A")["next"].toObject()["mac"].toString(), "00:a1:bb:c3:44:01");
}

// What pool create refuses before a unit could go into a board twice or into a board at all: IDs
// another lot renders too, group MACs, control characters, IDs no device info block holds.
TEST_P(PoolCli, CreateRefusesLotsNoBoardShouldGet) {
    // A renders the strings SN0001 to SN0999, which the ID-overlap cases below collide with.
    ASSERT_EQ(Create("A", "02:00:00:00:00:00", "02:00:00:00:00:ff").exit, 0); // SN0001 to SN0999
    auto overlap = [](const std::string& lot, const std::string& id) {
        return "Lot '" + lot + "' overlaps lot 'A': both would hand out ID " + id + ".\n";
    };
    const std::string group = "The MAC range holds the group (multicast or broadcast) address "
                              "01:00:00:00:00:00, which is never a device's own address.\n";
    const std::string control =
        "The ID string part must not hold a control character (such as a line break).\n";
    const std::string tooLong = "The lot's IDs are up to 1006 bytes long and never fit the device info block "
                                "(1024 bytes with the MAC).\n";
    // The 1002-byte string plus four digits is 1006 bytes, and so is a1006. a1005 is the longest
    // ID that these cases show being accepted.
    const std::string a1002(1002, 'A'), a1005(1005, 'A'), a1006(1006, 'A');
    // Each lot 65536 MACs from the first; the ID string part, first and last number, --hex.
    const struct {
        const char *lot, *mac;
        std::vector<std::string> ids;
        std::string err; // empty: created
    } cases[] = {
        {"B", "02:00:00:01:00:00", {"SN0", "001", "999"}, overlap("B", "SN0001")},
        {"C", "02:00:00:02:00:00", {"SN", "0001", "0999", "--hex"}, overlap("C", "SN0001")},
        {"D", "02:00:00:03:00:00", {"SN", "00AE", "01FF", "--hex"}, overlap("D", "SN0100")},
        {"E", "02:00:00:04:00:00", {"SN1", "000", "999"}, ""},
        {"F", "00:ff:ff:ff:ff:f0", {"F"}, group},
        {"G", "02:00:00:05:00:00", {"SN\n", "1", "9"}, control},
        {"H", "02:00:00:06:00:00", {a1002, "0001", "0009"}, tooLong},
        {"I", "02:00:00:07:00:00", {a1006}, tooLong},
        {"J", "02:00:00:08:00:00", {a1005}, ""},
    };
    for (const auto& c : cases) {
        // Each lot spans 65536 MACs, so B to J never share a MAC with A or with each other, and
        // only the ID or address checks can refuse them. For F, 00:ff:ff:ff:ff:f0 + 0xffff =
        // 01:00:00:00:ff:ef, which crosses into the group range at 01:00:00:00:00:00.
        const std::string last = FormatMacValue(ParseMacValue(c.mac).value() + 0xffff);
        std::vector<std::string> args = {"create", "--lot", c.lot, "--mac-first", c.mac, "--mac-last", last};
        args.insert(args.end(), {"--id-string", c.ids[0]});
        if (c.ids.size() > 1)
            args.insert(args.end(), {"--id-first", c.ids[1], "--id-last", c.ids[2]});
        if (c.ids.size() > 3)
            args.push_back(c.ids[3]);
        const CliResult r = Pool(args);
        // An empty expected message means the lot must be created, with exit 0 and nothing on
        // standard error.
        EXPECT_EQ(r.exit, c.err.empty() ? 0 : 1) << c.lot << " " << r.err;
        EXPECT_EQ(r.err, c.err) << c.lot;
    }
    const QJsonArray lots = QJsonDocument::fromJson(QByteArray::fromStdString(Pool({"status", "--json"}).out))
                                .object()["lots"]
                                .toArray();
    std::vector<std::string> names;
    for (const QJsonValue lot : lots)
        names.push_back(lot.toObject()["lot"].toString().toStdString());
    // Refused creates leave nothing behind: only the three accepted lots are listed.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "E", "J"}));
}

// A hexadecimal lot hands out its numbers in the case they were typed in.
TEST_P(PoolCli, HexLotKeepsTheCaseTyped) {
    ASSERT_EQ(
        Pool({"create", "--lot", "X", "--mac-first", "02:00:00:00:00:00", "--mac-last", "02:00:00:00:00:ff",
              "--id-string", "SN", "--id-first", "00AE", "--id-last", "00FF", "--hex"})
            .exit,
        0);
    // The first ID keeps the upper-case "AE" exactly as typed.
    EXPECT_EQ(StatusJson("X")["next"].toObject()["id"].toString(), "SN00AE");
    ASSERT_EQ(Pool({"resolve", "--lot", "X", "--mac", "02:00:00:00:00:00", "retired"}).exit, 0);
    ASSERT_EQ(Pool({"resolve", "--lot", "X", "--mac", "02:00:00:00:00:01", "retired"}).exit, 0);
    // Two units retired makes 0xAE + 2 = 0xB0, which is still printed in upper case as SN00B0.
    EXPECT_EQ(StatusJson("X")["next"].toObject()["id"].toString(), "SN00B0");
}

// Each malformed command must exit 64, write a usage line to standard error and write nothing to
// standard output. No store is set up, so none of these may reach the pool.
TEST(PoolCliUsage, MistakesExit64) {
    CTempDir dir;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"pool"},
             {"pool", "list", "--pool", "sqlite:p.db"},
             {"pool", "status", "--dir", ""},
             {"pool", "export", "--pool", "sqlite:p.db"},
             {"pool", "status", "--pool", "sqlite:p.db", "--csv", "x"},
             {"pool", "create", "--pool", "sqlite:p.db", "--lot", "L", "--mac-first", "zz", "--mac-last",
              "00"},
             {"pool", "create", "--pool", "sqlite:p.db", "--lot", "L", "--mac-first", "000000000000",
              "--mac-last", "000000000001", "--id-first", "1"},
             {"pool", "resolve", "--pool", "sqlite:p.db", "--lot", "L", "--mac", "000000000000", "reserved"},
             {"burn", "--port", "/dev/null", "--lot", "L", "--mac", "000000000001"},
             {"burn", "--port", "/dev/null", "--lot", "L", "--rule", "increase"},
             {"burn", "--port", "/dev/null", "--lot", "L", "--double-net"},
             {"burn", "--port", "/dev/null", "--pool", "sqlite:p.db"},
             // An empty name is a mistake (an unset variable), not the default or every lot.
             {"burn", "--port", "/dev/null", "--lot", ""},
             {"burn", "--port", "/dev/null", "--lot", "L", "--pool="},
             {"pool", "status", "--pool", "sqlite:p.db", "--lot", ""},
             {"pool", "status", "--pool", ""},
             {"pool", "create", "--pool", "sqlite:p.db", "--lot=", "--mac-first", "000000000000",
              "--mac-last", "000000000001"},
         }) {
        const CliResult r = RunCliCommand(dir, args);
        EXPECT_EQ(r.exit, 64) << args[1] << " " << r.err;
        // Burn mistakes name the program alone, while pool-command mistakes name "telvanor-cli
        // pool".
        EXPECT_TRUE(IsUsageErrorLine(r.err, args[0] == "burn" ? "telvanor-cli" : "telvanor-cli pool"));
        EXPECT_EQ(r.out, "");
    }
}

TEST_P(PoolCli, BurnFromALotWritesFlashRecordsAndPool) {
    ASSERT_EQ(Create("L", "02:00:00:00:00:00", "02:00:00:00:00:ff").exit, 0);
    CBoardProcess board({"--flash", "nand"});
    // The path is read before Stop(), because the later CSV check needs it.
    const std::string port = board.PortPath(); // empty once the board is stopped
    const CliResult r = RunCli(m_dir, {"--port", port, "--lot", "L", "--pool", m_store->Url(), "--boards",
                                       "3", "--records", "--timeout-ms", "30000"});
    EXPECT_EQ(r.exit, 0) << r.err;
    // The third board takes unit 2 (units count from 0) with ID SN0003, leaving 256 − 3 = 253.
    EXPECT_NE(r.out.find("Unit 2 of lot 'L' reserved: MAC 02:00:00:00:00:02, ID SN0003. 253 unit(s) left."),
              std::string::npos);
    board.Stop();
    // The last board's block (deviceinfo at 5 MiB by default on nand) holds the pool's third unit.
    const std::vector<std::uint8_t> flash = board.Flash();
    // 0x500000 is 5 MiB. The 24 bytes are the 17-character MAC, one NUL and the 6-character ID.
    ASSERT_GE(flash.size(), 0x500000u + 24);
    EXPECT_EQ(std::string(flash.begin() + 0x500000, flash.begin() + 0x500000 + 24),
              std::string("02:00:00:00:00:02\0SN0003", 24));

    const std::vector<std::string> records = Lines(ReadFileBytes(m_dir.File("BurntMacandIDList.txt")));
    ASSERT_EQ(records.size(), 4u); // the file begins with a line break
    CliResult exported = Pool({"export", "--lot", "L", "--csv", m_dir.File("units.csv")});
    ASSERT_EQ(exported.exit, 0) << exported.err;
    const std::vector<std::string> rows = Lines(ReadFileBytes(m_dir.File("units.csv")));
    ASSERT_EQ(rows.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        // The single-digit suffixes hold only while k stays below 9, which the three boards here
        // keep.
        const std::string mac = "02:00:00:00:00:0" + std::to_string(k), id = "SN000" + std::to_string(k + 1);
        // Skips the first 19 bytes of each record line to reach the three-space-separated MAC and
        // ID. This matches the 50-byte records (CR LF included) counted in the station tests.
        EXPECT_EQ(records[size_t(k) + 1].substr(19), "   " + mac + "   " + id);
        // rfind(prefix, 0) == 0 is a starts-with test on the row: lot, unit number, MAC, ID and
        // the burnt state.
        EXPECT_EQ(rows[size_t(k) + 1].rfind("L," + std::to_string(k) + "," + mac + "," + id + ",burnt,", 0),
                  0u)
            << rows[size_t(k) + 1];
        // In the CSV, the port is followed by an empty items field and then the whole record line,
        // so the pool and the record file must agree word for word.
        EXPECT_NE(rows[size_t(k) + 1].find("," + port + ",," + records[size_t(k) + 1] + ","),
                  std::string::npos)
            << rows[size_t(k) + 1];
    }
    const QJsonObject s = StatusJson("L");
    EXPECT_EQ(s["burnt"].toInt(), 3);
    // After a clean run, no unit may be left reserved or uncertain.
    EXPECT_EQ(s["reserved"].toInt() + s["uncertain"].toInt(), 0);
}

TEST_P(PoolCli, UsedUpLotEndsTheRun) {
    // The lot holds only two units (01:00 and 01:01), while the run asks for three boards.
    ASSERT_EQ(Create("L", "02:00:00:00:01:00", "02:00:00:00:01:01").exit, 0);
    CBoardProcess board({"--flash", "nand"});
    const CliResult r = RunCli(m_dir, {"--port", board.PortPath(), "--lot", "L", "--pool", m_store->Url(),
                                       "--boards", "3", "--timeout-ms", "30000"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("Lot 'L' is used up: no free unit is left."), std::string::npos) << r.err;
    const QJsonObject s = StatusJson("L");
    EXPECT_EQ(s["burnt"].toInt(), 2);
    // Both units end burnt, and the third board's request is what fails the run with exit 1.
    EXPECT_EQ(s["free"].toInt() + s["reserved"].toInt() + s["uncertain"].toInt(), 0);
}

// Each instantiation is named after its store, so a failure shows which store it ran on.
INSTANTIATE_TEST_SUITE_P(Stores, PoolCli, ::testing::ValuesIn(PoolBackends()),
                         [](const auto& info) { return info.param; });
