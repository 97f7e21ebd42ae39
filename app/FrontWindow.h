// The program's window brought forward for the user.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** Shows the window again when it is minimised, puts it above the other windows and asks
    for it to be made active: what a second start of the updater does for the first. */
void bringToFront (ResizableWindow& window);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
