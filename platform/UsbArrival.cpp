#include "platform/UsbArrival.h"

#if JUCE_LINUX
 #include <cerrno>
 #include <cstdlib>
 #include <sys/inotify.h>
 #include <unistd.h>
#elif JUCE_WINDOWS
 #include <windows.h>
 #include <dbt.h>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
void UsbArrivalWatch::handleAsyncUpdate()
{
    if (onArrival != nullptr)
        onArrival();
}

namespace
{
/** Where the platform gives nothing: the caller probes on a timer. */
class NoUsbArrivalWatch final : public UsbArrivalWatch
{
public:
    bool isWatching() const override { return false; }
};

#if JUCE_LINUX
/** inotify on a folder like /dev/bus/usb and on each of its folders (the buses), read on the
    message thread through JUCE's own poll() of the event loop: no thread of ours. */
class InotifyUsbArrivalWatch final : public UsbArrivalWatch
{
public:
    explicit InotifyUsbArrivalWatch (const File& root)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        // The event loop polls only once the message manager is there.
        if (MessageManager::getInstanceWithoutCreating() == nullptr)
            return;

        auto watched = std::make_shared<Watched> (this);
        if (! watched->watch (root))
            return;

        // JUCE may still call a copy of the callback in the same round as the one that
        // destroys this watch: it holds the inotify descriptor and knows whether the watch lives.
        LinuxEventLoop::registerFdCallback (watched->descriptor, [watched] (int) { watched->readEvents(); });
        state = std::move (watched);
    }

    ~InotifyUsbArrivalWatch() override
    {
        if (state != nullptr)
        {
            LinuxEventLoop::unregisterFdCallback (state->descriptor);
            state->owner = nullptr;
        }
    }

    bool isWatching() const override { return state != nullptr; }

private:
    struct Watched
    {
        explicit Watched (InotifyUsbArrivalWatch* watch) : owner (watch) {}
        ~Watched()
        {
            if (descriptor >= 0)
                ::close (descriptor);
        }

        bool watch (const File& folder)
        {
            descriptor = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
            if (descriptor < 0)
                return false;

            // The root first, then the buses already there: a bus made in between is told
            // by the root's watch, and a second watch on the same folder is the same watch.
            rootWatch = inotify_add_watch (descriptor, folder.getFullPathName().toRawUTF8(), events);
            if (rootWatch < 0)
                return false;
            root = folder;
            for (const auto& bus : root.findChildFiles (File::findDirectories, false))
                watchBus (bus.getFileName());
            return true;
        }

        void watchBus (const String& name)
        {
            inotify_add_watch (descriptor, root.getChildFile (name).getFullPathName().toRawUTF8(), events);
        }

        /** Reads everything there is; any node or folder made is an arrival. */
        void readEvents()
        {
            bool anything = false;
            alignas (inotify_event) char buffer[4096];
            for (;;)
            {
                const auto length = ::read (descriptor, buffer, sizeof (buffer));
                if (length <= 0)
                    break; // EAGAIN: all read

                for (auto offset = (ssize_t) 0; offset < length;)
                {
                    const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
                    offset += (ssize_t) (sizeof (inotify_event) + event->len);

                    // A queue overflow lost events, which may have been arrivals.
                    if ((event->mask & IN_Q_OVERFLOW) != 0)
                        anything = true;

                    if ((event->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) == 0)
                        continue;

                    anything = true;
                    // A new bus: its devices' nodes appear in it. Nodes made before this
                    // watch takes hold are covered by the folder's own arrival.
                    if (event->wd == rootWatch && (event->mask & IN_ISDIR) != 0 && event->len > 0)
                        watchBus (String::fromUTF8 (event->name));
                }
            }

            if (anything && owner != nullptr)
                owner->arrived();
        }

        // IN_ATTRIB: the kernel makes a node owned by root, and udev then gives the user
        // access to it; a probe at the node's making may have been refused, the next one
        // is not. Opening a node, as a probe does, changes none of its attributes.
        static constexpr uint32_t events = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

        InotifyUsbArrivalWatch* owner;
        int descriptor = -1;
        int rootWatch = -1;
        File root;
    };

    std::shared_ptr<Watched> state;
};
#endif

#if JUCE_WINDOWS
/** A message-only window of our own that asks for the arrivals of USB device interfaces.
    It is made on the message thread, whose message loop (JUCE's) delivers to it. */
class DeviceNotificationWindow final : public UsbArrivalWatch
{
public:
    DeviceNotificationWindow()
    {
        const auto instance = GetModuleHandleW (nullptr);
        const String className (windowClassName);

        // One class for every watch of the process; a second watch finds it registered.
        WNDCLASSEXW windowClass {};
        windowClass.cbSize = sizeof (windowClass);
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className.toWideCharPointer();
        if (RegisterClassExW (&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return;

        window = CreateWindowExW (0, className.toWideCharPointer(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (window == nullptr)
            return;
        SetWindowLongPtrW (window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (this));

        // GUID_DEVINTERFACE_USB_DEVICE, {A5DCBF10-6530-11D2-901F-00C04FB951ED}: every USB
        // device, the bootloader whatever driver it has (WinUSB, libusbK).
        DEV_BROADCAST_DEVICEINTERFACE_W filter {};
        filter.dbcc_size = sizeof (filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = { 0xa5dcbf10, 0x6530, 0x11d2, { 0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed } };
        notification = RegisterDeviceNotificationW (window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    ~DeviceNotificationWindow() override
    {
        if (notification != nullptr)
            UnregisterDeviceNotification (notification);
        if (window != nullptr)
        {
            SetWindowLongPtrW (window, GWLP_USERDATA, 0);
            DestroyWindow (window);
        }
    }

    // A message-only window gets no broadcasts: without its own request it is never told.
    bool isWatching() const override { return window != nullptr && notification != nullptr; }

private:
    static LRESULT CALLBACK windowProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The window asked for USB device interfaces alone, so any arrival it gets is one;
        // the payload is not read (a message sent from elsewhere may carry none).
        if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL)
        {
            if (auto* watch = reinterpret_cast<DeviceNotificationWindow*> (GetWindowLongPtrW (window, GWLP_USERDATA)))
                watch->arrived();
            return TRUE;
        }
        return DefWindowProcW (window, message, wParam, lParam);
    }

    HWND window = nullptr;
    HDEVNOTIFY notification = nullptr;
};
#endif
} // namespace

std::unique_ptr<UsbArrivalWatch> UsbArrivalWatch::createForSystem()
{
#if JUCE_LINUX
    const auto* folder = std::getenv ("ZEL_USB_DEVICE_FOLDER");
    return createForFolder (File (folder != nullptr && folder[0] == '/' ? String::fromUTF8 (folder) : String (defaultDeviceFolder)));
#elif JUCE_WINDOWS
    return std::make_unique<DeviceNotificationWindow>();
#else
    return std::make_unique<NoUsbArrivalWatch>();
#endif
}

std::unique_ptr<UsbArrivalWatch> UsbArrivalWatch::createForFolder ([[maybe_unused]] const File& root)
{
#if JUCE_LINUX
    return std::make_unique<InotifyUsbArrivalWatch> (root);
#else
    return std::make_unique<NoUsbArrivalWatch>();
#endif
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
