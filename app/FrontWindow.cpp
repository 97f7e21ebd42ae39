#ifdef __linux__
 // (Before any JUCE header, so JUCE_LINUX is not known yet.) The X11 declarations JUCE keeps to itself unless asked: XMapRaised through its loaded Xlib.
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "app/FrontWindow.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
void bringToFront (ResizableWindow& window)
{
    window.setVisible (true);
    window.setMinimised (false);

#if JUCE_LINUX
    if (auto* peer = window.getPeer())
    {
        // JUCE's setMinimised (false) acts only on a window the window manager marked iconic,
        // and its toFront only asks the window manager (_NET_ACTIVE_WINDOW), which may be
        // absent. Mapping and raising the window does both itself: mapping an iconic window
        // is how a program takes it out of its icon.
        XWindowSystemUtilities::ScopedXLock xLock;
        X11Symbols::getInstance()->xMapRaised (XWindowSystem::getInstance()->getDisplay(),
                                               (::Window) (pointer_sized_uint) peer->getNativeHandle());
    }
#endif

    window.toFront (true);
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
