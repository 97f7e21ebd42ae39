// The progress of a write, read from dfu-util's output as the pipe delivers it.
#include "support/JucePrinters.h"
#include "support/ToolOutputs.h"
#include "support/Transcripts.h"
#include "tool/DownloadProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
/** Feeds the output in pieces cut at the given size, as the pipe may deliver it. */
double progressFedInPieces (const String& output, int pieceSize)
{
    DownloadProgressReader reader;
    for (int i = 0; i < output.length(); i += pieceSize)
        reader.append (output.substring (i, i + pieceSize));
    return reader.getProgress();
}

struct ProgressCase
{
    const char* name;
    String output;
    double expected;
};

void PrintTo (const ProgressCase& c, std::ostream* os) { *os << c.name; }

class DownloadProgress : public ::testing::TestWithParam<ProgressCase>
{};

TEST_P (DownloadProgress, ReadsTheOutputWhereverThePipeCutsIt)
{
    for (auto pieceSize : { 1, 3, 7, 64, 100000 })
        EXPECT_NEAR (progressFedInPieces (GetParam().output, pieceSize), GetParam().expected, 1e-9) << "pieces of " << pieceSize;
}

const String plainHalfway = PlainDfu::header + "Download\t[                         ]   0%            0 bytes"
                                               "\rDownload\t[============             ]  48%        10240 bytes";
const String dfuseErase = "Downloading element to address = 0x08000000, size = 8192\n"
                          "Erase   \t[=============            ]  50%         4096 bytes";
const String dfuseErased = dfuseErase + "\rErase   \t[=========================] 100%         8192 bytes\nErase    done.\n"
                                        "Download\t[                         ]   0%            0 bytes"
                                        " Download from image offset 00000000 to memory 08000000-080007ff, size 2048\n"
                                        " Download from image offset 00000800 to memory 08000800-08000fff, size 2048\n";

// Two elements of 2048 bytes: each is half of the image, and its erase is 30 % of it.
const String dfuseFirstErased = DfuSe::header + DfuSe::element1.upToFirstOccurrenceOf (" Download", false, false);
const String dfuseFirstWritten = DfuSe::header + DfuSe::element1;
const String dfuseSecondHalfWritten = dfuseFirstWritten + DfuSe::element2.upToLastOccurrenceOf (" Download", false, false);
const String dfuseAllWritten = dfuseFirstWritten + DfuSe::element2;

INSTANTIATE_TEST_SUITE_P (
    Outputs,
    DownloadProgress,
    ::testing::Values (
        ProgressCase { "PlainNothingYet", PlainDfu::header, 0.0 },
        ProgressCase { "PlainHalfway", plainHalfway, 0.48 },
        ProgressCase { "PlainFullBarIsNotYetDone", PlainDfu::header + "Download\t[=========================] 100%        20000 bytes", 0.99 },
        ProgressCase { "PlainDone", PlainDfu::header + PlainDfu::progress + PlainDfu::manifested, 1.0 },
        ProgressCase { "RawElementErasing", dfuseErase, 0.15 },
        ProgressCase { "RawElementHalfWritten", dfuseErased, 0.3 + 0.7 * 0.5 },
        ProgressCase { "RawElementDone", dfuseErased + "Download\t[=========================] 100%         8192 bytes\nFile downloaded successfully\n", 1.0 },
        ProgressCase { "DfuSeFileStarting", DfuSe::header, 0.0 },
        ProgressCase { "DfuSeFirstElementErased", dfuseFirstErased, 0.5 * 0.3 },
        ProgressCase { "DfuSeFirstElementWritten", dfuseFirstWritten, 0.5 },
        ProgressCase { "DfuSeSecondElementHalfWritten", dfuseSecondHalfWritten, 0.5 + 0.5 * (0.3 + 0.7 * 0.5) },
        ProgressCase { "DfuSeEveryChunkSentIsNotYetDone", dfuseAllWritten, 0.99 },
        ProgressCase { "DfuSeElementDoneIsNotTheEnd", DfuSe::header + DfuSe::element1 + "Download done.\n", 0.5 },
        ProgressCase { "DfuSeDone", dfuseAllWritten + DfuSe::parsed, 1.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (DownloadProgressFlood, StillGivesTheLatestState)
{
    MemoryOutputStream out;
    out << "Downloading element to address = 0x08000000, size = 1000000\nErase   \t[====] 100%\n";
    for (int i = 0; i < 5000; ++i)
        out << " Download from image offset " << String::toHexString (i * 100).paddedLeft ('0', 8) << " to memory 0-1, size 100\n";
    const auto flood = out.toString();

    DownloadProgressReader reader;
    reader.append (flood);
    EXPECT_NEAR (reader.getProgress(), 0.3 + 0.7 * 0.5, 1e-9);

    reader.append (String::repeatedString ("x", 100000) + "\nDownload done.\n" + String::repeatedString ("y\n", 20000));
    EXPECT_EQ (reader.getProgress(), 1.0);
}

TEST (DownloadProgressFlood, KeepsTheDfuSeImageStructureFromAllOfIt)
{
    // The element lines stand far before the tail that is read line by line.
    const auto noise = String::repeatedString ("noise\n", 10000);
    DownloadProgressReader reader;
    reader.append (DfuSe::header + DfuSe::element1 + noise + DfuSe::element2.upToFirstOccurrenceOf (" Download", false, false) + noise);
    EXPECT_NEAR (reader.getProgress(), 0.5 + 0.5 * 0.3, 1e-9);
}

/** The progress after each piece of the output, cut at the given positions. */
std::vector<double> progressCutAt (const String& output, std::vector<int> cuts)
{
    cuts.push_back (output.length());
    std::sort (cuts.begin(), cuts.end());
    DownloadProgressReader reader;
    std::vector<double> seen;
    int from = 0;
    for (const auto cut : cuts)
    {
        reader.append (output.substring (from, cut));
        seen.push_back (reader.getProgress());
        from = cut;
    }
    return seen;
}

/** A DfuSe run of the version with `flood` before it and after its image line, the line the
    progress is weighted by ("image for alternate setting" in 0.9 and 0.10). */
String flooded (const String& run, const String& flood)
{
    const auto imageLineEnd = run.indexOfChar (run.indexOfIgnoreCase ("Image for alternate setting"), '\n') + 1;
    return flood + run.substring (0, imageLineEnd) + flood + run.substring (imageLineEnd);
}

/** Where the first chunk of the first element has been announced in full. */
int endOfFirstChunk (const String& output)
{
    return output.indexOfChar (output.indexOf (output.indexOfIgnoreCase ("Parsing element 1"), " Download from image offset"), '\n') + 1;
}

TEST (DownloadProgressFlood, FindsTheImageLineOfEachVersionInAFlood)
{
    // A flood is read in its tail only, with the structure picked out of its head, in every
    // version's words. Cut into pieces of these sizes (in turn), each run comes with the image
    // line in a flood's head at least once.
    const auto flood = String::repeatedString ("   Poll timeout 0 ms\n", 2500); // 52500 bytes
    for (const auto& version : testedDfuUtilVersions)
        for (const auto* name : { "dfuse-good", "dfuse-three-elements" })
        {
            const auto output = flooded (transcript (version, name), flood);
            const auto firstChunk = endOfFirstChunk (output);
            ASSERT_GT (firstChunk, 2 * flood.length()) << version << " " << name;

            for (const auto& pieceSizes : std::vector<std::vector<int>> { { 20000 }, { 30011 }, { 45000 }, { 100000 }, { 1, 16385, 7, 40000, 3, 25000, 64 } })
            {
                std::vector<int> cuts { firstChunk };
                for (int at = 0, i = 0; (at += pieceSizes[(size_t) i++ % pieceSizes.size()]) < output.length();)
                    cuts.push_back (at);
                std::sort (cuts.begin(), cuts.end());
                const auto seen = progressCutAt (output, cuts);
                const auto afterFirstChunk = seen[(size_t) (std::find (cuts.begin(), cuts.end(), firstChunk) - cuts.begin())];

                EXPECT_GT (afterFirstChunk, 0.0) << version << " " << name << ", pieces of " << pieceSizes[0] << "...";
                EXPECT_LT (afterFirstChunk, 1.0) << version << " " << name << ", pieces of " << pieceSizes[0] << "...";
                EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end())) << version << " " << name << ", pieces of " << pieceSizes[0] << "...";
                EXPECT_EQ (seen.back(), 1.0) << version << " " << name << ", pieces of " << pieceSizes[0] << "...";
            }
        }
}

TEST (DownloadProgressFlood, ReadsTheImageLineSplitAnywhere)
{
    // The image line cut at each of its bytes: between two pieces of the pipe, and where a
    // flood's head ends and its tail begins.
    constexpr int tailLength = 16384; // what DownloadProgressReader reads line by line
    for (const auto& version : testedDfuUtilVersions)
    {
        const auto run = transcript (version, "dfuse-good");
        const auto imageLine = run.indexOfIgnoreCase ("Image for alternate setting");
        const auto imageLineEnd = run.indexOfChar (imageLine, '\n') + 1;
        const auto output = flooded (run, String::repeatedString ("   Poll timeout 0 ms\n", 2500));
        const auto imageLineInTheFlood = output.indexOfIgnoreCase ("Image for alternate setting");

        for (int at = imageLine; at < imageLineEnd; ++at)
        {
            // between two pieces, the second a flood with the rest of the line at its head
            const auto split = imageLineInTheFlood + (at - imageLine);
            const auto seen = progressCutAt (output, { split, endOfFirstChunk (output) });
            EXPECT_GT (seen[1], 0.0) << version << ", split at byte " << at - imageLine;
            EXPECT_LT (seen[1], 1.0) << version << ", split at byte " << at - imageLine;
            EXPECT_EQ (seen.back(), 1.0) << version << ", split at byte " << at - imageLine;

            // one piece whose tail begins at that byte
            const auto firstChunk = endOfFirstChunk (run);
            const auto fill = tailLength - (firstChunk - imageLineEnd) - (imageLineEnd - at) - 1;
            const auto filled = run.substring (0, imageLineEnd) + String::repeatedString (".", fill) + "\n" + run.substring (imageLineEnd);
            ASSERT_EQ (endOfFirstChunk (filled) - tailLength, at) << version;
            const auto cutInTheLine = progressCutAt (filled, { endOfFirstChunk (filled) });
            EXPECT_GT (cutInTheLine[0], 0.0) << version << ", the tail from byte " << at - imageLine;
            EXPECT_EQ (cutInTheLine.back(), 1.0) << version << ", the tail from byte " << at - imageLine;
        }
    }
}

/** Writes whose bars are redrawn thousands of times (each redraw ends with a carriage return
    only), with text in characters of several bytes among them, and a line of 80 KB that
    never ends until the next part of the run: more than the reader reads line by line. */
std::vector<std::pair<const char*, String>> floodedRuns()
{
    const String wide = CharPointer_UTF8 ("\xc3\x9c" "n" "\xc3\xaf" "c" "\xc3\xb6" "d" "\xc3\xa9 \xe2\x9c\x93 "); // "Ünïcödé ✓ "
    MemoryOutputStream plain;
    plain << PlainDfu::header;
    for (int i = 0; i < 3000; ++i)
    {
        plain << "Download\t[=        ]  " << i * 100 / 3000 << "%  " << i * 7 << " bytes\r";
        if (i % 700 == 0)
            plain << wide << wide << "\n";
        if (i == 1500)
            plain << String::repeatedString (wide, 8000) << "\n";
    }
    plain << PlainDfu::progress << PlainDfu::manifested << PlainDfu::reset;

    const auto noise = String::repeatedString ("   " + wide + "Poll timeout 0 ms\r", 2000);
    return { { "plain", plain.toString() },
             { "dfuse", DfuSe::header + noise + DfuSe::element1 + noise + DfuSe::element2 + noise + DfuSe::parsed } };
}

TEST (DownloadProgressFlood, InPiecesReadsAsTheWholeOutputUpToEachCut)
{
    // However the pipe cuts a flood, the reading after each piece is the one of all the
    // output so far read at once: the line in progress is carried over to the next piece,
    // and a flood's tail starts with a whole line wherever its head ends.
    for (const auto& [name, output] : floodedRuns())
    {
        ASSERT_GT (output.getNumBytesAsUTF8(), 4 * 16384u) << name;

        for (const auto step : { 997, 4099, 16383, 16384, 16385, 40000 })
        {
            std::vector<int> cuts;
            for (int at = step; at < output.length(); at += step)
                cuts.push_back (at);
            const auto seen = progressCutAt (output, cuts);
            cuts.push_back (output.length());

            for (size_t i = 0; i < cuts.size(); ++i)
                ASSERT_NEAR (seen[i], downloadProgress (output.substring (0, cuts[i])), 1e-9)
                    << name << ", pieces of " << step << ", after the piece that ends at " << cuts[i];
            EXPECT_EQ (seen.back(), 1.0) << name << ", pieces of " << step;
            EXPECT_GT (seen[seen.size() / 2], 0.0) << name << ", pieces of " << step;
        }
    }
}

TEST (DownloadProgressFlood, ReadsTheToolsBytesAsItsText)
{
    // The write reads the tool's bytes as they arrive (never a character cut in two, see
    // ToolProcess::getBytesSince): the same readings as from the text, with odd bytes too.
    for (const auto& [name, text] : floodedRuns())
    {
        const auto output = text.replace ("Poll timeout", "Poll\x01timeout");
        const std::string bytes = output.toStdString() + "\xff\xfe";
        DownloadProgressReader fromBytes, fromText;
        for (size_t at = 0; at < bytes.size();)
        {
            auto end = std::min (bytes.size(), at + 5003);
            while (end < bytes.size() && (static_cast<unsigned char> (bytes[end]) & 0xc0) == 0x80)
                ++end;
            fromBytes.appendBytes (std::string_view (bytes).substr (at, end - at));
            fromText.append (String::fromUTF8 (bytes.data() + at, (int) (end - at)));
            ASSERT_EQ (fromBytes.getProgress(), fromText.getProgress()) << name << ", up to byte " << end;
            at = end;
        }
        EXPECT_EQ (fromBytes.getProgress(), 1.0) << name;
    }
}

class ProgressOnEachVersion : public ::testing::TestWithParam<std::tuple<String, const char*>>
{};

TEST_P (ProgressOnEachVersion, ClimbsAsTheRunGoesAndIsWholeOnlyAtItsEnd)
{
    // Fed as the pipe might deliver it; 0.9 prints no erase lines under -v, and a 0%
    // "Download" bar at the start of each DfuSe element.
    const auto& [version, name] = GetParam();
    const auto output = transcript (version, name);
    const auto doneAt = jmax (output.indexOf ("Download done."), output.indexOfIgnoreCase ("done parsing DfuSe file"));
    ASSERT_GT (doneAt, 0);

    DownloadProgressReader reader;
    std::vector<double> seen;
    for (int i = 0; i < output.length(); i += 7)
    {
        reader.append (output.substring (i, i + 7));
        seen.push_back (reader.getProgress());
        if (i + 7 <= doneAt)
        {
            ASSERT_LT (seen.back(), 1.0) << "before the end, at " << i;
        }
    }

    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    EXPECT_EQ (seen.back(), 1.0);
    std::sort (seen.begin(), seen.end());
    EXPECT_GE (std::unique (seen.begin(), seen.end()) - seen.begin(), 5) << "it climbs in steps";
}

INSTANTIATE_TEST_SUITE_P (
    Transcripts,
    ProgressOnEachVersion,
    ::testing::Combine (::testing::Values ("0.9", "0.10", "0.11"), ::testing::Values ("plain-good", "dfuse-good", "dfuse-three-elements")),
    [] (const auto& testInfo) {
        return "v" + String (std::get<0> (testInfo.param)).replaceCharacter ('.', '_').toStdString() + "_"
               + String (std::get<1> (testInfo.param)).replaceCharacter ('-', '_').toStdString();
    });

TEST (DownloadProgressElements, EveryElementWrittenBeforeTheCurrentOneCounts)
{
    // Elements of 5000, 1000 and 3000 bytes: when the third starts, the first two are written.
    for (const auto& version : testedDfuUtilVersions)
    {
        const auto output = transcript (version, "dfuse-three-elements");
        const auto third = output.indexOf ("arsing element 3");
        ASSERT_GT (third, 0) << version;
        const auto upToTheThird = output.substring (0, output.indexOfChar (third, '\n') + 1);
        EXPECT_NEAR (downloadProgress (upToTheThird), 6000.0 / 9000.0, 1e-9) << version;

        // and its first chunk on top of them
        const auto chunk = output.indexOf (third, " Download from image offset");
        const auto withItsFirstChunk = output.substring (0, output.indexOfChar (chunk, '\n') + 1);
        EXPECT_NEAR (downloadProgress (withItsFirstChunk), (6000.0 + 3000.0 * (0.3 + 0.7 * 1024.0 / 3000.0)) / 9000.0, 1e-9) << version;
    }
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
