// The panel's looks: palette, fonts and texts of the controls, their places, and what is
// painted beneath them.
#include "ui/MainComponent.h"
#include "ui/Palette.h"

#include <EmbeddedData.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
// The status text's first baseline below the top of its text area, and its line pitch, in
// whole pixels, so that every line is drawn alike: the nine lines of the longest report end
// 4 px above the bottom of the 149 px text area, the first starts 2 px below its top.
constexpr float statusFirstBaseline = 13.0f;
constexpr float statusLinePitch = 16.0f;

const String instructionsText {
    "Connect your ZEL Synth to an USB port and select the device in the drop down menu.\n"
    "When the device is selected, click on UPDATE and wait for the process instructions.\n"
    "You can update only one device at time."
};
} // namespace

void MainComponent::setUpControls()
{
    setLookAndFeel (&customLookAndFeel);

    customLookAndFeel.setColour (PopupMenu::backgroundColourId, paletteBackground);
    customLookAndFeel.setColour (PopupMenu::textColourId, paletteText);
    customLookAndFeel.setColour (ComboBox::backgroundColourId, paletteBackground);
    customLookAndFeel.setColour (ComboBox::textColourId, paletteText);
    customLookAndFeel.setColour (ComboBox::buttonColourId, paletteBackground);
    customLookAndFeel.setColour (TextButton::buttonColourId, paletteBackground);
    customLookAndFeel.setColour (TextButton::buttonOnColourId, paletteBackground);
    customLookAndFeel.setColour (TextButton::textColourOffId, paletteText);
    customLookAndFeel.setColour (TextButton::textColourOnId, paletteAccent);
    customLookAndFeel.setColour (Label::textColourId, paletteText);
    customLookAndFeel.setColour (TextEditor::textColourId, paletteText);
    customLookAndFeel.setColour (TextEditor::backgroundColourId, palettePanel);
    customLookAndFeel.setColour (TextEditor::outlineColourId, palettePanel);
    customLookAndFeel.setColour (ComboBox::outlineColourId, paletteText);
    customLookAndFeel.setColour (TextEditor::focusedOutlineColourId, paletteAccent.brighter (0.6f));

    const auto robotoMedium = Typeface::createSystemTypefaceFor (EmbeddedData::RobotoMedium_ttf,
                                                                 (size_t) EmbeddedData::RobotoMedium_ttfSize);
    const Font robotoMediumFont (robotoMedium);
    const Font electrolizeFont (Typeface::createSystemTypefaceFor (EmbeddedData::ElectrolizeRegular_ttf,
                                                                   (size_t) EmbeddedData::ElectrolizeRegular_ttfSize));

    customLookAndFeel.setDefaultSansSerifTypeface (robotoMedium);

    titleLabel.setText ("ZEL SYNTH FIRMWARE UPDATER", dontSendNotification);
    titleLabel.setJustificationType (Justification::centred);
    titleLabel.setColour (Label::backgroundColourId, palettePanel);
    titleLabel.setColour (Label::textColourId, paletteAccent);
    titleLabel.setEditable (false, false, false);
    titleLabel.setFont (electrolizeFont.withPointHeight (16.0f));

    instructionsLabel.setText (instructionsText, dontSendNotification);
    instructionsLabel.setJustificationType (Justification::centred);
    instructionsLabel.setEditable (false, false, false);
    instructionsLabel.setFont (robotoMediumFont.withPointHeight (12.0f));

    selectDeviceLabel.setText ("SELECT DEVICE:", dontSendNotification);
    selectDeviceLabel.setJustificationType (Justification::centred);
    selectDeviceLabel.setEditable (false, false, false);
    selectDeviceLabel.setFont (robotoMediumFont.withPointHeight (12.0f));

    statusLabel.setFont (robotoMediumFont.withPointHeight (13.0f));
    statusLabel.setJustificationType (Justification::topLeft);
    // Lines at a pitch of their own rather than the font's height, which is the platform's
    // (GDI makes it 17.1 px against FreeType's 16.5 px): the nine lines of the longest
    // report then fit the label on every platform, with room to spare below the last.
    CustomLF::setFixedLines (statusLabel, statusFirstBaseline, statusLinePitch);

    updateButton.setButtonText ("UPDATE");
    updateButton.addListener (this);
    updateButton.setClickingTogglesState (true);

    // Found by these ids: by tests, and by anyone reading the component tree.
    updateButton.setComponentID (updateButtonId);
    detailsButton.setComponentID (detailsButtonId);
    midiOutputList.setComponentID (midiOutputListId);
    statusLabel.setComponentID (statusLabelId);
    reasonLabel.setComponentID (reasonLabelId);
    progressBar.setComponentID (progressBarId);
    writeWarning.setComponentID (writeWarningId);
    titleLabel.setComponentID (titleLabelId);
    instructionsLabel.setComponentID (instructionsLabelId);
    selectDeviceLabel.setComponentID (selectDeviceLabelId);

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (instructionsLabel);
    addAndMakeVisible (midiOutputList);
    addAndMakeVisible (selectDeviceLabel);
    addAndMakeVisible (updateButton);
    addAndMakeVisible (statusLabel);

    midiOutputList.setTextWhenNoChoicesAvailable ("No MIDI Output Enabled");

    setUpAdditions (robotoMediumFont);
}

void MainComponent::setUpAdditions (const Font& robotoMediumFont)
{
    customLookAndFeel.setColour (ProgressBar::backgroundColourId, paletteBackground);
    customLookAndFeel.setColour (ProgressBar::foregroundColourId, paletteAccent);

    addChildComponent (progressBar);
    progressBar.setPercentageDisplay (false);

    writeWarning.setText ("Do not unplug or switch off the ZEL Synth.", dontSendNotification);
    writeWarning.setFont (robotoMediumFont.withPointHeight (12.0f));
    writeWarning.setJustificationType (Justification::centredLeft);
    writeWarning.setColour (Label::textColourId, paletteAccent.brighter (0.4f));
    writeWarning.setMinimumHorizontalScale (0.8f);
    addChildComponent (writeWarning);

    reasonLabel.setFont (robotoMediumFont.withPointHeight (12.0f));
    reasonLabel.setJustificationType (Justification::bottomLeft);
    reasonLabel.setColour (Label::textColourId, paletteAccent.brighter (0.4f));
    reasonLabel.setMinimumHorizontalScale (0.8f);
    addChildComponent (reasonLabel);

    detailsButton.onClick = [this] { showDetails(); };
    addChildComponent (detailsButton);

    // Keyboard: Tab goes list box, UPDATE, Details; Space works like Enter on them.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    midiOutputList.setExplicitFocusOrder (1);
    updateButton.setExplicitFocusOrder (2);
    detailsButton.setExplicitFocusOrder (3);
    for (auto* control : std::initializer_list<Component*> { &midiOutputList, &updateButton, &detailsButton })
    {
        control->setWantsKeyboardFocus (true);
        control->addKeyListener (&spaceActivates);
    }

    // What assistive technology says about each control.
    midiOutputList.setTitle ("MIDI output");
    midiOutputList.setDescription ("The instrument's MIDI output; the updater selects the ZEL Synth by itself.");
    updateButton.setTitle ("UPDATE");
    updateButton.setDescription ("Writes the new firmware into the instrument once it is in Bootloader Mode.");
    statusLabel.setTitle ("Status");
    statusLabel.setDescription ("What the updater is doing, step by step.");
    progressBar.setTitle ("Progress");
    progressBar.setDescription ("How far the firmware write has come, or how long the updater still looks for the bootloader.");
    writeWarning.setTitle ("Warning");
    writeWarning.setDescription ("Shown while the firmware is written.");
    reasonLabel.setTitle ("Reason");
    reasonLabel.setDescription ("The likely cause of the failure and what to do.");
    detailsButton.setTitle ("Details");
    detailsButton.setDescription ("Shows the whole output of dfu-util's last run.");
}

bool MainComponent::SpaceActivates::keyPressed (const KeyPress& key, Component* origin)
{
    if (key != KeyPress (KeyPress::spaceKey) || origin == nullptr || ! origin->isEnabled())
        return false;

    if (auto* button = dynamic_cast<Button*> (origin))
        button->triggerClick();
    else if (auto* list = dynamic_cast<ComboBox*> (origin))
        list->showPopup();
    else
        return false;

    return true;
}

void MainComponent::parentHierarchyChanged()
{
    auto* topLevel = getTopLevelComponent();

    if (topLevel == tabListenerOwner)
        return;

    if (tabListenerOwner != nullptr)
        tabListenerOwner->removeKeyListener (&tabIntoControls);

    tabListenerOwner = topLevel != this ? topLevel : nullptr;

    if (tabListenerOwner != nullptr)
        tabListenerOwner->addKeyListener (&tabIntoControls);
}

bool MainComponent::TabIntoControls::keyPressed (const KeyPress& key, Component*)
{
    const bool forward = key == KeyPress (KeyPress::tabKey);
    const bool backward = key == KeyPress (KeyPress::tabKey, ModifierKeys::shiftModifier, 0);

    // Once a control holds the focus, JUCE's own Tab handling moves it on.
    if ((! forward && ! backward) || content.isParentOf (Component::getCurrentlyFocusedComponent()))
        return false;

    const auto controls = content.createKeyboardFocusTraverser()->getAllComponents (&content);
    if (controls.empty())
        return false;

    auto* target = forward ? controls.front() : controls.back();
    if (target == &content.midiOutputList)
        content.midiOutputList.grabFocusFromKeyboard();
    else if (target == &content.updateButton)
        content.updateButton.grabFocusFromKeyboard();
    else if (target == &content.detailsButton)
        content.detailsButton.grabFocusFromKeyboard();
    return true;
}

void MainComponent::resized()
{
    const auto area = getLocalBounds();
    const auto width = area.getWidth();
    const auto height = area.getHeight();

    titleLabel.setBounds (0, (int) ((float) height * 0.1f), width, 30);
    instructionsLabel.setBounds (0, titleLabel.getBottom() + 20, width, 60);

    auto row = instructionsLabel.getBottom() + 20;
    selectDeviceLabel.setBounds (area.getX() + 50, row, 180, 30);
    midiOutputList.setBounds ((width - 180) / 2 - 50, row, 180, 30);
    updateButton.setBounds (width - 280, row, 180, 30);

    row += 55;
    statusArea = Rectangle<int> (50, row, width - 100, height - row - 20);
    statusLabel.setBounds (statusArea.reduced (2, 2));

    // Inside the status panel: the bar at its bottom, below the longest text shown with it
    // (six lines); while the firmware is written, the warning not to unplug the instrument
    // takes the right part of the bar's row. The status lines are short, so the panel's right
    // half is free for the reason (up to three lines, above the bar: the one that names the folders
    // where the image was looked for needs them) and Details (where the bar
    // was; the bar is gone once the report shows).
    auto barRow = Rectangle<int> (statusArea.getX() + 10, statusArea.getBottom() - 30, statusArea.getWidth() - 20, 20);
    if (writeWarning.isVisible())
    {
        writeWarning.setBounds (barRow.removeFromRight (280).withSizeKeepingCentre (280, 24));
        barRow.removeFromRight (10);
    }
    progressBar.setBounds (barRow);
    placeReason();
    detailsButton.setBounds (statusArea.getRight() - 100, statusArea.getBottom() - 32, 90, 24);
}

void MainComponent::placeReason()
{
    // The reason takes the panel's right part above the bar, and starts below the last status
    // line that reaches into that part, by the width and descent of the status font on this
    // platform: a long status line and the reason never share a row.
    auto area = Rectangle<int> (statusArea.getRight() - 290, statusArea.getBottom() - 92, 280, 56);
    const auto font = statusLabel.getFont();
    const auto textLeft = (float) (statusLabel.getX() + statusLabel.getBorderSize().getLeft());
    const auto lines = StringArray::fromLines (statusLabel.getText());

    int lastReaching = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (textLeft + font.getStringWidthFloat (lines[i]) > (float) area.getX())
            lastReaching = i;

    if (lastReaching >= 0)
    {
        const auto lineBottom = (float) statusLabel.getY() + (float) statusLabel.getBorderSize().getTop() + statusFirstBaseline
                                + (float) lastReaching * statusLinePitch + font.getDescent();
        area.setTop (jmax (area.getY(), (int) std::ceil (lineBottom) + 2));
    }

    reasonLabel.setBounds (area);
}

void MainComponent::paint (Graphics& g)
{
    g.fillAll (paletteBackground);

    g.setColour (paletteAccent);
    g.drawHorizontalLine (titleLabel.getBottom(), 0.0f, (float) getWidth());

    g.setColour (palettePanel);
    g.fillRoundedRectangle (statusArea.toFloat(), 6.0f);
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
