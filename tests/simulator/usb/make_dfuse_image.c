/*
 * Makes firmware images for the simulated bootloader: DfuSe images (a "DfuSe" prefix with
 * the file's whole length, targets, elements and a DFU 1.1a suffix) or plain images with
 * only a DFU 1.0 suffix.
 *
 *   make_dfuse_image OUT [--vid VVVV] [--pid PPPP] [--bcd-device DDDD]
 *                    [--alt N] [--name TEXT] --element ADDRESS:FILE [--element ADDRESS:FILE ...]
 *                    [--target [--alt N] [--name TEXT] --element ADDRESS:FILE ...] ...
 *   make_dfuse_image OUT [--vid VVVV] [--pid PPPP] [--bcd-device DDDD] --raw FILE
 *
 * Ids are hexadecimal and default to ffff (any device). The first target is opened by
 * itself; --target opens another. --alt (default 0) and --name apply to the open target,
 * each --element (address in C notation: 0x08000000) adds FILE's bytes to it.
 * --raw writes FILE followed by a DFU 1.0 suffix; unlike "dfu-suffix -a" it never takes
 * the file's first bytes for a prefix of another kind and rewrites them.
 *
 * The suffix's CRC is the one dfu-util checks: CRC-32 (reflected, polynomial 0xEDB88320,
 * start value 0xffffffff) of everything before it, without the final inversion.
 * Exit status: 0 written, 64 usage, 66 an input cannot be read, 73 OUT cannot be written.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum
{
    exitUsage = 64,
    exitNoInput = 66,
    exitCantCreate = 73,
    targetPrefixSize = 274,
    targetNameSize = 255,
    maxTargets = 255
};

struct element
{
    uint32_t address;
    unsigned char* data;
    uint32_t size;
};

struct target
{
    int alt;
    char name[targetNameSize];
    struct element* elements;
    int elementCount;
};

static struct target targets[maxTargets];
static int targetCount;

static void usage (const char* problem)
{
    fprintf (stderr, "make_dfuse_image: %s\n"
                     "usage: make_dfuse_image OUT [--vid VVVV] [--pid PPPP] [--bcd-device DDDD]\n"
                     "         [--alt N] [--name TEXT] --element ADDRESS:FILE ... [--target ...]\n"
                     "       make_dfuse_image OUT [--vid VVVV] [--pid PPPP] [--bcd-device DDDD] --raw FILE\n",
             problem);
    exit (exitUsage);
}

static uint32_t crcTable[256];

static void makeCrcTable (void)
{
    for (uint32_t n = 0; n < 256; ++n)
    {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}

static uint32_t crcUpdate (uint32_t crc, const unsigned char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        crc = crcTable[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

/* The output, built in memory. */
static unsigned char* out;
static size_t outSize, outCapacity;

static void emit (const void* data, size_t size)
{
    if (outSize + size > outCapacity)
    {
        outCapacity = (outSize + size) * 2;
        out = realloc (out, outCapacity);
        if (out == NULL)
        {
            fprintf (stderr, "make_dfuse_image: out of memory\n");
            exit (exitCantCreate);
        }
    }
    memcpy (out + outSize, data, size);
    outSize += size;
}

static void emit8 (unsigned value)
{
    const unsigned char byte = (unsigned char) value;
    emit (&byte, 1);
}

static void emit16 (unsigned value)
{
    emit8 (value & 0xff);
    emit8 ((value >> 8) & 0xff);
}

static void emit32 (uint32_t value)
{
    emit16 (value & 0xffff);
    emit16 (value >> 16);
}

static void put32 (size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + (size_t) i] = (unsigned char) (value >> (8 * i));
}

static unsigned char* readFile (const char* path, uint32_t* size)
{
    FILE* f = fopen (path, "rb");
    if (f == NULL)
    {
        fprintf (stderr, "make_dfuse_image: cannot read %s\n", path);
        exit (exitNoInput);
    }
    size_t capacity = 65536, length = 0;
    unsigned char* data = malloc (capacity);
    size_t got;
    while (data != NULL && (got = fread (data + length, 1, capacity - length, f)) > 0)
    {
        length += got;
        if (length == capacity)
            data = realloc (data, capacity *= 2);
    }
    const int failed = ferror (f) || data == NULL;
    fclose (f);
    if (failed || length > 0xffffffffu)
    {
        fprintf (stderr, "make_dfuse_image: cannot read %s\n", path);
        exit (exitNoInput);
    }
    *size = (uint32_t) length;
    return data;
}

static unsigned parseHexId (const char* text, const char* option)
{
    char* end;
    const unsigned long value = strtoul (text, &end, 16);
    if (*text == '\0' || *end != '\0' || value > 0xffff)
    {
        fprintf (stderr, "make_dfuse_image: %s wants a 16-bit hexadecimal number, not \"%s\"\n", option, text);
        exit (exitUsage);
    }
    return (unsigned) value;
}

static struct target* openTarget (void)
{
    if (targetCount == maxTargets)
        usage ("too many targets");
    struct target* t = &targets[targetCount++];
    memset (t, 0, sizeof *t);
    return t;
}

static void addElement (struct target* t, const char* spec)
{
    const char* colon = strchr (spec, ':');
    if (colon == NULL)
        usage ("--element wants ADDRESS:FILE");
    char* end;
    const unsigned long long address = strtoull (spec, &end, 0);
    if (end != colon || end == spec || address > 0xffffffffu)
        usage ("--element wants a 32-bit ADDRESS before the colon");

    struct element e;
    e.address = (uint32_t) address;
    e.data = readFile (colon + 1, &e.size);
    if ((unsigned long long) e.address + e.size > 0x100000000ull)
        usage ("an element runs past the end of the 32-bit address space");

    t->elements = realloc (t->elements, sizeof e * (size_t) (t->elementCount + 1));
    if (t->elements == NULL)
        usage ("out of memory");
    t->elements[t->elementCount++] = e;
}

static void emitSuffix (unsigned bcdDevice, unsigned product, unsigned vendor, unsigned bcdDfu)
{
    emit16 (bcdDevice);
    emit16 (product);
    emit16 (vendor);
    emit16 (bcdDfu);
    emit ("UFD", 3);
    emit8 (16);
    emit32 (crcUpdate (0xffffffffu, out, outSize));
}

int main (int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-')
        usage ("the first argument is the output file");
    const char* outPath = argv[1];
    unsigned vendor = 0xffff, product = 0xffff, bcdDevice = 0xffff;
    const char* rawPath = NULL;
    struct target* current = NULL;

    for (int i = 2; i < argc; ++i)
    {
        const char* option = argv[i];
        if (strcmp (option, "--target") == 0)
        {
            current = openTarget();
            continue;
        }
        if (i + 1 >= argc)
            usage ("an option lacks its value");
        const char* value = argv[++i];

        if (strcmp (option, "--vid") == 0)
            vendor = parseHexId (value, option);
        else if (strcmp (option, "--pid") == 0)
            product = parseHexId (value, option);
        else if (strcmp (option, "--bcd-device") == 0)
            bcdDevice = parseHexId (value, option);
        else if (strcmp (option, "--raw") == 0)
            rawPath = value;
        else if (strcmp (option, "--alt") == 0 || strcmp (option, "--name") == 0 || strcmp (option, "--element") == 0)
        {
            if (current == NULL)
                current = openTarget();
            if (strcmp (option, "--alt") == 0)
            {
                char* end;
                const long alt = strtol (value, &end, 0);
                if (*value == '\0' || *end != '\0' || alt < 0 || alt > 255)
                    usage ("--alt wants a number from 0 to 255");
                current->alt = (int) alt;
            }
            else if (strcmp (option, "--name") == 0)
            {
                if (strlen (value) >= targetNameSize)
                    usage ("a target name has at most 254 characters");
                snprintf (current->name, sizeof current->name, "%s", value);
            }
            else
            {
                addElement (current, value);
            }
        }
        else
        {
            usage ("unknown option");
        }
    }

    makeCrcTable();

    if (rawPath != NULL)
    {
        if (targetCount > 0)
            usage ("--raw takes no targets or elements");
        uint32_t size;
        unsigned char* data = readFile (rawPath, &size);
        emit (data, size);
        free (data);
        emitSuffix (bcdDevice, product, vendor, 0x0100);
    }
    else
    {
        if (targetCount == 0)
            usage ("a DfuSe image needs at least one --element");

        emit ("DfuSe", 5);
        emit8 (1);  /* format version */
        emit32 (0); /* image size, filled in below */
        emit8 ((unsigned) targetCount);

        for (int t = 0; t < targetCount; ++t)
        {
            const struct target* target = &targets[t];
            const size_t prefixAt = outSize;
            unsigned char name[targetNameSize] = { 0 };
            memcpy (name, target->name, strlen (target->name));

            emit ("Target", 6);
            emit8 ((unsigned) target->alt);
            emit32 (target->name[0] != '\0' ? 1 : 0);
            emit (name, targetNameSize);
            emit32 (0); /* size of the elements, filled in below */
            emit32 ((uint32_t) target->elementCount);

            for (int e = 0; e < target->elementCount; ++e)
            {
                const struct element* element = &target->elements[e];
                emit32 (element->address);
                emit32 (element->size);
                emit (element->data, element->size);
            }
            if (outSize - prefixAt - targetPrefixSize > 0xffffffffu)
                usage ("a target is too large");
            put32 (prefixAt + 266, (uint32_t) (outSize - prefixAt - targetPrefixSize));
        }
        if (outSize + 16 > 0xffffffffu)
            usage ("the image is too large");
        put32 (6, (uint32_t) (outSize + 16)); /* the whole file's length, suffix included */
        emitSuffix (bcdDevice, product, vendor, 0x011a);
    }

    FILE* f = fopen (outPath, "wb");
    if (f == NULL || fwrite (out, 1, outSize, f) != outSize || fclose (f) != 0)
    {
        fprintf (stderr, "make_dfuse_image: cannot write %s\n", outPath);
        return exitCantCreate;
    }
    return 0;
}
