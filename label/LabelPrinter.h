// The labels of good boards: one printer per process takes each good board's values, makes its label
// on a thread of its own and sends it, so a printer that is off, refuses or hangs never holds up a
// board. Every label is kept in the queue folder until its printer took it; what could not be
// printed stays there for `telvanor-cli label reprint`.
#pragma once

#include "BurnEvents.h"
#include "LabelFields.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct BurnConfig;

// Folders in the program folder: every label made (for a reprint by MAC), and those not printed.
constexpr char kLabelFolder[] = "Labels";
constexpr char kLabelQueueFolder[] = "LabelQueue";
// How long a printer may take to take a label.
constexpr std::chrono::milliseconds kLabelTimeout{5000};

enum class PrinterKind { None, Tcp, Cups, File };

struct tagPrinterTarget {
    PrinterKind kind = PrinterKind::None;
    std::string host;  // tcp
    int port = 9100;   // tcp
    std::string queue; // cups
    std::string dir;   // file (relative: the program folder's)
};

// "tcp:HOST[:PORT]", "cups:QUEUE", "file:DIR" or "" (no labels). False with error for anything else.
bool ParsePrinter(const std::string& text, tagPrinterTarget& target, std::string& error);

// What the [Label] section asks for, after the command line's overrides, checked: empty when the
// labels can be made, else why not (English).
std::string LabelSettingsProblem(const BurnConfig& config);

struct tagLabelOutcome {
    std::string mac, id;
    std::string attemptId; // the board's attempt in the trace, when it has one
    std::string port;      // the board's serial port, when known (a station's row)
    bool printed = false;
    bool refused = false; // the values cannot go into the template: the label is not queued either
    std::string reason;   // why not printed (English)
    std::string printer;  // as configured
    std::string picture;  // the PNG made of it, when one was made (file:, or the preview)
};

class CLabelPrinter {
public:
    // config: read at once (the printer, template, copies and symbology) and for its program folder.
    explicit CLabelPrinter(const BurnConfig& config);
    // Prints what still waits (a few seconds at most); what then still waits stays queued on disk.
    ~CLabelPrinter();
    CLabelPrinter(const CLabelPrinter&) = delete;
    CLabelPrinter& operator=(const CLabelPrinter&) = delete;

    // The printer of this process, or null (none made, or [Label] Printer empty).
    static CLabelPrinter* Current();

    // Where each label's outcome is told, on the printer's thread. Set before the first board, and
    // set to null before what it tells goes away.
    void SetTeller(std::function<void(const tagLabelOutcome&)> tell);
    // The window's preview: a PNG of every label also when the printer is not file:.
    void SetPreview(bool on);

    // ConfirmScan: every label added holds the boards after it until ResolveCheck (or until it turns
    // out not printed, when there is nothing to scan).
    void SetConfirmScan(bool on) { m_confirm.store(on); }
    bool ChecksPending() const { return m_checks.load() > 0; }
    void ResolveCheck();

    // A good board's label; returns at once.
    void Add(const tagLabelValues& values);
    // Waits until nothing waits to be printed or wait has passed; true when nothing waits.
    bool Flush(std::chrono::milliseconds wait);

    // Prints one label on the caller's thread (a reprint), keeping it queued when it fails.
    tagLabelOutcome PrintNow(const tagLabelValues& values);
    // The labels in the queue folder, oldest file first.
    std::vector<tagLabelValues> Queued() const;
    // The last label made for mac (any form), from the labels folder: false when there is none.
    bool Made(const std::string& mac, tagLabelValues& values) const;

    const std::string& PrinterText() const { return m_printerText; }

private:
    void Loop();
    std::string Send(const tagLabelValues& values, std::string& picture);
    std::string PathIn(const char* folder, const std::string& mac) const;

    std::string m_programDir, m_printerText, m_templatePath, m_symbology;
    int m_copies = 1;
    tagPrinterTarget m_target;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<tagLabelValues> m_pending;
    std::function<void(const tagLabelOutcome&)> m_tell;
    bool m_preview = false;
    std::atomic<bool> m_confirm{false};
    std::atomic<int> m_checks{0};
    bool m_quit = false;
    bool m_busy = false;
    std::thread m_thread;
};

// One job's label: passes every event on, and gives a good board's values to the printer after the
// face has heard of the board (its record is written by then, and its verification done).
class CLabelListener : public IBurnListener {
public:
    // station: the name the trace gives the station (empty: the host name); lot: the run's, if any.
    CLabelListener(CLabelPrinter& printer, IBurnListener* outer, std::string station, std::string lot);
    void SetUnit(const std::string& lot, std::int64_t unit);
    void SetPort(const std::string& port) { m_port = port; }

    void BoardStarted() override;
    void Progress(BurnStage stage, int percent) override;
    void BoardBurnt(const tagBoardBurnt& board) override;
    void BoardFailed(const tagBoardFailed& failure) override;
    void RunFinished(int good, int failed, int exitStatus) override;

private:
    CLabelPrinter& m_printer;
    IBurnListener* m_outer;
    std::string m_station, m_lot, m_port;
    std::int64_t m_unit = 0;
};

// The values of a good board as its label shows them, at the current time.
tagLabelValues LabelValues(const tagBoardBurnt& board, const std::string& station, const std::string& lot,
                           std::int64_t unit);

// Sends data to a raw printer port; empty when the printer took all of it and closed its end after
// ours within timeout, else why not.
std::string SendTcp(const std::string& host, int port, const std::string& data,
                    std::chrono::milliseconds timeout);

// The status log's line for a label's outcome, in the current language (local 8-bit).
std::string LabelOutcomeText(const tagLabelOutcome& outcome);
// "printed", "queued" or "refused": the JSON output's status.
const char* LabelStatusName(const tagLabelOutcome& outcome);
