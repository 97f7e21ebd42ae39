// Everything the updater does with dfu-util: where it expects the tool and the image,
// the probe for the bootloader, and the download of the image into the device.
#include "firmware/FirmwareImage.h"
#include "ui/MainComponent.h"
#include "tool/DfuUtilMessages.h"
#include "tool/DownloadVerdict.h"
#include "tool/FailureReason.h"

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

StringArray listingCommandLine (const String& dfuUtilPath)
{
    return { dfuUtilPath, "-d", bootloaderDeviceFilter, "-l" };
}

StringArray downloadCommandLine (const String& dfuUtilPath, const String& firmwarePath)
{
    // Without "-d" the tool picks the device by the file's suffix, and a wildcard suffix
    // matches any DFU device that happens to be plugged in.
    return { dfuUtilPath, "-d", bootloaderDeviceFilter, "-c", "1", "-i", "0", "-a", "0", "-D", firmwarePath, "-R", "-v" };
}
} // namespace

void MainComponent::initialiseToolPaths()
{
    // A folder that cannot be named leaves both paths empty: nothing runs, and the reason
    // line says which folder it is (never a file of the same name in the working folder).
    const auto directory = platform.executableDirectory();
    if (directory == File())
        return;
    dfuUtilPath = directory.getChildFile (toolFileNames[0]).getFullPathName();
    firmwarePath = directory.getChildFile (toolFileNames[1]).getFullPathName();
}

Array<File> MainComponent::firmwareFolders() const
{
    Array<File> folders;
    if (platform.firmwareFolders != nullptr)
        folders = platform.firmwareFolders();
    else
        folders.add (platform.executableDirectory());
    folders.removeAllInstancesOf (File());
    return folders;
}

File MainComponent::locateFirmwareImage() const
{
    // Looked for at the click, so that an image put in place while waiting is found.
    const auto folders = firmwareFolders();
    for (const auto& folder : folders)
        if (const auto image = folder.getChildFile (toolFileNames[1]); image.exists())
            return image;
    return folders.isEmpty() ? File() : folders.getFirst().getChildFile (toolFileNames[1]);
}

bool MainComponent::probeSawBootloader()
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

void MainComponent::superviseProbeRun()
{
    if (probeProcess == nullptr || ! probeProcess->isRunning())
        return;

    // A probe that has printed the identification line, the device's DFU version (which
    // says what form of image it takes) and whether it could claim the interface has told us
    // all it can; the rest of its run only reads the device's flash. One that hangs is given
    // up at the limit.
    const auto now = Time::getMillisecondCounter();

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

    if (now - probeStartedAt >= (uint32) probeTimeLimit)
        probeProcess->kill();
}

void MainComponent::collectProbeResult()
{
    superviseProbeRun();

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
        if (bootloaderKind == BootloaderKind::dfuse && toolFolder.ensure())
        {
            layoutProcess.setWorkingDirectory (toolFolder.getFolder());
            layoutProcess.start (listingCommandLine (dfuUtilPath));
            listingStartedAt = Time::getMillisecondCounter();
        }
    }

    followListingRun();
}

bool MainComponent::probeRunIsGoing() const
{
    return probeProcess != nullptr && probeProcess->isRunning();
}

void MainComponent::probeBootloader()
{
    if (bootloaderDetected || dfuUtilPath.isEmpty())
        return;

    collectProbeResult();

    if (bootloaderDetected)
        return;

    if (probeProcess == nullptr)
        probeProcess = std::make_unique<ToolProcess>();

    if (! probeProcess->isRunning())
    {
        // The tool runs only in the updater's private folder, made again if a cleaner of
        // temporary files has removed it; without one, no probe runs (the reason line says why).
        if (! toolFolder.ensure())
            return;

        probeProcess->setWorkingDirectory (toolFolder.getFolder());

        // Why a run could not start is looked at once, here, not on every tick.
        if (! probeProcess->start (probeCommandLine (dfuUtilPath)))
            probeToolMissing = ! toolFileIsThere();
        probeStartedAt = Time::getMillisecondCounter();
        probeReadUpTo = 0;
        probeTail = {};
        probeShowedId = false;
        probeIdSeenAt = 0;
        lastProbeOutputTaken = false;
    }
}

void MainComponent::runFirstProbe()
{
    // Before the window shows, the first probe runs to its end, so that a bootloader that
    // is already on the bus is seen before the first tick. It has a short limit of its own:
    // a stuck tool must not keep the window from showing.
    probeTimeLimit = firstProbeTimeLimitMs;
    probeBootloader();

    while (probeProcess != nullptr && probeProcess->isRunning())
    {
        superviseProbeRun();
        Thread::sleep (5);
    }

    collectProbeResult();
    probeTimeLimit = probeTimeLimitMs;
}

void MainComponent::checkImageAhead (int timerID)
{
    // Until it passes, the image is read once a second (it may be put in place while the
    // window is open), never on the 40 ms ticks; and once more as soon as the bootloader has
    // shown which form of image it takes.
    const bool bootloaderKindIsNew = imageChecked && imageCheckedFor != bootloaderKind;
    const bool listingIsNew = imageChecked && listingRead && ! imageCheckedWithListing;

    if (imageChecked && ! bootloaderKindIsNew && ! listingIsNew && (imagePassed || timerID != probeTimerId))
        return;

    // The same folders as at the click: an image in the user's own folder counts too.
    const auto file = locateFirmwareImage();
    const auto image = checkFirmwareImage (file, bootloaderVendorId, bootloaderProductId, bootloaderKind, bootloaderMemory);
    imageChecked = true;
    imageCheckedFor = bootloaderKind;
    imageCheckedWithListing = listingRead;
    imagePassed = image.isFine();
    imageAheadProblem = describeImageProblem (image, file);
}

String MainComponent::describeImageProblem (const FirmwareImageCheck& image, const File& file) const
{
    // The folders are looked in in order: the first that holds a file decides, and the line
    // says which file that is, so that a good one further on is not taken for the fault.
    if (image.result == FirmwareImageCheck::Result::missing)
        return describeMissingImage (firmwareFolders());
    return describeRefusedImage (image, file, file.getParentDirectory() == platform.executableDirectory());
}

bool MainComponent::imageReadyForTheBootloader() const
{
    // A DfuSe bootloader's image counts only once checked with what the listing said.
    return imagePassed && imageCheckedFor == bootloaderKind && (bootloaderKind != BootloaderKind::dfuse || imageCheckedWithListing);
}

String MainComponent::placeImageForTheTool (const MemoryBlock& checkedImage)
{
    // The tool writes exactly the bytes that were checked, from a copy in its own folder,
    // named there without any folder: dfu-util takes its arguments in the system's narrow
    // code page on Windows, in which the user's folder names may have no spelling at all.
    // The copy is read back before the tool runs; one that cannot be made whole (a full
    // or read-only temporary folder) stops the update here. The original file is never
    // handed to the tool: it may have changed since it was checked.
    // The probes' read-out of the flash ("-v") is of no more use and takes room the copy needs.
    // Only in a folder that is still ours: one made again by someone else is left alone.
    if (toolFolder.ensure())
        toolFolder.getFolder().getChildFile ("-v").deleteFile();
    const auto problem = toolFolder.placeCopy (toolFileNames[1], checkedImage);
    flashProcess.setWorkingDirectory (toolFolder.getFolder());
    return problem;
}

void MainComponent::followListingRun()
{
    if (bootloaderKind != BootloaderKind::dfuse || listingRead)
        return;

    // One that hangs is given up: the image is then checked without the pages, by the rule
    // that holds whatever they are (elements in ascending order).
    if (layoutProcess.isRunning() && Time::getMillisecondCounter() - listingStartedAt >= (uint32) listingTimeLimitMs)
        layoutProcess.kill();

    if (layoutProcess.isRunning())
        return;

    if (layoutProcess.hasEnded())
        bootloaderMemory = DfuSeLayout::fromListing (layoutProcess.getOutput(), bootloaderUsbId);
    listingRead = true;
}

bool MainComponent::listingSettled() const
{
    return bootloaderKind != BootloaderKind::dfuse || listingRead;
}

bool MainComponent::toolFileIsThere() const
{
    return dfuUtilPath.isNotEmpty() && (File (dfuUtilPath).existsAsFile() || File (dfuUtilPath + ".exe").existsAsFile());
}

void MainComponent::startFirmwareDownload()
{

    if (bootloaderDetected && dfuUtilPath.isNotEmpty() && firmwarePath.isNotEmpty())
    {
        firmwarePath = locateFirmwareImage().getFullPathName();

        // The tool or the image is not where the updater looks for them: the box says so,
        // and the update ends as failed with the reason line naming which.
        if (! toolFileIsThere() || ! File (firmwarePath).exists())
            platform.showOkCancelBox ("Warning", "Wrong paths");

        writeProgressMovedAt = Time::getMillisecondCounter();

        // Nothing is written from an image that is missing, damaged or meant for another
        // device; the workflow then ends as failed with the reason.
        const auto probeOutput = probeProcess != nullptr ? probeProcess->getOutput() : String();
        // The listing has ended before UPDATE was offered; one still going is ended now, so
        // that it is off the bus before the download starts.
        layoutProcess.kill();
        const auto image = checkFirmwareImage (File (firmwarePath), bootloaderVendorId, bootloaderProductId,
                                               bootloaderKindFromToolOutput (probeOutput), bootloaderMemory);

        if (! image.isFine())
        {
            imageProblem = describeImageProblem (image, File (firmwarePath));
            return;
        }

        if (const auto copyProblem = placeImageForTheTool (image.contents); copyProblem.isNotEmpty())
        {
            imageProblem = copyProblem;
            return;
        }

        flashProcess.start (downloadCommandLine (dfuUtilPath, toolFileNames[1]));
        return;
    }

    platform.showOkCancelBox ("Warning", "Wrong paths");
}

void MainComponent::buttonClicked (Button* button)
{
    if (button != &updateButton)
        return;

    // Never a second download while one runs, nor after one was asked for.
    if (flashProcess.isRunning() || imageProblem.isNotEmpty())
        return;

    // Only a bootloader on the bus can be written (a DfuSe one once its listing has been
    // read); until then the button is unavailable.
    if (bootloaderDetected && listingSettled())
    {
        updateButton.setEnabled (false);
        startFirmwareDownload();
    }
}

bool MainComponent::downloadAskedFor() const
{
    return flashProcess.wasStarted() || flashProcess.failedToStart() || imageProblem.isNotEmpty();
}

String MainComponent::currentFailureReason() const
{
    FailureFacts facts;
    facts.toolMissing = ! toolFileIsThere();
    facts.toolCannotRun = flashProcess.failedToStart() || (probeProcess != nullptr && probeProcess->failedToStart());
    facts.imageProblem = imageProblem.isNotEmpty() ? imageProblem : toolFolder.getProblem();
    facts.bootloaderNeverAppeared = probeCount >= probeLimit;
    facts.bootloaderHeld = bootloaderHeldSeen;
    facts.probeOutput = probeProcess != nullptr ? probeProcess->getOutput() : String();
    facts.downloadOutput = flashProcess.wasStarted() ? flashProcess.getOutput() : String();
    const auto reason = failureReason (facts);

    // After a request to one of several fitting ports, the other port is the likely cause.
    if (facts.bootloaderNeverAppeared && reason.startsWith ("No bootloader seen"))
    {
        if (const auto ports = portChoiceReason(); ports.isNotEmpty())
            return "No bootloader seen. " + ports + " Restart and pick another.";
    }

    return reason;
}

String MainComponent::currentWaitingReason() const
{
    const auto now = Time::getMillisecondCounter();

    // Between the failure and its report the window would otherwise say nothing new.
    if (failureKnown)
        return knownFailureReason;

    if (updateState == WaitingForConnection || updateState == EnteringBootloader)
    {
        if (platform.folderProblem != nullptr)
            if (const auto problem = platform.folderProblem(); problem.isNotEmpty())
                return problem;
        if (toolFolder.getProblem().isNotEmpty())
            return toolFolder.getProblem();
        if (waitingForPortChoice())
            return portChoiceReason();
        if (probeProcess != nullptr && probeProcess->failedToStart())
            return toolUnusableReason (probeToolMissing, currentUserPlatform());
        if (imageChecked && ! imageReadyForTheBootloader() && imageAheadProblem.isNotEmpty())
            return imageAheadProblem;
        if (midiOutputIndex >= 0 && midiOutput == nullptr && instrumentUnopenedSince != 0
            && now - instrumentUnopenedSince >= (uint32) portInUseNoticeMs)
            return "The ZEL Synth's MIDI port is in use: close DAWs and other MIDI programs.";
        if (bootloaderHeld)
            return bootloaderHeldReason();
        if (const auto access = deviceAccessReason (lastProbeOutput, currentUserPlatform()); access.isNotEmpty())
            return access;
        if (updateState == WaitingForConnection && nothingFoundSince != 0 && now - nothingFoundSince >= (uint32) nothingFoundNoticeMs)
            return noInstrumentFoundReason (currentUserPlatform());
        return portChoiceReason(); // after a request to one of several fitting ports
    }
    else if (updateState == ReadyToUpdate && ! downloadAskedFor() && imageChecked && ! imageReadyForTheBootloader())
    {
        return imageAheadProblem;
    }
    else if (updateState == Updating && writeProgressMovedAt != 0 && now - writeProgressMovedAt >= (uint32) writeStallNoticeMs)
    {
        return "The write has not moved for " + String ((now - writeProgressMovedAt) / 1000)
               + " s: check the cable; do not unplug the unit.";
    }

    return {};
}

String MainComponent::detailsText() const
{
    // After a flood of output only its most recent part is shown, so the window opens at once.
    constexpr size_t shownBytes = 256 * 1024;
    const auto* run = flashProcess.wasStarted() ? &flashProcess : probeProcess.get();

    if (run == nullptr)
        return "dfu-util has not run.";

    bool leftOut = false;
    const auto text = run->getOutputTail (shownBytes, leftOut);
    return leftOut ? "(Earlier output of dfu-util was left out: only the most recent part is shown.)\n\n" + text : text;
}

void MainComponent::showDetails()
{
    const auto* run = flashProcess.wasStarted() ? &flashProcess : probeProcess.get();
    platform.showText ("dfu-util output", detailsText(), run != nullptr ? run->getOutput() : detailsText());
}

bool MainComponent::downloadSucceeded() const
{
    return downloadWasComplete (flashProcess.getOutput(), flashProcess.getExitCode());
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
