#include "tool/FailureReason.h"

#include <string>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
// Searched as bytes: every phrase looked for is ASCII, and a flood of output is searched
// for many of them on the message thread, which String's character-wise search makes slow.
bool mentions (const std::string& text, const char* what) { return text.find (what) != std::string::npos; }

const String heldAtTheEnd { "Another program holds the bootloader: close it, then restart." };

String deviceAccessReasonIn (const std::string& output, UserPlatform platform)
{
    const bool windows = platform == UserPlatform::Windows;

    if (mentions (output, "LIBUSB_ERROR_ACCESS"))
        return windows ? "Bootloader in use or lacks WinUSB driver: close other tools, reconnect."
                       : "No permission to open the bootloader: install the udev rule (README).";
    if (mentions (output, "LIBUSB_ERROR_NOT_SUPPORTED"))
        return windows ? "The bootloader has no WinUSB driver: install it, then reconnect."
                       : "The bootloader cannot be opened: reconnect it, then restart.";
    if (mentions (output, "LIBUSB_ERROR_BUSY") || mentions (output, "Cannot claim interface"))
        return heldAtTheEnd;
    if (mentions (output, "More than one DFU capable USB device found"))
        return "More than one DFU device is connected: unplug all but the ZEL Synth.";
    // dfu-util 0.9 and 0.10 do not say why the device could not be opened.
    if (mentions (output, "Cannot open DFU device") || mentions (output, "Cannot open device"))
        return windows ? "Bootloader in use or lacks WinUSB driver: close other tools, reconnect."
                       : "Cannot open the bootloader: install the udev rule (README), reconnect.";
    return {};
}
} // namespace

UserPlatform currentUserPlatform()
{
#if JUCE_WINDOWS
    return UserPlatform::Windows;
#else
    return UserPlatform::Linux;
#endif
}

String deviceAccessReason (const String& toolOutput, UserPlatform platform)
{
    return deviceAccessReasonIn (toolOutput.toStdString(), platform);
}

String bootloaderHeldReason()
{
    // One line for both platforms: what to close is the same.
    return "Another program holds the ZEL Synth's bootloader: close other programs that use it.";
}

String noInstrumentFoundReason (UserPlatform platform)
{
    // Windows lists the instrument among its MIDI devices; Linux among the MIDI outputs.
    return platform == UserPlatform::Windows
               ? "No ZEL Synth among the MIDI devices: check that it is switched on and connected by USB."
               : "No ZEL Synth among the MIDI outputs: check that it is switched on and connected by USB.";
}

String toolUnusableReason (bool toolMissing, UserPlatform platform)
{
    if (platform == UserPlatform::Windows)
        return toolMissing ? "dfu-util.exe is missing beside the updater: unpack the zip again."
                           : "dfu-util.exe beside the updater cannot run: unpack the zip again.";

    return toolMissing ? "dfu-util is missing beside the updater: install the updater again."
                       : "dfu-util beside the updater cannot run: install the updater again.";
}

String failureReason (const FailureFacts& facts)
{
    if (facts.imageProblem.isNotEmpty())
        return facts.imageProblem;

    if (facts.toolMissing || facts.toolCannotRun)
        return toolUnusableReason (facts.toolMissing, facts.platform);

    if (facts.bootloaderNeverAppeared)
    {
        // Seen, but never usable: the limit ran out while it was held, whatever the last run said.
        if (facts.bootloaderHeld)
            return heldAtTheEnd;
        if (const auto reason = deviceAccessReasonIn (facts.probeOutput.toStdString(), facts.platform); reason.isNotEmpty())
            return reason;
        return "No bootloader seen: check the cable; close programs using the MIDI port.";
    }

    const auto output = facts.downloadOutput.toStdString();

    if (mentions (output, "Could not open file") || mentions (output, "Could only read") || mentions (output, "Could not read"))
        return "ZEL_Main.dfu could not be read: copy it again, then restart.";
    if (mentions (output, "does not match device"))
        return "ZEL_Main.dfu is for another device: nothing was written.";
    if (mentions (output, "Only DfuSe file version") || mentions (output, "No valid DfuSe signature"))
        return "ZEL_Main.dfu is not in this unit's format: nothing was written.";
    if (mentions (output, "is not writeable") || mentions (output, "can not be erased") || mentions (output, "(skipping elements)")
        || mentions (output, "Image does not match current alternate setting"))
        return "ZEL_Main.dfu does not fit this unit's memory: get the right file.";
    if (const auto reason = deviceAccessReasonIn (output, facts.platform); reason.isNotEmpty())
        return reason;
    // The download names the bootloader's id (-d): this is what it says when that device is
    // not on the bus at its start, whatever else is; it has written nothing then.
    if (mentions (output, "No DFU capable USB device available") && ! mentions (output, "Download"))
        return "The bootloader has left the bus: reconnect it; nothing was written.";
    if (mentions (output, "ERASE_PAGE") || mentions (output, "MASS_ERASE"))
        return "The unit could not erase its memory: restart and update again.";
    if (mentions (output, "status(7)"))
        return "The unit found the written firmware faulty: restart and update again.";
    // A DfuSe device that stays in its error state when the download ends (0.9 to 0.11
    // print no status for it) did not take the firmware either.
    if (mentions (output, " failed!") || mentions (output, "dfuERROR") || mentions (output, "Failed to enter idle state on abort"))
        return "The unit could not write the firmware: restart and update again.";
    if (mentions (output, "LIBUSB_ERROR_NO_DEVICE") || mentions (output, "LIBUSB_ERROR_IO") || mentions (output, "Lost device")
        || mentions (output, "No DFU capable USB device available") || mentions (output, "LIBUSB_ERROR_PIPE")
        || mentions (output, "Error during download") || mentions (output, "libusb_control_transfer returned")
        || mentions (output, "Error during special command") || mentions (output, "Error during abort get_status")
        || mentions (output, "unable to read DFU status"))
        return "Connection lost during the write: check the cable, then update again.";

    return "The update did not complete: press Details for the tool's output.";
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
