// Everything the workflow asks of the platform beyond child processes, gathered so that
// a test can hand the component its own versions. The production versions are the defaults.
#pragma once

#include "platform/MidiPorts.h"
#include "platform/UsbArrival.h"

#include <functional>
#include <memory>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
struct PlatformServices
{
    /** The MIDI outputs. */
    std::unique_ptr<MidiPorts> midiPorts;

    /** The directory that holds the running executable; File() when it has no name the
        program can use (then `folderProblem` says why). */
    std::function<File()> executableDirectory;

    /** Why the executable's directory cannot be used, as a line for the user; empty when it
        can. When not given: it can. */
    std::function<String()> folderProblem;

    /** The folders where the firmware image may lie, in the order they are looked in. When
        not given: the executable's directory alone. */
    std::function<Array<File>()> firmwareFolders;

    /** A modal box with OK and Cancel; true when OK was pressed. */
    std::function<bool (const String& title, const String& message)> showOkCancelBox;

    /** A box with a warning icon, OK and Cancel, where Cancel is the safe default: Enter,
        Escape and closing the box all cancel, and OK needs a click (or Tab to it). It returns
        at once; `onAnswer` gets true only when OK was chosen. No modal loop runs inside the
        caller, so a question asked from a timer (a quit signal) never nests the event loop. */
    std::function<void (const String& title, const String& message, std::function<void (bool ok)> onAnswer)> showWarningQuestion;

    /** Makes the watch that tells of USB devices arriving. When not given: none, and the
        bootloader is looked for on the probe ticks alone. */
    std::function<std::unique_ptr<UsbArrivalWatch>()> usbArrivalWatch;

    /** The time in milliseconds that the workflow's ticks carry (a monotonic counter that
        wraps). When not given: juce::Time::getMillisecondCounter. */
    std::function<uint32()> clock;

    /** Tells assistive technology (a screen reader) a text; `urgent` for failures. */
    std::function<void (const String& text, bool urgent)> announce;

    /** A window showing a long text that the user can scroll, with a button that copies
        `textToCopy` (all of it, where the window shows only a part). */
    std::function<void (const String& title, const String& text, const String& textToCopy)> showText;

    /** The user's own folder for the firmware image on Linux: $XDG_DATA_HOME (when it is an
        absolute path), else ~/.local/share, then zel-synth-firmware-updater. File() when
        neither has a name in UTF-8. */
    static File userFirmwareFolder();

    /** The real MIDI outputs, the executable's own directory and the operating system's box. */
    static PlatformServices system();
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
