#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // No unit test needs a display, and none may use whatever display this machine has: with
    // DISPLAY unset JUCE would try ":0", which a foreign X server may hold (or drop midway).
    // This name can be no display at all, so JUCE runs without one, as on a build server.
    setenv ("DISPLAY", "/nonexistent/zel-unit-tests:0", 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
