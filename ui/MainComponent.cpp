#include "ui/MainComponent.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
MainComponent::MainComponent (PlatformServices services)
    : platform (std::move (services))
{
    setSize (700, 400);

    startTimer (fastTimerId, fastTimerIntervalMs);
    startTimer (probeTimerId, probeTimerIntervalMs);

    setUpControls();

    flashProcess.setWorkingDirectory (toolFolder.getFolder());

    midiOutputList.onChange = [this] { selectInstrumentOutput(); };

    buildBootloaderMessage();
    initialiseToolPaths();
    refreshMidiOutputs();
    runFirstProbe();
    checkImageAhead (probeTimerId);
}

MainComponent::~MainComponent()
{
    setLookAndFeel (nullptr);

    if (tabListenerOwner != nullptr)
        tabListenerOwner->removeKeyListener (&tabIntoControls);

    // Closing the program ends a running download or probe rather than waiting for it.
    flashProcess.kill();

    if (probeProcess != nullptr)
        probeProcess->kill();
}

String MainComponent::composeStatus (std::initializer_list<int> messageIndices) const
{
    String text;

    for (auto index : messageIndices)
        text += statusMessages[index];

    return text;
}

void MainComponent::timerCallback (int timerID)
{
    refreshMidiOutputs();

    const bool instrumentListed = midiOutputIndex >= 0;

    switch (updateState)
    {
        case WaitingForConnection:
            collectProbeResult();
            checkImageAhead (timerID);

            if (downloadAskedFor())
            {
                // A download asked for from here is followed like any other.
                updateState = ReadyToUpdate;
            }
            else if (bootloaderDetected)
            {
                // A bootloader on the bus at start, or plugged in while waiting (a unit left
                // there by an interrupted update): no request is needed. UPDATE is offered
                // once the image passes for the form this bootloader takes.
                if (imageReadyForTheBootloader())
                {
                    updateState = ReadyToUpdate;
                    updateButton.setEnabled (true);
                    midiOutputList.setEnabled (false);
                }
            }
            else if (instrumentListed)
            {
                // A listed port that could not be opened gets nothing sent; the
                // workflow keeps waiting until the port opens. With several candidates,
                // nothing goes out while the user may still pick another.
                if (waitingForPortChoice())
                    instrumentUnopenedSince = 0;
                else if (midiOutput != nullptr)
                {
                    instrumentUnopenedSince = 0;

                    // The request takes the instrument out of service until it is written:
                    // it goes out only with an image that passed, in the first tick after.
                    if (imageReadyForTheBootloader())
                    {
                        scanMidiOutputs = false;
                        updateState = EnteringBootloader;
                        midiOutput->sendMessageNow (bootloaderMessage);
                    }
                }
                else
                {
                    if (instrumentUnopenedSince == 0)
                        instrumentUnopenedSince = jmax (1u, Time::getMillisecondCounter());

                    // Another program may hold the port; it is tried again once a second
                    // and the request goes out in the tick after it opens.
                    if (timerID == probeTimerId)
                        retryInstrumentOutput();
                }
            }
            else
            {
                instrumentUnopenedSince = 0;
            }

            // The bootloader is looked for while waiting too; these probes set no limit.
            if (updateState == WaitingForConnection && timerID == probeTimerId)
                probeBootloader();

            if (instrumentListed || bootloaderDetected || bootloaderHeld)
                nothingFoundSince = 0;
            else if (nothingFoundSince == 0)
                nothingFoundSince = jmax (1u, Time::getMillisecondCounter());

            statusText = composeStatus ({ 0 });
            break;

        case EnteringBootloader:
            // A probe run that has ended is looked at on every tick; only the probe
            // ticks start runs and count.
            collectProbeResult();

            if (bootloaderDetected)
            {
                // A DfuSe bootloader is ready once its listing has shown its pages (or failed).
                if (listingSettled())
                {
                    updateState = ReadyToUpdate;
                    checkImageAhead (timerID); // once more, for the form this bootloader takes
                    updateButton.setEnabled (! downloadAskedFor() && imageReadyForTheBootloader());
                }
            }
            else if (probeCount >= probeLimit)
            {
                // The last counted probe has its say: the workflow fails only once its run
                // has ended without the bootloader (a run is limited in time).
                if (! probeRunIsGoing())
                    updateState = UpdateFailed;
            }
            else
            {
                if (! instrumentListed)
                    updateState = WaitingForConnection;

                if (timerID == probeTimerId)
                {
                    probeBootloader();

                    if (++probeCount >= probeLimit)
                        updateState = probeRunIsGoing() ? EnteringBootloader : UpdateFailed;
                }
            }

            statusText = composeStatus ({ 0, 1 });
            break;

        case ReadyToUpdate:
            // An image that does not suit this bootloader is not offered; one put right
            // while the unit waits is, without a restart.
            if (! downloadAskedFor())
            {
                followListingRun();
                checkImageAhead (timerID);
                updateButton.setEnabled (imageReadyForTheBootloader());
            }

            // A download that has already ended by now still counts as started:
            // its result decides, exactly as for one seen running.
            if (flashProcess.wasStarted())
                updateState = Updating;
            else if (flashProcess.failedToStart() || imageProblem.isNotEmpty())
                updateState = UpdateFailed;

            statusText = instrumentListed ? composeStatus ({ 0, 1, 5 }) : composeStatus ({ 0, 5 });
            break;

        case Updating:
            // The download's output is drained by its own reader thread, so the
            // message thread only looks at whether the run has ended.
            if (flashProcess.hasEnded())
                updateState = downloadSucceeded() ? UpdateSucceeded : UpdateFailed;

            statusText = instrumentListed ? composeStatus ({ 0, 1, 5, 2 }) : composeStatus ({ 0, 5, 2 });
            break;

        case UpdateSucceeded:
            updateState = Finished;
            scheduleReport ([] (MainComponent& component) { component.reportUpdateComplete(); });
            break;

        case UpdateFailed:
            // Worked out once: the tick shows it until the report comes.
            failureKnown = true;
            knownFailureReason = currentFailureReason();
            updateState = Finished;
            scheduleReport ([] (MainComponent& component) { component.reportUpdateFailed(); });
            break;

        case Finished:
        default:
            break;
    }

    updateProgressDisplay();
    statusLabel.setText (statusText, dontSendNotification);
    announceStatusChange();

    // Until the final report, the reason line says what holds the workflow up, if anything.
    if (! reportShown)
    {
        const auto reason = currentWaitingReason();
        if (reason != reasonLabel.getText())
        {
            reasonLabel.setText (reason, dontSendNotification);
            if (reason.isNotEmpty())
                platform.announce (reason, true);
        }
        reasonLabel.setVisible (reason.isNotEmpty());
    }
}

void MainComponent::updateProgressDisplay()
{
    const bool waitingForBootloader = updateState == EnteringBootloader;
    const bool writing = flashProcess.wasStarted() && ! reportShown;

    if (writing)
    {
        // Only the bytes that arrived since the last tick are read. The write counts as
        // moving only while its progress does, however much else the tool prints.
        progressReader.append (flashProcess.getOutputSince (progressReadUpTo));
        if (const auto reading = progressReader.getProgress(); reading != progress)
        {
            progress = reading;
            writeProgressMovedAt = Time::getMillisecondCounter();
        }
        progressBar.setTextToDisplay ("Writing the firmware: " + String (roundToInt (progress * 100.0)) + " %");
    }
    else if (waitingForBootloader)
    {
        // The time left before the updater gives up, as a bar that empties: it changes once
        // a second, so the window is not repainted in between.
        const auto secondsLeft = jmax (0, probeLimit - probeCount);
        progress = (double) secondsLeft / probeLimit;
        progressBar.setTextToDisplay ("Looking for the bootloader: " + String (secondsLeft) + " s left");
    }

    progressBar.setVisible (writing || waitingForBootloader);

    if (writeWarning.isVisible() != writing)
    {
        writeWarning.setVisible (writing);
        resized(); // the bar makes room for the warning, and takes it back
        if (writing)
            platform.announce (writeWarning.getText(), true);
    }
}

void MainComponent::announceStatusChange()
{
    if (statusText == announcedStatus)
        return;

    // A screen reader reads what the status text has gained, not the whole text again.
    const auto added = statusText.startsWith (announcedStatus) ? statusText.substring (announcedStatus.length()) : statusText;
    announcedStatus = statusText;
    platform.announce (added.replace ("\n", " ").trim(), false);

    if (auto* handler = statusLabel.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (AccessibilityEvent::valueChanged);
}

template <typename Report>
void MainComponent::scheduleReport (Report report)
{
    // The report never runs once the component is gone.
    platform.callAfterDelay (reportDelayMs, [safeThis = SafePointer<MainComponent> (this), report] {
        if (safeThis == nullptr)
            return false;
        report (*safeThis);
        return true;
    });
}

void MainComponent::reportUpdateComplete()
{
    statusText = midiOutputIndex < 0 ? composeStatus ({ 0, 5, 2, 3 }) : composeStatus ({ 0, 1, 5, 2, 3 });
    updateButton.setToggleState (false, dontSendNotification);

    reportShown = true;
    progressBar.setVisible (false);
    writeWarning.setVisible (false);
    resized();
    reasonLabel.setVisible (false);
    detailsButton.setVisible (true);
}

void MainComponent::reportUpdateFailed()
{
    if (probeCount >= probeLimit)
        statusText = composeStatus ({ 0, 1, 6 });
    else
        statusText = midiOutputIndex < 0 ? composeStatus ({ 0, 5, 2, 4 }) : composeStatus ({ 0, 1, 5, 2, 4 });

    updateButton.setToggleState (false, dontSendNotification);

    // The status text is full by now: the reason joins it in the panel, beside Details.
    reportShown = true;
    progressBar.setVisible (false);
    writeWarning.setVisible (false);
    resized();
    reasonLabel.setText (currentFailureReason(), dontSendNotification);
    reasonLabel.setVisible (true);
    detailsButton.setVisible (true);
    platform.announce (reasonLabel.getText(), true);
}

bool MainComponent::isWritingFirmware() const
{
    return flashProcess.isRunning();
}

bool MainComponent::confirmQuit (std::function<void()> quitNow)
{
    if (! isWritingFirmware())
        return true;

    // One question at a time: a second close request while the box is open is the same one.
    if (quitBoxShowing)
        return false;

    quitBoxShowing = true;
    platform.showWarningQuestion (
        "Firmware update in progress",
        "The firmware is being written to your ZEL Synth right now.\n"
        "Quitting now interrupts the write and may leave the instrument needing another update.\n\n"
        "Quit anyway?",
        [safeThis = SafePointer<MainComponent> (this), quitNow] (bool ok) {
            if (safeThis == nullptr)
                return;
            safeThis->quitBoxShowing = false;
            if (ok && quitNow != nullptr)
                quitNow();
        });

    return false;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
