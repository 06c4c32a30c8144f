// Labels: the ZPL a printer receives for templates and values, printers that fail, the queue and its
// reprint, and the pictures read back by independent decoders.
#include "BoardProcess.h"
#include "BurnConfig.h"
#include "FakePrinter.h"
#include "LabelFields.h"
#include "LabelImage.h"
#include "LabelPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

namespace {

// Every test's board values; the expected strings below derive from them: MAC_PLAIN of
// 00:1a:2b:3c:4d:5e is 001a2b3c4d5e, and the item keyed "sn" is filled by {ITEM:SN}, so item keys
// match whatever their case.
tagLabelValues Board() {
    tagLabelValues v;
    v.mac = "00:1a:2b:3c:4d:5e";
    v.id = "SN0001";
    v.items = {{"sn", "BX7"}, {"0x800", "CAL-42"}};
    v.lot = "L1";
    v.unit = 17;
    v.station = "st-3";
    v.date = "2026-12-12";
    v.time = "06:07:08";
    return v;
}

// Writes the template into the module folder as label.zpl only when text is given; with empty text
// the template setting stays as BurnConfig leaves it. The relative name works because the file
// lies in the module folder.
BurnConfig LabelConfig(const CTempDir& dir, const std::string& printer,
                       const std::string& templateText = {}) {
    BurnConfig config;
    config.m_strModuleDir = dir.Path();
    config.m_strLabelPrinter = printer;
    if (!templateText.empty()) {
        std::ofstream(dir.File("label.zpl"), std::ios::binary) << templateText;
        config.m_strLabelTemplate = "label.zpl";
    }
    return config;
}

// The outcomes a printer tells, collected.
struct Outcomes {
    std::mutex mutex;
    std::vector<tagLabelOutcome> list;
    void Attach(CLabelPrinter& printer) {
        printer.SetTeller([this](const tagLabelOutcome& o) {
            std::lock_guard<std::mutex> lock(mutex);
            list.push_back(o);
        });
    }
};

// Runs the command through the shell and gathers its standard output; fgets reads at most 511
// bytes at a time, and the pieces are joined, so long lines arrive whole. The exit status is
// ignored: a missing decoder gives empty output, which then fails the comparison.
std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

} // namespace

TEST(LabelZpl, PrinterReceivesExactlyTheFilledTemplate) {
    struct Case {
        const char* templateText;
        int copies;
        // *expected is tested for its first byte, so "" marks a refusal.
        const char* expected; // empty: refused, the printer gets nothing
        // The default lets the cases that give three fields keep the ID SN0001.
        std::string id = "SN0001";
    };
    const Case cases[] = {
        {"^XA^FD{MAC}^FS^XZ", 1, "^XA^FD00:1a:2b:3c:4d:5e^FS^XZ"},
        {"^XA^FD{MAC_PLAIN}|{ID}|{LOT}/{UNIT}|{STATION}|{DATE} {TIME}^FS^XZ", 1,
         "^XA^FD001a2b3c4d5e|SN0001|L1/17|st-3|2026-12-12 06:07:08^FS^XZ"},
        {"^XA^FD{ITEM:SN} {ITEM:0x800}^FS^XZ", 1, "^XA^FDBX7 CAL-42^FS^XZ"},
        {"^XA^FD{ID}^FS^XZ\n", 2, "^XA^FDSN0001^FS^XZ\n^XA^FDSN0001^FS^XZ\n"},
        // A value may not bring in a command: caret, tilde (a control command) or a line break.
        {"^XA^FD{ID}^FS^XZ", 1, "", "SN^XZ^XA^FDX"},
        {"^XA^FD{ID}^FS^XZ", 1, "", "~JR"},
        {"^XA^FD{ID}^FS^XZ", 1, "", "A\nB"},
        {"^XA^FD{SERIAL}^FS^XZ", 1, ""},  // unknown field
        {"^XA^FD{ITEM:hw}^FS^XZ", 1, ""}, // the board has no such item
        {"^XA^FD{MAC^FS^XZ", 1, ""},      // an unclosed field
    };
    CFakePrinter printer;
    // One fake printer serves every case, so this counts the jobs it should hold so far; only
    // printed cases raise it, and a refused case must leave the count as it was.
    size_t expectedJobs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateText + std::string(" / ") + c.id);
        CTempDir dir;
        BurnConfig config = LabelConfig(dir, printer.Target(), c.templateText);
        config.m_nLabelCopies = c.copies;
        // Every template passes the settings check, even an unknown or unclosed field, so the
        // refusals below come from filling the template with the values at print time.
        ASSERT_EQ(LabelSettingsProblem(config), "");
        CLabelPrinter labels(config);
        tagLabelValues values = Board();
        values.id = c.id;
        const tagLabelOutcome outcome = labels.PrintNow(values);
        // The two-copy case expects one job holding the filled template twice, the newline kept.
        if (*c.expected) {
            EXPECT_TRUE(outcome.printed) << outcome.reason;
            ASSERT_EQ(printer.Jobs().size(), ++expectedJobs);
            EXPECT_EQ(printer.Jobs().back(), c.expected);
        } else {
            EXPECT_FALSE(outcome.printed);
            EXPECT_TRUE(outcome.refused);
            EXPECT_FALSE(outcome.reason.empty());
            EXPECT_EQ(printer.Jobs().size(), expectedJobs);
        }
        EXPECT_TRUE(labels.Queued().empty()); // printed or refused: nothing to reprint
    }
}

// The shipped example must equal the built-in template byte for byte; a missing file reads as
// empty and fails the comparison.
TEST(LabelZpl, DefaultTemplateIsTheShippedFile) {
    std::ifstream shipped(std::string(TELVANOR_SOURCE_DIR) + "/packaging/examples/label.zpl",
                          std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, kDefaultLabelTemplate);
}

// A MAC matches with colons, dashes, dots or no separators and in either letter case, and
// surrounding blanks and a carriage return are trimmed. The ID matches only in its exact case; a
// digit too few or leading text refuses.
TEST(LabelScan, MacInAnyCommonFormOrTheId) {
    const struct {
        const char* scan;
        bool matches;
    } cases[] = {
        {"00:1a:2b:3c:4d:5e", true},
        {"00-1A-2B-3C-4D-5E", true},
        {"001A2B3C4D5E", true},
        {" 001a.2b3c.4d5e\r", true},
        {"SN0001", true},
        {"00:1a:2b:3c:4d:5f", false},
        {"001a2b3c4d5", false},
        {"sn0001", false},
        {"", false},
        {"MAC 001a2b3c4d5e", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScanMatches(c.scan, "00:1a:2b:3c:4d:5e", "SN0001"), c.matches) << c.scan;
}

// Refused cases: port 99999 exceeds 65535, "tcp:" names no host, "lpt1" has no known scheme, ean13
// is not offered, and zero copies prints nothing.
TEST(LabelPrinters, SettingsAreChecked) {
    CTempDir dir;
    const struct {
        const char* printer;
        const char* symbology;
        int copies;
        bool ok;
    } cases[] = {
        {"", "code128", 1, true},
        {"tcp:printer.local", "qr", 1, true},
        {"tcp:10.0.0.5:6101", "datamatrix", 3, true},
        {"cups:zebra", "code128", 1, true},
        {"file:out", "code128", 1, true},
        {"tcp:h:99999", "code128", 1, false},
        {"tcp:", "code128", 1, false},
        {"lpt1", "code128", 1, false},
        {"file:out", "ean13", 1, false},
        {"file:out", "qr", 0, false},
    };
    for (const auto& c : cases) {
        BurnConfig config = LabelConfig(dir, c.printer);
        config.m_strLabelSymbology = c.symbology;
        config.m_nLabelCopies = c.copies;
        EXPECT_EQ(LabelSettingsProblem(config).empty(), c.ok) << c.printer << " " << c.symbology;
    }
    // A template named in the settings but absent from the folder is reported as a problem.
    BurnConfig missing = LabelConfig(dir, "file:out");
    missing.m_strLabelTemplate = "nowhere.zpl";
    EXPECT_NE(LabelSettingsProblem(missing), "");
}

// A printer that refuses, hangs or is absent: every label is queued with the reason, the boards'
// side never waits for it, and a reprint to a working printer empties the queue.
TEST(LabelPrinters, FailingPrinterQueuesAndReprintEmptiesTheQueue) {
    // Four ways to fail: a printer that hangs, one that resets the connection, a local port with
    // nothing listening, and a host in the .invalid domain, which never resolves.
    CFakePrinter hanging(CFakePrinter::Mode::Hang), resetting(CFakePrinter::Mode::Reset);
    const std::string targets[] = {
        hanging.Target(),
        resetting.Target(),
        "tcp:127.0.0.1:" + std::to_string(CFakePrinter::ClosedPort()),
        "tcp:printer.invalid:9100",
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        CTempDir dir;
        Outcomes outcomes;
        {
            CLabelPrinter labels(LabelConfig(dir, target));
            outcomes.Attach(labels);
            // Both Adds must return within 200 ms even with a hanging printer, so sending happens
            // off the caller's thread.
            const auto start = std::chrono::steady_clock::now();
            tagLabelValues a = Board(), b = Board();
            b.mac = "00:1a:2b:3c:4d:5f";
            labels.Add(a);
            labels.Add(b);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
            // Flush must report done within 15 s, so the attempt at a hanging printer has to give
            // up within that time.
            EXPECT_TRUE(labels.Flush(std::chrono::seconds(15)));
            labels.SetTeller(nullptr);
            // Neither label printed, so both stay queued, and a failed send is not marked refused.
            EXPECT_EQ(labels.Queued().size(), 2u);
        }
        ASSERT_EQ(outcomes.list.size(), 2u);
        for (const tagLabelOutcome& o : outcomes.list) {
            EXPECT_FALSE(o.printed);
            EXPECT_FALSE(o.refused);
            EXPECT_NE(o.reason, "");
        }
        CFakePrinter good;
        // A new printer object on the same folder sees the two queued labels, so the queue is kept
        // in the module folder.
        CLabelPrinter reprint(LabelConfig(dir, good.Target()));
        for (const tagLabelValues& v : reprint.Queued())
            EXPECT_TRUE(reprint.PrintNow(v).printed);
        EXPECT_TRUE(reprint.Queued().empty());
        ASSERT_EQ(good.Jobs().size(), 2u);
        // Both boards' labels, each once (labels queued within one clock tick have no order).
        const std::string both = good.Jobs()[0] + good.Jobs()[1];
        // With the presence checks below, find equal to rfind means each MAC appears exactly once
        // across the two jobs.
        EXPECT_EQ(both.find("001a2b3c4d5e"), both.rfind("001a2b3c4d5e"));
        EXPECT_EQ(both.find("001a2b3c4d5f"), both.rfind("001a2b3c4d5f"));
        EXPECT_NE(both.find("001a2b3c4d5e"), std::string::npos);
        EXPECT_NE(both.find("001a2b3c4d5f"), std::string::npos);
    }
}

// The PNG of each symbology read back by a decoder that is not ours, to the exact MAC.
TEST(LabelPictures, PngDecodesToTheMac) {
    // zbarimg ends its raw output with a newline and dmtxread does not, hence the two forms of the
    // expected text.
    const struct {
        const char* symbology;
        const char* reader;
        const char* expected;
    } cases[] = {
        {"code128", "zbarimg --quiet --raw", "00:1a:2b:3c:4d:5e\n"},
        {"qr", "zbarimg --quiet --raw", "00:1a:2b:3c:4d:5e\n"},
        {"datamatrix", "dmtxread", "00:1a:2b:3c:4d:5e"},
    };
    CTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbology);
        // A file: target writes into a folder of that name under the module folder, naming the PNG
        // and PDF after the MAC without colons.
        BurnConfig config = LabelConfig(dir, "file:" + std::string(c.symbology));
        config.m_strLabelSymbology = c.symbology;
        CLabelPrinter labels(config);
        const tagLabelOutcome outcome = labels.PrintNow(Board());
        ASSERT_TRUE(outcome.printed) << outcome.reason;
        EXPECT_EQ(outcome.picture, dir.File(std::string(c.symbology) + "/001a2b3c4d5e.png"));
        EXPECT_EQ(Output(std::string(c.reader) + " " + outcome.picture + " 2>/dev/null"), c.expected);
        std::ifstream pdf(dir.File(std::string(c.symbology) + "/001a2b3c4d5e.pdf"), std::ios::binary);
        const std::string head((std::istreambuf_iterator<char>(pdf)), std::istreambuf_iterator<char>());
        // rfind at position 0 tests that the file starts with the PDF header.
        EXPECT_EQ(head.rfind("%PDF-1.4", 0), 0u);
        // The PDF must carry the MAC as shown text.
        EXPECT_NE(head.find("(MAC 00:1a:2b:3c:4d:5e) Tj"), std::string::npos);
    }
}

// cups:QUEUE hands the raw ZPL to the system's `lp`: a script on PATH plays it, keeping its arguments
// and input. An lp that fails, or none at all, queues the label.
TEST(LabelPrinters, CupsSendsRawJobThroughLp) {
    // The script for "takes" writes each argument on its own line to lp.args and its input to
    // lp.in; $0 is the script's path, so both files land in the test's bin folder.
    struct Case {
        const char* name;
        const char* script; // empty: no lp on PATH
        bool printed;
        const char* reason; // part of the reason when not printed
    };
    const Case cases[] = {
        {"takes", "printf '%s\\n' \"$@\" > \"$0.args\"; cat > \"$0.in\"", true, ""},
        {"fails", "cat > /dev/null; echo 'lp: The printer or class does not exist.' >&2; exit 1", false,
         "lp -d zebra failed: lp: The printer or class does not exist."},
        {"absent", "", false, "lp could not be started"},
    };
    // PATH is kept so it can be restored after each case.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir, bin;
        if (*c.script) {
            std::ofstream(bin.File("lp")) << "#!/bin/sh\n" << c.script << "\n";
            ASSERT_EQ(chmod(bin.File("lp").c_str(), 0755), 0);
        }
        // The script's own tools from the system; lp only from the test's folder.
        const std::string path = bin.Path() + (*c.script ? ":/usr/bin:/bin" : "");
        setenv("PATH", path.c_str(), 1);
        tagLabelOutcome outcome;
        {
            // The label is checked within this scope, while PATH still leads to the test's lp.
            CLabelPrinter labels(LabelConfig(dir, "cups:zebra", "^XA^FD{MAC_PLAIN}^FS^XZ"));
            outcome = labels.PrintNow(Board());
            EXPECT_EQ(labels.Queued().size(), c.printed ? 0u : 1u);
        }
        setenv("PATH", oldPath.c_str(), 1);
        EXPECT_EQ(outcome.printed, c.printed) << outcome.reason;
        // For the printed case the expected reason is empty, which find locates at 0, so the check
        // always passes there.
        EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        if (c.printed) {
            std::ifstream args(bin.File("lp.args")), in(bin.File("lp.in"), std::ios::binary);
            const std::string a((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
            const std::string i((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // lp must be called with -d zebra -o raw and given the filled ZPL unchanged on its
            // input.
            EXPECT_EQ(a, "-d\nzebra\n-o\nraw\n");
            EXPECT_EQ(i, "^XA^FD001a2b3c4d5e^FS^XZ");
        }
    }
}
