/*
 * Runs dfu-util once to list a bootloader's memory; `follow` has to be called repeatedly, since it
 * alone ends an overlong run and reads the result.
 */
#include "workflow/LayoutListing.h"
#include "workflow/Constants.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
void LayoutListing::start (const String& dfuUtilPath, const File& folder, uint32 now)
{
    listingProcess.setWorkingDirectory (folder);
    listingProcess.start ({ dfuUtilPath, "-d", bootloaderDeviceFilter, "-l" });
    listingStartedAt = now;
    state = State::running;
}

void LayoutListing::follow (uint32 now)
{
    if (state != State::running)
        return;

    // Unsigned subtraction keeps the elapsed time right when the counter wraps.
    if (listingProcess.isRunning() && now - listingStartedAt >= (uint32) listingTimeLimitMs)
        listingProcess.kill();

    if (listingProcess.isRunning())
        return;

    // Without an ended run the layout stays as it was.
    if (listingProcess.hasEnded())
        bootloaderMemory = DfuSeLayout::fromListing (listingProcess.getOutput(), bootloaderUsbId);
    state = State::settled;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
