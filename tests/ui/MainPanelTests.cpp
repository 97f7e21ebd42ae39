// The panel as the user sees it: the places of the controls, the painting beneath them,
// and each of its looks compared with a reference image.
#include "support/ToolOutputs.h"
#include "support/VisualReference.h"
#include "support/WorkflowHarness.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = UpdateWorkflow::UpdateState;

// At scale 1 and with the component's local bounds, a pixel's position in the image equals its
// position in the panel. The children are painted too, and no window is needed.
Image snapshot (MainComponent& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

// Leaves alpha out and compares only the three colour channels, each on its own.
bool near (Colour actual, Colour expected, int tolerance = 3)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance
           && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
           && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

// The bounds are written out as numbers, not worked out from the layout's own constants, so any
// shift of a control fails here. The status label is the status area drawn in by 2 on each side:
// 50 + 2, 225 + 2, 600 - 4 and 155 - 4.
TEST (MainPanel, ControlsSitAtTheirPlacesAt700By400)
{
    WorkflowHarness harness;
    auto& panel = harness.create();

    EXPECT_EQ (panel.getBounds(), Rectangle<int> (0, 0, 700, 400));
    EXPECT_EQ (Look::titleLabel (panel).getBounds(), Rectangle<int> (0, 40, 700, 30));
    EXPECT_EQ (Look::instructionsLabel (panel).getBounds(), Rectangle<int> (0, 90, 700, 60));
    EXPECT_EQ (Look::selectDeviceLabel (panel).getBounds(), Rectangle<int> (50, 170, 180, 30));
    EXPECT_EQ (Look::midiOutputList (panel).getBounds(), Rectangle<int> (210, 170, 180, 30));
    EXPECT_EQ (Look::updateButton (panel).getBounds(), Rectangle<int> (420, 170, 180, 30));
    EXPECT_EQ (Look::statusArea (panel), Rectangle<int> (50, 225, 600, 155));
    EXPECT_EQ (Look::statusLabel (panel).getBounds(), Rectangle<int> (52, 227, 596, 151));
}

TEST (MainPanel, TheTitleTopIsTheTruncatedTenthOfTheHeight)
{
    WorkflowHarness harness;
    auto& panel = harness.create();

    // 409 is the case that matters: a tenth is 40.9, which truncates to 40 but would round to 41.
    // Height 410 then shows that the title does move.
    for (auto [height, top] : { std::pair { 400, 40 }, { 409, 40 }, { 410, 41 } })
    {
        // setSize calls resized() at once when the size changes, so the new position can be read
        // on the next line.
        panel.setSize (700, height);
        EXPECT_EQ (Look::titleLabel (panel).getY(), top) << height;
    }
}

TEST (MainPanel, LabelsCarryTheirTextsFontsAndColours)
{
    WorkflowHarness harness;
    auto& panel = harness.create();

    const auto& title = Look::titleLabel (panel);
    EXPECT_EQ (title.getText(), "ZEL SYNTH FIRMWARE UPDATER");
    // The typeface actually resolved is checked, so a fallback font fails even if the label asks
    // for the right name.
    EXPECT_EQ (title.getFont().getTypefacePtr()->getName(), "Electrolize");
    EXPECT_NEAR (title.getFont().getHeightInPoints(), 16.0f, 0.01f);
    EXPECT_EQ (title.findColour (Label::textColourId), paletteAccent);
    EXPECT_EQ (Look::instructionsLabel (panel).getText(),
               "Connect your ZEL Synth to an USB port and select the device in the drop down menu.\n"
               "When the device is selected, click on UPDATE and wait for the process instructions.\n"
               "You can update only one device at time.");
    EXPECT_EQ (Look::selectDeviceLabel (panel).getText(), "SELECT DEVICE:");
    EXPECT_NEAR (Look::statusLabel (panel).getFont().getHeightInPoints(), 13.0f, 0.01f);
    EXPECT_EQ (Look::statusLabel (panel).getJustificationType(), Justification (Justification::topLeft));
    EXPECT_EQ (Look::midiOutputList (panel).getTextWhenNoChoicesAvailable(), "No MIDI Output Enabled");
    EXPECT_EQ (Look::updateButton (panel).getButtonText(), "UPDATE");
}

/** The rows of an image's column range that hold text: light pixels on the dark panel. */
std::vector<int> textRows (const Image& image, Rectangle<int> area)
{
    // Filled from top to bottom, and the break after the first light pixel adds each row at most
    // once. The callers rely on that order: back() is the lowest row with text, and a jump of more
    // than 1 between neighbours is a gap.
    std::vector<int> rows;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.3f)
            {
                rows.push_back (y);
                break;
            }
    return rows;
}

TEST (MainPanel, TheLongestReportShowsEveryLineWholeWithRoomBelow)
{
    // Drawn, not computed from the font's height: that height is the platform's, and the
    // text is laid out at a pitch of its own.
    WorkflowHarness harness;
    auto& panel = harness.create();
    auto& status = Look::statusLabel (panel);
    const auto longest = compose ({ 0, 1, 5, 2, 3 });
    // Ties the report to the nine bands expected below. If the texts change their number of lines,
    // this stops the test with a clear cause before any pixel is counted.
    ASSERT_EQ (StringArray::fromLines (longest).size(), 9);
    status.setText (longest, dontSendNotification);

    const auto image = snapshot (panel);
    // The label's border is taken off, leaving the area its text may use. The bounds are in panel
    // coordinates, as is the snapshot.
    const auto textArea = status.getBorderSize().subtractedFrom (status.getBounds());
    const auto rows = textRows (image, textArea);
    // Guards the front() and back() calls further down, which are undefined on an empty vector.
    ASSERT_FALSE (rows.empty());

    // Nine bands of rows: every line drawn, none run into the next.
    std::vector<std::pair<int, int>> bands;
    // A row that directly follows the last one extends the current band; any gap opens a new one.
    // Rows 10, 11, 12, 15, 16 give the bands 10 to 12 and 15 to 16. Two text lines that touched
    // would merge and leave only eight bands.
    for (auto row : rows)
        if (bands.empty() || row > bands.back().second + 1)
            bands.emplace_back (row, row);
        else
            bands.back().second = row;
    ASSERT_EQ (bands.size(), 9u);
    EXPECT_GE (bands.front().first, textArea.getY() + 2) << "the first line starts below the top";
    // A line cut off at the bottom would end on the text area's last row.
    EXPECT_LE (rows.back(), textArea.getBottom() - 5) << "less than 4 empty rows below the last line";
}

/** The reason line never shares a row with a status line that reaches into its column: it
    starts below the last such line, as drawn with this platform's font. */
TEST (MainPanel, TheReasonStartsBelowTheStatusLinesThatReachIntoIt)
{
    WorkflowHarness harness;
    auto& panel = harness.create();
    auto& status = Look::statusLabel (panel);
    const auto& reason = Look::reasonLabel (panel);

    // Reports of different lengths, since the number of lines and how far each reaches to the
    // right decide where the reason may start.
    for (const auto& text : { compose ({ 0 }), compose ({ 0, 5 }), compose ({ 0, 1, 5 }), compose ({ 0, 1, 5, 2 }),
                              compose ({ 0, 1, 5, 2, 4 }), compose ({ 0, 1, 6 }) })
    {
        // Names the failing report in each message, with its line breaks shown as bars to keep the
        // trace on one line.
        SCOPED_TRACE (text.replace ("\n", "|"));
        status.setText (text, dontSendNotification);
        // The text is set straight on the label, so the layout is run again by hand to place the
        // reason for this text.
        panel.resized();

        const auto image = snapshot (panel);
        const auto textArea = status.getBorderSize().subtractedFrom (status.getBounds());
        // Narrows the status text's area to the reason's columns. A status line that ends left of
        // the reason leaves no light pixel here and so does not push the reason down.
        const auto column = textArea.withLeft (reason.getX()).withRight (reason.getRight());
        const auto rows = textRows (image, column);
        // No rows means that no status line reaches the reason's columns, so there is nothing to
        // stay below. The two checks after this block apply in either case.
        if (! rows.empty())
        {
            EXPECT_GT (reason.getY(), rows.back()) << "a status line runs into the reason";
        }
        EXPECT_GE (reason.getHeight(), 16) << "no room left for one line of the reason";
        EXPECT_LE (reason.getBottom(), Look::progressBar (panel).getY()) << "the reason runs into the bar's row";
    }
}

TEST (MainPanel, PaintsTheBackgroundTheRedLineAndTheStatusPanel)
{
    WorkflowHarness harness;
    auto& panel = harness.create();
    harness.tick();
    const auto image = snapshot (panel);

    EXPECT_TRUE (near (image.getPixelAt (5, 5), paletteBackground));
    EXPECT_TRUE (near (image.getPixelAt (5, 55), palettePanel)) << "title strip";
    EXPECT_TRUE (near (image.getPixelAt (695, 42), palettePanel)) << "title strip";
    // The line is one pixel high and runs the full width, so both outermost columns are sampled.
    // The checks at rows 69 and 71 show that it does not spread up or down.
    for (auto x : { 0, 1, 350, 698, 699 })
        EXPECT_TRUE (near (image.getPixelAt (x, 70), paletteAccent)) << "red line at x " << x;
    EXPECT_TRUE (near (image.getPixelAt (5, 71), paletteBackground));
    EXPECT_TRUE (near (image.getPixelAt (5, 69), palettePanel));
    EXPECT_TRUE (near (image.getPixelAt (60, 370), palettePanel)) << "status panel";
    EXPECT_TRUE (near (image.getPixelAt (640, 375), palettePanel)) << "status panel";
    // This is the first pixel of the status area, and (649, 379) is its last: 50 + 600 - 1 and 225
    // + 155 - 1. Both must show the background, as the rounding cuts them off.
    EXPECT_TRUE (near (image.getPixelAt (50, 225), paletteBackground)) << "rounded corner";
    EXPECT_TRUE (near (image.getPixelAt (649, 379), paletteBackground)) << "rounded corner";
    EXPECT_TRUE (near (image.getPixelAt (25, 390), paletteBackground));
}

TEST (MainPanel, AMismatchLeavesTheActualAndTheDifferenceImage)
{
    // A cleared RGB image is plain black, at the panel's size, so it is the content and not the
    // size that differs from the reference.
    Image wrong (Image::RGB, 700, 400, true);
    const File output (ZEL_VISUAL_OUTPUT_DIR);
    // Removes what an earlier run may have left, so that finding the file below proves this run
    // wrote it.
    output.getChildFile ("waiting.difference.png").deleteFile();

    // This test hands in a wrong image under a real look's name, which has no place in a run that
    // writes references.
    if (SystemStats::getEnvironmentVariable ("ZEL_UPDATE_REFERENCES", {}) == "1")
        GTEST_SKIP() << "references are being written";

    EXPECT_FALSE (matchesReference (wrong, "waiting"));
    EXPECT_TRUE (output.getChildFile ("waiting.actual.png").existsAsFile());
    EXPECT_TRUE (output.getChildFile ("waiting.difference.png").existsAsFile());
}

/** One look of the panel: how the workflow is brought there, and its reference's name. */
struct LookCase
{
    // Serves both as the reference's name and, with hyphens replaced, as the test's suffix, so two
    // looks cannot share one.
    const char* name;
    std::function<void (WorkflowHarness&)> prepare; // before the component is made
    // Runs after the component is made and brings it to the look. Its ASSERTs can only leave the
    // lambda itself, because ASSERT is a plain return.
    std::function<void (WorkflowHarness&, MainComponent&)> drive;
};

void PrintTo (const LookCase& c, std::ostream* os) { *os << c.name; }

class MainPanelLooks : public ::testing::TestWithParam<LookCase>
{};

TEST_P (MainPanelLooks, MatchesItsReference)
{
    WorkflowHarness harness;
    GetParam().prepare (harness);
    auto& panel = harness.create();
    GetParam().drive (harness, panel);
    // Needed because a failed ASSERT inside drive does not end this test. Without the check, a
    // panel in the wrong state would go on to be compared and add a misleading image mismatch.
    if (HasFatalFailure())
        return;
    EXPECT_TRUE (matchesReference (snapshot (panel), GetParam().name));
}

const auto nothing = [] (WorkflowHarness&) {};

// Each case asserts the state it is meant to show before the snapshot is taken, so a workflow that
// went elsewhere is reported as such and not just as differing pixels. The lambda at the end turns
// "port-in-use" into "port_in_use", since test names may not hold hyphens.
INSTANTIATE_TEST_SUITE_P (
    Looks,
    MainPanelLooks,
    ::testing::Values (
        LookCase { "waiting", nothing, [] (auto& harness, auto&) { harness.tick(); } },
        LookCase { "entering",
                   [] (auto& harness) { harness.midi->names = { "ZEL Synth" }; },
                   [] (auto& harness, auto& panel) {
                       harness.tick();
                       // Moves on through twelve probes, and the ASSERT after the loop confirms
                       // that the panel is still entering the bootloader and has not moved on.
                       for (int i = 0; i < 12; ++i)
                           harness.probeTick();
                       ASSERT_EQ (harness.state(), S::EnteringBootloader);
                       ASSERT_TRUE (Look::progressBar (panel).isVisible());
                       WorkflowHarness::runMessageLoop (400); // the bar moves towards its value on its own timer
                   } },
        LookCase { "port-in-use",
                   [] (auto& harness) { harness.midi->names = { "ZEL Synth" }; harness.midi->refusedPositions = { 0 }; },
                   [] (auto& harness, auto& panel) {
                       harness.tick();
                       // The harness's clock is advanced by exactly the notice's delay instead of
                       // waiting for it. The tick before sets the starting point, and the tick
                       // after lets the panel notice that the time has passed.
                       harness.advance ((uint32) portInUseNoticeMs);
                       harness.tick();
                       ASSERT_TRUE (Look::reasonLabel (panel).isVisible());
                   } },
        LookCase { "ready",
                   [] (auto& harness) { harness.tool.bootloaderPresent(); },
                   [] (auto& harness, auto& panel) {
                       harness.tick();
                       harness.tick();
                       ASSERT_TRUE (Look::updateButton (panel).isEnabled());
                   } },
        LookCase { "focus-on-update",
                   [] (auto& harness) { harness.tool.bootloaderPresent(); },
                   [] (auto& harness, auto& panel) {
                       harness.tick();
                       harness.tick();
                       // The cast below is valid only as long as the panel creates this button as
                       // a WithFocusRing<TextButton>. If its type changes, the cast still compiles
                       // but the behaviour is undefined.
                       ASSERT_TRUE (Look::updateButton (panel).isEnabled());
                       // As Tab gives it (a window on a display would be needed to move it for real).
                       static_cast<WithFocusRing<TextButton>&> (Look::updateButton (panel)).focusGained (Component::focusChangedByTabKey);
                   } },
        LookCase { "writing",
                   [] (auto& harness) {
                       harness.tool.bootloaderPresent();
                       // The output stops partway, at 42%, and the hang set on the next line keeps
                       // the download from finishing, so the look can be caught in the middle of
                       // writing.
                       harness.tool.downloadBehaves ("Copying data from PC to DFU device\nDownload\t[==========               ]  42%        8192 bytes", 0);
                       harness.tool.downloadHangs();
                   },
                   [] (auto& harness, auto& panel) {
                       harness.tick();
                       harness.clickUpdate();
                       // The output arrives in its own time, so the test waits until the text is
                       // there. Ticking earlier could find no percentage to show yet.
                       ASSERT_TRUE (waitFor ([&] { return Look::flashProcess (panel).getOutput().contains ("42%"); }));
                       harness.tick();
                       harness.tick();
                       // Gives the bar real time to move to its value before the snapshot. The
                       // progress itself is checked just below: 42% must arrive as 0.42.
                       WorkflowHarness::runMessageLoop (400);
                       EXPECT_NEAR (Look::progress (panel), 0.42, 0.001);
                       ASSERT_EQ (harness.state(), S::Updating);
                       // Entry 1 is absent here, unlike in the complete and failed looks: those
                       // start from a MIDI device, while here the bootloader is present from the
                       // start.
                       ASSERT_EQ (harness.shown(), compose ({ 0, 5, 2 }));
                       ASSERT_TRUE (Look::updateButton (panel).getToggleState());
                       ASSERT_TRUE (Look::writeWarning (panel).isVisible());
                       // The warning must lie inside the status area yet clear of the bar, as both
                       // are visible at the same time.
                       ASSERT_FALSE (Look::writeWarning (panel).getBounds().intersects (Look::progressBar (panel).getBounds()));
                       ASSERT_TRUE (Look::statusArea (panel).contains (Look::writeWarning (panel).getBounds()));
                   } },
        LookCase { "complete",
                   [] (auto& harness) {
                       harness.midi->names = { "ZEL Synth" };
                       // The device starts as a MIDI port and the bootloader appears only at the
                       // second probe, so this look goes through the whole path: entering, ready,
                       // writing, finished.
                       harness.tool.bootloaderAppearsAtProbeRun (2);
                       harness.tool.downloadBehaves (goodDownloadOutput, 0);
                   },
                   [] (auto& harness, auto&) {
                       harness.tick();
                       // Clicking before this state is reached would not start the update, so the
                       // wait has to come first.
                       ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }));
                       harness.clickUpdate();
                       ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
                       harness.showReport();
                       harness.tick();
                       ASSERT_EQ (harness.shown(), compose ({ 0, 1, 5, 2, 3 }));
                   } },
        LookCase { "failed",
                   [] (auto& harness) {
                       harness.midi->names = { "ZEL Synth" };
                       harness.tool.bootloaderAppearsAtProbeRun (2);
                       // Output that breaks off at 14% with an error state, together with the
                       // non-zero exit code 74, makes the download count as failed.
                       harness.tool.downloadBehaves ("Download\t[===      ]  14%   3072 bytes failed!\n"
                                                     "DFU state(10) = dfuERROR, status(3) = Device is unable to write memory\n", 74);
                   },
                   [] (auto& harness, auto& panel) {
                       harness.tick();
                       ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }));
                       harness.clickUpdate();
                       ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::Finished; }));
                       harness.showReport();
                       harness.tick();
                       // Differs from the complete report only in its last entry, 4 in place of 3.
                       // The reason and the details button must be visible as well, since both are
                       // part of this look.
                       ASSERT_EQ (harness.shown(), compose ({ 0, 1, 5, 2, 4 }));
                       ASSERT_TRUE (Look::reasonLabel (panel).isVisible());
                       ASSERT_TRUE (Look::detailsButton (panel).isVisible());
                   } }),
    [] (const auto& testInfo) { return String (testInfo.param.name).replace ("-", "_").toStdString(); });
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
