#include "tool/ShortPath.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
String shortenedPath (const String& path, int maxLength)
{
    const String cut ("...");
    maxLength = jmax (maxLength, cut.length() + 2);

    if (path.length() <= maxLength)
        return path;

    // Two thirds of the room for the end, which names the folder itself.
    const auto room = maxLength - cut.length();
    auto tailLength = room * 2 / 3;
    auto headLength = room - tailLength;

    // Start the end part at a separator, and end the start part after one, when that keeps
    // at least half of each part.
    const auto tail = path.getLastCharacters (tailLength);
    const auto separatorInTail = tail.indexOfAnyOf ("/\\");
    if (separatorInTail >= 0 && separatorInTail <= tailLength / 2)
        tailLength -= separatorInTail;

    const auto head = path.substring (0, headLength);
    const auto separatorInHead = head.lastIndexOfAnyOf ("/\\");
    if (separatorInHead >= headLength / 2)
        headLength = separatorInHead + 1;

    return path.substring (0, headLength) + cut + path.getLastCharacters (tailLength);
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
