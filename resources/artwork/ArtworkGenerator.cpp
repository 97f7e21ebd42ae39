// Draws the updater's artwork with JUCE and writes every file made from it: the two
// 1024 x 1021 images embedded in the program, the Windows icon (16, 32, 48 and 256 pixels)
// and the Linux icons in the hicolor sizes.
//
// Usage: zel_artwork <Electrolize .ttf> <resources directory>
#include <juce_graphics/juce_graphics.h>

#include <iostream>

using namespace juce;

namespace
{
const Colour logoGrey { (uint8) 121, (uint8) 122, (uint8) 121 };
const Colour logoRed { (uint8) 204, (uint8) 0, (uint8) 0 };
const Colour groundTop { (uint8) 44, (uint8) 44, (uint8) 44 };
const Colour groundBottom { (uint8) 23, (uint8) 23, (uint8) 23 };

/** The picture: the logotype "ZEL" in grey and "SYNTH" in red, "FIRMWARE UPDATER" beneath,
    on a dark ground that darkens towards the bottom. cornerRadius 0 fills the whole area. */
void drawArtwork (Graphics& g, Rectangle<float> area, const Typeface::Ptr& typeface, float cornerRadius)
{
    // Both gradient points share x = 0, so the colour changes only from top to bottom.
    g.setGradientFill (ColourGradient (groundTop, 0.0f, area.getY(), groundBottom, 0.0f, area.getBottom(), false));
    if (cornerRadius > 0.0f)
        g.fillRoundedRectangle (area, cornerRadius);
    else
        g.fillRect (area);

    const auto size = jmin (area.getWidth(), area.getHeight());
    const String zel ("ZEL"), synth ("SYNTH");

    // The logotype spans three quarters of the width, whatever the font's proportions.
    const Font unitFont = Font (typeface).withHeight (100.0f);
    // Text width grows in proportion to font height, so one measurement at height 100 is enough.
    // If the text measured 400 there, an area 1024 wide would need 100 * 768 / 400 = 192.
    const auto unitWidth = unitFont.getStringWidthFloat (zel + " " + synth);
    const Font logoFont = unitFont.withHeight (100.0f * area.getWidth() * 0.75f / unitWidth);
    const Font captionFont = Font (typeface).withHeight (size * 0.085f);

    const auto gap = logoFont.getStringWidthFloat (" ");
    const auto zelWidth = logoFont.getStringWidthFloat (zel);
    // Summed from the separately measured parts, because the two words are also drawn separately;
    // this keeps the centring and the rule's length in step with what is drawn.
    const auto logoWidth = zelWidth + gap + logoFont.getStringWidthFloat (synth);
    const auto left = area.getCentreX() - logoWidth * 0.5f;
    const auto logoTop = area.getY() + area.getHeight() * 0.32f;
    const auto logoHeight = logoFont.getHeight();

    g.setFont (logoFont);
    g.setColour (logoGrey);
    // The extra pixel is slack against the word being cut off by rounding. The red word's box is
    // wider than it needs, which does no harm as the text is left-aligned.
    g.drawText (zel, Rectangle<float> (left, logoTop, zelWidth + 1.0f, logoHeight), Justification::centredLeft, false);
    g.setColour (logoRed);
    g.drawText (synth, Rectangle<float> (left + zelWidth + gap, logoTop, logoWidth, logoHeight), Justification::centredLeft, false);

    const auto ruleY = logoTop + logoHeight + size * 0.03f;
    // Still in the logotype's red. The minimum keeps the rule visible in small icons: at 16
    // pixels, 16 * 0.012 is only 0.19.
    g.fillRect (Rectangle<float> (left, ruleY, logoWidth, jmax (1.0f, size * 0.012f)));

    g.setFont (captionFont);
    g.setColour (logoGrey);
    g.drawText ("FIRMWARE UPDATER", Rectangle<float> (area.getX(), ruleY + size * 0.05f, area.getWidth(), captionFont.getHeight()),
                Justification::centred, false);
}

Image render (int width, int height, const Typeface::Ptr& typeface, bool rounded)
{
    // The rounded picture needs an alpha channel for its transparent corners; the square one
    // covers every pixel and does without. The image is cleared first, so whatever the rounded
    // fill leaves untouched stays transparent.
    Image image (rounded ? Image::ARGB : Image::RGB, width, height, true);
    Graphics g (image);
    drawArtwork (g, image.getBounds().toFloat(), typeface, rounded ? (float) jmin (width, height) * 0.18f : 0.0f);
    return image;
}

bool writePng (const Image& image, const File& file)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so without this a second run would leave the
    // old PNG in front of the new one.
    file.deleteFile();
    FileOutputStream out (file);
    return out.openedOk() && PNGImageFormat().writeImageToStream (image, out);
}

// JUCE's writeShort and writeInt put the low byte first on every host, as the ICO and BMP formats
// require.
void writeLittleEndian16 (MemoryOutputStream& out, int value) { out.writeShort ((short) value); }
void writeLittleEndian32 (MemoryOutputStream& out, int value) { out.writeInt (value); }

/** A 32-bit BMP icon image with its alpha channel and the 1-bit mask (rows bottom up). */
MemoryBlock bmpIconImage (const Image& image)
{
    const auto w = image.getWidth(), h = image.getHeight();
    // Mask rows are padded to whole 32-bit words: 48 pixels need 6 bytes but take (79 / 32) * 4 =
    // 8.
    const auto maskStride = ((w + 31) / 32) * 4;
    MemoryOutputStream out;
    writeLittleEndian32 (out, 40);
    writeLittleEndian32 (out, w);
    // An icon's BMP header counts the colour rows and the mask rows together, so a 16-pixel image
    // states 32.
    writeLittleEndian32 (out, h * 2);
    writeLittleEndian16 (out, 1);
    writeLittleEndian16 (out, 32);
    writeLittleEndian32 (out, 0);
    // Colour data plus mask, without the 40-byte header: for 16 pixels, 1024 + 64 = 1088.
    writeLittleEndian32 (out, w * h * 4 + maskStride * h);
    for (int i = 0; i < 4; ++i)
        writeLittleEndian32 (out, 0);

    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            out.writeByte ((char) c.getBlue());
            out.writeByte ((char) c.getGreen());
            out.writeByte ((char) c.getRed());
            out.writeByte ((char) c.getAlpha());
        }

    for (int y = h - 1; y >= 0; --y)
    {
        std::vector<uint8> row ((size_t) maskStride, 0);
        // A set bit marks a fully transparent pixel, the leftmost pixel being the highest bit: x =
        // 10 sets 0x20 in byte 1. Partly transparent pixels stay 0 and rely on the alpha channel.
        for (int x = 0; x < w; ++x)
            if (image.getPixelAt (x, y).getAlpha() == 0)
                row[(size_t) (x / 8)] |= (uint8) (0x80 >> (x % 8));
        out.write (row.data(), row.size());
    }

    return out.getMemoryBlock();
}

bool writeIco (const Typeface::Ptr& typeface, const File& file)
{
    std::vector<MemoryBlock> images;
    std::vector<int> sizes { 16, 32, 48, 256 };
    for (auto size : sizes)
    {
        const auto picture = render (size, size, typeface, true);
        // Icon files may hold PNG data, which keeps the largest picture small; as a BMP it would
        // take 270376 bytes.
        if (size == 256)
        {
            MemoryOutputStream png;
            PNGImageFormat().writeImageToStream (picture, png);
            images.push_back (png.getMemoryBlock());
        }
        else
        {
            images.push_back (bmpIconImage (picture));
        }
    }

    MemoryOutputStream out;
    writeLittleEndian16 (out, 0);
    writeLittleEndian16 (out, 1);
    writeLittleEndian16 (out, (int) sizes.size());
    // Image data begins after the 6-byte header and one 16-byte entry per size, here at 6 + 64 =
    // 70. The 16-pixel image takes 40 + 1088 = 1128 bytes, so the next starts at 1198.
    auto offset = 6 + 16 * (int) sizes.size();
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        // Width and height have one byte each, in which 256 does not fit; the format reads 0 as
        // 256.
        out.writeByte ((char) (sizes[i] == 256 ? 0 : sizes[i]));
        out.writeByte ((char) (sizes[i] == 256 ? 0 : sizes[i]));
        out.writeByte (0);
        out.writeByte (0);
        writeLittleEndian16 (out, 1);
        writeLittleEndian16 (out, 32);
        writeLittleEndian32 (out, (int) images[i].getSize());
        writeLittleEndian32 (out, offset);
        offset += (int) images[i].getSize();
    }
    // Must follow the order of the directory entries, since their offsets were added up in that
    // order.
    for (auto& image : images)
        out.write (image.getData(), image.getSize());

    file.getParentDirectory().createDirectory();
    // JUCE writes to a temporary file and then swaps it in, so no earlier delete is needed as in
    // writePng.
    return file.replaceWithData (out.getData(), out.getDataSize());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: zel_artwork <Electrolize .ttf> <resources directory>\n";
        return 64;
    }

    MemoryBlock fontData;
    if (! File (argv[1]).loadFileAsData (fontData))
    {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 66;
    }

    // Declared before the typeface and the images so that it is destroyed after them: JUCE has to
    // stay initialised while fonts and graphics are in use.
    const ScopedJuceInitialiser_GUI juce;
    const auto typeface = Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());
    const File resources (argv[2]);

    // The first failure stops the chain, and the loop below then skips rendering too. Files
    // already written stay in place, and the exit code is 1.
    bool ok = writePng (render (1024, 1021, typeface, true), resources.getChildFile ("images/ZelFirmwareUpdater_Rounded.png"))
              && writePng (render (1024, 1021, typeface, false), resources.getChildFile ("images/ZelFirmwareUpdater_Square.png"))
              && writeIco (typeface, resources.getChildFile ("icon/ZelFirmwareUpdater.ico"));

    for (auto size : { 16, 32, 48, 64, 128, 256, 512 })
        ok = ok && writePng (render (size, size, typeface, true), resources.getChildFile ("icon/hicolor/" + String (size) + "x" + String (size) + "/zel-synth-firmware-updater.png"));

    std::cout << (ok ? "artwork written to " : "could not write the artwork to ") << resources.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
