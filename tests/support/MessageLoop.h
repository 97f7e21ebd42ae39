// Running JUCE's message loop in a test until something has happened, with a deadline.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
/** Runs the message loop in short slices until the condition holds; false when it never did
    within `timeoutMs`. */
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
