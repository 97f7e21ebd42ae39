// The content of the updater's one window: the controls, their layout, paint, focus and
// announcements. Its two timers and its controls feed the update workflow, and it shows
// what the workflow says the window shows; it decides nothing of the update itself.
#pragma once

#include "platform/PlatformServices.h"
#include "ui/CustomLF.h"
#include "ui/KeyboardFocusRing.h"
#include "workflow/Constants.h"
#include "workflow/UpdateWorkflow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
class MainComponent final : public Component,
                            public Button::Listener,
                            public MultiTimer
{
public:
    explicit MainComponent (PlatformServices services = PlatformServices::system());
    ~MainComponent() override;

    /** Starts the workflow: the first MIDI scan and the first look at the image. The window
        calls it once it has been made visible, so that it maps without waiting for them; no
        tick comes before it, since both run before the message loop does. */
    void start();

    void paint (Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void buttonClicked (Button* button) override;

    /** The update tick, the same for both timers: the workflow's tick, then what it shows. */
    void timerCallback (int timerID) override;

    /** True while the firmware is being written. */
    bool isWritingFirmware() const { return workflow->isWritingFirmware(); }

    /** Asked before the program quits: true when it may quit now. Only a running write
        makes it ask the user, since quitting then interrupts the write: then it answers false
        at once, and `quitNow` runs if the user chooses OK. While the question is open, another
        request to quit is not asked again (false). */
    bool confirmQuit (std::function<void()> quitNow);

    /** The workflow this window shows, for a look at its state. */
    const UpdateWorkflow& getWorkflow() const noexcept { return *workflow; }

    /** What the window shows now, as last rendered. */
    const WindowView& getShownView() const noexcept { return shownView; }

    /** The panel behind the status text. */
    Rectangle<int> getStatusArea() const noexcept { return statusArea; }

    /** The ids by which the controls are found (Component::findChildWithID). */
    static constexpr const char* updateButtonId = "update";
    static constexpr const char* detailsButtonId = "details";
    static constexpr const char* midiOutputListId = "midiOutputs";
    static constexpr const char* statusLabelId = "status";
    static constexpr const char* reasonLabelId = "reason";
    static constexpr const char* progressBarId = "progress";
    static constexpr const char* writeWarningId = "writeWarning";
    static constexpr const char* titleLabelId = "title";
    static constexpr const char* instructionsLabelId = "instructions";
    static constexpr const char* selectDeviceLabelId = "selectDevice";

    /** Space presses a focused button or opens the focused list, like Enter does. */
    struct SpaceActivates final : KeyListener
    {
        bool keyPressed (const KeyPress& key, Component* origin) override;
    };

private:
    void render (const WindowView& view);
    void renderPorts (const WindowView& view);
    void announceStatusChange();
    void placeReason();
    void showDetails();
    uint32 now() const { return platform.clock(); }

    // Panel
    void setUpControls();
    void setUpAdditions (const Font& robotoMediumFont);

    // Declared first so that it outlives everything that was opened through it.
    PlatformServices platform;
    std::unique_ptr<UpdateWorkflow> workflow;
    std::unique_ptr<UsbArrivalWatch> usbArrival; // tells the workflow of a device plugged in

    WithFocusRing<ComboBox> midiOutputList;
    Label selectDeviceLabel;
    Label instructionsLabel;
    Label titleLabel;
    Label statusLabel;
    WithFocusRing<TextButton> updateButton;
    Rectangle<int> statusArea;
    CustomLF customLookAndFeel;

    double progress = 0.0; // read by progressBar
    ProgressBar progressBar { progress };
    Label writeWarning; // beside the bar while the firmware is written
    Label reasonLabel;
    WithFocusRing<TextButton> detailsButton { "Details" };

    WindowView shownView;   // what was rendered last
    String announcedStatus; // what a screen reader was last told of the status text
    bool quitBoxShowing = false;

    SpaceActivates spaceActivates;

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
