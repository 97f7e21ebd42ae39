// The process entry: JUCE creates the application object and runs it.
#include "app/DisplayCheck.h"
#include "app/ZELSynthFirmwareUpdaterApplication.h"

#include <cstdio>

#if JUCE_LINUX
// As START_JUCE_APPLICATION, with one check first: without a display JUCE's window code
// would crash later, after the first probe had already run. Nothing else runs before it.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new QZ::Hardware::ZELSynthFirmwareUpdater::ZELSynthFirmwareUpdaterApplication();
}

int main (int argc, char* argv[])
{
    if (const auto problem = QZ::Hardware::ZELSynthFirmwareUpdater::displayProblem(); ! problem.empty())
    {
        std::fprintf (stderr, "%s\n", problem.c_str());
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
#else
START_JUCE_APPLICATION (QZ::Hardware::ZELSynthFirmwareUpdater::ZELSynthFirmwareUpdaterApplication)
#endif
