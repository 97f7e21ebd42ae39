// The process entry: JUCE creates the application object and runs it.
#include "app/ZELSynthFirmwareUpdaterApplication.h"

START_JUCE_APPLICATION (QZ::Hardware::ZELSynthFirmwareUpdater::ZELSynthFirmwareUpdaterApplication)
