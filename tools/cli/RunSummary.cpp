/*
 * Builds the one-line outcome texts for burnt and failed boards and the end-of-run summary, and
 * gathers the units a run marked uncertain. CUncertainUnits::Watch wraps a port's identity source
 * in a forwarding decorator whose MarkUncertain also records the unit in the shared list. Several
 * ports' sources can mark units concurrently, so both Add and Units take the mutex. SummaryText
 * then turns the list returned by Units into one resolve command per unit.
 */
#include "RunSummary.h"

#include "StrUtil.h"
#include "TextTables.h"

namespace {

// A job's message may take several lines; an outcome is one.
std::string OneLine(std::string text) {
    // Line breaks become spaces so the message fits inside the outcome line's parentheses. Trim
    // then drops the spaces left where a trailing newline was.
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return tv::Trim(text);
}

// Forwards every call to the inner source unchanged, except MarkUncertain, which also records the
// unit. It holds the CUncertainUnits by reference, so that object must outlive every wrapper that
// Watch returns.
class CWatchedSource : public IIdentitySource {
public:
    CWatchedSource(std::unique_ptr<IIdentitySource> inner, CUncertainUnits& units)
        : m_inner(std::move(inner)), m_units(units) {}
    tagReservation Reserve(const std::string& port, CStopFlag& stop) override {
        return m_inner->Reserve(port, stop);
    }
    std::string Commit(const tagIdentity& unit, const tagCommitInfo& info) override {
        return m_inner->Commit(unit, info);
    }
    void GiveBack(const tagIdentity& unit) override { m_inner->GiveBack(unit); }
    void MarkUncertain(const tagIdentity& unit) override {
        // The inner source marks the unit first; the unit is noted for the summary only after that
        // call returns.
        m_inner->MarkUncertain(unit);
        m_units.Add(unit);
    }
    // The store and lot of the units, where the boards' attempts and port rows go.
    std::string StoreUrl() const override { return m_inner->StoreUrl(); }
    std::string LotName() const override { return m_inner->LotName(); }

private:
    std::unique_ptr<IIdentitySource> m_inner;
    CUncertainUnits& m_units;
};

} // namespace

std::string OutcomeLine(const tagBoardBurnt& board) {
    std::string line = Txt(strOutcomeOk) + ": MAC " + board.mac;
    if (!board.id.empty())
        line += ", ID " + board.id;
    return line;
}

// A Stopped reason takes the stopped heading and every other reason takes the failed one. The
// message appears only if it is non-empty after OneLine: "timeout\n" becomes " (timeout)", and
// "\n" adds nothing.
std::string OutcomeLine(const tagBoardFailed& failure) {
    std::string line = Txt(failure.reason == FailReason::Stopped ? strOutcomeStopped : strOutcomeFailed) +
                       ": " + Txt(ReasonTextId(failure.reason));
    const std::string message = OneLine(failure.message);
    if (!message.empty())
        line += " (" + message + ")";
    if (!failure.mac.empty())
        line += ", MAC " + failure.mac;
    return line;
}

std::unique_ptr<IIdentitySource> CUncertainUnits::Watch(std::unique_ptr<IIdentitySource> inner) {
    return std::make_unique<CWatchedSource>(std::move(inner), *this);
}

std::vector<tagIdentity> CUncertainUnits::Units() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_units;
}

void CUncertainUnits::Add(const tagIdentity& unit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_units.push_back(unit);
}

// With no uncertain unit, the summary uses the two-count format. Otherwise it uses a third count
// and adds one line per unit. For example, resolve "R" and MAC "M" give "  R --mac M burnt   # or
// free".
std::string SummaryText(int good, int failed, const std::vector<tagIdentity>& uncertain,
                        const std::string& resolve) {
    if (uncertain.empty())
        return tv::FormatRuntime(Txt(strRunSummary), good, failed) + "\n";
    std::string text =
        tv::FormatRuntime(Txt(strRunSummaryUncertain), good, failed, int(uncertain.size())) + "\n";
    for (const tagIdentity& unit : uncertain)
        text += "  " + resolve + " --mac " + unit.strMac + " burnt   # or free\n";
    return text;
}
