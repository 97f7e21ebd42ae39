/*
 * Detects when a given process maps a top-level window, by listening for MapNotify events on the X
 * root window and reading each mapped window's _NET_WM_PID. The constructor subscribes, so
 * construct the watch before starting the program to be observed. Calling forgetEarlierWindows
 * before a launch drops stale events, and waitForWindowOf then consumes new ones until a match or
 * the deadline.
 */
#include "WindowMapWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <sys/select.h>

struct WindowMapWatch::Connection
{
    Display* display = nullptr;
    Atom pidAtom = 0;
};

WindowMapWatch::WindowMapWatch (const char* displayName) : connection (std::make_unique<Connection>())
{
    connection->display = XOpenDisplay (displayName);
    if (connection->display == nullptr)
        return;
    connection->pidAtom = XInternAtom (connection->display, "_NET_WM_PID", False);
    // With no window manager (the benchmark's Xvfb) a program's top-level window is a child
    // of the root, so its MapNotify comes to whoever selected the root's substructure.
    XSelectInput (connection->display, DefaultRootWindow (connection->display), SubstructureNotifyMask);
    // Waits until the server has processed the subscription, so windows mapped after construction
    // are reported.
    XSync (connection->display, False);
}

WindowMapWatch::~WindowMapWatch()
{
    if (connection->display != nullptr)
        XCloseDisplay (connection->display);
}

bool WindowMapWatch::isOpen() const { return connection->display != nullptr; }

void WindowMapWatch::forgetEarlierWindows()
{
    // True discards every event already queued, once the server has handled all earlier requests.
    if (connection->display != nullptr)
        XSync (connection->display, True);
}

bool WindowMapWatch::waitForWindowOf (pid_t pid, int timeoutMs)
{
    auto* display = connection->display;
    if (display == nullptr)
        return false;

    // Yields 0 when the property is absent or isn't a single 32-bit value.
    const auto processOf = [&] (Window window) -> long {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        long owner = 0;
        // Xlib hands back format 32 items as C longs, even where long is 64 bits, hence the cast.
        if (XGetWindowProperty (display, window, connection->pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &remaining, &data) == Success
            && data != nullptr && items == 1 && format == 32)
            owner = *reinterpret_cast<long*> (data);
        if (data != nullptr)
            XFree (data);
        return owner;
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Drain the queue before sleeping: events Xlib has already read off the socket would not
        // wake select. Non-matching events are consumed for good, so a later call for another pid
        // won't see them.
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == MapNotify && processOf (event.xmap.window) == (long) pid)
                return true;
        }

        // Until the server has something to say (or a tenth of a second, to see the deadline).
        const auto descriptor = ConnectionNumber (display);
        fd_set readable;
        FD_ZERO (&readable);
        FD_SET (descriptor, &readable);
        timeval wait { 0, 100000 };
        select (descriptor + 1, &readable, nullptr, nullptr, &wait);
    }
    return false;
}
