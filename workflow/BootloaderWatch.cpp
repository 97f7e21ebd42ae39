#include "workflow/BootloaderWatch.h"
#include "tool/DfuUtilMessages.h"
#include "workflow/Constants.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
StringArray probeCommandLine (const String& dfuUtilPath)
{
    // "-v" right after "-U" is the upload file's name to the tool, not its verbose
    // switch; the probe only looks for the identification line in the output. "-d" keeps
    // the tool off every other DFU device on the bus.
    return { dfuUtilPath, "-d", bootloaderDeviceFilter, "-c", "1", "-i", "0", "-a", "0", "-U", "-v" };
}
} // namespace

bool BootloaderWatch::toolFileIsThere (const String& dfuUtilPath)
{
    return dfuUtilPath.isNotEmpty() && (File (dfuUtilPath).existsAsFile() || File (dfuUtilPath + ".exe").existsAsFile());
}

BootloaderWatch::~BootloaderWatch()
{
    stop();
}

void BootloaderWatch::stop()
{
    if (probeProcess != nullptr)
        probeProcess->kill();
    listing.stop();
}

bool BootloaderWatch::probeSawBootloader()
{
    if (probeProcess == nullptr)
        return false;

    if (! probeShowedId)
    {
        // Only what arrived since the last look is searched (this runs on every tick), with
        // the end of the text before it, in case the line was cut between two looks.
        const auto text = probeTail + probeProcess->getOutputSince (probeReadUpTo);
        probeShowedId = text.contains (bootloaderIdText);
        probeTail = text.getLastCharacters (bootloaderIdText.length());
    }

    return probeShowedId;
}

void BootloaderWatch::superviseProbeRun (uint32 now)
{
    if (probeProcess == nullptr || ! probeProcess->isRunning())
        return;

    // A probe that has printed the identification line, the device's DFU version (which
    // says what form of image it takes) and whether it could claim the interface has told us
    // all it can; the rest of its run only reads the device's flash. One that hangs is given
    // up at the limit.
    if (probeSawBootloader())
    {
        // The version line follows the identification line at once; a tool that never
        // prints it is not waited for beyond a moment.
        if (probeIdSeenAt == 0)
            probeIdSeenAt = jmax (1u, now);

        const auto output = probeProcess->getOutput();
        const bool claimTold = DfuUtilMessages::mentions (output, DfuUtilMessages::claimTaken)
                               || DfuUtilMessages::mentions (output, DfuUtilMessages::claimRefused);

        if ((bootloaderKindFromToolOutput (output) != BootloaderKind::unknown && claimTold) || now - probeIdSeenAt >= 1000)
            probeProcess->kill();
    }

    if (now - probeStartedAt >= (uint32) probeTimeLimitMs)
        probeProcess->kill();
}

void BootloaderWatch::collectProbeResult (uint32 now)
{
    superviseProbeRun (now);

    // What the last ended run said stays until the next one has ended, so that a reason
    // drawn from it does not blink with every run.
    if (probeProcess != nullptr && ! lastProbeOutputTaken && probeProcess->hasEnded())
    {
        lastProbeOutput = probeProcess->getOutput();
        lastProbeOutputTaken = true;

        // Another program holds the bootloader: it cannot be written, so it is not ready, and
        // the probes go on until the claim succeeds.
        bootloaderHeld = probeSawBootloader() && DfuUtilMessages::mentions (lastProbeOutput, DfuUtilMessages::claimRefused);
        bootloaderHeldSeen = bootloaderHeldSeen || bootloaderHeld;
    }

    // Only an ended run counts, so that no probe is still on the bus when the download starts.
    if (! bootloaderDetected && ! bootloaderHeld && probeProcess != nullptr && probeProcess->hasEnded() && probeSawBootloader())
    {
        bootloaderDetected = true;
        bootloaderKind = bootloaderKindFromToolOutput (probeProcess->getOutput());

        // A DfuSe bootloader names its memory's pages only in its interface name, which a
        // listing run shows: the image check needs them to follow dfu-util's erases. UPDATE
        // waits for it, so that a click never does.
        if (bootloaderKind == BootloaderKind::dfuse)
        {
            if (toolFolder.ensure())
                listing.start (dfuUtilPath, toolFolder.getFolder(), now);
            else
                listing.skip();
        }
    }

    if (bootloaderKind == BootloaderKind::dfuse)
        listing.follow (now);

    // A device arrived while the last run was going: it is looked for again at once.
    if (probeAgain && ! bootloaderDetected && probeProcess != nullptr && probeProcess->hasEnded())
        startProbe (now);
}

void BootloaderWatch::probeBootloader (uint32 now)
{
    if (bootloaderDetected || dfuUtilPath.isEmpty())
        return;

    collectProbeResult (now);

    if (bootloaderDetected || probeRunIsGoing())
        return;

    startProbe (now);
}

void BootloaderWatch::deviceArrived (uint32 now)
{
    // A run still going may have looked before the device was there: collectProbeResult
    // starts another once it has ended, unless it saw the bootloader.
    if (probeRunIsGoing())
        probeAgain = ! bootloaderDetected;
    else
        probeBootloader (now);
}

void BootloaderWatch::startProbe (uint32 now)
{
    if (probeProcess == nullptr)
        probeProcess = std::make_unique<ToolProcess>();

    // The tool runs only in the updater's private folder, made again if a cleaner of
    // temporary files has removed it; without one, no probe runs (the reason line says why).
    if (! toolFolder.ensure())
        return;

    probeProcess->setWorkingDirectory (toolFolder.getFolder());

    // Why a run could not start is looked at once, here, not on every tick.
    if (! probeProcess->start (probeCommandLine (dfuUtilPath)))
        toolMissing = ! toolFileIsThere (dfuUtilPath);
    probeStartedAt = now;
    probeReadUpTo = 0;
    probeTail = {};
    probeShowedId = false;
    probeIdSeenAt = 0;
    lastProbeOutputTaken = false;
    probeAgain = false;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
