// The tool's bytes as text: nothing it wrote is hidden by a NUL or a byte that is not UTF-8.
#include "support/JucePrinters.h"
#include "tool/ToolOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
struct BytesCase
{
    const char* name;
    // A std::string and not a char pointer, because some inputs hold a NUL; the s suffix on the
    // literals keeps what follows it.
    std::string bytes;
    const char* expectedUtf8;
    // How many bytes can be turned into text now; a character cut off at the end is left out,
    // since its remaining bytes may still come.
    size_t wholeLength;
};

// Lets GoogleTest name the case in its messages instead of dumping the raw bytes.
void PrintTo (const BytesCase& c, std::ostream* os) { *os << c.name; }

class ToolBytes : public ::testing::TestWithParam<BytesCase>
{};

TEST_P (ToolBytes, EveryByteReachesTheText)
{
    const auto& c = GetParam();
    EXPECT_EQ (textFromToolBytes (c.bytes.data(), c.bytes.size()), String::fromUTF8 (c.expectedUtf8));
    EXPECT_EQ (lengthOfWholeCharacters (c.bytes.data(), c.bytes.size()), c.wholeLength);
}

using namespace std::string_literals;

// A NUL becomes the visible sign U+2400, and each invalid byte its own U+FFFD. "ab" with three
// bytes of a four-byte character has a whole length of 2, but a stray continuation byte counts as
// whole (3), because nothing later can complete it.
INSTANTIATE_TEST_SUITE_P (
    Bytes,
    ToolBytes,
    ::testing::Values (
        BytesCase { "Ascii", "Device ID 1209:0001\n"s, "Device ID 1209:0001\n", 20 },
        BytesCase { "NulBeforeTheIdLine", "x\0Device ID 1209:0001"s, "x\xe2\x90\x80" "Device ID 1209:0001", 21 },
        BytesCase { "Latin1Byte", "Ger\xe4t Device ID"s, "Ger\xef\xbf\xbdt Device ID", 15 },
        BytesCase { "ValidUtf8", "Ger\xc3\xa4t"s, "Ger\xc3\xa4t", 6 },
        BytesCase { "FourByteCharacter", "\xf0\x9f\x8e\xb9!"s, "\xf0\x9f\x8e\xb9!", 5 },
        BytesCase { "OverlongEncoding", "\xc0\xafok"s, "\xef\xbf\xbd\xef\xbf\xbdok", 4 },
        BytesCase { "SurrogateHalf", "\xed\xa0\x80z"s, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz", 4 },
        BytesCase { "CutAfterTheLeadByte", "done \xc3"s, "done \xef\xbf\xbd", 5 },
        BytesCase { "CutInsideAFourByteCharacter", "ab\xf0\x9f\x8e"s, "ab\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 2 },
        BytesCase { "StrayContinuationAtTheEnd", "ab\x80"s, "ab\xef\xbf\xbd", 3 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ToolOutputLines, SplitsOnEveryLineEndAndDropsBlankLines)
{
    // "\r\n" is one line end, a lone "\r" is one too, and spaces around a line are trimmed.
    EXPECT_EQ (toolOutputLines ("a\r\nb\rc\n\n  d  \n"), StringArray ({ "a", "b", "c", "d" }));
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
