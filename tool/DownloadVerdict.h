// Whether a download run of dfu-util really wrote the whole firmware image.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** The verdict on one run of the download command line, from its merged output and its
    exit status as the platform reports it (0 to 255 on POSIX, 32 bits on Windows).

    The exit status alone does not tell:
    - dfu-util 0.11 exits 0 when a plain DFU device reports an error state after the last
      block, and when a DfuSe image holds nothing for the memory it is written to;
    - a good write ends with the final USB reset, which fails when the device has already
      left the bus: exit -5 (251 on POSIX, 0xFFFFFFFB on Windows), or 74 with an error line.

    So a run is complete only when the tool reached its final reset (it does only after its
    download step returned success), the exit status is success or a failure of that reset
    alone, and the output shows the whole image sent: on the plain DFU path, "Download done."
    and a clean state after the last block; on the DfuSe path, every element of the image
    written in full. Messages are matched with or without the "dfu-util: " prefix, which a
    build without err.h leaves out. Anything else, including output we do not recognise,
    is a failure. */
bool downloadWasComplete (const String& toolOutput, uint32 exitCode);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
