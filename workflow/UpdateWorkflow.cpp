#include "workflow/UpdateWorkflow.h"
#include "tool/FailureReason.h"
#include "workflow/Constants.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
UpdateWorkflow::UpdateWorkflow (PlatformServices& services)
    : platform (services),
      port (*services.midiPorts),
      image (services.firmwareFolders, services.executableDirectory())
{
    initialiseToolPaths();
    watch.setDfuUtilPath (dfuUtilPath);
}

UpdateWorkflow::~UpdateWorkflow()
{
    // Closing the program ends a running download or probe rather than waiting for it.
    write.stop();
    watch.stop();
}

void UpdateWorkflow::initialiseToolPaths()
{
    // A folder that cannot be named leaves both paths empty: nothing runs, and the reason
    // line says which folder it is (never a file of the same name in the working folder).
    const auto directory = platform.executableDirectory();
    if (directory == File())
        return;
    dfuUtilPath = directory.getChildFile (toolFileNames[0]).getFullPathName();
    firmwarePath = directory.getChildFile (toolFileNames[1]).getFullPathName();
}

void UpdateWorkflow::start (const std::function<uint32()>& clock, bool arrivalsAreTold)
{
    arrivalsTold = arrivalsAreTold;
    port.refreshMidiOutputs (clock());
    lookAtImage (true);
}

String UpdateWorkflow::composeStatus (std::initializer_list<int> messageIndices) const
{
    String text;

    for (auto index : messageIndices)
        text += statusMessages[index];

    return text;
}

void UpdateWorkflow::lookAtImage (bool probeTick)
{
    // The file is looked at once a second (it may be put in place, changed or removed while
    // the window is open), never on the 40 ms ticks; and at once when the bootloader has
    // shown which form of image it takes, or its pages.
    const auto kind = watch.getKind();
    if (probeTick || ! image.isCurrentFor (kind, watch.listingSettled()))
        image.look (kind, watch.getLayout(), watch.listingSettled());
}

bool UpdateWorkflow::imageReady() const
{
    return image.isReadyFor (watch.getKind(), watch.listingSettled());
}

bool UpdateWorkflow::updateOffered() const
{
    // The one place that says when a click on UPDATE is acted on: a bootloader that is there
    // (a DfuSe one once its pages are known), an image that passed for it, and no write yet.
    return updateState == ReadyToUpdate && ! write.askedFor() && watch.isDetected() && watch.listingSettled() && imageReady();
}

void UpdateWorkflow::fail (bool noBootloader)
{
    ending = noBootloader ? Ending::noBootloader : Ending::writeFailed;
    updateState = UpdateFailed;
}

void UpdateWorkflow::usbDeviceArrived (uint32 now)
{
    if (updateState == WaitingForConnection || updateState == EnteringBootloader)
        watch.deviceArrived (now);
}

void UpdateWorkflow::pickPort (int position)
{
    // Only before the request (it has gone to the port chosen then) and the bootloader.
    if (updateState == WaitingForConnection && ! watch.isDetected())
        port.selectInstrumentOutput (position);
}

void UpdateWorkflow::timerCallback (uint32 now, bool probeTick)
{
    // The MIDI side has nothing more to do once the bootloader is on the bus.
    if (! watch.isDetected())
        port.refreshMidiOutputs (now);

    // One branch per tick: a state set in it is acted on at the next tick.
    switch (updateState)
    {
        case WaitingForConnection: waitForConnection (now, probeTick); break;
        case EnteringBootloader:   enterBootloader (now, probeTick); break;
        case ReadyToUpdate:        offerUpdate (now, probeTick); break;
        case Updating:             followWrite(); break;
        case UpdateSucceeded:
        case UpdateFailed:         finish (now); break;
        case Finished:
        default:                   report (now); break;
    }

    // Until the final report the bar follows the write, and then shows where it ended.
    if (! reportShown)
        write.follow (now);
}

void UpdateWorkflow::waitForConnection (uint32 now, bool probeTick)
{
    const bool instrumentListed = port.isListed();

    watch.collectProbeResult (now);
    lookAtImage (probeTick);

    if (watch.isDetected())
    {
        // A bootloader on the bus at start, or plugged in while waiting (a unit left
        // there by an interrupted update): no request is needed. UPDATE is offered
        // once the image passes for the form this bootloader takes.
        if (watch.listingSettled() && imageReady())
            updateState = ReadyToUpdate;
    }
    else if (instrumentListed && firstLookIsOver() && ! port.waitingForPortChoice (now))
    {
        // A listed port that could not be opened gets nothing sent; it is tried again
        // once a second (another program may hold it). With several candidates,
        // nothing goes out while the user may still pick another.
        if (! port.isOpen() && probeTick)
            port.retryInstrumentOutput();
        else if (port.isOpen() && imageReady())
        {
            // The request takes the instrument out of service until it is written: it
            // goes out only with an image that passes at this very moment.
            image.checkNow (watch.getKind(), watch.getLayout(), watch.listingSettled());
            if (imageReady())
            {
                updateState = EnteringBootloader;
                port.sendRequest();
            }
        }
    }

    port.noteOpenState (now);

    // The bootloader is looked for while waiting too; these probes are not counted.
    if (updateState == WaitingForConnection && waitingProbeDue (now, probeTick))
    {
        waitingProbeAskedAt = jmax (1u, now);
        watch.probeBootloader (now);
    }

    if (instrumentListed || watch.isDetected() || watch.isHeld())
        nothingFoundSince = 0;
    else if (nothingFoundSince == 0)
        nothingFoundSince = jmax (1u, now);

    statusText = composeStatus ({ 0 });
}

bool UpdateWorkflow::firstLookIsOver() const
{
    // A bootloader already on the bus needs no request: none goes out before the first probe
    // has had its say (or could not run).
    return waitingProbeAskedAt != 0 && ! watch.isLooking();
}

bool UpdateWorkflow::waitingProbeDue (uint32 now, bool probeTick) const
{
    // The first look at the bus is at the first tick, once the window is on screen: a
    // bootloader already there (a unit left by an interrupted update) is seen at once.
    if (waitingProbeAskedAt == 0)
        return true;

    if (! probeTick)
        return false;

    // A bootloader that another program holds is already on the bus: being let go brings no
    // arrival, so it is looked at each second until it can be claimed.
    if (watch.isHeld())
        return true;

    // A device that arrives is looked at then (usbDeviceArrived); without such notice, a slow
    // probe finds a bootloader plugged in.
    return ! arrivalsTold && now - waitingProbeAskedAt >= (uint32) waitingFallbackProbeMs;
}

void UpdateWorkflow::enterBootloader (uint32 now, bool probeTick)
{
    const bool instrumentListed = port.isListed();

    // A probe run that has ended is looked at on every tick; only the probe ticks
    // start runs and count.
    watch.collectProbeResult (now);

    if (watch.isDetected())
    {
        // A DfuSe bootloader is there once its listing has shown its pages (or failed).
        if (watch.listingSettled())
        {
            updateState = ReadyToUpdate;
            lookAtImage (probeTick);
        }
    }
    else if (watch.getProbeCount() >= probeLimit)
    {
        // The last counted probe has its say: the workflow fails only once its run has
        // ended without the bootloader (a run is limited in time), and so has the probe of
        // a device that arrived meanwhile.
        if (! watch.isLooking())
            fail (true);
    }
    else
    {
        if (! instrumentListed)
            updateState = WaitingForConnection;

        if (probeTick)
        {
            watch.probeBootloader (now);
            watch.countProbe();

            if (watch.getProbeCount() >= probeLimit && ! watch.isLooking())
                fail (true);
            else if (watch.getProbeCount() >= probeLimit)
                updateState = EnteringBootloader;
        }
    }

    statusText = composeStatus ({ 0, 1 });
}

void UpdateWorkflow::offerUpdate (uint32 now, bool probeTick)
{
    const bool instrumentListed = port.isListed();

    // An image that does not suit this bootloader is not offered; one put right while
    // the unit waits is, without a restart.
    if (! write.askedFor())
    {
        watch.collectProbeResult (now);
        lookAtImage (probeTick);
    }

    // A download that has already ended by now still counts as started: its result
    // decides, exactly as for one seen running.
    if (write.getPhase() == FirmwareWrite::Phase::started)
        updateState = Updating;
    else if (write.getPhase() == FirmwareWrite::Phase::refused || write.getPhase() == FirmwareWrite::Phase::cannotStart)
        fail (false);

    // "Click the UPDATE Button" only while it can be clicked, and from the click on;
    // while the image keeps it disabled the status stays at its waiting form.
    if (updateOffered() || write.askedFor())
        statusText = instrumentListed ? composeStatus ({ 0, 1, 5 }) : composeStatus ({ 0, 5 });
    else
        statusText = instrumentListed ? composeStatus ({ 0, 1 }) : composeStatus ({ 0 });
}

void UpdateWorkflow::followWrite()
{
    const bool instrumentListed = port.isListed();

    // The download's output is drained by its own reader thread, so the message
    // thread only looks at whether the run has ended.
    if (write.hasEnded())
    {
        if (write.succeeded())
        {
            ending = Ending::complete;
            updateState = UpdateSucceeded;
        }
        else
            fail (false);
    }

    statusText = instrumentListed ? composeStatus ({ 0, 1, 5, 2 }) : composeStatus ({ 0, 5, 2 });
}

void UpdateWorkflow::finish (uint32 now)
{
    // Worked out once: the window shows it until the report comes, and with it.
    if (updateState == UpdateFailed)
        failureReason = currentFailureReason (now);
    updateState = Finished;
    reportDueAt = now + (uint32) reportDelayMs;
}

void UpdateWorkflow::report (uint32 now)
{
    if (reportShown || (int32) (now - reportDueAt) < 0)
        return;

    const bool instrumentListed = port.isListed();
    reportShown = true;

    if (ending == Ending::complete)
        statusText = instrumentListed ? composeStatus ({ 0, 1, 5, 2, 3 }) : composeStatus ({ 0, 5, 2, 3 });
    else if (ending == Ending::noBootloader)
        statusText = composeStatus ({ 0, 1, 6 });
    else
        statusText = instrumentListed ? composeStatus ({ 0, 1, 5, 2, 4 }) : composeStatus ({ 0, 5, 2, 4 });
}

void UpdateWorkflow::clickUpdate (uint32 now)
{
    if (! updateOffered())
        return;

    // From here UPDATE is off: a tick that runs inside the box below does not offer it again.
    write.prepare();
    startFirmwareDownload (now);
}

void UpdateWorkflow::startFirmwareDownload (uint32 now)
{
    firmwarePath = image.locateFirmwareImage().getFullPathName();

    // The tool or the image is not where the updater looks for them: the box says so,
    // and the update ends as failed with the reason line naming which.
    if (! toolFileIsThere() || ! File (firmwarePath).exists())
        platform.showOkCancelBox ("Warning", "Wrong paths");

    // The listing has ended before UPDATE was offered; one still going is ended now, so
    // that it is off the bus before the download starts.
    watch.stop();

    // Nothing is written from an image that is missing, damaged or meant for another device;
    // the tool writes exactly the bytes that were checked here.
    const auto checked = checkFirmwareImage (File (firmwarePath), bootloaderVendorId, bootloaderProductId,
                                             bootloaderKindFromToolOutput (watch.getProbeOutput()), watch.getLayout());

    if (! checked.isFine())
    {
        write.refuse (image.describeImageProblem (checked, File (firmwarePath)));
        return;
    }

    if (const auto copyProblem = placeImageForTheTool (checked.contents); copyProblem.isNotEmpty())
    {
        write.refuse (copyProblem);
        return;
    }

    write.start (dfuUtilPath, toolFolder.getFolder(), toolFileNames[1], now);
}

String UpdateWorkflow::placeImageForTheTool (const MemoryBlock& checkedImage)
{
    // The tool writes the checked bytes from a copy in its own folder, named there without
    // any folder: dfu-util takes its arguments in the system's narrow code page on Windows,
    // in which the user's folder names may have no spelling at all. The copy is read back
    // before the tool runs; one that cannot be made whole (a full or read-only temporary
    // folder) stops the update here. The original file is never handed to the tool: it may
    // have changed since it was checked. The probes' read-out of the flash ("-v") is of no
    // more use and takes room the copy needs; only in a folder that is still ours.
    if (toolFolder.ensure())
        toolFolder.getFolder().getChildFile ("-v").deleteFile();
    return toolFolder.placeCopy (toolFileNames[1], checkedImage);
}

bool UpdateWorkflow::toolFileIsThere() const
{
    return BootloaderWatch::toolFileIsThere (dfuUtilPath);
}

String UpdateWorkflow::currentFailureReason (uint32 now) const
{
    FailureFacts facts;
    facts.toolMissing = ! toolFileIsThere();
    facts.toolCannotRun = write.getPhase() == FirmwareWrite::Phase::cannotStart || watch.probeFailedToStart();
    facts.imageProblem = write.getRefusal().isNotEmpty() ? write.getRefusal() : toolFolder.getProblem();
    facts.bootloaderNeverAppeared = ending == Ending::noBootloader;
    facts.bootloaderHeld = watch.wasEverHeld();
    facts.probeOutput = watch.getProbeOutput();
    facts.downloadOutput = write.getPhase() == FirmwareWrite::Phase::started ? write.getProcess().getOutput() : String();
    const auto reason = ZELSynthFirmwareUpdater::failureReason (facts);

    // After a request to one of several fitting ports, the other port is the likely cause.
    if (facts.bootloaderNeverAppeared && reason.startsWith ("No bootloader seen"))
    {
        if (const auto ports = port.portChoiceReason (now); ports.isNotEmpty())
            return "No bootloader seen. " + ports + " Restart and pick another.";
    }

    return reason;
}

String UpdateWorkflow::currentWaitingReason (uint32 now) const
{
    // From the failure on, its reason: before the report (the window would say nothing new
    // otherwise) and with it.
    if (updateState == Finished)
        return failureReason;

    if (updateState == WaitingForConnection || updateState == EnteringBootloader)
    {
        if (platform.folderProblem != nullptr)
            if (const auto problem = platform.folderProblem(); problem.isNotEmpty())
                return problem;
        if (toolFolder.getProblem().isNotEmpty())
            return toolFolder.getProblem();
        if (port.waitingForPortChoice (now))
            return port.portChoiceReason (now);
        if (watch.probeFailedToStart())
            return toolUnusableReason (watch.probeToolMissing(), currentUserPlatform());
        if (image.hasBeenChecked() && ! imageReady() && image.getProblem().isNotEmpty())
            return image.getProblem();
        if (port.isListed() && ! port.isOpen() && port.unopenedSince() != 0 && now - port.unopenedSince() >= (uint32) portInUseNoticeMs)
            return "The ZEL Synth's MIDI port is in use: close DAWs and other MIDI programs.";
        if (watch.isHeld())
            return bootloaderHeldReason();
        if (const auto access = deviceAccessReason (watch.getLastProbeOutput(), currentUserPlatform()); access.isNotEmpty())
            return access;
        if (updateState == WaitingForConnection && nothingFoundSince != 0 && now - nothingFoundSince >= (uint32) nothingFoundNoticeMs)
            return noInstrumentFoundReason (currentUserPlatform());
        return port.portChoiceReason (now); // after a request to one of several fitting ports
    }

    if (updateState == ReadyToUpdate && ! write.askedFor() && image.hasBeenChecked() && ! imageReady())
        return image.getProblem();

    if (updateState == Updating && write.isRunning() && write.stillFor (now) >= (uint32) writeStallNoticeMs)
        return "The write has not moved for " + String (write.stillFor (now) / 1000) + " s: check the cable; do not unplug the unit.";

    return {};
}

WindowView UpdateWorkflow::getView (uint32 now) const
{
    WindowView view;
    view.statusText = statusText;

    view.portNames = port.getMidiOutputNames();
    view.selectedPort = port.getMidiOutputIndex();
    // A bootloader found without a request (a unit left there) makes the list moot.
    view.listEnabled = ! (watch.isDetected() && ! port.requestSent() && updateState != WaitingForConnection);

    view.updateEnabled = updateOffered();
    view.updateToggled = write.askedFor() && ! reportShown;

    const bool writeStarted = write.getPhase() == FirmwareWrite::Phase::started;
    if (writeStarted && ! reportShown)
    {
        const auto percent = String (roundToInt (write.getProgress() * 100.0));
        view.barVisible = true;
        view.progress = write.getProgress();
        view.barText = write.isRunning() ? "Writing the firmware: " + percent + " %" : "The write ended at " + percent + " %";
        view.writeWarning = write.isRunning();
    }
    else if (updateState == EnteringBootloader)
    {
        // The time left before the updater gives up, as a bar that empties: it changes once
        // a second, so the window is not repainted in between.
        const auto secondsLeft = jmax (0, probeLimit - watch.getProbeCount());
        view.barVisible = true;
        view.progress = (double) secondsLeft / probeLimit;
        view.barText = "Looking for the bootloader: " + String (secondsLeft) + " s left";
    }

    view.reason = currentWaitingReason (now);
    view.reportShown = reportShown;
    view.detailsOffered = reportShown;
    return view;
}

String UpdateWorkflow::detailsText() const
{
    // After a flood of output only its most recent part is shown, so the window opens at once.
    constexpr size_t shownBytes = 256 * 1024;
    const auto* run = write.getPhase() == FirmwareWrite::Phase::started ? &write.getProcess() : watch.getProbeProcess();

    if (run == nullptr)
        return "dfu-util has not run.";

    bool leftOut = false;
    const auto text = run->getOutputTail (shownBytes, leftOut);
    return leftOut ? "(Earlier output of dfu-util was left out: only the most recent part is shown.)\n\n" + text : text;
}

String UpdateWorkflow::detailsCopyText() const
{
    const auto* run = write.getPhase() == FirmwareWrite::Phase::started ? &write.getProcess() : watch.getProbeProcess();
    return run != nullptr ? run->getOutput() : detailsText();
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
