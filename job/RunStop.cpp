/*
 * Turns a stop step into runner calls and the operator's line: Finish lets a write that has begun
 * end, Now stops the running job, and any other step does nothing.
 */
#include "RunStop.h"

#include "BurnJob.h"
#include "StrUtil.h"
#include "TextTables.h"

std::string ApplyStopStep(CJobRunner& runner, StopStep step, int board) {
    if (step == StopStep::Finish) {
        const bool running = runner.RunningJob() != nullptr;
        // A job that is stopped, or that does not begin its write, ends with this message.
        const std::string notFinished = tv::FormatRuntime(Txt(strStopNotFinished), board);
        if (runner.StopUnlessWriting(notFinished))
            return tv::FormatRuntime(Txt(strStopFinishing), board);
        return running ? notFinished : std::string();
    }
    if (step != StopStep::Now)
        return std::string();
    const std::string mac = runner.WritingMac();
    // With no write under way the job stops as usual and nothing is said; otherwise it fails as
    // Stopped, with the warning that its MAC may already be burnt.
    if (mac.empty()) {
        runner.StopRunningJob();
        return std::string();
    }
    const std::string mayBeBurnt = tv::FormatRuntime(Txt(strStopMacMayBeBurnt), board, mac.c_str());
    runner.StopRunningJob(FailReason::Stopped, mayBeBurnt);
    return mayBeBurnt;
}
