// One updater at a time, and a second start that brings the first one's window forward.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** On Linux JUCE's own single-instance check takes its lock but cannot tell the first
    instance about the second start (MessageManager::broadcastMessage is empty there), so the
    second start would end without a word and the user would not see why. This takes the same
    lock ("juceAppLock_" and the application's name, in /var/tmp); when another updater holds
    it, the holder is asked with SIGUSR1 to come forward, and the holder, when it is this
    object, calls `onAnotherStart` on the message thread. Elsewhere JUCE's check does it all
    and this object holds nothing. */
class SingleInstance final : private Timer
{
public:
    SingleInstance (const String& applicationName, std::function<void()> onAnotherStart);
    ~SingleInstance() override;

    /** False when another updater was running: it has been asked to come to the front. */
    bool isFirst() const noexcept { return first; }

private:
    void timerCallback() override;

    std::function<void()> onAnotherStart;
    std::unique_ptr<InterProcessLock> lock;
    bool first = true;

    JUCE_DECLARE_NON_COPYABLE (SingleInstance)
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
