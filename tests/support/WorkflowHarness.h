// A MainComponent on fake MIDI outputs, a fake tool directory and a recorded message box,
// with direct access to its workflow for the tests.
#pragma once

#include "FakeMidiPorts.h"
#include "FakeTool.h"
#include "JucePrinters.h"
#include "ui/MainComponent.h"

#include <memory>
#include <utility>
#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
struct MainComponentTestAccess
{
    static int& updateState (MainComponent& c) { return c.updateState; }
    static String& statusText (MainComponent& c) { return c.statusText; }
    static Label& statusLabel (MainComponent& c) { return c.statusLabel; }
    static Label& titleLabel (MainComponent& c) { return c.titleLabel; }
    static Label& instructionsLabel (MainComponent& c) { return c.instructionsLabel; }
    static Label& selectDeviceLabel (MainComponent& c) { return c.selectDeviceLabel; }
    static TextButton& updateButton (MainComponent& c) { return c.updateButton; }
    static ComboBox& midiOutputList (MainComponent& c) { return c.midiOutputList; }
    static int& midiOutputIndex (MainComponent& c) { return c.midiOutputIndex; }
    static bool& scanMidiOutputs (MainComponent& c) { return c.scanMidiOutputs; }
    static bool& bootloaderDetected (MainComponent& c) { return c.bootloaderDetected; }
    static int& probeCount (MainComponent& c) { return c.probeCount; }
    static ToolProcess& flashProcess (MainComponent& c) { return c.flashProcess; }
    static std::unique_ptr<ToolProcess>& probeProcess (MainComponent& c) { return c.probeProcess; }
    static std::unique_ptr<MidiSender>& midiOutput (MainComponent& c) { return c.midiOutput; }
    static const MidiMessage& bootloaderMessage (MainComponent& c) { return c.bootloaderMessage; }
    static const String& dfuUtilPath (MainComponent& c) { return c.dfuUtilPath; }
    static const String& firmwarePath (MainComponent& c) { return c.firmwarePath; }
    static Rectangle<int> statusArea (MainComponent& c) { return c.statusArea; }
    static Label& reasonLabel (MainComponent& c) { return c.reasonLabel; }
    static TextButton& detailsButton (MainComponent& c) { return c.detailsButton; }
    static ProgressBar& progressBar (MainComponent& c) { return c.progressBar; }
    static Label& writeWarning (MainComponent& c) { return c.writeWarning; }
    static uint32& nothingFoundSince (MainComponent& c) { return c.nothingFoundSince; }
    static double progress (MainComponent& c) { return c.progress; }
    static const String& imageProblem (MainComponent& c) { return c.imageProblem; }
    static KeyListener& spaceActivates (MainComponent& c) { return c.spaceActivates; }
    static const String& announcedStatus (MainComponent& c) { return c.announcedStatus; }
    static CustomLF& lookAndFeel (MainComponent& c) { return c.customLookAndFeel; }
    static void selectInstrumentOutput (MainComponent& c) { c.selectInstrumentOutput(); }
    static void refreshMidiOutputs (MainComponent& c) { c.refreshMidiOutputs(); }
    static void probeBootloader (MainComponent& c) { c.probeBootloader(); }
    static uint32& probeStartedAt (MainComponent& c) { return c.probeStartedAt; }
    static uint32& instrumentUnopenedSince (MainComponent& c) { return c.instrumentUnopenedSince; }
    static uint32& writeProgressMovedAt (MainComponent& c) { return c.writeProgressMovedAt; }
    static String currentWaitingReason (MainComponent& c) { return c.currentWaitingReason(); }
    static String detailsText (MainComponent& c) { return c.detailsText(); }
    static uint32& portChoiceEndsAt (MainComponent& c) { return c.portChoiceEndsAt; }
    static ToolFolder& toolFolder (MainComponent& c) { return c.toolFolder; }
    static String currentFailureReason (MainComponent& c) { return c.currentFailureReason(); }
    static ToolProcess& layoutProcess (MainComponent& c) { return c.layoutProcess; }
    static uint32& listingStartedAt (MainComponent& c) { return c.listingStartedAt; }
    static bool listingSettled (MainComponent& c) { return c.listingSettled(); }
};

namespace Testing
{
using Access = MainComponentTestAccess;

/** The status text made of the given messages, as the workflow composes it. */
String compose (std::initializer_list<int> messageIndices);

class WorkflowHarness
{
public:
    WorkflowHarness();
    ~WorkflowHarness();

    /** The directory the component takes for its executable's (the fake tool's by default). */
    void useDirectory (const File& directory) { executableDirectory = directory; }

    /** Builds the component (its constructor scans and probes once, as in the program). */
    MainComponent& create();

    MainComponent& component() { return *updater; }
    void destroy() { updater.reset(); }

    void tick (int timerID = fastTimerId) { updater->timerCallback (timerID); }
    void probeTick() { tick (probeTimerId); }

    /** Ticks (a probe tick each time) until the condition holds, waiting on the child
        processes between ticks; false when it never did within the time. */
    bool tickUntil (const std::function<bool()>& condition, int timeoutMs = 30000);

    /** The text the status label shows now. */
    String shown() { return Access::statusLabel (*updater).getText(); }
    int state() { return Access::updateState (*updater); }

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

    /** For each delayed report that has come due: whether it reached the component. Shared,
        so it outlives the component and the harness alike. */
    std::shared_ptr<std::vector<bool>> reportsDelivered = std::make_shared<std::vector<bool>>();
    /** The delay each report was scheduled with, in milliseconds. */
    std::vector<int> reportDelays;
    bool boxAnswer = true;

    /** Where the component looks for the image; when empty, the executable's directory alone. */
    Array<File> firmwareFolders;

private:
    File executableDirectory;
    std::unique_ptr<MainComponent> updater;
};
} // namespace Testing
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
