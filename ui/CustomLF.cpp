/*
 * Paints buttons, list boxes, progress bars and labels, and hands out fonts cut from one embedded
 * typeface that the constructor loads. Palette colours are looked up on the component at each
 * paint, so nothing is cached here. Two pieces of state travel in component properties instead of
 * this class: the focus mark, read through showsFocusRing, and the line layout that setFixedLines
 * stores and drawLabel reads back.
 */
#include "ui/CustomLF.h"
#include "ui/KeyboardFocusRing.h"

#include <EmbeddedData.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
const Identifier firstBaselineProperty { "zelFirstBaseline" };
// Its presence alone switches drawLabel to fixed lines, so it is set together with the first
// baseline.
const Identifier linePitchProperty { "zelLinePitch" };

/** The focus ring: the control's own outline in the focus colour, and a thin ring inside
    it, so that it reads at a glance against the grey outlines of the other controls. */
void drawFocusRing (Graphics& g, const Component& control, Rectangle<float> outline, float cornerSize)
{
    g.setColour (control.findColour (TextEditor::focusedOutlineColourId));
    g.drawRoundedRectangle (outline, cornerSize, 2.0f);
    // The outer stroke reaches 1 px inside the outline and this one starts 3 px inside, which
    // leaves a 2 px gap between the rings.
    g.drawRoundedRectangle (outline.reduced (3.5f), cornerSize - 2.5f, 1.0f);
}
} // namespace

CustomLF::CustomLF()
{
    mainFont = Font (Typeface::createSystemTypefaceFor (EmbeddedData::RobotoMedium_ttf,
                                                        (size_t) EmbeddedData::RobotoMedium_ttfSize));
}

CustomLF::~CustomLF() = default;

void CustomLF::drawButtonBackground (Graphics& g, Button& button, const Colour& backgroundColour, bool isMouseOverButton, bool isButtonDown)
{
    constexpr float cornerSize = 6.0f;
    constexpr float lineThickness = 2.0f;

    // A stroke straddles its path, so the path moves in by half the thickness (1 px); otherwise
    // the component's edge would clip the outer half.
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f * lineThickness);

    auto baseColour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                          .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    // A pressed button is usually hovered too, so the stronger press contrast (0.2) takes
    // precedence over the hover one (0.05).
    if (isButtonDown || isMouseOverButton)
        baseColour = baseColour.contrasting (isButtonDown ? 0.2f : 0.05f);

    g.setColour (baseColour);

    const auto connectedLeft = button.isConnectedOnLeft();
    const auto connectedRight = button.isConnectedOnRight();

    // A button joined to a neighbour keeps square corners on the joined side, so that the two meet
    // without a notch.
    if (connectedLeft || connectedRight)
    {
        Path path;
        path.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                                  cornerSize, cornerSize,
                                  ! connectedLeft, ! connectedRight, ! connectedLeft, ! connectedRight);

        g.fillPath (path);
        g.setColour (button.findColour (ComboBox::outlineColourId));
        g.strokePath (path, PathStrokeType (1.0f));
    }
    else
    {
        g.fillRoundedRectangle (bounds, cornerSize);
        g.setColour (button.findColour (ComboBox::outlineColourId));
        g.drawRoundedRectangle (bounds, cornerSize, lineThickness);
    }

    // Drawn last, since the ring follows the same bounds as the outline and has to cover it.
    if (showsFocusRing (button))
        drawFocusRing (g, button, bounds, cornerSize);
}

Font CustomLF::getPopupMenuFont()
{
    return mainFont.withPointHeight (mainFontHeight);
}

void CustomLF::drawComboBox (Graphics& g, int width, int height, bool, int, int, int, int, ComboBox& box)
{
    constexpr float cornerSize = 6.0f;
    constexpr float lineThickness = 2.0f;

    const Rectangle<int> boxBounds (0, 0, width, height);

    g.setColour (box.findColour (ComboBox::backgroundColourId));
    g.fillRoundedRectangle (boxBounds.toFloat(), cornerSize);

    g.setColour (box.findColour (ComboBox::outlineColourId));
    g.drawRoundedRectangle (boxBounds.toFloat().reduced (0.5f * lineThickness), cornerSize, lineThickness);

    const Rectangle<int> arrowZone (width - 30, 0, 20, height);
    // For a 180 by 30 box the zone spans x 150 to 170, so the centre is (160, 15) and the triangle
    // runs (165, 13), (160, 20), (155, 13). Filling closes the open path.
    const auto cx = arrowZone.getX() + arrowZone.getWidth() / 2;
    const auto cy = arrowZone.getY() + arrowZone.getHeight() / 2;

    Path path;
    path.startNewSubPath ((float) cx + 5.0f, (float) cy - 2.0f);
    path.lineTo ((float) cx, (float) cy + 5.0f);
    path.lineTo ((float) cx - 5.0f, (float) cy - 2.0f);

    g.setColour (box.findColour (ComboBox::textColourId));
    g.fillPath (path);

    if (showsFocusRing (box))
        drawFocusRing (g, box, boxBounds.toFloat().reduced (0.5f * lineThickness), cornerSize);
}

Font CustomLF::getTextButtonFont (TextButton&, int buttonHeight)
{
    // A 24 px button gets 14.4 px text; a 30 px one would get 18 and is capped at 16.
    return mainFont.withHeight (jmin (16.0f, (float) buttonHeight * 0.6f));
}

Font CustomLF::getComboBoxFont (ComboBox& box)
{
    return mainFont.withHeight (jmin (16.0f, (float) box.getHeight() * 0.85f));
}

void CustomLF::drawProgressBar (Graphics& g, ProgressBar& bar, int width, int height, double progress, const String& textToShow)
{
    const auto bounds = Rectangle<int> (width, height).toFloat();
    const auto radius = (float) height * 0.5f;

    g.setColour (bar.findColour (ProgressBar::backgroundColourId));
    g.fillRoundedRectangle (bounds, radius);

    g.setColour (bar.findColour (ProgressBar::foregroundColourId));

    // The fill is at least as wide as the bar is high, so its round ends keep their shape: at 1%
    // of a 400 by 20 bar it is 20 px wide, not 4. Progress above 1 is capped, and zero or less
    // draws no fill.
    if (progress > 0.0)
        g.fillRoundedRectangle (bounds.withWidth (jmax ((float) height, (float) (width * jmin (1.0, progress)))), radius);

    if (textToShow.isNotEmpty())
    {
        g.setColour (Colours::white.withAlpha (0.85f));
        g.setFont (mainFont.withHeight ((float) height * 0.6f));
        g.drawText (textToShow, bounds, Justification::centred, false);
    }
}

void CustomLF::setFixedLines (Label& label, float firstBaseline, float linePitch)
{
    label.getProperties().set (firstBaselineProperty, firstBaseline);
    label.getProperties().set (linePitchProperty, linePitch);
    // Changing a property does not repaint the component by itself.
    label.repaint();
}

void CustomLF::drawLabel (Graphics& g, Label& label)
{
    const auto& properties = label.getProperties();
    // While the label is being edited, the base does the drawing, whatever layout is stored.
    if (label.isBeingEdited() || ! properties.contains (linePitchProperty))
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    g.fillAll (label.findColour (Label::backgroundColourId));
    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
    g.setColour (label.findColour (Label::textColourId).withMultipliedAlpha (alpha));

    // Each line placed by its baseline, which does not depend on the font's ascent either.
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()).toFloat();
    const auto font = getLabelFont (label);
    const auto pitch = (float) properties[linePitchProperty];
    auto baseline = area.getY() + (float) properties[firstBaselineProperty];

    // Lines are never wrapped: one too wide ends in an ellipsis, and an empty one still advances
    // the baseline. With a first baseline of 13 and a pitch of 16, the baselines lie 13, 29 and 45
    // px below the text area's top. The label's justification plays no part.
    for (const auto& line : StringArray::fromLines (label.getText()))
    {
        GlyphArrangement glyphs;
        glyphs.addCurtailedLineOfText (font, line, area.getX(), baseline, area.getWidth(), true);
        glyphs.draw (g);
        baseline += pitch;
    }

    g.setColour (label.findColour (Label::outlineColourId).withMultipliedAlpha (alpha));
    g.drawRect (label.getLocalBounds());
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
