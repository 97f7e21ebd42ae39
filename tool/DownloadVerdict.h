// Whether a download run of dfu-util really wrote the whole firmware image.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** The verdict on one run of the download command line, from its merged output and its
    exit status as the platform reports it (0 to 255 on POSIX, 32 bits on Windows), for
    dfu-util 0.9, 0.10 and 0.11.

    The exit status alone does not tell:
    - 0.9 and 0.10 carry on to the final reset and exit 0 after a block the device refused
      (the download step returns the bytes it sent, never an error);
    - every version exits 0 when a plain DFU device reports an error state after the last
      block, and when a DfuSe image holds nothing for the memory it is written to;
    - a good write ends with the final USB reset, which fails when the device has already
      left the bus: 0.11 exits -5 (251 on POSIX, 0xFFFFFFFB on Windows), 0.9 and 0.10 exit 0;
      any other failure of that reset exits 74 with an error line after the reset line.

    So a run is complete only when its last line about the final reset ("Run-Time" in 0.11,
    "runtime" before) follows the end of the download step, the exit status is success or a
    failure of that reset alone, nothing says a block failed or the device was lost, and the
    output shows the whole image sent: on the plain DFU path, "Download done.", a non-zero
    total sent, a clean state after the last block and "Done!"; on the DfuSe path, every
    element of the image written in full. Messages are matched in the forms each version
    prints (DfuUtilMessages.h), with or without the "dfu-util: " prefix, which a build
    without err.h leaves out. Anything else, including output we do not recognise (a newer
    dfu-util that words things differently), is a failure. */
bool downloadWasComplete (const String& toolOutput, uint32 exitCode);

/** What the output alone tells of a download run, read once when the run is over (off the
    message thread: a flood of output takes a while); the exit status decides the rest. */
struct DownloadReading
{
    bool finalResetSeen = false;
    bool resetFailedAfterIt = false; // a line after the final reset says that it failed
    bool imageWhole = false;         // nothing says otherwise, and the output shows it all sent
};

DownloadReading readDownloadOutput (const String& toolOutput);

/** The verdict from the output's reading and the exit status, as downloadWasComplete. */
bool downloadWasComplete (const DownloadReading& reading, uint32 exitCode);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
