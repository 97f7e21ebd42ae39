// For the Wine test of the USB arrival watch: makes the system's watch, prints whether it
// watches and whether Windows took its request for notifications, then runs JUCE's message
// loop until arrivals are told (at most 60 s) and prints how many notices there were:
//   watching 1
//   notification request 1
//   arrivals 1
#include "platform/UsbArrival.h"

#include <windows.h>
#include <dbt.h>

#include <cstdio>

using namespace QZ::Hardware::ZELSynthFirmwareUpdater;

int main()
{
    auto* messageManager = juce::MessageManager::getInstance();
    int arrivals = 0;
    {
        auto watch = UsbArrivalWatch::createForSystem();
        watch->onArrival = [&] { ++arrivals; };
        std::printf ("watching %d\n", watch->isWatching() ? 1 : 0);

        // Whether this Windows (or Wine) takes a request for device interface notifications,
        // asked again of the watch's own window.
        const juce::String className (UsbArrivalWatch::windowClassName);
        if (auto* window = FindWindowExW (HWND_MESSAGE, nullptr, className.toWideCharPointer(), nullptr))
        {
            DEV_BROADCAST_DEVICEINTERFACE_W filter {};
            filter.dbcc_size = sizeof (filter);
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = { 0xa5dcbf10, 0x6530, 0x11d2, { 0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed } };
            const auto notification = RegisterDeviceNotificationW (window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            std::printf ("notification request %d (error %lu)\n", notification != nullptr ? 1 : 0, notification != nullptr ? 0ul : GetLastError());
            if (notification != nullptr)
                UnregisterDeviceNotification (notification);
        }
        std::fflush (stdout);

        // The sender sends its burst in one go: once a notice came, a little longer for more.
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (arrivals == 0 && juce::Time::getMillisecondCounter() < deadline)
            messageManager->runDispatchLoopUntil (20);
        messageManager->runDispatchLoopUntil (500);
    }
    std::printf ("arrivals %d\n", arrivals);
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return arrivals > 0 ? 0 : 1;
}
