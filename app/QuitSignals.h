// SIGINT, SIGTERM, SIGHUP and SIGQUIT as the same quit request as the window's close button.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** While it exists, Ctrl+C and a termination request do not end the program at once: they
    reach `onQuitRequest` on the message thread, where a running write is asked about like
    a click on the close button. Without this, the signal would end the updater and leave
    dfu-util writing into a closed pipe, and the unit half written. Does nothing on Windows,
    where a GUI program gets no such signals. */
class QuitSignals final : private Timer
{
public:
    explicit QuitSignals (std::function<void()> onQuitRequest);
    ~QuitSignals() override;

private:
    void timerCallback() override;

    std::function<void()> onQuitRequest;

    JUCE_DECLARE_NON_COPYABLE (QuitSignals)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
