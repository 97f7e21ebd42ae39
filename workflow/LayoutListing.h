// The listing run that shows a DfuSe bootloader's memory pages ("dfu-util -l").
#pragma once

#include "firmware/FirmwareImage.h"
#include "tool/ToolProcess.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
class LayoutListing
{
public:
    enum class State
    {
        notStarted,
        running,
        settled // ended (or given up) and read: `getLayout` holds what it said
    };

    /** Starts the run in `folder`. */
    void start (const String& dfuUtilPath, const File& folder, uint32 now);

    /** No listing can run (no private folder): the image is checked without the pages. */
    void skip() noexcept { state = State::settled; }

    /** Reads a run that has ended; one still going at the limit is killed and given up,
        and the image is then checked without the pages. */
    void follow (uint32 now);

    /** Ends a run that still goes, so that it is off the bus before the download. */
    void stop() { listingProcess.kill(); }

    State getState() const noexcept { return state; }
    bool isSettled() const noexcept { return state == State::settled; }

    /** The pages, or none when the listing did not name them (or failed, or hung). */
    const DfuSeLayout& getLayout() const noexcept { return bootloaderMemory; }

private:
    State state = State::notStarted;
    ToolProcess listingProcess;
    uint32 listingStartedAt = 0;
    DfuSeLayout bootloaderMemory;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
