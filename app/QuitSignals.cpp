#include "app/QuitSignals.h"

#if ! JUCE_WINDOWS
 #include <csignal>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
#if ! JUCE_WINDOWS
namespace
{
// A signal handler can only leave a mark; the timer picks it up on the message thread.
volatile std::sig_atomic_t quitSignalled = 0;

void markQuitRequest (int) { quitSignalled = 1; }

// Closing the terminal (SIGHUP) and Ctrl+\ (SIGQUIT) would otherwise end the updater in
// the middle of a write just as well.
constexpr int quitSignals[] { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
} // namespace
#endif

QuitSignals::QuitSignals (std::function<void()> callback)
    : onQuitRequest (std::move (callback))
{
#if ! JUCE_WINDOWS
    quitSignalled = 0;

    struct sigaction action {};
    action.sa_handler = markQuitRequest;
    sigemptyset (&action.sa_mask);
    for (auto signal : quitSignals)
        sigaction (signal, &action, nullptr);

    startTimer (100);
#endif
}

QuitSignals::~QuitSignals()
{
#if ! JUCE_WINDOWS
    for (auto signal : quitSignals)
        std::signal (signal, SIG_DFL);
#endif
}

void QuitSignals::timerCallback()
{
#if ! JUCE_WINDOWS
    if (quitSignalled != 0)
    {
        quitSignalled = 0;
        if (onQuitRequest != nullptr)
            onQuitRequest();
    }
#endif
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
