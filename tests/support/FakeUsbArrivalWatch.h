// A USB arrival watch that the test drives: a device "arrives" when the test says so.
#pragma once

#include "platform/UsbArrival.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
class FakeUsbArrivalWatch final : public UsbArrivalWatch
{
public:
    bool isWatching() const override { return watching; }

    /** Told at once, on the calling thread (the message thread, in the tests), as the
        system's watch tells it once its notice is delivered. */
    void deviceArrives()
    {
        if (onArrival != nullptr)
            onArrival();
    }

    bool watching = true;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
