// Whether the program has a display to open its window on.
#pragma once

#include <string>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
/** On Linux, tries the X display the window would open on (DISPLAY, or ":0.0" as JUCE
    takes it when DISPLAY is unset). Returns an empty string when it answers, or the error
    message to print. Always empty on other platforms. */
std::string displayProblem();
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
