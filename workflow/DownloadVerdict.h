// Whether a finished download run of dfu-util really wrote the firmware.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** The exit status alone does not say it: dfu-util 0.11 exits 0 when the device reports
    an error after the last block, and exits 251 (or 74) when a good write ends with a
    device that has already left the bus at the final reset. A run counts as complete
    when its output shows the whole image sent and manifested ("Download done." ...
    "Done!") with no error state from the device after the last block, and the tool
    either exited 0 or failed only at the final reset after that. */
bool downloadWasComplete (const String& toolOutput, uint32 exitCode);

/** The tool's output as lines: its progress bar is redrawn with carriage returns. */
StringArray toolOutputLines (const String& toolOutput);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
