// The image check before a download: images with suffixes written by Debian's dfu-suffix
// and by our own code, DfuSe files from the simulator's image maker, and hostile files.
#include "support/FakeTool.h"
#include "support/FirmwareFiles.h"
#include "support/JucePrinters.h"
#include "support/Transcripts.h"
#include "firmware/FirmwareImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using Result = FirmwareImageCheck::Result;
using Kind = BootloaderKind;

/** Writes `data` to `file`, then has Debian's dfu-suffix add a suffix for vendor:product. */
File withToolSuffix (const File& file, const MemoryBlock& data, const String& vendor, const String& product)
{
    // Any earlier content is replaced first, because dfu-suffix adds its suffix to the file in
    // place and the checksum it writes covers just what is there at that moment.
    file.replaceWithData (data.getData(), data.getSize());
    ChildProcess suffix;
    // EXPECT and not ASSERT, since a fatal GoogleTest assertion returns void and this helper must
    // return a File. If the tool is not installed the case is marked failed here, and the image
    // check then runs on a file without a suffix.
    EXPECT_TRUE (suffix.start (StringArray { "dfu-suffix", "-v", vendor, "-p", product, "-a", file.getFullPathName() }));
    // Reading until the output closes waits for the tool, so that the exit code and the file are
    // looked at when it is done.
    suffix.readAllProcessOutput();
    EXPECT_EQ (suffix.getExitCode(), 0u);
    return file;
}

File withData (const File& file, const MemoryBlock& data)
{
    // JUCE's replaceWithData deletes the file when it is given no bytes, so this cannot make an
    // empty file; the case that needs one calls create() instead.
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

MemoryBlock contentOf (const File& file)
{
    MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// Takes the block by value, so the caller's bytes stay as they were. The index must lie inside the
// block. Flipping the lowest bit guarantees a different byte, whatever was there.
MemoryBlock flipped (MemoryBlock data, size_t at)
{
    data[at] = (char) (data[at] ^ 0x01);
    return data;
}

/** A DfuSe file with two elements for this device, as the image maker writes it. */
File dfuseFile (const File& file, int alternateSetting = 0, const String& id = "1209:0001")
{
    // One target with elements of 3000 and 1000 bytes. Each element has an 8 byte header, so the
    // target holds 8 + 3000 + 8 + 1000 = 4016 bytes; with the 11 byte prefix and the 274 byte
    // target header that is 4301, and 4317 with the suffix. The offsets used in the cases below
    // rest on this shape.
    EXPECT_TRUE (writeDfuSeFile (file, { { 0x08000000, randomFirmware (3000, 1) }, { 0x08020000, randomFirmware (1000, 2) } }, id, alternateSetting));
    return file;
}

/** The DfuSe file's bytes without its suffix changed by `change`, with a new valid suffix. */
File reshapedDfuSe (const File& file, const std::function<void (MemoryBlock&)>& change)
{
    // The well-formed file is written to the same path first, read back, and overwritten at the
    // end with the changed bytes.
    auto data = contentOf (dfuseFile (file));
    // The old 16 byte suffix goes, since its checksum would no longer match. With a fresh one the
    // check gets past the checksum and has to judge the DfuSe structure itself; otherwise each of
    // these cases would just come out as damaged.
    data.setSize (data.getSize() - 16);
    change (data);
    return withData (file, withDfuSuffix (data, 0x1209, 0x0001, 0x011a));
}

// Little-endian, the byte order of DfuSe fields: 12345 is 0x3039 and is stored as 39 30 00 00. It
// overwrites four bytes and does not grow the block, so at + 4 must not exceed the size.
void put32 (MemoryBlock& data, size_t at, uint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

struct ImageCase
{
    const char* name;
    // Called inside the test body with that test's directory, so no file is made while the cases
    // are being registered.
    std::function<File (const File& directory)> make;
    Result expected;
    // With unknown the check has no format to insist on: a raw image and a DfuSe file both pass.
    // The cases about a wrong format therefore have to name a kind.
    Kind bootloader = Kind::unknown;
    // A piece of text that describe() must contain; nullptr leaves the wording unchecked.
    const char* reasonPart = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages;
// without it, it would print the struct's raw bytes.
void PrintTo (const ImageCase& c, std::ostream* os) { *os << c.name; }

class FirmwareImageCheckOf : public ::testing::TestWithParam<ImageCase>
{
protected:
    // GoogleTest builds a new fixture object for each case, so this member is constructed and
    // destroyed once per case.
    FakeToolDirectory directory { "images" };
};

TEST_P (FirmwareImageCheckOf, TheFile)
{
    const auto& c = GetParam();
    const auto file = c.make (directory.getDirectory());
    // Taken after make() has run, so the time spent writing the file or running dfu-suffix does
    // not count against the limit below.
    const auto started = Time::getMillisecondCounterHiRes();
    const auto check = checkFirmwareImage (file, 0x1209, 0x0001, c.bootloader);

    EXPECT_EQ (check.result, c.expected);
    // The description is empty exactly when the image is fine, so each refusal must come with some
    // text, also where the case does not name any.
    EXPECT_EQ (check.describe().isEmpty(), c.expected == Result::fine);
    if (c.reasonPart != nullptr)
    {
        EXPECT_TRUE (check.describe().contains (c.reasonPart)) << check.describe();
    }

    // Whatever the file, the check reads no more than an image can be (a sparse file or
    // an endless device would otherwise take seconds or all memory).
    EXPECT_LT (Time::getMillisecondCounterHiRes() - started, 2000.0);
}

// Shared by the cases and never changed: the helpers that alter or extend an image are handed it
// by value or return a new block. The fixed seed is 7, apart from the seeds 1 and 2 of the DfuSe
// elements.
const MemoryBlock firmware = randomFirmware (3000, 7);

// The three instantiations of this fixture need different prefixes, and case names must be unique
// within each and made of letters, digits or underscores. In the suffix ffff stands for any vendor
// or product. The flipped bit is at byte 100 of 3000, inside the firmware, so the suffix is intact
// and just the checksum disagrees.
INSTANTIATE_TEST_SUITE_P (
    Plain,
    FirmwareImageCheckOf,
    ::testing::Values (
        ImageCase { "SuffixForThisDeviceByDfuSuffix", [] (auto d) { return withToolSuffix (d.getChildFile ("ours.dfu"), firmware, "1209", "0001"); }, Result::fine },
        ImageCase { "SuffixForAnyDevice", [] (auto d) { return withToolSuffix (d.getChildFile ("any.dfu"), firmware, "ffff", "ffff"); }, Result::fine },
        ImageCase { "OurSuffixForThisDevice", [] (auto d) { return withData (d.getChildFile ("ours.dfu"), withDfuSuffix (firmware, 0x1209, 0x0001)); }, Result::fine },
        ImageCase { "PlainImageForAPlainBootloader", [] (auto d) { return withData (d.getChildFile ("ours.dfu"), withDfuSuffix (firmware, 0x1209, 0x0001)); }, Result::fine, Kind::plainDfu },
        ImageCase { "AnotherVendorsImage", [] (auto d) { return withToolSuffix (d.getChildFile ("other.dfu"), firmware, "0483", "df11"); }, Result::otherDevice, Kind::unknown, "0483:df11" },
        ImageCase { "AnotherProductsImage", [] (auto d) { return withToolSuffix (d.getChildFile ("other.dfu"), firmware, "1209", "0002"); }, Result::otherDevice },
        ImageCase { "OneFlippedBit", [] (auto d) { return withData (d.getChildFile ("damaged.dfu"), flipped (withDfuSuffix (firmware, 0x1209, 0x0001), 100)); }, Result::damaged, Kind::unknown, "damaged" },
        ImageCase { "NoSuffix", [] (auto d) { return withData (d.getChildFile ("plain.bin"), firmware); }, Result::incomplete, Kind::unknown, "incomplete" },
        ImageCase { "TruncatedCopy", [] (auto d) {
                       // 65536 bytes and the suffix make 65552. The first 40000 hold firmware
                       // alone, so what is missing is the suffix at the end, and the result is
                       // incomplete and not damaged.
                       const auto whole = withDfuSuffix (randomFirmware (65536, 3), 0x1209, 0x0001);
                       return withData (d.getChildFile ("truncated.dfu"), MemoryBlock (whole.getData(), 40000)); }, Result::incomplete },
        ImageCase { "ShorterThanASuffix", [] (auto d) { return withData (d.getChildFile ("short.dfu"), MemoryBlock ("UFD", 3)); }, Result::incomplete },
        ImageCase { "Empty", [] (auto d) { const auto file = d.getChildFile ("empty.dfu"); file.create(); return file; }, Result::empty, Kind::unknown, "no firmware" },
        ImageCase { "OnlyASuffix", [] (auto d) { return withData (d.getChildFile ("suffix.dfu"), withDfuSuffix ({}, 0x1209, 0x0001)); }, Result::empty },
        ImageCase { "Missing", [] (auto d) { return d.getChildFile ("nothing.dfu"); }, Result::missing, Kind::unknown, "missing" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Things a path can lead to that are no ordinary image. They have to be told apart by kind and
// size before any content is read, as reading some of them would block or never end.
INSTANTIATE_TEST_SUITE_P (
    Hostile,
    FirmwareImageCheckOf,
    ::testing::Values (
        ImageCase { "Directory", [] (auto d) { const auto dir = d.getChildFile ("folder.dfu"); dir.createDirectory(); return dir; }, Result::notAFile, Kind::unknown, "not a file" },
        ImageCase { "Fifo", [] (auto d) {
                       const auto fifo = d.getChildFile ("fifo.dfu");
                       // Opening a FIFO for reading normally blocks until someone opens it for
                       // writing, and nobody does here; a check that simply opened the file would
                       // hang the test.
                       EXPECT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
                       return fifo; }, Result::notAFile },
        ImageCase { "LinkToDevZero", [] (auto d) {
                       const auto link = d.getChildFile ("zero.dfu");
                       // The link has an ordinary name but leads to a device that delivers zeros
                       // without end, so the kind must be that of the link's target.
                       EXPECT_EQ (symlink ("/dev/zero", link.getFullPathName().toRawUTF8()), 0);
                       return link; }, Result::notAFile },
        ImageCase { "LinkToAGoodImage", [] (auto d) {
                       // The counterpart of the case above: links as such are not refused, and one
                       // that leads to a regular file is judged by that file's content.
                       const auto target = withData (d.getChildFile ("real.dfu"), withDfuSuffix (firmware, 0x1209, 0x0001));
                       const auto link = d.getChildFile ("link.dfu");
                       EXPECT_EQ (symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
                       return link; }, Result::fine },
        ImageCase { "SparseTwoGigabytes", [] (auto d) {
                       const auto file = d.getChildFile ("sparse.dfu");
                       // truncate() needs an existing file. It then extends it without writing
                       // data, so the two gigabytes take next to no disk space.
                       file.create();
                       // The cast comes first so that the multiplication is done in off_t;
                       // 2147483648 does not fit in a 32 bit int.
                       EXPECT_EQ (truncate (file.getFullPathName().toRawUTF8(), (off_t) 2 * 1024 * 1024 * 1024), 0);
                       return file; }, Result::tooLarge, Kind::unknown, "too large" },
        ImageCase { "OneByteOverSixteenMebibytes", [] (auto d) {
                       const auto file = d.getChildFile ("big.dfu");
                       file.create();
                       // 16777217 bytes, one more than the largest size that
                       // SixteenMebibytesExactlyIsTaken accepts; together the two pin the limit
                       // from both sides.
                       EXPECT_EQ (truncate (file.getFullPathName().toRawUTF8(), (off_t) 16 * 1024 * 1024 + 1), 0);
                       return file; }, Result::tooLarge }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

/** The largest image taken: sixteen mebibytes exactly, suffix included. */
TEST (FirmwareImageSizeBound, SixteenMebibytesExactlyIsTaken)
{
    FakeToolDirectory directory { "images" };
    // 16777200 bytes of firmware and a 16 byte suffix give 16777216.
    const auto suffixed = withDfuSuffix (randomFirmware (16 * 1024 * 1024 - 16, 9), 0x1209, 0x0001);
    // Fatal, because with any other size the test would no longer be looking at the limit.
    ASSERT_EQ (suffixed.getSize(), (size_t) 16 * 1024 * 1024);
    const auto check = checkFirmwareImage (withData (directory.file ("largest.dfu"), suffixed), 0x1209, 0x0001, Kind::unknown);
    EXPECT_EQ (check.result, Result::fine) << check.describe();
}

// Offsets in the reshaped files: the prefix has the image size at 6 and the number of targets at
// 10. The target header starts at 11, with the target's size at 11 + 266 and its element count at
// 11 + 270. The first element starts at 285, address first, so its length is at 289. Each
// malformed case spoils one such value, for example 100000 where the element has 3000 bytes, or 3
// elements where there are 2.
INSTANTIATE_TEST_SUITE_P (
    DfuSe,
    FirmwareImageCheckOf,
    ::testing::Values (
        ImageCase { "TwoElements", [] (auto d) { return dfuseFile (d.getChildFile ("dfuse.dfu")); }, Result::fine },
        ImageCase { "TwoElementsForADfuSeBootloader", [] (auto d) { return dfuseFile (d.getChildFile ("dfuse.dfu")); }, Result::fine, Kind::dfuse },
        ImageCase { "ForAnotherDevice", [] (auto d) { return dfuseFile (d.getChildFile ("dfuse.dfu"), 0, "0483:df11"); }, Result::otherDevice },
        ImageCase { "ForAnotherMemory", [] (auto d) { return dfuseFile (d.getChildFile ("dfuse.dfu"), 1); }, Result::otherMemory, Kind::dfuse, "another memory" },
        ImageCase { "DamagedElementData", [] (auto d) {
                       const auto file = dfuseFile (d.getChildFile ("dfuse.dfu"));
                       // The first element's data starts at 11 + 274 + 8 = 293, so byte 400 is
                       // firmware and not structure. The old suffix is kept, which is why the
                       // checksum catches it.
                       return withData (file, flipped (contentOf (file), 400)); }, Result::damaged },
        ImageCase { "RawImageForADfuSeBootloader", [] (auto d) { return withData (d.getChildFile ("raw.dfu"), withDfuSuffix (firmware, 0x1209, 0x0001)); }, Result::wrongFormat, Kind::dfuse, "format" },
        ImageCase { "DfuSeFileForAPlainBootloader", [] (auto d) { return dfuseFile (d.getChildFile ("dfuse.dfu")); }, Result::wrongFormat, Kind::plainDfu, "format" },
        ImageCase { "DfuSeSuffixWithoutPrefix", [] (auto d) { return withData (d.getChildFile ("x.dfu"), withDfuSuffix (firmware, 0x1209, 0x0001, 0x011a)); }, Result::malformed, Kind::unknown, "DfuSe" },
        ImageCase { "DfuSePrefixWithPlainSuffix", [] (auto d) {
                       auto data = contentOf (dfuseFile (d.getChildFile ("dfuse.dfu")));
                       // Just the suffix is exchanged, for one without the DfuSe version 0x011a.
                       // The checksum is valid, so the refusal comes from prefix and suffix
                       // contradicting each other.
                       data.setSize (data.getSize() - 16);
                       return withData (d.getChildFile ("dfuse.dfu"), withDfuSuffix (data, 0x1209, 0x0001)); }, Result::malformed },
        ImageCase { "ElementLongerThanTheFile", [] (auto d) { return reshapedDfuSe (d.getChildFile ("x.dfu"), [] (auto& data) { put32 (data, 11 + 274 + 4, 100000); }); }, Result::malformed },
        ImageCase { "TargetSizeBeyondTheFile", [] (auto d) { return reshapedDfuSe (d.getChildFile ("x.dfu"), [] (auto& data) { put32 (data, 11 + 266, 1u << 30); }); }, Result::malformed },
        ImageCase { "MoreElementsThanTheTargetHolds", [] (auto d) { return reshapedDfuSe (d.getChildFile ("x.dfu"), [] (auto& data) { put32 (data, 11 + 270, 3); }); }, Result::malformed },
        ImageCase { "NoTargets", [] (auto d) { return reshapedDfuSe (d.getChildFile ("x.dfu"), [] (auto& data) { data[10] = 0; data.setSize (11); put32 (data, 6, 11 + 16); }); }, Result::empty },
        ImageCase { "NoElements", [] (auto d) { return reshapedDfuSe (d.getChildFile ("x.dfu"), [] (auto& data) {
                       // Cuts the file to its two headers, 285 bytes, and then makes the fields
                       // agree: image size 301 with the suffix, target size 0, element count 0. If
                       // one were left as it was, the file would contradict itself and the case
                       // would no longer be about a consistent file with nothing in it.
                       data.setSize (11 + 274);
                       put32 (data, 6, 11 + 274 + 16);
                       put32 (data, 11 + 266, 0);
                       put32 (data, 11 + 270, 0); }); }, Result::empty },
        ImageCase { "TrailingBytes", [] (auto d) { return reshapedDfuSe (d.getChildFile ("x.dfu"), [] (auto& data) {
                       data.append ("junk", 4);
                       // The prefix size is raised to match, 4305 + 16 = 4321, so the four bytes
                       // after the last target are the one thing wrong.
                       put32 (data, 6, (uint32) data.getSize() + 16); }); }, Result::malformed },
        ImageCase { "BadTargetSignature", [] (auto d) { return reshapedDfuSe (d.getChildFile ("x.dfu"), [] (auto& data) { data[11] = 'X'; }); }, Result::malformed },
        // The prefix's image size, as tools write it: the file's size with the suffix, or without.
        ImageCase { "PrefixSizeWithTheSuffix", [] (auto d) { return reshapedDfuSe (d.getChildFile ("x.dfu"), [] (auto& data) { put32 (data, 6, (uint32) data.getSize() + 16); }); }, Result::fine },
        ImageCase { "PrefixSizeWithoutTheSuffix", [] (auto d) { return reshapedDfuSe (d.getChildFile ("x.dfu"), [] (auto& data) { put32 (data, 6, (uint32) data.getSize()); }); }, Result::fine },
        ImageCase { "PrefixSizeWrong", [] (auto d) { return reshapedDfuSe (d.getChildFile ("x.dfu"), [] (auto& data) { put32 (data, 6, 12345); }); }, Result::malformed }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (DfuSuffixCrc, IsTheReflectedCrc32WithoutTheFinalInversion)
{
    const char* text = "123456789";
    // 0xCBF43926 is the well-known CRC-32 check value for these nine digits. CRC-32 ends by
    // inverting all bits, and the XOR takes that back, leaving 0x340BC6D9. The length 9 keeps the
    // string's terminating zero out.
    EXPECT_EQ (dfuSuffixCrc (text, 9), 0xCBF43926u ^ 0xFFFFFFFFu);
}

TEST (BootloaderKind, ComesFromTheDfuVersionTheToolPrints)
{
    EXPECT_EQ (bootloaderKindFromToolOutput ("Device ID 1209:0001\nDevice DFU version 011a\n"), Kind::dfuse);
    EXPECT_EQ (bootloaderKindFromToolOutput ("Device ID 1209:0001\nDevice DFU version 0110\n"), Kind::plainDfu);
    // Without a version line the kind stays unknown and is not taken to be plain DFU.
    EXPECT_EQ (bootloaderKindFromToolOutput ("Device ID 1209:0001\n"), Kind::unknown);
}

TEST (BootloaderKind, ComesFromTheFirstVersionLineOfEachDfuUtil)
{
    // 0.9 and 0.10: "ID 1209:0001", "Run-time device DFU version 011a"; 0.11: "Device ID
    // 1209:0001", "Device DFU version 011a". The probe stops once it has both.
    for (const auto& version : testedDfuUtilVersions)
    {
        const auto plain = transcript (version, "plain-good");
        const auto dfuse = transcript (version, "dfuse-good");
        // Matches both wordings, since "Device ID 1209:0001" contains the shorter text. The line
        // break makes sure that the identification ends there.
        EXPECT_TRUE (plain.contains ("ID 1209:0001\n") && dfuse.contains ("ID 1209:0001\n")) << version;
        EXPECT_EQ (bootloaderKindFromToolOutput (plain), Kind::plainDfu) << version;
        EXPECT_EQ (bootloaderKindFromToolOutput (dfuse), Kind::dfuse) << version;
        const auto idAt = dfuse.indexOf ("ID 1209:0001");
        // indexOf gives -1 for text that is not found, so a transcript without the version line
        // fails here too.
        EXPECT_LT (idAt, dfuse.indexOf ("DFU version 011a")) << version << ": the version line follows the identification";
    }
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
