// A MainComponent on fake MIDI outputs, a fake tool directory, a recorded message box and
// a clock the test moves on.
#pragma once

#include "FakeMidiPorts.h"
#include "FakeTool.h"
#include "FakeUsbArrivalWatch.h"
#include "JucePrinters.h"
#include "ui/MainComponent.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace Testing
{
/** What a test reads of the window: its controls, found by their ids, and the state of the
    workflow it shows, through their public faces. */
struct Look
{
    template <typename Control>
    static Control& find (MainComponent& c, const char* id)
    {
        auto* control = dynamic_cast<Control*> (c.findChildWithID (id));
        jassert (control != nullptr);
        return *control;
    }

    static Label& statusLabel (MainComponent& c) { return find<Label> (c, MainComponent::statusLabelId); }
    static Label& titleLabel (MainComponent& c) { return find<Label> (c, MainComponent::titleLabelId); }
    static Label& instructionsLabel (MainComponent& c) { return find<Label> (c, MainComponent::instructionsLabelId); }
    static Label& selectDeviceLabel (MainComponent& c) { return find<Label> (c, MainComponent::selectDeviceLabelId); }
    static TextButton& updateButton (MainComponent& c) { return find<TextButton> (c, MainComponent::updateButtonId); }
    static ComboBox& midiOutputList (MainComponent& c) { return find<ComboBox> (c, MainComponent::midiOutputListId); }
    static Label& reasonLabel (MainComponent& c) { return find<Label> (c, MainComponent::reasonLabelId); }
    static TextButton& detailsButton (MainComponent& c) { return find<TextButton> (c, MainComponent::detailsButtonId); }
    static ProgressBar& progressBar (MainComponent& c) { return find<ProgressBar> (c, MainComponent::progressBarId); }
    static Label& writeWarning (MainComponent& c) { return find<Label> (c, MainComponent::writeWarningId); }
    static Rectangle<int> statusArea (MainComponent& c) { return c.getStatusArea(); }
    static double progress (MainComponent& c) { return c.getShownView().progress; }

    static const UpdateWorkflow& workflow (MainComponent& c) { return c.getWorkflow(); }
    static int updateState (MainComponent& c) { return c.getWorkflow().getUpdateState(); }
    static int midiOutputIndex (MainComponent& c) { return c.getWorkflow().getPort().getMidiOutputIndex(); }
    static bool midiOutputOpen (MainComponent& c) { return c.getWorkflow().getPort().isOpen(); }
    static const MidiMessage& bootloaderMessage (MainComponent& c) { return c.getWorkflow().getPort().getBootloaderMessage(); }
    static bool bootloaderDetected (MainComponent& c) { return c.getWorkflow().getWatch().isDetected(); }
    static int probeCount (MainComponent& c) { return c.getWorkflow().getWatch().getProbeCount(); }
    static const ToolProcess* probeProcess (MainComponent& c) { return c.getWorkflow().getWatch().getProbeProcess(); }
    static bool listingSettled (MainComponent& c) { return c.getWorkflow().getWatch().listingSettled(); }
    static const ToolProcess& flashProcess (MainComponent& c) { return c.getWorkflow().getWrite().getProcess(); }
    static const String& imageProblem (MainComponent& c) { return c.getWorkflow().getWrite().getRefusal(); }
    static const ToolFolder& toolFolder (MainComponent& c) { return c.getWorkflow().getToolFolder(); }
    static const String& dfuUtilPath (MainComponent& c) { return c.getWorkflow().getDfuUtilPath(); }
    static const String& firmwarePath (MainComponent& c) { return c.getWorkflow().getFirmwarePath(); }
    static const String& failureReason (MainComponent& c) { return c.getWorkflow().getFailureReason(); }
    static String detailsText (MainComponent& c) { return c.getWorkflow().detailsText(); }
    static int unopenedSince (MainComponent& c) { return (int) c.getWorkflow().getPort().unopenedSince(); }

    /** The reason line as last rendered (after the last tick or click). */
    static String currentWaitingReason (MainComponent& c) { return c.getShownView().reason; }

    /** A pick in the list: what the list's change does with its selection. */
    static void selectInstrumentOutput (MainComponent& c)
    {
        if (auto& list = midiOutputList (c); list.onChange != nullptr)
            list.onChange();
    }
};


/** The status text made of the given messages, as the workflow composes it. */
String compose (std::initializer_list<int> messageIndices);

class WorkflowHarness
{
public:
    WorkflowHarness();
    ~WorkflowHarness();

    /** The directory the component takes for its executable's (the fake tool's by default). */
    void useDirectory (const File& directory) { executableDirectory = directory; }

    /** Builds and starts the component (the first scan of the ports and look at the image)
        and gives it its first tick, which starts the first probe, as the program does once
        the window shows; returns once that probe has ended (the next tick reads it). */
    MainComponent& create();

    /** Builds and starts the component, with no tick: what the program does before its
        message loop runs. */
    MainComponent& construct();

    /** A USB device arrives: the watch tells the component, as the system's does. */
    void deviceArrives();

    MainComponent& component() { return *updater; }
    void destroy()
    {
        updater.reset();
        arrivals = nullptr;
    }

    /** Waits (real time, with a deadline) until the running probe has ended. */
    void waitForToolRuns (int timeoutMs = 15000);

    void tick (int timerID = fastTimerId) { updater->timerCallback (timerID); }

    /** The workflow's clock: the real one (the tool runs are real) moved on by `advance`;
        once stopped, only `advance` moves it. */
    uint32 now() const { return (clockStoppedAt ? *clockStoppedAt : Time::getMillisecondCounter()) + clockOffset; }

    /** From now on the workflow's time passes only by `advance`: for a test of a time window
        (the moment to pick a port) that a loaded machine must not close early. */
    void stopClock() { clockStoppedAt = Time::getMillisecondCounter(); }

    /** Moves the workflow's clock on, as if that much time had passed. */
    void advance (uint32 milliseconds) { clockOffset += milliseconds; }

    /** The final report's moment: the report delay passes, and the next tick shows it. */
    void showReport()
    {
        advance ((uint32) reportDelayMs);
        tick();
    }

    /** The reason line the workflow gives now (the window shows it at the next tick). */
    String reason() { return updater->getWorkflow().getView (now()).reason; }
    void probeTick() { tick (probeTimerId); }

    /** Ticks (a probe tick each time) until the condition holds, waiting on the child
        processes between ticks; false when it never did within the time. */
    bool tickUntil (const std::function<bool()>& condition, int timeoutMs = 30000);

    /** The text the status label shows now. */
    String shown() { return Look::statusLabel (*updater).getText(); }
    int state() { return Look::updateState (*updater); }

    /** Lets the message loop run for a bounded time (timers, async clicks, reports). */
    static void runMessageLoop (int milliseconds);

    /** Runs the message loop until the condition holds; false when it never did in time. */
    static bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 60000);

    /** A real click on UPDATE, delivered through the message loop; for a DfuSe bootloader,
        once its listing has been read (UPDATE is not offered before). */
    void clickUpdate();

    /** In the given directory (the bootloader already on the bus): builds the component,
        clicks UPDATE and ticks until the workflow is Finished; false if it never was. */
    bool updateFrom (const File& directory, int timeoutMs = 20000);

    std::shared_ptr<Testing::FakeMidiState> midi = std::make_shared<Testing::FakeMidiState>();
    Testing::FakeToolDirectory tool;
    std::vector<std::pair<String, String>> boxesShown;
    std::vector<std::pair<String, String>> textsShown;
    StringArray textsToCopy; // what each Details window's "Copy all" would copy
    StringArray announcements; // what assistive technology was told, in order

    bool boxAnswer = true;

    /** Whether the component is told of USB devices arriving (else it probes on a slow timer
        while waiting), as on a desktop where the system tells. */
    bool arrivalsTold = true;

    /** Where the component looks for the image; when empty, the executable's directory alone. */
    Array<File> firmwareFolders;

private:
    File executableDirectory;
    uint32 clockOffset = 0;
    std::optional<uint32> clockStoppedAt;
    std::unique_ptr<MainComponent> updater;
    Testing::FakeUsbArrivalWatch* arrivals = nullptr; // owned by the component
};
} // namespace Testing
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
