// A USB arrival watch that the test drives: a device "arrives" when the test says so.
#pragma once

#include "platform/UsbArrival.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
class FakeUsbArrivalWatch final : public UsbArrivalWatch
{
public:
    bool isWatching() const override { return watching; }

    /** Told on the message thread, as the system's watch tells it. */
    void deviceArrives() { arrived(); }

    bool watching = true;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
