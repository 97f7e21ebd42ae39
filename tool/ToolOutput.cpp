#include "tool/ToolOutput.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
/** The length of the valid UTF-8 sequence at `p` (1 to 4), 0 when it is not valid, or -1
    when it is valid so far but cut off by the end. */
int utf8SequenceLength (const uint8* p, size_t available)
{
    const auto lead = p[0];
    if (lead < 0x80)
        return 1;

    int length = 0;
    uint8 low = 0x80, high = 0xbf; // the allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead == 0xe0) { length = 3; low = 0xa0; }
    else if (lead >= 0xe1 && lead <= 0xec) length = 3;
    else if (lead == 0xed) { length = 3; high = 0x9f; }
    else if (lead >= 0xee && lead <= 0xef) length = 3;
    else if (lead == 0xf0) { length = 4; low = 0x90; }
    else if (lead >= 0xf1 && lead <= 0xf3) length = 4;
    else if (lead == 0xf4) { length = 4; high = 0x8f; }
    else return 0;

    for (int i = 1; i < length; ++i)
    {
        if ((size_t) i >= available)
            return -1;
        const auto byte = p[i];
        if (i == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xbf))
            return 0;
    }
    return length;
}
} // namespace

String textFromToolBytes (const char* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const uint8*> (data);
    MemoryOutputStream text (size + 16);

    for (size_t i = 0; i < size;)
    {
        // Plain ASCII, most of what the tool prints, is copied a run at a time: a flood of
        // output is turned into text on the message thread.
        auto asciiEnd = i;
        while (asciiEnd < size && bytes[asciiEnd] != 0 && bytes[asciiEnd] < 0x80)
            ++asciiEnd;
        if (asciiEnd > i)
        {
            text.write (bytes + i, asciiEnd - i);
            i = asciiEnd;
            continue;
        }

        const auto length = utf8SequenceLength (bytes + i, size - i);

        if (length > 0 && bytes[i] != 0)
        {
            text.write (bytes + i, (size_t) length);
            i += (size_t) length;
        }
        else
        {
            text.write (bytes[i] == 0 ? "\xe2\x90\x80" : "\xef\xbf\xbd", 3); // U+2400 or U+FFFD
            ++i;
        }
    }

    return text.toUTF8();
}

size_t lengthOfWholeCharacters (const char* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const uint8*> (data);

    // A UTF-8 sequence is at most 4 bytes long: only the last 3 can be an unfinished one.
    for (size_t back = 1; back <= 3 && back <= size; ++back)
    {
        const auto start = size - back;
        if ((bytes[start] & 0xc0) != 0x80) // the lead byte of the last sequence
            return utf8SequenceLength (bytes + start, back) < 0 ? start : size;
    }

    return size;
}

StringArray toolOutputLines (const String& toolOutput)
{
    auto lines = StringArray::fromTokens (toolOutput.replace ("\r\n", "\n"), "\r\n", "");
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
