// The look and feel's own drawing, looked at pixel by pixel, and the embedded resources.
#include "support/JucePrinters.h"
#include "ui/CustomLF.h"
#include "ui/KeyboardFocusRing.h"

#include <EmbeddedData.h>
#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
// Outline and text each use a channel the other leaves at 0, and neither is a grey, so a sampled
// pixel shows at once whether outline, arrow or fill was drawn there.
const Colour outline { (uint8) 0, (uint8) 200, (uint8) 0 };
const Colour text { (uint8) 0, (uint8) 0, (uint8) 220 };

// Integer mean of the three channels, so a grey of 100 gives 100. Alpha plays no part, and the
// division drops fractions, which is one reason the callers allow a difference of 2.
int brightness (Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

// Compares channel by channel, alpha included, so a half-transparent pixel of the right colour
// does not pass. The getters return uint8, which is promoted to int before the subtraction, so a
// negative difference does not wrap.
bool near (Colour actual, Colour expected, int tolerance = 2)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance
           && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
           && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance
           && std::abs (actual.getAlpha() - expected.getAlpha()) <= tolerance;
}

class CustomLFDrawing : public ::testing::Test
{
protected:
    // The colours go on the look and feel, where a component's findColour ends up when neither it
    // nor a parent sets the colour. The 180 by 30 bounds match the images made below, so component
    // and image coordinates are the same.
    CustomLFDrawing()
    {
        lookAndFeel.setColour (ComboBox::outlineColourId, outline);
        lookAndFeel.setColour (ComboBox::backgroundColourId, Colours::black);
        lookAndFeel.setColour (ComboBox::textColourId, text);
        button.setLookAndFeel (&lookAndFeel);
        button.setBounds (0, 0, 180, 30);
        box.setLookAndFeel (&lookAndFeel);
        box.setBounds (0, 0, 180, 30);
    }

    // Members are destroyed in reverse order, the two controls before lookAndFeel. Detaching here
    // keeps them from pointing at a dead look and feel even if the members are reordered.
    ~CustomLFDrawing() override
    {
        button.setLookAndFeel (nullptr);
        box.setLookAndFeel (nullptr);
    }

    // Calls the drawing method directly, so hover and press are plain arguments and no mouse or
    // window is needed. Everything else comes from the button member, so a test changes that
    // (setEnabled, setConnectedEdges) before calling this.
    Image drawButton (Colour fill, bool over = false, bool down = false)
    {
        // The last argument clears the image to transparent. The corner tests depend on it: an
        // alpha of 0 there means that nothing was painted.
        Image image (Image::ARGB, 180, 30, true);
        Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, fill, over, down);
        return image;
    }

    // The drop-down button's area is passed as x 150 to 180 over the full height. The arrow is
    // expected around x 160, not at that area's middle, 165.
    Image drawBox (bool down = false)
    {
        Image image (Image::ARGB, 180, 30, true);
        Graphics g (image);
        lookAndFeel.drawComboBox (g, 180, 30, down, 150, 0, 30, 30, box);
        return image;
    }

    CustomLF lookAndFeel;
    TextButton button;
    ComboBox box;
};

/** Focus given to a control in one of the ways it can come, and whether a ring shows. */
struct FocusCase
{
    // Also becomes the end of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char* name;
    std::vector<Component::FocusChangeType> gained; // in order; lost in between
    bool ringShown;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in FocusCase's namespace.
// Without it a failure would print the struct as raw bytes.
void PrintTo (const FocusCase& c, std::ostream* os) { *os << c.name; }

class FocusRing : public ::testing::TestWithParam<FocusCase>
{};

// Replays the focus callbacks on both controls without a window, then draws each through the look
// and feel and samples three pixels. No focusLost follows the last gain, so the drawing shows the
// state that gain left behind.
TEST_P (FocusRing, ShowsOnlyWhenFocusCameFromTheKeyboard)
{
    const Colour ring { (uint8) 250, (uint8) 120, (uint8) 120 };
    // Given both as the button's fill argument and as the list's background colour, so that one
    // set of expectations serves both controls.
    const Colour fill { (uint8) 16, (uint8) 16, (uint8) 16 };
    CustomLF lookAndFeel;
    lookAndFeel.setColour (ComboBox::outlineColourId, outline);
    lookAndFeel.setColour (ComboBox::backgroundColourId, fill);
    lookAndFeel.setColour (ComboBox::textColourId, text);
    lookAndFeel.setColour (TextEditor::focusedOutlineColourId, ring);

    WithFocusRing<TextButton> button;
    WithFocusRing<ComboBox> box;
    // The list's type is spelled out because the two pointers have different types and could not
    // be deduced as one braced list.
    for (auto* control : std::initializer_list<Component*> { &button, &box })
    {
        control->setLookAndFeel (&lookAndFeel);
        control->setBounds (0, 0, 180, 30);

        for (size_t i = 0; i < GetParam().gained.size(); ++i)
        {
            // Skipped for the first gain, as there is no focus to lose yet.
            // ByTabThenLostThenByClick thus runs as gained by Tab, lost, gained by click.
            if (i > 0)
                control == &button ? button.focusLost (Component::focusChangedByTabKey) : box.focusLost (Component::focusChangedByTabKey);
            control == &button ? button.focusGained (GetParam().gained[i]) : box.focusGained (GetParam().gained[i]);
        }
    }

    Image buttonImage (Image::ARGB, 180, 30, true), boxImage (Image::ARGB, 180, 30, true);
    {
        // The block ends both Graphics contexts before any pixel is read. Hover and press are
        // false, so no lightening shifts the fill away from its expected value.
        Graphics g (buttonImage);
        lookAndFeel.drawButtonBackground (g, button, fill, false, false);
        Graphics h (boxImage);
        lookAndFeel.drawComboBox (h, 180, 30, false, 150, 0, 30, 30, box);
    }

    // Copying an Image copies a reference to shared pixels, so building this list duplicates no
    // pixel data.
    for (const auto& [image, what] : { std::pair { buttonImage, "button" }, { boxImage, "list" } })
    {
        // The outline on the edge turns to the ring's colour, and a thin ring runs inside it.
        const auto edge = image.getPixelAt (90, 1), inner = image.getPixelAt (90, 4);
        // At x 90 the samples are far from the rounded corners. Row 1 lies in the two-pixel
        // outline; row 4 is already inside it and shows plain fill unless the inner ring is drawn.
        if (GetParam().ringShown)
        {
            EXPECT_TRUE (near (edge, ring, 3)) << what << ": " << edge.toDisplayString (true);
            EXPECT_TRUE (near (inner, ring, 3)) << what << ": " << inner.toDisplayString (true);
            EXPECT_TRUE (near (image.getPixelAt (90, 15), fill, 3)) << what << ": the middle stays clear for the text";
        }
        else
        {
            EXPECT_TRUE (near (edge, outline, 3)) << what << ": " << edge.toDisplayString (true);
            EXPECT_TRUE (near (inner, fill, 3)) << what << ": " << inner.toDisplayString (true);
        }
    }

    button.setLookAndFeel (nullptr);
    box.setLookAndFeel (nullptr);
}

// The two-step cases show that the latest gain decides: a Tab followed by a click leaves no ring,
// while a click followed by a Tab gives one. The lambda turns each name into the test's suffix.
INSTANTIATE_TEST_SUITE_P (
    CustomLF,
    FocusRing,
    ::testing::Values (
        FocusCase { "Never", {}, false },
        FocusCase { "ByTab", { Component::focusChangedByTabKey }, true },
        FocusCase { "ByClick", { Component::focusChangedByMouseClick }, false },
        FocusCase { "ByTheProgramOrTheWindowComing", { Component::focusChangedDirectly }, false },
        FocusCase { "ByTabThenLostThenTheWindowComingBack", { Component::focusChangedByTabKey, Component::focusChangedDirectly }, false },
        FocusCase { "ByTabThenLostThenByClick", { Component::focusChangedByTabKey, Component::focusChangedByMouseClick }, false },
        FocusCase { "ByClickThenLostThenByTab", { Component::focusChangedByMouseClick, Component::focusChangedByTabKey }, true }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (CustomLFDrawing, ButtonIsARoundedFillWithATwoPixelOutlineOnItsEdge)
{
    const Colour grey ((uint8) 100, (uint8) 100, (uint8) 100);
    const auto image = drawButton (grey);

    EXPECT_TRUE (near (image.getPixelAt (90, 15), grey));
    for (auto [x, y] : { std::pair { 0, 15 }, { 1, 15 }, { 178, 15 }, { 179, 15 }, { 90, 0 }, { 90, 1 }, { 90, 28 }, { 90, 29 } })
        EXPECT_TRUE (near (image.getPixelAt (x, y), outline)) << x << "," << y << ": " << image.getPixelAt (x, y).toDisplayString (true);
    // With columns 0 and 1 in the outline's colour, fill at column 2 proves that the line is
    // exactly two pixels wide here.
    EXPECT_TRUE (near (image.getPixelAt (2, 15), grey));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";
    EXPECT_EQ (image.getPixelAt (179, 29).getAlpha(), 0) << "rounded corner";
}

TEST_F (CustomLFDrawing, DisabledButtonFillsAtHalfOpacityButKeepsItsOutline)
{
    button.setEnabled (false);
    const auto image = drawButton (Colour ((uint8) 100, (uint8) 100, (uint8) 100));

    // Half of 255 is about 128. The outline check below compares alpha too, so it would fail if
    // the outline were faded along with the fill.
    EXPECT_NEAR (image.getPixelAt (90, 15).getAlpha(), 128, 2);
    EXPECT_TRUE (near (image.getPixelAt (0, 15), outline));
}

// Hover moves the fill 5% of the way to white or black, press 20%. For the dark 100 that is 155 *
// 0.05 = 7.75 and 155 * 0.2 = 31; for the light 200 it is 10 and 40. Press replaces hover and does
// not add to it: over and down together still give 31, and down alone gives the full 40.
TEST_F (CustomLFDrawing, HoverAndPressLightenADarkFillAndDarkenALightOne)
{
    const Colour dark ((uint8) 100, (uint8) 100, (uint8) 100), light ((uint8) 200, (uint8) 200, (uint8) 200);

    const auto darkIdle = brightness (drawButton (dark).getPixelAt (90, 15));
    EXPECT_NEAR (brightness (drawButton (dark, true).getPixelAt (90, 15)) - darkIdle, (255 - 100) * 0.05, 2);
    EXPECT_NEAR (brightness (drawButton (dark, true, true).getPixelAt (90, 15)) - darkIdle, (255 - 100) * 0.2, 2);

    const auto lightIdle = brightness (drawButton (light).getPixelAt (90, 15));
    EXPECT_NEAR (lightIdle - brightness (drawButton (light, true).getPixelAt (90, 15)), 200 * 0.05, 2);
    EXPECT_NEAR (lightIdle - brightness (drawButton (light, false, true).getPixelAt (90, 15)), 200 * 0.2, 2);

    EXPECT_TRUE (near (drawButton (dark, true, true).getPixelAt (0, 15), outline)) << "the outline does not change";
}

TEST_F (CustomLFDrawing, AConnectedSideHasSquareCornersAndAThinOutline)
{
    const Colour grey ((uint8) 100, (uint8) 100, (uint8) 100);
    // Only the left side is connected, yet the thin outline is checked on the right edge: the line
    // gets thinner all round, while the right corners stay rounded.
    button.setConnectedEdges (Button::ConnectedOnLeft);
    const auto image = drawButton (grey);

    EXPECT_GT (image.getPixelAt (1, 1).getAlpha(), 200) << "square corner on the connected side";
    EXPECT_EQ (image.getPixelAt (179, 29).getAlpha(), 0) << "rounded corner on the other side";
    EXPECT_FALSE (near (image.getPixelAt (179, 15), outline, 10)) << "a one-pixel line covers the edge pixel only partly";
    EXPECT_TRUE (near (image.getPixelAt (90, 15), grey));
}

TEST_F (CustomLFDrawing, ListBoxHasBackgroundOutlineAndArrowAtItsPlace)
{
    const auto image = drawBox();

    const auto at = [&] (int x, int y) { return image.getPixelAt (x, y).toDisplayString (true); };
    EXPECT_TRUE (near (image.getPixelAt (90, 15), Colours::black)) << at (90, 15);
    EXPECT_TRUE (near (image.getPixelAt (0, 15), outline)) << at (0, 15);
    EXPECT_TRUE (near (image.getPixelAt (1, 15), outline));
    EXPECT_TRUE (near (image.getPixelAt (160, 15), text)) << "inside the arrow";
    // The triangle narrows to its tip, so this pixel may be partly covered and blended with the
    // black behind it; hence the wide tolerance of 30.
    EXPECT_TRUE (near (image.getPixelAt (160, 18), text, 30)) << "towards the arrow's tip at (160, 20)";
    EXPECT_TRUE (near (image.getPixelAt (160, 23), Colours::black)) << "below the arrow";
    EXPECT_TRUE (near (image.getPixelAt (150, 15), Colours::black)) << "left of the arrow";
    EXPECT_TRUE (near (image.getPixelAt (170, 15), Colours::black)) << "right of the arrow";
}

TEST_F (CustomLFDrawing, ListBoxLooksTheSamePressedOrDisabled)
{
    const auto normal = drawBox();
    const auto pressed = drawBox (true);
    box.setEnabled (false);
    const auto disabled = drawBox();

    // Compares every pixel exactly, since the same drawing code should give identical results.
    // ASSERT stops at the first difference instead of reporting up to 5400 pixels.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 180; ++x)
        {
            ASSERT_EQ (normal.getPixelAt (x, y), pressed.getPixelAt (x, y)) << x << "," << y;
            ASSERT_EQ (normal.getPixelAt (x, y), disabled.getPixelAt (x, y)) << x << "," << y;
        }
}

TEST_F (CustomLFDrawing, MenusButtonsAndListTextUseTheEmbeddedRobotoMedium)
{
    // Asks the resolved typeface, not the name the font was requested by, so a silent fallback to
    // a system font is caught.
    const auto isRobotoMedium = [] (const Font& font) {
        const auto typeface = font.getTypefacePtr();
        return typeface->getName() == "Roboto" && typeface->getStyle() == "Medium";
    };

    const auto menuFont = lookAndFeel.getPopupMenuFont();
    EXPECT_TRUE (isRobotoMedium (menuFont));
    EXPECT_NEAR (menuFont.getHeightInPoints(), 12.0f, 0.01f);

    EXPECT_TRUE (isRobotoMedium (lookAndFeel.getTextButtonFont (button, 30)));
    EXPECT_TRUE (isRobotoMedium (lookAndFeel.getComboBoxFont (box)));
}

TEST (EmbeddedData, FontsLoadUnderTheirFamilyNames)
{
    struct Case
    {
        const char* data;
        int size;
        const char* family;
        const char* style;
    };

    // The names come from the font data itself. Roboto appears twice with one family name, so only
    // the style tells Medium from Bold.
    for (const auto& c : { Case { EmbeddedData::ElectrolizeRegular_ttf, EmbeddedData::ElectrolizeRegular_ttfSize, "Electrolize", "Regular" },
                           Case { EmbeddedData::RobotoMedium_ttf, EmbeddedData::RobotoMedium_ttfSize, "Roboto", "Medium" },
                           Case { EmbeddedData::RobotoBold_ttf, EmbeddedData::RobotoBold_ttfSize, "Roboto", "Bold" } })
    {
        const auto typeface = Typeface::createSystemTypefaceFor (c.data, (size_t) c.size);
        // Must be an ASSERT: the next lines dereference the typeface, which is null if the data
        // cannot be loaded.
        ASSERT_NE (typeface, nullptr) << c.family;
        EXPECT_EQ (typeface->getName(), c.family);
        EXPECT_EQ (typeface->getStyle(), c.style);
    }
}

TEST (EmbeddedData, ImagesAre1024By1021WithAndWithoutAlpha)
{
    const auto rounded = ImageFileFormat::loadFrom (EmbeddedData::ZelFirmwareUpdater_Rounded_png,
                                                    (size_t) EmbeddedData::ZelFirmwareUpdater_Rounded_pngSize);
    const auto square = ImageFileFormat::loadFrom (EmbeddedData::ZelFirmwareUpdater_Square_png,
                                                   (size_t) EmbeddedData::ZelFirmwareUpdater_Square_pngSize);

    // Data that fails to decode yields a null Image with empty bounds, so it shows up here as a
    // wrong size.
    EXPECT_EQ (rounded.getBounds(), Rectangle<int> (0, 0, 1024, 1021));
    EXPECT_EQ (square.getBounds(), Rectangle<int> (0, 0, 1024, 1021));
    EXPECT_TRUE (rounded.hasAlphaChannel());
    EXPECT_FALSE (square.hasAlphaChannel());
    EXPECT_EQ (rounded.getPixelAt (0, 0).getAlpha(), 0) << "transparent rounded corner";
    EXPECT_EQ (rounded.getPixelAt (512, 510).getAlpha(), 255);
    // Both samples share column 5, so only the vertical change in brightness counts.
    EXPECT_GT (brightness (square.getPixelAt (5, 5)), brightness (square.getPixelAt (5, 1015))) << "darker towards the bottom";
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
