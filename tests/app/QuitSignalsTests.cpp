// Ctrl+C and a termination request reach the program as one quit request each, on the
// message thread; a request the user answered with Cancel stays answered.
#include "app/QuitSignals.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <csignal>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{

class QuitSignalRequests : public ::testing::TestWithParam<int>
{};

TEST_P (QuitSignalRequests, AskOnceAndDoNotComeBackByThemselves)
{
    int asked = 0;
    bool questionOpen = false;
    // The question is modal: while it is open the message loop runs on (for about a
    // second here), then the user presses Cancel. A request while it is open is counted
    // and, as in the program, asks nothing more.
    QuitSignals signals ([&] {
        ++asked;
        if (questionOpen)
            return;
        const ScopedValueSetter<bool> open (questionOpen, true);
        MessageManager::getInstance()->runDispatchLoopUntil (1000);
    });

    ASSERT_EQ (std::raise (GetParam()), 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return asked > 0; })) << "the signal never reached the program";

    // Long enough for the signal timer to have come round several times.
    MessageManager::getInstance()->runDispatchLoopUntil (600);
    EXPECT_EQ (asked, 1) << "after Cancel the question came back by itself";

    // The next signal is a new request and asks again.
    ASSERT_EQ (std::raise (GetParam()), 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return asked > 1; })) << "a second signal was not asked about";
    MessageManager::getInstance()->runDispatchLoopUntil (600);
    EXPECT_EQ (asked, 2);
}

INSTANTIATE_TEST_SUITE_P (QuitSignals, QuitSignalRequests, ::testing::Values (SIGINT, SIGTERM),
                          [] (const auto& testInfo) { return testInfo.param == SIGINT ? std::string ("CtrlC") : std::string ("Terminate"); });
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
