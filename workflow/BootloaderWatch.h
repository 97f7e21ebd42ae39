// Watching for the bootloader: the probe runs of dfu-util, their count after the request,
// what they saw (the bootloader, its kind, another program holding it), and for a DfuSe
// bootloader the listing of its pages.
#pragma once

#include "firmware/FirmwareImage.h"
#include "tool/ToolFolder.h"
#include "tool/ToolProcess.h"
#include "workflow/Constants.h"
#include "workflow/LayoutListing.h"

#include <memory>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
class BootloaderWatch
{
public:
    explicit BootloaderWatch (ToolFolder& folder) : toolFolder (folder) {}
    ~BootloaderWatch();

    void setDfuUtilPath (const String& path) { dfuUtilPath = path; }

    /** Starts a probe run unless one is going or the bootloader has been seen. */
    void probeBootloader (uint32 now);

    /** A USB device arrived: a probe starts at once. One that is running may have looked
        before the device was there, so another follows as soon as it has ended. Neither is
        counted toward the limit. */
    void deviceArrived (uint32 now);

    /** One probe a second after the request counts toward the limit. */
    void countProbe() noexcept { ++probeCount; }

    /** Looks at the running probe (ends it once it has told all it can, or at its limit),
        takes the result of an ended one, and follows the listing. On every tick. */
    void collectProbeResult (uint32 now);

    /** Ends every run. */
    void stop();

    bool isDetected() const noexcept { return bootloaderDetected; }
    BootloaderKind getKind() const noexcept { return bootloaderKind; }

    /** A DfuSe bootloader's listing has ended (or was given up); always true for plain DFU. */
    bool listingSettled() const noexcept { return bootloaderKind != BootloaderKind::dfuse || listing.isSettled(); }
    const DfuSeLayout& getLayout() const noexcept { return listing.getLayout(); }

    bool probeRunIsGoing() const { return probeProcess != nullptr && probeProcess->isRunning(); }

    /** A probe may still tell something: a run is going, or has ended with its result not yet
        taken (the next collectProbeResult takes it), or another is to follow an arrival. */
    bool isLooking() const
    {
        return probeAgain || (probeProcess != nullptr && probeProcess->wasStarted() && ! lastProbeOutputTaken);
    }
    bool probeFailedToStart() const { return probeProcess != nullptr && probeProcess->failedToStart(); }

    /** The tool's file is there (`dfu-util`, or `dfu-util.exe` on Windows). */
    static bool toolFileIsThere (const String& dfuUtilPath);

    /** Why the last run could not start: the tool file is not there (else it cannot run). */
    bool probeToolMissing() const noexcept { return toolMissing; }

    /** The last run showed the bootloader, but another program held it; and whether any did. */
    bool isHeld() const noexcept { return bootloaderHeld; }
    bool wasEverHeld() const noexcept { return bootloaderHeldSeen; }

    /** The output of the last run that has ended (it stays until the next has ended). */
    const String& getLastProbeOutput() const noexcept { return lastProbeOutput; }

    /** The output of the current (or last) run, and that run itself, for Details. */
    String getProbeOutput() const { return probeProcess != nullptr ? probeProcess->getOutput() : String(); }
    const ToolProcess* getProbeProcess() const noexcept { return probeProcess.get(); }

    int getProbeCount() const noexcept { return probeCount; }

private:
    bool probeSawBootloader();
    void startProbe (uint32 now);
    void superviseProbeRun (uint32 now);

    ToolFolder& toolFolder;
    String dfuUtilPath;
    std::unique_ptr<ToolProcess> probeProcess;
    int probeCount = 0;
    uint32 probeStartedAt = 0;
    size_t probeReadUpTo = 0; // how much of the running probe's output has been looked at
    String probeTail;
    bool probeShowedId = false;
    uint32 probeIdSeenAt = 0; // when the running probe first showed the identification line
    String lastProbeOutput;
    bool lastProbeOutputTaken = false;
    bool toolMissing = false;
    bool probeAgain = false; // a device arrived while a run was going
    bool bootloaderHeld = false;
    bool bootloaderHeldSeen = false;
    bool bootloaderDetected = false;
    BootloaderKind bootloaderKind = BootloaderKind::unknown; // from the probe that found it
    LayoutListing listing;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
