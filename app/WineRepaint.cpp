/*
 * A 100 ms timer, started only when the constructor detects Wine, marks the whole native window
 * for repainting.
 */
#include "app/WineRepaint.h"

#if JUCE_WINDOWS
#include <windows.h>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
WineRepaint::WineRepaint (juce::Component& w) : window (w)
{
    if (isRunningUnderWine())
        startTimer (100);
}

WineRepaint::~WineRepaint() { stopTimer(); }

bool WineRepaint::isRunningUnderWine()
{
#if JUCE_WINDOWS
    // Wine's ntdll exports this function; the one in Windows does not.
    if (auto* ntdll = GetModuleHandleA ("ntdll.dll"))
        return GetProcAddress (ntdll, "wine_get_version") != nullptr;
#endif
    return false;
}

void WineRepaint::timerCallback()
{
#if JUCE_WINDOWS
    // Without a peer there is no native window, so the tick does nothing; FALSE leaves the
    // background unerased.
    if (auto* peer = window.getPeer())
        InvalidateRect ((HWND) peer->getNativeHandle(), nullptr, FALSE);
#endif
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
