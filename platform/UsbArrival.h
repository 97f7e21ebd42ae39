// Notice of a USB device being plugged in, so that waiting for the bootloader needs no
// probe run of dfu-util on a timer: the caller probes when something arrived.
//
// What each platform gives:
// - Linux: inotify on /dev/bus/usb. The kernel makes a node there for every device
//   (/dev/bus/usb/BBB/DDD), and a folder for every new bus; udev then gives the user access
//   to the node, an attribute change that is told as well (the probe at the node's making
//   may have been refused).
// - Windows: WM_DEVICECHANGE with DBT_DEVICEARRIVAL for the USB device interface, sent to a
//   hidden message-only window of our own.
// - Anything else, or when the above cannot be set up (no /dev/bus/usb, in a container
//   without it; no inotify; no window, or Windows refused the window's request): no notice
//   at all. isWatching() is then false and the caller has to go on probing on a slow timer.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** Watches for USB devices arriving. Which device arrived is not told: the caller asks
    dfu-util. Create, use and destroy it on the message thread. */
class UsbArrivalWatch : private AsyncUpdater
{
public:
    ~UsbArrivalWatch() override = default;

    /** False when no arrival will ever be told (see above): probe on a timer instead. */
    virtual bool isWatching() const = 0;

    /** Called on the message thread after one or more devices arrived. A burst (one device
        makes several nodes, a hub brings several devices) is told once, or a few times,
        never once per node. Never called after the watch is destroyed. */
    std::function<void()> onArrival;

    /** This system's watch. On Linux the environment variable ZEL_USB_DEVICE_FOLDER names a
        folder to watch in place of /dev/bus/usb, so that a test can make a device "appear"
        as a file in a folder of its own. */
    static std::unique_ptr<UsbArrivalWatch> createForSystem();

    /** Linux: watches `root` like /dev/bus/usb, a file or folder made in it or in one of its
        folders is an arrival. Elsewhere a watch that is not watching. */
    static std::unique_ptr<UsbArrivalWatch> createForFolder (const File& root);

    /** The name of the Windows watch's message-only window class (for the tests there). */
    static constexpr const char* windowClassName = "ZELSynthUsbArrival";

    /** The folder watched on Linux unless ZEL_USB_DEVICE_FOLDER says otherwise. */
    static constexpr const char* defaultDeviceFolder = "/dev/bus/usb";

protected:
    UsbArrivalWatch() = default;

    /** For the platform watches, from the message thread or any other: one notice is sent
        for all calls made before it is delivered. */
    void arrived() { triggerAsyncUpdate(); }

private:
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (UsbArrivalWatch)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
