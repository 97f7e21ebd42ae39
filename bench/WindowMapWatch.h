// The moment a program's window is mapped on an X display, as the X server tells it: no
// polling with a window search, whose own run time would round every figure to its length.
#pragma once

#include <memory>
#include <sys/types.h>

class WindowMapWatch
{
public:
    /** Connects to the display and asks to be told of every window mapped on its root. */
    explicit WindowMapWatch (const char* displayName);
    ~WindowMapWatch();

    bool isOpen() const;

    /** Forgets what was told so far: call it before starting the program. */
    void forgetEarlierWindows();

    /** Waits until a top-level window of the process is mapped (its _NET_WM_PID, which JUCE
        sets when it makes the window, names the process); false after timeoutMs. */
    bool waitForWindowOf (pid_t pid, int timeoutMs);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
