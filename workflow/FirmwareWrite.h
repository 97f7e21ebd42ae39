// The write of the image into the bootloader: the download run of dfu-util, how far it has
// come, whether it stalls, and its verdict.
#pragma once

#include "tool/DownloadProgress.h"
#include "tool/DownloadVerdict.h"
#include "tool/ToolProcess.h"

#include <memory>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
class FirmwareWrite
{
public:
    enum class Phase
    {
        notAsked,
        preparing,   // UPDATE was clicked: the image is checked and copied for the tool
        refused,     // the image or its copy failed: nothing was written
        cannotStart, // no process could be started from the tool
        started      // the download runs, or has run (`hasEnded`)
    };

    ~FirmwareWrite();

    void prepare() noexcept { phase = Phase::preparing; }
    void refuse (const String& reason);

    /** Starts the download of `imageName` (in `folder`, the tool's working folder). */
    void start (const String& dfuUtilPath, const File& folder, const String& imageName, uint32 now);

    /** Reads the progress that arrived since the last tick. */
    void follow (uint32 now);

    /** Ends a running download (the program closes). */
    void stop() { flashProcess.kill(); }

    Phase getPhase() const noexcept { return phase; }
    bool askedFor() const noexcept { return phase != Phase::notAsked; }
    bool isRunning() const { return phase == Phase::started && flashProcess.isRunning(); }
    bool hasEnded() const { return phase == Phase::started && flashProcess.hasEnded(); }

    /** The run ended with the whole image written (by its exit code and its own words). */
    bool succeeded() const;

    /** The refused image's or its copy's line. */
    const String& getRefusal() const noexcept { return refusal; }

    /** 0 to 1; where the write has come, or where it ended. */
    double getProgress() const noexcept { return progress; }

    /** How long the progress has stood still (text without progress does not count: a tool
        may chatter while stuck). */
    uint32 stillFor (uint32 now) const noexcept { return phase == Phase::started ? now - progressMovedAt : 0; }

    const ToolProcess& getProcess() const noexcept { return flashProcess; }

    /** The download's command line: "-d" keeps the tool off every other DFU device; without
        it the tool picks the device by the file's suffix, and a wildcard suffix matches any. */
    static StringArray downloadCommandLine (const String& dfuUtilPath, const String& imageName);

private:
    Phase phase = Phase::notAsked;
    ToolProcess flashProcess;
    // The output's reading, written by the run's reader thread before the run ends; shared
    // with it, so that it outlives whichever of the two goes last.
    std::shared_ptr<DownloadReading> outputReading = std::make_shared<DownloadReading>();
    DownloadProgressReader progressReader;
    size_t progressReadUpTo = 0;
    double progress = 0.0;
    uint32 progressMovedAt = 0;
    String refusal;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
