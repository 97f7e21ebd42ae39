#include "app/DisplayCheck.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include <cstdlib>
 #include <dlfcn.h>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
std::string displayProblem()
{
#if JUCE_LINUX
    const char* variable = std::getenv ("DISPLAY");
    const std::string name = variable != nullptr && *variable != 0 ? variable : ":0.0";

    // libX11 is loaded the way JUCE loads it, at run time, so the program links no X library.
    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return "ZEL Synth Firmware Updater: cannot start: the X11 library (libX11.so.6) is not installed.";

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));

    void* display = openDisplay != nullptr ? openDisplay (name.c_str()) : nullptr;
    if (display != nullptr && closeDisplay != nullptr)
        closeDisplay (display);
    // The library stays loaded: JUCE loads it again at once, and unloading it only to load it
    // again would cost the start-up both.

    if (display == nullptr)
        return "ZEL Synth Firmware Updater: cannot start: no display to open its window on (\"" + name
               + "\" does not answer). Start it from a desktop session.";
#endif
    return {};
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
