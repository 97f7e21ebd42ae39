/*
 * Checks a rendered image pixel by pixel against a stored PNG and returns the outcome as a
 * GoogleTest assertion result. Update mode is handled first and skips the comparison. Otherwise a
 * reference that can't be loaded or has another size fails at once, and only then are differing
 * pixels counted against an allowance. Images for inspection are written only on the failing paths
 * that name them.
 */
#include "VisualReference.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
constexpr int channelTolerance = 24;        // per colour channel, for text edges
constexpr double pixelShareAllowed = 0.002; // share of pixels that may differ by more

bool writePng (const Image& image, const File& file)
{
    file.getParentDirectory().createDirectory();
    // JUCE's FileOutputStream appends to an existing file, so without the delete a new PNG would
    // land behind the old one.
    file.deleteFile();
    FileOutputStream out (file);
    return out.openedOk() && PNGImageFormat().writeImageToStream (image, out);
}

// The largest of the four channel differences, not their sum: 10, 24, 3 and 0 give 24, which is
// still within the tolerance.
int channelDifference (Colour a, Colour b)
{
    return jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                 std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}
} // namespace

::testing::AssertionResult matchesReference (const Image& actual, const String& name)
{
    const File referenceFile = File (ZEL_VISUAL_REFERENCE_DIR).getChildFile (name + ".png");
    const File outputDirectory (ZEL_VISUAL_OUTPUT_DIR);

    if (SystemStats::getEnvironmentVariable ("ZEL_UPDATE_REFERENCES", {}) == "1")
    {
        // RGB drops the alpha channel, so references are opaque and a translucent pixel in a later
        // image differs in alpha too.
        writePng (actual.convertedToFormat (Image::RGB), referenceFile);
        return ::testing::AssertionSuccess() << "reference written: " << referenceFile.getFullPathName();
    }

    const auto reference = ImageFileFormat::loadFrom (referenceFile);
    const auto actualFile = outputDirectory.getChildFile (name + ".actual.png");

    // An invalid image means the file is missing or could not be decoded.
    if (! reference.isValid())
    {
        writePng (actual, actualFile);
        return ::testing::AssertionFailure() << "no reference " << referenceFile.getFullPathName()
                                             << " (run scripts/update-visual-references.sh); actual image: "
                                             << actualFile.getFullPathName();
    }

    // The loop below reads both images at the same coordinates, so their sizes must agree first.
    if (reference.getBounds() != actual.getBounds())
        return ::testing::AssertionFailure() << "size " << actual.getBounds().toString() << " differs from the reference's "
                                             << reference.getBounds().toString();

    Image difference (Image::RGB, actual.getWidth(), actual.getHeight(), true);
    int differing = 0, largest = 0;

    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const auto d = channelDifference (actual.getPixelAt (x, y), reference.getPixelAt (x, y));
            largest = jmax (largest, d);
            const bool differs = d > channelTolerance;
            differing += differs ? 1 : 0;
            // The reference is dimmed to 30% brightness so that the red pixels stand out.
            difference.setPixelAt (x, y, differs ? Colours::red : reference.getPixelAt (x, y).withMultipliedBrightness (0.3f));
        }

    // Rounded down: 640 x 480 pixels allow 614 (from 614.4), and an image of fewer than 500 pixels
    // allows none. Exactly the allowed number still passes.
    const auto allowed = (int) (pixelShareAllowed * actual.getWidth() * actual.getHeight());
    if (differing <= allowed)
        return ::testing::AssertionSuccess();

    const auto differenceFile = outputDirectory.getChildFile (name + ".difference.png");
    writePng (actual, actualFile);
    writePng (difference, differenceFile);
    return ::testing::AssertionFailure() << differing << " pixels differ from " << referenceFile.getFullPathName()
                                         << " (largest channel difference " << largest << ", " << allowed << " allowed); see "
                                         << actualFile.getFullPathName() << " and " << differenceFile.getFullPathName();
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
