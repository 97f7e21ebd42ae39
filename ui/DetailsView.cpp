/*
 * Shows one text in a read-only editor and copies another, kept beside it, so the clipboard can
 * receive more than is visible. The copying itself goes through the function passed in.
 */
#include "ui/DetailsView.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
DetailsView::DetailsView (const String& shownText, String whole, Copier copier)
    : wholeText (std::move (whole)), copyToClipboard (std::move (copier))
{
    output.setMultiLine (true);
    output.setReadOnly (true);
    output.setScrollbarsShown (true);
    output.setCaretVisible (false);
    output.setFont (Font (Font::getDefaultMonospacedFontName(), 13.0f, Font::plain));
    output.setText (shownText, false);
    output.setTitle ("dfu-util output");
    addAndMakeVisible (output);

    copyButton.setTitle ("Copy all");
    copyButton.setDescription ("Copies the whole output of dfu-util, for a support request.");
    copyButton.onClick = [this] { copyAll(); };
    addAndMakeVisible (copyButton);

    // Comes last because it triggers resized, which lays out the children configured above.
    setSize (640, 400);
}

void DetailsView::copyAll()
{
    copyToClipboard (wholeText);
    copyButton.setButtonText ("Copied");
}

void DetailsView::resized()
{
    auto area = getLocalBounds();
    // At 640 by 400 the row is 28 px high, the button starts at x 522, and the editor keeps the
    // upper 360 px.
    auto buttonRow = area.removeFromBottom (40).reduced (8, 6);
    copyButton.setBounds (buttonRow.removeFromRight (110));
    output.setBounds (area);
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
