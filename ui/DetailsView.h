// What Details shows: dfu-util's output, read-only, with a button that copies all of it for
// a support request.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

class DetailsView final : public Component
{
public:
    using Copier = std::function<void (const String&)>;

    /** Shows `shownText` (after a flood, only its recent part) and copies `wholeText`. */
    DetailsView (const String& shownText, String wholeText, Copier copier = &SystemClipboard::copyTextToClipboard);

    void resized() override;

private:
    friend struct DetailsViewTestAccess;

    void copyAll();

    TextEditor output;
    TextButton copyButton { "Copy all" };
    String wholeText;
    Copier copyToClipboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DetailsView)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
