/*
 * Maps the burn event codes to their stable JSON names and to operator text IDs, and turns a
 * remaining time-out into whole seconds for the countdowns. Each switch lists every enumerator.
 * Its trailing return only serves a value outside the enum, such as one cast from an int.
 */
#include "BurnEvents.h"

const char* StatusKindName(StatusKind kind) {
    switch (kind) {
    case StatusKind::ReplaceAll:
        return "replace_all";
    case StatusKind::ReplaceLast:
        return "replace_last";
    case StatusKind::Append:
        return "append";
    // None shares the fallback "none" with any value the switch does not list.
    case StatusKind::None:
        break;
    }
    return "none";
}

const char* StageName(BurnStage stage) {
    switch (stage) {
    case BurnStage::Download:
        return "download";
    case BurnStage::Layout:
        return "layout";
    case BurnStage::Block:
        return "block";
    case BurnStage::Items:
        return "items";
    case BurnStage::Verify:
        return "verify";
    }
    // An out-of-range stage gets an empty name.
    return "";
}

const char* ReasonName(FailReason reason) {
    switch (reason) {
    case FailReason::Refused:
        return "refused";
    case FailReason::PortOpen:
        return "port_open";
    case FailReason::PortLost:
        return "port_lost";
    case FailReason::Timeout:
        return "timeout";
    case FailReason::Download:
        return "download";
    case FailReason::Layout:
        return "layout";
    case FailReason::Write:
        return "write";
    case FailReason::Verify:
        return "verify";
    case FailReason::Record:
        return "record";
    case FailReason::Stopped:
        return "stopped";
    case FailReason::Pool:
        return "pool";
    }
    return "";
}

TextId ReasonTextId(FailReason reason) {
    switch (reason) {
    case FailReason::Refused:
        return strReasonRefused;
    case FailReason::PortOpen:
        return strReasonPortOpen;
    case FailReason::PortLost:
        return strReasonPortLost;
    case FailReason::Timeout:
        return strReasonTimeout;
    case FailReason::Download:
        return strReasonDownload;
    case FailReason::Layout:
        return strReasonLayout;
    case FailReason::Write:
        return strReasonWrite;
    case FailReason::Verify:
        return strReasonVerify;
    case FailReason::Record:
        return strReasonRecord;
    case FailReason::Stopped:
        return strReasonStopped;
    case FailReason::Pool:
        return strReasonPool;
    }
    // An out-of-range reason falls back to the Write text, while ReasonName gives "" for the same
    // value.
    return strReasonWrite;
}

int SecondsLeft(std::chrono::milliseconds remaining) {
    // Rounds up by adding 999 ms before dividing. 1 ms gives 1, 1000 ms gives 1, 1001 ms gives 2,
    // and zero or negative gives 0.
    return remaining.count() <= 0 ? 0 : int((remaining.count() + 999) / 1000);
}
