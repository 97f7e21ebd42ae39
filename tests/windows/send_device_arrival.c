/*
 * For the Wine test of the USB arrival watch: finds the updater's message-only window by its
 * class name (waiting for it up to 60 s) and sends it COUNT WM_DEVICECHANGE messages with
 * DBT_DEVICEARRIVAL for a USB device interface, as Windows does when a device is plugged in:
 *   send_device_arrival.exe [COUNT]
 */
#include <windows.h>
#include <dbt.h>
#include <stdio.h>
#include <stdlib.h>

int main (int argc, char** argv)
{
    const int count = argc > 1 ? atoi (argv[1]) : 1;
    HWND window = NULL;
    for (int i = 0; i < 600 && window == NULL; ++i)
    {
        window = FindWindowExW (HWND_MESSAGE, NULL, L"ZELSynthUsbArrival", NULL);
        if (window == NULL)
            Sleep (100);
    }
    if (window == NULL)
    {
        printf ("no window of the class ZELSynthUsbArrival\n");
        return 1;
    }

    DEV_BROADCAST_DEVICEINTERFACE_W arrival;
    ZeroMemory (&arrival, sizeof arrival);
    arrival.dbcc_size = sizeof arrival;
    arrival.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    const GUID usbDevice = { 0xa5dcbf10, 0x6530, 0x11d2, { 0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed } };
    arrival.dbcc_classguid = usbDevice;

    for (int i = 0; i < count; ++i)
    {
        DWORD_PTR answer = 0;
        if (! SendMessageTimeoutW (window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, (LPARAM) &arrival, SMTO_ABORTIFHUNG, 20000, &answer))
        {
            printf ("sending failed: error %lu\n", GetLastError());
            return 1;
        }
    }
    printf ("sent %d\n", count);
    return 0;
}
