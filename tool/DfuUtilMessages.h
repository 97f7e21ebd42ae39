// The lines of dfu-util's output that the verdict, the progress reader and the probe go by,
// in each form that dfu-util 0.9, 0.10 and 0.11 print them (their sources differ in case:
// 0.9 and 0.10 print "parsing element", 0.11 "Parsing element").
#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::DfuUtilMessages
{
using namespace juce;

using Forms = std::initializer_list<const char*>;

/** main.c, after the download step: 0.11 "Run-Time", 0.9 and 0.10 "runtime". 0.10 and 0.11
    also print the "runtime" form inside the plain download, before its "Done!", when they
    reset a device that waits for it. */
inline constexpr Forms finalReset { "Resetting USB to switch back to Run-Time mode", "Resetting USB to switch back to runtime mode" };

/** The final reset failed for another reason than a device already gone: 0.9 prints no
    colon and no error name, 0.10 and 0.11 ": LIBUSB_ERROR_...". */
inline constexpr Forms resetFailed { "error resetting after download" };

// main.c: claiming the bootloader's interface, right after its identification and version
// lines (the probe's and the download's alike)

/** The claim was refused, as when another program holds the interface: 0.9 prints "Cannot
    claim interface", 0.10 and 0.11 "Cannot claim interface - LIBUSB_ERROR_BUSY" (or another
    error name). */
inline constexpr Forms claimRefused { "Cannot claim interface" };

/** The first line after a claim that succeeded: 0.9 and 0.10 "Determining device status: "
    (the state follows on the same line), 0.11 "Determining device status...". */
inline constexpr Forms claimTaken { "Determining device status" };

// dfu_load.c: the plain DFU download
inline constexpr Forms plainStart { "Copying data from PC to DFU device" };
inline constexpr Forms plainSent { "Download done." };
inline constexpr Forms plainTotal { "Sent a total of" };
/** "DFU state(2) = dfuIDLE, status(0) = ..." (0.11), "state(2) = ..." (0.9, 0.10). */
inline constexpr Forms stateLine { "state(" };
inline constexpr Forms plainDone { "Done!" };

// dfuse.c: a DfuSe file, under -v
inline constexpr Forms dfuseFileStart { "File contains", "file contains" };
inline constexpr Forms dfuseImage { "Image for alternate setting", "image for alternate setting" };
inline constexpr Forms dfuseElement { "Parsing element", "parsing element" };
inline constexpr Forms dfuseChunk { "Download from image offset" };
inline constexpr Forms dfuseErase { "Erasing page size" };
inline constexpr Forms dfuseDone { "Done parsing DfuSe file", "done parsing DfuSe file" };

/** Lines after which the image is not written as a whole, whatever follows: a block the
    device refused; a download that lost the device, also before the state after its last
    block was read (0.9 and 0.10 go on to the final reset after both); elements for a memory
    the device lacks (0.11 "skipping elements", 0.9 and 0.10 only warn) or a file not read to
    its end. */
inline constexpr Forms notWhole { " failed!",
                                  "Error during download",
                                  "unable to read DFU status after completion",
                                  "(skipping elements)",
                                  "Image does not match current alternate setting",
                                  "bytes leftover" };

inline bool mentions (const String& line, Forms forms)
{
    for (auto* form : forms)
        if (line.contains (form))
            return true;
    return false;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::DfuUtilMessages
