#include "TemporaryFolder.h"

#include <cstdlib>
#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
File createTemporaryFolder (const String& leafName)
{
    const auto pattern = File::getSpecialLocation (File::tempDirectory).getChildFile (leafName + " XXXXXX").getFullPathName();

    std::vector<char> path (pattern.toRawUTF8(), pattern.toRawUTF8() + pattern.getNumBytesAsUTF8() + 1);

    // mkdtemp picks the name and creates the folder in one step.
    if (mkdtemp (path.data()) == nullptr)
    {
        jassertfalse;
        return {};
    }

    return File (String::fromUTF8 (path.data()));
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
