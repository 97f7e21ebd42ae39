// The updater's own look and feel: rounded, outlined buttons and list boxes, and the
// embedded Roboto Medium font for menus, button text and list box text.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

class CustomLF : public LookAndFeel_V4
{
public:
    CustomLF();
    ~CustomLF() override;

    void drawButtonBackground (Graphics& g, Button& button, const Colour& backgroundColour, bool isMouseOverButton, bool isButtonDown) override;

    Font getPopupMenuFont() override;

    void drawComboBox (Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH, ComboBox& box) override;

    // The base would build these fonts on the default look and feel's typeface, which
    // depends on the fonts installed; they keep the base's heights on Roboto Medium.
    Font getTextButtonFont (TextButton& button, int buttonHeight) override;
    Font getComboBoxFont (ComboBox& box) override;

    /** A rounded bar in the palette, filled to the progress, with its text in Roboto Medium. */
    void drawProgressBar (Graphics& g, ProgressBar& bar, int width, int height, double progress, const String& textToShow) override;

    /** Draws a label given fixed lines with `setFixedLines` line by line at that pitch,
        from that first baseline; any other label as the base does. */
    void drawLabel (Graphics& g, Label& label) override;

    /** Lays the label's lines (its explicit line breaks) out at a fixed pitch in pixels
        from a fixed first baseline below the top of its text area, instead of at the
        font's height: that height comes from the platform's metrics for the font (GDI's
        are taller than FreeType's), so the same text would take more room on one platform
        than on the other. */
    static void setFixedLines (Label& label, float firstBaseline, float linePitch);

private:
    Font mainFont;
    float mainFontHeight = 12.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLF)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
