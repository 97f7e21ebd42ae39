#include "tool/ToolFolder.h"

#if ! JUCE_WINDOWS
 #include <cstdlib>
 #include <vector>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
ToolFolder::ToolFolder()
{
    const auto temporary = File::getSpecialLocation (File::tempDirectory);

#if JUCE_WINDOWS
    // Windows has no mkdtemp: a name nobody uses yet, and a folder that did not exist before.
    for (int attempt = 0; attempt < 16 && folder == File(); ++attempt)
    {
        const auto candidate = temporary.getChildFile ("zel-updater-" + String::toHexString (Random::getSystemRandom().nextInt64()));
        if (! candidate.exists() && candidate.createDirectory().wasOk())
            folder = candidate;
    }
#else
    const auto pattern = temporary.getChildFile ("zel-updater-XXXXXX").getFullPathName().toStdString();
    std::vector<char> path (pattern.begin(), pattern.end());
    path.push_back (0);

    if (mkdtemp (path.data()) != nullptr)
        folder = File (String::fromUTF8 (path.data()));
#endif
}

ToolFolder::~ToolFolder()
{
    if (folder != File())
        folder.deleteRecursively();
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
