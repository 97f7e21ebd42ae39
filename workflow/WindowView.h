// What the window shows, as the workflow decides it: the window renders this and nothing else.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

struct WindowView
{
    /** The status text, composed of the status messages. */
    String statusText;

    /** The MIDI outputs in the list, the one selected (-1: none), and whether a pick is taken. */
    StringArray portNames;
    int selectedPort = -1;
    bool listEnabled = true;

    /** UPDATE is enabled only where a click on it is acted on; toggled on from the click
        until the final report. */
    bool updateEnabled = false;
    bool updateToggled = false;

    /** The bar: hidden, or with its fill (0 to 1) and its text. */
    bool barVisible = false;
    double progress = 0.0;
    String barText;

    /** "Do not unplug": only while the firmware is being written. */
    bool writeWarning = false;

    /** What holds the workflow up, or why it failed; empty for none. */
    String reason;

    /** The final report is shown; Details is offered with it. */
    bool reportShown = false;
    bool detailsOffered = false;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
