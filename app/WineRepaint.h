// Under Wine, JUCE 7.0.5 windows stop repainting after their first paint: their repaints are
// driven from a vblank thread whose wait Wine does not implement. Only when the program runs
// under Wine, the window is invalidated natively a few times a second. Elsewhere, real
// Windows included, this does nothing.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
class WineRepaint final : private juce::Timer
{
public:
    explicit WineRepaint (juce::Component& window);
    ~WineRepaint() override;

    static bool isRunningUnderWine();

private:
    void timerCallback() override;

    juce::Component& window;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
