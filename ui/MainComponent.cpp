#include "ui/MainComponent.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
MainComponent::MainComponent (PlatformServices services)
    : platform (std::move (services))
{
    if (platform.clock == nullptr)
        platform.clock = [] { return Time::getMillisecondCounter(); };

    workflow = std::make_unique<UpdateWorkflow> (platform);

    setSize (700, 400);

    startTimer (fastTimerId, fastTimerIntervalMs);
    startTimer (probeTimerId, probeTimerIntervalMs);

    setUpControls();

    midiOutputList.onChange = [this] {
        workflow->pickPort (midiOutputList.getSelectedId() - 1);
        render (workflow->getView (now()));
    };

    if (platform.usbArrivalWatch != nullptr)
        usbArrival = platform.usbArrivalWatch();
    if (usbArrival != nullptr)
        usbArrival->onArrival = [this] {
            workflow->usbDeviceArrived (now());
            render (workflow->getView (now()));
        };
}

void MainComponent::start()
{
    // Called once the window is on screen, before its first paint: the first MIDI scan and
    // the first look at the image decide what it shows first. The first probe waits for the
    // first tick.
    workflow->start (platform.clock, usbArrival != nullptr && usbArrival->isWatching());
    render (workflow->getView (now()));
}

MainComponent::~MainComponent()
{
    setLookAndFeel (nullptr);

    if (tabListenerOwner != nullptr)
        tabListenerOwner->removeKeyListener (&tabIntoControls);

    // No arrival reaches a workflow that is gone; the workflow then ends a running download
    // or probe rather than waiting for it.
    usbArrival.reset();
    workflow.reset();
}

void MainComponent::timerCallback (int timerID)
{
    const auto time = now();
    workflow->timerCallback (time, timerID == probeTimerId);
    render (workflow->getView (time));
}

void MainComponent::buttonClicked (Button* button)
{
    if (button != &updateButton)
        return;

    workflow->clickUpdate (now());
    render (workflow->getView (now()));
}

void MainComponent::render (const WindowView& view)
{
    renderPorts (view);

    updateButton.setEnabled (view.updateEnabled);
    updateButton.setToggleState (view.updateToggled, dontSendNotification);

    statusLabel.setText (view.statusText, dontSendNotification);
    announceStatusChange();

    progress = view.progress;
    progressBar.setTextToDisplay (view.barText);
    progressBar.setVisible (view.barVisible);

    const bool layoutChanged = writeWarning.isVisible() != view.writeWarning
                               || (view.statusText != shownView.statusText
                                   && StringArray::fromLines (view.statusText).size() != StringArray::fromLines (shownView.statusText).size());
    writeWarning.setVisible (view.writeWarning);
    if (view.writeWarning && ! shownView.writeWarning)
        platform.announce (writeWarning.getText(), true);

    if (view.reason != reasonLabel.getText() || (view.reportShown && ! shownView.reportShown))
    {
        reasonLabel.setText (view.reason, dontSendNotification);
        if (view.reason.isNotEmpty())
            platform.announce (view.reason, true);
    }
    reasonLabel.setVisible (view.reason.isNotEmpty());

    detailsButton.setVisible (view.detailsOffered);

    shownView = view;

    if (layoutChanged)
        resized(); // the bar makes room for the warning, and the reason for the status lines
}

void MainComponent::renderPorts (const WindowView& view)
{
    // The list is filled again only when the outputs changed: a rebuilt list would close
    // an open drop-down under the user's pointer.
    if (view.portNames != shownView.portNames || midiOutputList.getNumItems() != view.portNames.size())
    {
        midiOutputList.clear (dontSendNotification);
        midiOutputList.addItemList (view.portNames, 1);
    }

    if (view.selectedPort >= 0 && midiOutputList.getSelectedId() != view.selectedPort + 1)
        midiOutputList.setSelectedId (view.selectedPort + 1, dontSendNotification);

    midiOutputList.setEnabled (view.listEnabled);
}

void MainComponent::announceStatusChange()
{
    const auto statusText = statusLabel.getText();
    if (statusText == announcedStatus)
        return;

    // A screen reader reads what the status text has gained, not the whole text again.
    const auto added = statusText.startsWith (announcedStatus) ? statusText.substring (announcedStatus.length()) : statusText;
    announcedStatus = statusText;
    platform.announce (added.replace ("\n", " ").trim(), false);

    if (auto* handler = statusLabel.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (AccessibilityEvent::valueChanged);
}

void MainComponent::showDetails()
{
    platform.showText ("dfu-util output", workflow->detailsText(), workflow->detailsCopyText());
}

bool MainComponent::confirmQuit (std::function<void()> quitNow)
{
    if (workflow->mayQuitNow())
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
