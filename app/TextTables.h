// The operator-visible texts in English and Chinese, and the pointer to the current table.
#pragma once

#include <array>
#include <atomic>
#include <string>

enum TextId : int {
    strSysRestore = 0,
    strSysMove,
    strSysSize,
    strSysMinimize,
    strSysMaximize,
    strSysClose,
    strSysAbout,
    strMenuLanguage,
    strMenuChinese,
    strMenuEnglish,
    strLabelPort, // 10
    strSample1,
    strSample2,
    strHexRule,
    strLabelRule,
    strRuleClear,
    strRuleIncrease,
    strRuleDecrease,
    strSaveRecords,
    strBurnButton,
    strCloseButton, // 20
    strErrorCaption,
    strBurnTimeout,
    strSelectPort,
    strInvalidMac,
    strIdDecimalTooLong,
    strIdDecimalInvalid,
    strIdHexTooLong,
    strIdHexInvalid,
    strPowerOnBoard,
    strPortOpenFailed, // 30
    strBootFailed,
    strNoBurnAddress,
    strBurnSuccess,
    strWaitNextBoard,
    strBurnFailed,
    strAboutCaption,
    strAboutVersion,
    strAboutNotice,
    strAboutUpdate,
    strOkButton, // 40
    strOpenFailed,
    strBootFileLoaded,
    strSegment1Progress,
    strSegment2Progress,
    strDataDownloaded,
    strBootStarted,
    strBootFileFailed,
    strDataFailed,
    strBootStartFailed,
    strCmdHeadFailed, // 50
    strCmdWordFailed,
    strCmdReturned,
    strCmdReturnFailed,
    strExtraId,
    strOffset,
    strDefaultId,
    strSingleNet,
    strDoubleNet, // 58
    // Entries past 58 are this tool's own additions; the first 59 keep their numbers.
    strRecordFailed,       // 59: the record file could not be written
    strPortLost,           // 60: the serial port went away during a job
    strBlockTooLarge,      // 61: the device info block would not fit the partition image
    strPoolOpenFailed,     // 62: the identity pool cannot be opened
    strPoolNoLot,          // 63
    strPoolUsedUp,         // 64
    strPoolReserved,       // 65: the unit a job reserved, and how many are left
    strPoolCommitFailed,   // 66: a burnt board the pool did not record
    strPoolFailed,         // 67
    strPoolLotExists,      // 68
    strPoolLotOverlaps,    // 69
    strPoolBadLotName,     // 70
    strPoolMacRange,       // 71
    strPoolIdRange,        // 72
    strPoolNewerSchema,    // 73
    strPoolCreated,        // 74
    strPoolNoUnit,         // 75
    strPoolResolveRefused, // 76
    strPoolResolved,       // 77
    strPoolKeptUncertain,  // 78: a run ended holding a unit that may be in a board
    strPoolNotHeld,        // 79
    strPoolStatusHead,     // 80
    strMenuStation,        // 81: the station window of several ports
    strStationCaption,
    strStationLot,
    strColPort,
    strColState,
    strColMac,
    strColId,
    strColGood,
    strColFailed,
    strColMessage,
    strStateIdle,
    strStateWaiting,
    strStateDownloading,
    strStateWriting,
    strStateVerifying,
    strStateDone,
    strStateFailed,
    strStartAll,
    strStopAll,
    strStartPort,
    strStopPort,
    strShowLog,
    strLogCaption,
    strPortsLabel,
    strLotLabel,
    strFixedItem,              // name of an offset item without a row in the window
    strItemOverlapsBlock,      // an offset item would overwrite the device info block
    strItemsOverlap,           // two offset items would overwrite each other
    strDeviceInfoBlock,        // name of the block in a read-back report
    strItemOffsetInvalid,      // an offset item's offset is written negative or beyond 4 GiB
    strItemPast4GiB,           // an offset item's bytes run past 4 GiB of the partition
    strItemFlashPast4GiB,      // what the job would write runs past 4 GiB of the flash
    strItemOutsidePartition,   // what the job would write lies outside the deviceinfo partition
    strItemFileOverBlock,      // an item's file is longer than the erase block it starts in
    strNoNandPageSize,         // the board gave no nand page size, which an item needs
    strVerifyMismatch,         // the flash read back holds other bytes than were written
    strVerifyNoAnswer,         // the read-back check could not be made
    strDataFolderUsed,         // the program folder is not written to; the data folder instead
    strPortOpenReason,         // the system's reason next to a port that could not be opened
    strPortJoinGroup,          // the group that owns the port and how to join it
    strBootFileMissing,        // the CA boot file is not there
    strBootFileUnreadable,     // the CA boot file cannot be read
    strBootFileTooShort,       // the CA boot file is too short for its fields
    strBootFileTailTooLong,    // the CA boot file's final part is longer than the file
    strBootFileBadDescription, // the CA boot file's description length is out of range
    strForcedFlashUnanswered,  // the configured flash type got no block size from the board
    strBootargsFlashType,      // the flash type the boot arguments show
    strItemFileUnusable,       // an item's file cannot be used (path, reason)
    strFileMissing,            // the reasons a file cannot be used
    strFileNotRegular,
    strFileUnreadable,
    strFileTooLarge,
    strConfigUnreadable,    // BurnConfig.ini exists but cannot be read (path, reason)
    strControlChars,        // an entry holds a control character
    strGroupMac,            // a group (multicast or broadcast) MAC was entered
    strNextMacGroup,        // the chain ends: the next MAC would be a group address
    strNextEntries,         // heading of the entries for the next board
    strStopFinishing,       // a signal came while a board's flash write runs
    strStopNotFinished,     // a signal stopped the run before board N was finished
    strStopMacMayBeBurnt,   // a second signal stopped the flash write of board N
    strPoolFailedUncertain, // a failed board may hold its unit: uncertain, the next board takes a fresh one
    strLotItemEmpty,        // a run from a lot with an operator-entered item left empty
    strPoolIdControl,       // a lot's ID string part holds a control character
    strPoolGroupMac,        // a lot's MAC range holds a group address
    strPoolIdTooLong,       // a lot's IDs never fit the device info block
    strOutputFileUnusable,  // the record file or a traffic log is not a file to append to (path, reason)
    strNoDataFolder,        // no folder for the program's files: no HOME, no home folder (program folder)
    strSamePort,            // two port names of a station name one device
    strOutcomeOk,           // the main window's outcome band: the board is good
    strOutcomeFailed,       // the board is not good
    strOutcomeStopped,      // the job was stopped before the board was done
    strReasonRefused,       // the reasons of a board that is not good, one per FailReason
    strReasonPortOpen,
    strReasonPortLost,
    strReasonTimeout,
    strReasonDownload,
    strReasonLayout,
    strReasonWrite,
    strReasonVerify,
    strReasonRecord,
    strReasonStopped,
    strReasonPool,
    strWaitingForBoard, // the seconds left of the time-out while the job waits for the board
    strMenuFile,
    strMenuQuit,
    strMenuHelp,
    strConfigWarning,         // a warning about the configuration, in the status log at start
    strPortMissingAdvice,     // no device under the port's name: list the ports
    strPortFileModes,         // a port the user may not open: its owner, group and mode
    strPortGroupNoAccess,     // its group may not read and write it: the mode, then the group
    strPortRootGroup,         // it belongs to root's group: another group, then join it
    strCaBootFileAbsent,      // IsCA asks for a boot file that is not there (refused before the port opens)
    strMacForms,              // the MAC forms the burn command accepts, after strInvalidMac
    strPoolFolderMissing,     // the pool file's folder does not exist (folder)
    strPoolNotAFolder,        // a file stands where a folder of the pool's path should be (file, folder)
    strPoolFileIsFolder,      // the pool's path is a folder (path)
    strPoolFolderNotWritable, // the user may not write in the pool's folder (user, folder, owner, mode, file)
    strPoolFileNoAccess,      // the user may not read and write the pool file (user, file, owner, mode)
    strPoolNoFile,            // no pool file and none to be made (path)
    strPoolStoreError,        // the store's own error, with the file it was about (error, path)
    strRunSummary,            // the command line's last line: good and failed boards
    strRunSummaryUncertain,   // the same with uncertain units, each followed by its resolve command
    strPortGivesUp,           // a port of a lot run ends its chain (port, why)
    strPortGivesUpInRow,      // a port ends its chain after boards failed in a row (port, count, last why)
    strTraceFailed,           // an attempt the trace's store did not take: kept in memory, tried again
    strTraceLost,             // an attempt still not stored when the program ends, told whole
    strShiftCounts,           // the shift's good and failed boards and first-pass yield, from the trace
    strOperatorLabel,         // the operator's name field of the window and the station window
    strLabelPrinted,          // a good board's label went to the printer (MAC, printer)
    strLabelQueued,           // a label the printer did not take, kept in the queue (MAC, why)
    strLabelRefused,          // a label not made: a value cannot go into the template (MAC, why)
    strScanPrompt,            // ConfirmScan: scan the label just printed (MAC)
    strScanMismatch,          // the scanned label is not the board's (scanned, MAC, ID)
    strScanMatched,           // the scanned label is the board's (MAC)
    strScanSkipped,           // the operator skipped the label's check (MAC, reason)
    strScanLabel,             // the scan field's label
    strScanSkipButton,        // the button that skips the check
    strScanSkipReason,        // the question for the reason of a skip
    strColLabel,              // the station window's column of each port's last label
    strLineReportFailed,      // the ports' rows could not be stored for the line's page (store, why)
    strWebTitle,              // the line's page: its title
    strWebLots,               // the line's page: the lots' heading
    strWebFree,               // the line's page: free units
    strWebReserved,           // the line's page: reserved units
    strWebBurnt,              // the line's page: burnt units
    strWebUncertain,          // the line's page: uncertain units
    strWebRunOut,             // the line's page: when a lot runs out at the current rate (time)
    strWebNoRate,             // the line's page: a lot nothing was taken from in the last hour
    strWebStations,           // the line's page: the stations' heading
    strWebPort,               // the line's page: the port column
    strWebState,              // the line's page: the state column
    strWebUnit,               // the line's page: the current unit column
    strWebGood,               // the line's page: good boards
    strWebFailed,             // the line's page: failed boards
    strWebYield,              // the line's page: first-pass yield
    strWebLastFailure,        // the line's page: the last failure column
    strWebPerHour,            // the line's page: units per hour of the last hour (count)
    strWebLine,               // the line's page: the whole line's tile
    strWebFailures,           // the line's page: the last failures' heading
    strWebTime,               // the line's page: the time column
    strWebStation,            // the line's page: the station column
    strWebReason,             // the line's page: the reason column
    strWebAlarms,             // the line's page: the alarms' heading
    strWebNoAlarm,            // the line's page: no alarm
    strWebAlarmInRow,         // the line's page: a port failing boards in a row (station, port, count)
    strWebAlarmOffline,       // the line's page: a station without heartbeat (station)
    strWebAlarmLotLow,        // the line's page: a lot running dry (lot, percent left)
    strWebLive,               // the line's page: updates arrive
    strWebLost,               // the line's page: the connection to the server is lost
    strWebWaiting,            // the line's page: a port waiting for its board
    strWebDownloading,        // the line's page: downloading the boot loader
    strWebWriting,            // the line's page: writing
    strWebVerifying,          // the line's page: verifying
    strWebDone,               // the line's page: the board is good
    strWebFailedState,        // the line's page: the board failed
    strWebStopped,            // the line's page: the port stopped
    strWebOffline,            // the line's page: no heartbeat for 10 s
    strWebNone,               // the line's page: nothing to show
    kTextCount
};

using TextTable = std::array<std::string, kTextCount>;

// Both tables hold the platform's local 8-bit encoding (UTF-8 on Linux).
extern const TextTable& g_TextEnglish;
extern const TextTable& g_TextChinese;

// Starts at the Chinese table, as the window sets it only while opening.
extern std::atomic<const TextTable*> g_pText;

// The current table's text for an entry, read at the moment a text is built.
inline const std::string& Txt(TextId id) {
    return (*g_pText.load(std::memory_order_acquire))[id];
}

// English when language is anything but 1.
void ChooseStartLanguage(int appLanguage);
