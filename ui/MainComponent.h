// The content of the updater's one window: every control, the MIDI output to the
// instrument, the runs of dfu-util, and the update workflow that two timers drive.
#pragma once

#include "firmware/FirmwareImage.h"
#include "ui/CustomLF.h"
#include "ui/KeyboardFocusRing.h"
#include "workflow/Constants.h"
#include "firmware/FirmwareImage.h"
#include "platform/PlatformServices.h"
#include "tool/DownloadProgress.h"
#include "tool/ToolFolder.h"
#include "tool/ToolProcess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
class MainComponent final : public Component,
                            public Button::Listener,
                            public MultiTimer
{
public:
    /** The workflow states, the values of updateState. */
    enum UpdateState
    {
        WaitingForConnection = 0,
        EnteringBootloader = 1,
        ReadyToUpdate = 2,
        Updating = 3,
        UpdateSucceeded = 4,
        UpdateFailed = 5,
        Finished = 6
    };

    explicit MainComponent (PlatformServices services = PlatformServices::system());
    ~MainComponent() override;

    void paint (Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void buttonClicked (Button* button) override;

    /** The update tick, the same for both timers. */
    void timerCallback (int timerID) override;

    void reportUpdateComplete();
    void reportUpdateFailed();

    /** True while the firmware is being written. */
    bool isWritingFirmware() const;

    /** Asked before the program quits: true when it may quit now. Only a running write
        makes it ask the user, since quitting then interrupts the write: then it answers false
        at once, and `quitNow` runs if the user chooses OK. While the question is open, another
        request to quit is not asked again (false). */
    bool confirmQuit (std::function<void()> quitNow);

private:
    friend struct MainComponentTestAccess;

    // MIDI side
    void refreshMidiOutputs();
    void selectInstrumentOutput();
    void buildBootloaderMessage();
    void retryInstrumentOutput();
    bool waitingForPortChoice() const;
    String portChoiceReason() const;

    // DFU tool driver
    void initialiseToolPaths();
    Array<File> firmwareFolders() const;
    File locateFirmwareImage() const;
    void probeBootloader();
    void runFirstProbe();
    void superviseProbeRun();
    void collectProbeResult();
    bool probeRunIsGoing() const;
    bool probeSawBootloader();
    void checkImageAhead (int timerID);
    bool imageReadyForTheBootloader() const;
    String describeImageProblem (const FirmwareImageCheck& image, const File& file) const;
    void startFirmwareDownload();
    bool downloadSucceeded() const;
    bool downloadAskedFor() const;
    String currentFailureReason() const;
    String currentWaitingReason() const;
    String detailsText() const;
    bool toolFileIsThere() const;
    String placeImageForTheTool (const MemoryBlock& checkedImage);
    void followListingRun();
    bool listingSettled() const;

    // What the panel adds to the status text: progress, the reason of a failure, details
    void updateProgressDisplay();
    void announceStatusChange();
    void showDetails();

    // Panel
    void setUpControls();
    void setUpAdditions (const Font& robotoMediumFont);

    String composeStatus (std::initializer_list<int> messageIndices) const;
    template <typename Report>
    void scheduleReport (Report report);

    // Declared first so that it outlives everything that was opened through it.
    PlatformServices platform;

    // Where the tool runs: outlives both runs, which are ended before it is removed.
    ToolFolder toolFolder;

    WithFocusRing<ComboBox> midiOutputList;
    Label selectDeviceLabel;
    Label instructionsLabel;
    Label titleLabel;
    Label statusLabel;
    std::unique_ptr<MidiSender> midiOutput;
    WithFocusRing<TextButton> updateButton;
    String statusText;
    StringArray midiOutputNames;
    StringArray midiOutputDevices; // the device of each listed port: one device's ports are one instrument
    MidiMessage bootloaderMessage;
    ToolProcess flashProcess;
    std::unique_ptr<ToolProcess> probeProcess;
    ToolProcess layoutProcess; // the listing run that shows a DfuSe bootloader's pages
    uint32 listingStartedAt = 0;
    bool listingRead = false;     // the listing has ended (or was given up) and been read...
    DfuSeLayout bootloaderMemory; // ...into this: the pages, or none when it did not name them
    int updateState = WaitingForConnection;
    String dfuUtilPath;
    String firmwarePath;
    int midiOutputIndex = -1;
    bool scanMidiOutputs = true;
    Rectangle<int> statusArea;
    CustomLF customLookAndFeel;
    bool bootloaderDetected = false;
    int probeCount = 0;
    uint32 probeStartedAt = 0;
    size_t probeReadUpTo = 0; // how much of the probe run's output has been looked at
    String probeTail;
    bool probeShowedId = false;
    uint32 probeIdSeenAt = 0; // when the running probe first showed the identification line
    int probeTimeLimit = probeTimeLimitMs;
    String lastProbeOutput; // of the last probe run that has ended
    bool lastProbeOutputTaken = false;
    bool bootloaderHeld = false;     // that run showed the bootloader, but could not claim it
    bool bootloaderHeldSeen = false; // some run has: the failure at the limit says so

    // What keeps the workflow from going on, told while it waits: a port another program
    // holds, a tool that cannot run, a bootloader that cannot be used, a write that stalls.
    uint32 instrumentUnopenedSince = 0;
    StringArray matchingDevices;   // every listed device with a port whose name holds "ZEL Synth"
    uint32 portChoiceEndsAt = 0;   // when several devices match: the request waits until then...
    bool portPickedByUser = false; // ...or until the user has picked a port (it stands while listed)
    size_t writeOutputSize = 0;
    uint32 writeProgressMovedAt = 0; // text without progress does not count: a tool may chatter while stuck
    bool quitBoxShowing = false;
    bool failureKnown = false; // the workflow has failed; the report follows after its delay
    String knownFailureReason;
    bool probeToolMissing = false; // why the last probe could not start: no file, or not runnable

    // The image is checked before the request: no instrument is taken out of service while
    // there is no good image to write. Checked at start and once a second until it passes,
    // and again for the form the bootloader takes once the probe has shown it.
    BootloaderKind bootloaderKind = BootloaderKind::unknown; // from the probe that found it
    bool imageChecked = false;
    bool imagePassed = false;
    BootloaderKind imageCheckedFor = BootloaderKind::unknown;
    bool imageCheckedWithListing = false; // the last check had the listing's word on the pages
    String imageAheadProblem; // why the image did not pass, for the reason line

    // Nothing listed and no bootloader for a while: the user is told what to check.
    uint32 nothingFoundSince = 0;

    // Beyond the status text: how far a write has come, why an update failed, and the
    // tool's whole output on demand.
    String imageProblem;   // set when the image check refused the image
    double progress = 0.0; // read by progressBar; -1 spins while waiting
    ProgressBar progressBar { progress };
    Label writeWarning; // beside the bar while the firmware is written
    DownloadProgressReader progressReader;
    size_t progressReadUpTo = 0;
    bool reportShown = false;
    Label reasonLabel;
    WithFocusRing<TextButton> detailsButton { "Details" };
    String announcedStatus;

    /** Space presses a focused button or opens the focused list, like Enter does. */
    struct SpaceActivates final : KeyListener
    {
        bool keyPressed (const KeyPress& key, Component* origin) override;
    } spaceActivates;

    /** Tab while the window itself holds the focus (as it does when it opens) enters the
        controls: JUCE moves focus from one control to the next, but not out of the window. */
    struct TabIntoControls final : KeyListener
    {
        explicit TabIntoControls (MainComponent& c) : content (c) {}
        bool keyPressed (const KeyPress& key, Component* origin) override;
        MainComponent& content;
    } tabIntoControls { *this };
    Component* tabListenerOwner = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
