/*
 * A stand-in for libusb-1.0 that shows an unmodified dfu-util one simulated USB DFU 1.1
 * bootloader, entirely in user space. dfu-util finds it first through LD_LIBRARY_PATH.
 *
 * Everything the device keeps lives in the directory named by ZEL_SIM_DIR:
 *   sim.conf   settings, one "key=value" a line (see the table below)
 *   flash.bin  the device's flash; plain DFU writes it at the end of a good download
 *   state      the DFU state, kept between runs like a real device keeps it
 *   runs       how many times a program has opened the library (one per dfu-util run)
 *   log        one line per DFU request, for the tests to read
 *
 * Settings (defaults in brackets):
 *   vendor, product      USB ids in hex [1209, 0001]
 *   transfer_size        wTransferSize [1024]
 *   poll_timeout_ms      bwPollTimeout reported while a block is written [0]
 *   flash_size           bytes an upload reads when flash.bin is missing [65536]
 *   manifestation_tolerant  1: back to dfuIDLE after manifestation, 0: dfuMANIFEST-WAIT-RESET [1]
 *   reset_result         ok | not_found | no_device: what the final USB reset returns [ok]
 *   open_error           none | access | not_supported [none]
 *   claim_error          0 | 1: claiming the interface is refused as busy [0]
 *   claim_error_at_run   N > 0: refused as busy from this run of the library on, as when
 *                        another program takes the device after the probe [0: never]
 *   write_error_block    block number whose write fails with errWRITE, -1 for none [-1]
 *   gone_at_block        block number from which the device is gone from the bus, -1 [-1]
 *   verify_error         1: the device reports errVERIFY after the last block (DfuSe: on
 *                        the abort that ends a download with data) [0]
 *   devices              how many such devices are on the bus [1]
 *   appear_at_run        the device is on the bus from this run of the library on [1]
 *   hold_at_block        plain DFU: from this data block on (counted as write_error_block),
 *                        the device stays busy (dfuDNBUSY) while the file "hold" exists in
 *                        this folder, so that a test sees the write in progress for as
 *                        long as it needs; -1 for never [-1]
 *   hold_at_run          N > 0: this run of the library, once it has taken the list of
 *                        devices (the bus as it was then), stays there while the file
 *                        "hold" exists in this folder (for at most a minute), so that a
 *                        test has that run going for as long as it needs [0: never]
 *   present_file         1: the device is on the bus only while the file "present" exists;
 *                        if that file holds a number N > 0, only once the wall-clock time in
 *                        milliseconds since the Unix epoch is >= N (empty or 0: at once) [0]
 *   foreign_device       vvvv:pppp: another maker's DFU device on the bus as well, whatever
 *                        present_file says; it takes nothing: opening it and every request
 *                        to it are recorded in the file "foreign.log" (and refused) [none]
 *   runtime_device       1: a device with the vendor:product above in run-time mode on the
 *                        bus as well, whatever devices and present_file say: its interface 0
 *                        is a DFU run-time interface (protocol 1, DFU 1.1 functional
 *                        descriptor, no bitWillDetach). It never turns into the bootloader:
 *                        opening it, claiming its interface, every request (DETACH accepted,
 *                        GETSTATUS answers appIDLE, the rest refused) and a USB reset are
 *                        recorded in the file "runtime.log" [0]
 *
 * DfuSe mode (dfuse=1): the device reports DFU version 1.1a and its memory layout as the
 * interface string, and takes the extended commands on block 0 of DNLOAD (set address
 * pointer 0x21, page erase 0x41 with an address, mass erase 0x41 alone, read unprotect 0x92)
 * and data blocks (wBlockNum >= 2) at address pointer + (wBlockNum - 2) * transfer_size.
 * Like a flash chip, it writes only erased (0xFF) bytes. Each command and data block is
 * carried out on the first GETSTATUS (dfuDNBUSY, poll_timeout_ms); the next GETSTATUS
 * gives its result. A zero-length DNLOAD is the leave request: manifestation, after which
 * the device has left the bus. flash.bin holds the layout's segments back to back in
 * layout order (for one contiguous region: offset = address - its start), unwritten bytes
 * 0xFF, and is written in place at each erase and write, so it persists across runs.
 *   dfuse                0 | 1 [0]
 *   dfuse_layout         the interface string, the rest of the line, up to 126 characters
 *                        [@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg]
 *   erase_error          1: page and mass erases fail with errERASE [0]
 *   listing              good | fail | hang | nameless: what a listing run (dfu-util -l)
 *                        meets: the device as it is; libusb failing to start; a run that
 *                        stays in libusb_init (for at most a minute); an interface name that
 *                        cannot be read, so that dfu-util lists it as "UNKNOWN". Only runs
 *                        with -l are touched, so probes and downloads go on as usual [good]
 *   write_error_block, gone_at_block count data blocks across the whole download; a data
 *   block outside the writable layout gives errADDRESS, one onto bytes not erased errPROG,
 *   a command address outside the layout (or not erasable, for an erase) errTARGET.
 */
#include <libusb.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
/* Cross-built as libusb-1.0.dll for the DLL-linked Windows dfu-util under Wine: the file
   moves and the clock take the Windows calls. */
#include <windows.h>
#endif

enum
{
    appIDLE = 0,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RST = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10
};

enum
{
    statusOK = 0,
    errTARGET = 1,
    errWRITE = 3,
    errERASE = 4,
    errPROG = 6,
    errVERIFY = 7,
    errADDRESS = 8,
    errSTALLEDPKT = 15
};

enum
{
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6
};

/* The extended commands a DfuSe device takes on block 0 of DNLOAD. */
enum
{
    cmdGET = 0x00,
    cmdSET_ADDRESS = 0x21,
    cmdERASE = 0x41,
    cmdREAD_UNPROTECT = 0x92
};

enum
{
    opNONE,
    opSET_ADDRESS,
    opERASE_PAGE,
    opMASS_ERASE,
    opREAD_UNPROTECT,
    opWRITE
};

/* One segment of a DfuSe memory layout, as its interface string gives it. */
struct segment
{
    uint64_t start, end; /* end is one past the last byte */
    uint32_t pageSize;
    int type;            /* bits: 1 readable, 2 erasable, 4 writable */
    uint64_t offset;     /* where its bytes start in flash.bin */
};

enum
{
    maxSegments = 64,
    maxLayoutLength = 126 /* what a 255-byte string descriptor holds */
};

struct libusb_context
{
    int unused;
};

struct libusb_device
{
    int index;
    int refs;
};

struct libusb_device_handle
{
    struct libusb_device* dev;
};

static struct
{
    char dir[1024];
    unsigned vendor, product;
    int transferSize, pollTimeout, flashSize, manifestationTolerant;
    int resetResult, openError, claimError, claimErrorAtRun;
    int writeErrorBlock, goneAtBlock, holdAtBlock, holdAtRun, verifyError, devices, appearAtRun, presentFile;
    int dfuse, eraseError;
    int listing, listingRun; /* listing: 0 good, 1 fail, 2 hang, 3 nameless */
    unsigned foreignVendor, foreignProduct; /* 0:0 when there is no foreign device */
    int runtimeDevice;
    char layoutText[maxLayoutLength + 1];
    int run;

    int state, status;
    unsigned char* image; /* what the download has sent so far */
    long imageSize;
    long uploadOffset;
    int blocks;
    int gone;

    /* DfuSe mode */
    struct segment segments[maxSegments];
    int segmentCount;
    uint64_t flashBytes;
    unsigned char* flash; /* flash.bin, read on first use */
    uint32_t addressPointer;
    int pendingOp;        /* the command or write the next GETSTATUS carries out */
    uint32_t pendingAddress;
    unsigned char* pendingData;
    uint16_t pendingLength;
    int pendingBlock;
    int pendingStatus;    /* its result, reported by the GETSTATUS after dfuDNBUSY */
    int leaveAfterStatus;
} sim;

static struct libusb_device simDevices[6];
enum
{
    foreignIndex = 4,
    runtimeIndex = 5
};

static void simPath (char* out, size_t size, const char* name)
{
    snprintf (out, size, "%s/%s", sim.dir, name);
}

static void simLog (const char* format, ...)
{
    char path[1100];
    simPath (path, sizeof path, "log");
    FILE* f = fopen (path, "a");
    if (f == NULL)
        return;
    va_list args;
    va_start (args, format);
    vfprintf (f, format, args);
    va_end (args);
    fputc ('\n', f);
    fclose (f);
}

static int readNumberFile (const char* name, int fallback)
{
    char path[1100];
    simPath (path, sizeof path, name);
    FILE* f = fopen (path, "r");
    int value = fallback;
    if (f != NULL)
    {
        if (fscanf (f, "%d", &value) != 1)
            value = fallback;
        fclose (f);
    }
    return value;
}

static void writeNumberFile (const char* name, int value)
{
    char path[1100];
    simPath (path, sizeof path, name);
    FILE* f = fopen (path, "w");
    if (f != NULL)
    {
        fprintf (f, "%d\n", value);
        fclose (f);
    }
}

static int simFileExists (const char* name)
{
    char path[1100];
    simPath (path, sizeof path, name);
    FILE* f = fopen (path, "r");
    if (f == NULL)
        return 0;
    fclose (f);
    return 1;
}

static void setState (int state, int status)
{
    sim.state = state;
    sim.status = status;
    writeNumberFile ("state", state);
}

static int errorNamed (const char* value)
{
    if (strcmp (value, "not_found") == 0)
        return LIBUSB_ERROR_NOT_FOUND;
    if (strcmp (value, "no_device") == 0)
        return LIBUSB_ERROR_NO_DEVICE;
    if (strcmp (value, "access") == 0)
        return LIBUSB_ERROR_ACCESS;
    if (strcmp (value, "not_supported") == 0)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    return 0;
}

static void loadSettings (void)
{
    const char* dir = getenv ("ZEL_SIM_DIR");
    snprintf (sim.dir, sizeof sim.dir, "%s", dir != NULL ? dir : ".");

    sim.vendor = 0x1209;
    sim.product = 0x0001;
    sim.transferSize = 1024;
    sim.pollTimeout = 0;
    sim.flashSize = 65536;
    sim.manifestationTolerant = 1;
    sim.writeErrorBlock = -1;
    sim.goneAtBlock = -1;
    sim.holdAtBlock = -1;
    sim.devices = 1;
    sim.appearAtRun = 1;
    snprintf (sim.layoutText, sizeof sim.layoutText, "%s", "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg");

    char path[1100];
    simPath (path, sizeof path, "sim.conf");
    FILE* f = fopen (path, "r");
    char line[512];
    while (f != NULL && fgets (line, sizeof line, f) != NULL)
    {
        char key[64], value[128];
        int valueAt = -1;
        if (sscanf (line, " %63[^= ] =%n", key, &valueAt) != 1 || valueAt < 0)
            continue;
        if (strcmp (key, "dfuse_layout") == 0)
        {
            /* The layout holds spaces and slashes: it is the rest of the line. */
            const char* text = line + valueAt;
            text += strspn (text, " \t");
            size_t length = strcspn (text, "\r\n");
            if (length > maxLayoutLength)
                length = maxLayoutLength;
            memcpy (sim.layoutText, text, length);
            sim.layoutText[length] = '\0';
            continue;
        }
        if (sscanf (line + valueAt, " %127s", value) != 1)
            continue;
        if (strcmp (key, "vendor") == 0) sim.vendor = (unsigned) strtoul (value, NULL, 16);
        else if (strcmp (key, "product") == 0) sim.product = (unsigned) strtoul (value, NULL, 16);
        else if (strcmp (key, "transfer_size") == 0) sim.transferSize = atoi (value);
        else if (strcmp (key, "poll_timeout_ms") == 0) sim.pollTimeout = atoi (value);
        else if (strcmp (key, "flash_size") == 0) sim.flashSize = atoi (value);
        else if (strcmp (key, "manifestation_tolerant") == 0) sim.manifestationTolerant = atoi (value);
        else if (strcmp (key, "reset_result") == 0) sim.resetResult = errorNamed (value);
        else if (strcmp (key, "open_error") == 0) sim.openError = errorNamed (value);
        else if (strcmp (key, "claim_error") == 0) sim.claimError = atoi (value);
        else if (strcmp (key, "claim_error_at_run") == 0) sim.claimErrorAtRun = atoi (value);
        else if (strcmp (key, "write_error_block") == 0) sim.writeErrorBlock = atoi (value);
        else if (strcmp (key, "gone_at_block") == 0) sim.goneAtBlock = atoi (value);
        else if (strcmp (key, "hold_at_block") == 0) sim.holdAtBlock = atoi (value);
        else if (strcmp (key, "hold_at_run") == 0) sim.holdAtRun = atoi (value);
        else if (strcmp (key, "verify_error") == 0) sim.verifyError = atoi (value);
        else if (strcmp (key, "devices") == 0) sim.devices = atoi (value);
        else if (strcmp (key, "appear_at_run") == 0) sim.appearAtRun = atoi (value);
        else if (strcmp (key, "present_file") == 0) sim.presentFile = atoi (value);
        else if (strcmp (key, "dfuse") == 0) sim.dfuse = atoi (value);
        else if (strcmp (key, "erase_error") == 0) sim.eraseError = atoi (value);
        else if (strcmp (key, "listing") == 0)
            sim.listing = strcmp (value, "fail") == 0 ? 1 : strcmp (value, "hang") == 0 ? 2 : strcmp (value, "nameless") == 0 ? 3 : 0;
        else if (strcmp (key, "runtime_device") == 0) sim.runtimeDevice = atoi (value);
        else if (strcmp (key, "foreign_device") == 0)
        {
            char* colon;
            sim.foreignVendor = (unsigned) strtoul (value, &colon, 16);
            sim.foreignProduct = *colon == ':' ? (unsigned) strtoul (colon + 1, NULL, 16) : 0;
        }
    }
    if (f != NULL)
        fclose (f);

    if (sim.devices > 4)
        sim.devices = 4;

    sim.state = readNumberFile ("state", dfuIDLE);
    sim.status = statusOK;
}

/* With present_file: the file "present" exists, and the time it may name has come. */
static int presentNow (void)
{
    char path[1100];
    simPath (path, sizeof path, "present");
    FILE* f = fopen (path, "r");
    if (f == NULL)
        return 0;
    char text[64];
    const size_t length = fread (text, 1, sizeof text - 1, f);
    fclose (f);
    text[length] = '\0';

    const long long dueMs = strtoll (text, NULL, 10);
    if (dueMs <= 0)
        return 1;
#ifdef _WIN32
    /* 100 ns ticks since 1601; the file holds milliseconds since 1970. */
    FILETIME now;
    GetSystemTimeAsFileTime (&now);
    const long long ticks = (long long) (((unsigned long long) now.dwHighDateTime << 32) | now.dwLowDateTime);
    return ticks / 10000 - 11644473600000LL >= dueMs;
#else
    struct timespec now;
    clock_gettime (CLOCK_REALTIME, &now);
    return (long long) now.tv_sec * 1000 + now.tv_nsec / 1000000 >= dueMs;
#endif
}

static int devicesOnBus (void)
{
    if (sim.presentFile && ! presentNow())
        return 0;
    return sim.run >= sim.appearAtRun ? sim.devices : 0;
}

/* Anything done to the foreign device goes to "foreign.log" for the tests to find. */
static void foreignLog (const char* what, int value)
{
    char path[1100];
    simPath (path, sizeof path, "foreign.log");
    FILE* f = fopen (path, "a");
    if (f == NULL)
        return;
    fprintf (f, "%04x:%04x %s %d\n", sim.foreignVendor, sim.foreignProduct, what, value);
    fclose (f);
}

/* Anything done to the run-time device goes to "runtime.log". */
static void runtimeLog (const char* what, int value)
{
    char path[1100];
    simPath (path, sizeof path, "runtime.log");
    FILE* f = fopen (path, "a");
    if (f == NULL)
        return;
    fprintf (f, "%04x:%04x run-time %s %d\n", sim.vendor, sim.product, what, value);
    fclose (f);
}

/* The run-time interface: DETACH is taken (a real device would restart into its bootloader
   after the reset; this one stays as it is), GETSTATUS says appIDLE, the rest is refused. */
static int runtimeRequest (uint8_t request_type, uint8_t bRequest, unsigned char* data, uint16_t wLength)
{
    runtimeLog ((request_type & LIBUSB_REQUEST_TYPE_CLASS) != 0 ? "DFU request" : "standard request", bRequest);
    if ((request_type & LIBUSB_REQUEST_TYPE_CLASS) == 0)
        return LIBUSB_ERROR_PIPE;
    if (bRequest == DFU_DETACH)
        return 0;
    if (bRequest == DFU_GETSTATUS && wLength >= 6)
    {
        memset (data, 0, 6);
        data[4] = appIDLE;
        return 6;
    }
    return LIBUSB_ERROR_PIPE;
}

/* ---- flash ---------------------------------------------------------------------- */

static long readFlash (unsigned char** data)
{
    char path[1100];
    simPath (path, sizeof path, "flash.bin");
    FILE* f = fopen (path, "rb");
    if (f == NULL)
    {
        *data = calloc ((size_t) sim.flashSize, 1);
        return sim.flashSize;
    }
    fseek (f, 0, SEEK_END);
    long size = ftell (f);
    fseek (f, 0, SEEK_SET);
    *data = malloc ((size_t) size + 1);
    size = (long) fread (*data, 1, (size_t) size, f);
    fclose (f);
    return size;
}

static void writeFlash (void)
{
    char path[1100], temporary[1100];
    simPath (path, sizeof path, "flash.bin");
    simPath (temporary, sizeof temporary, "flash.bin.new");
    FILE* f = fopen (temporary, "wb");
    if (f == NULL)
        return;
    if (sim.imageSize > 0)
        fwrite (sim.image, 1, (size_t) sim.imageSize, f);
    fclose (f);
#ifdef _WIN32
    /* rename() does not replace an existing file on Windows. */
    MoveFileExA (temporary, path, MOVEFILE_REPLACE_EXISTING);
#else
    rename (temporary, path);
#endif
}

/* ---- DfuSe mode ------------------------------------------------------------------- */

/* Reads a layout like "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg": after the
   name, one or more "/address/" each followed by "count*size<multiplier><type>" segments
   separated by commas. The type letter's low bits say readable, erasable, writable. */
static void parseLayout (void)
{
    sim.segmentCount = 0;
    sim.flashBytes = 0;
    const char* p = strchr (sim.layoutText, '/');
    while (p != NULL && p[0] == '/' && sim.segmentCount < maxSegments)
    {
        char* end;
        uint64_t address = strtoull (p + 1, &end, 16);
        if (end == p + 1 || *end != '/')
            break;
        p = end + 1;
        for (;;)
        {
            const unsigned long count = strtoul (p, &end, 10);
            if (end == p || *end != '*')
                return;
            p = end + 1;
            uint64_t size = strtoul (p, &end, 10);
            if (end == p)
                return;
            p = end;
            if (*p == 'K')
                size *= 1024;
            else if (*p == 'M')
                size *= 1024 * 1024;
            if (*p != '\0')
                ++p; /* the multiplier: B, K, M, or a space for bytes */
            const int type = (*p >= 'a' && *p <= 'g') ? (*p - 'a' + 1) : 0;
            if (*p != '\0')
                ++p;
            if (count > 0 && size > 0 && sim.segmentCount < maxSegments)
            {
                struct segment* s = &sim.segments[sim.segmentCount++];
                s->start = address;
                s->end = address + count * size;
                s->pageSize = (uint32_t) size;
                s->type = type;
                s->offset = sim.flashBytes;
                sim.flashBytes += count * size;
                address = s->end;
            }
            if (*p != ',')
                break;
            ++p;
        }
    }
}

static const struct segment* segmentAt (uint64_t address)
{
    for (int i = 0; i < sim.segmentCount; ++i)
        if (address >= sim.segments[i].start && address < sim.segments[i].end)
            return &sim.segments[i];
    return NULL;
}

/* Whether every byte of [address, address + length) lies in segments with all the given
   type bits. */
static int rangeHas (uint64_t address, uint64_t length, int typeBits)
{
    while (length > 0)
    {
        const struct segment* s = segmentAt (address);
        if (s == NULL || (s->type & typeBits) != typeBits)
            return 0;
        const uint64_t here = s->end - address < length ? s->end - address : length;
        address += here;
        length -= here;
    }
    return 1;
}

static unsigned char* flashByte (uint64_t address)
{
    const struct segment* s = segmentAt (address);
    return sim.flash + s->offset + (address - s->start);
}

/* flash.bin as the layout wants it: what a missing or shorter file lacks is erased. */
static void loadDfuseFlash (void)
{
    if (sim.flash != NULL)
        return;
    sim.flash = malloc (sim.flashBytes > 0 ? (size_t) sim.flashBytes : 1);
    memset (sim.flash, 0xff, (size_t) sim.flashBytes);

    char path[1100];
    simPath (path, sizeof path, "flash.bin");
    FILE* f = fopen (path, "rb");
    long size = -1;
    if (f != NULL)
    {
        fseek (f, 0, SEEK_END);
        size = ftell (f);
        fseek (f, 0, SEEK_SET);
        if (fread (sim.flash, 1, (size_t) sim.flashBytes, f) != (size_t) sim.flashBytes)
            size = -1; /* shorter: rewritten with the rest erased */
        fclose (f);
    }
    if (size != (long) sim.flashBytes)
    {
        f = fopen (path, "wb");
        if (f != NULL)
        {
            fwrite (sim.flash, 1, (size_t) sim.flashBytes, f);
            fclose (f);
        }
    }
}

/* Stores the bytes of [address, address + length) in flash.bin, in place. */
static void storeFlash (uint64_t address, uint64_t length)
{
    char path[1100];
    simPath (path, sizeof path, "flash.bin");
    FILE* f = fopen (path, "r+b");
    if (f == NULL)
        return;
    while (length > 0)
    {
        const struct segment* s = segmentAt (address);
        const uint64_t here = s->end - address < length ? s->end - address : length;
        fseek (f, (long) (s->offset + (address - s->start)), SEEK_SET);
        fwrite (flashByte (address), 1, (size_t) here, f);
        address += here;
        length -= here;
    }
    fclose (f);
}

static void eraseRange (uint64_t start, uint64_t length)
{
    memset (flashByte (start), 0xff, (size_t) length);
    storeFlash (start, length);
}

static int dfuseStall (void)
{
    setState (dfuERROR, errSTALLEDPKT);
    return LIBUSB_ERROR_PIPE;
}

static int dfuseDownload (uint16_t block, unsigned char* data, uint16_t length)
{
    char what[96] = "";
    const uint32_t argument = length >= 5 ? (uint32_t) (data[1] | data[2] << 8 | data[3] << 16 | (uint32_t) data[4] << 24) : 0;
    if (length == 0)
        snprintf (what, sizeof what, " LEAVE");
    else if (block == 0 && length == 5 && data[0] == cmdSET_ADDRESS)
        snprintf (what, sizeof what, " SET_ADDRESS 0x%08x", argument);
    else if (block == 0 && length == 5 && data[0] == cmdERASE)
        snprintf (what, sizeof what, " ERASE_PAGE 0x%08x", argument);
    else if (block == 0 && length == 1 && data[0] == cmdERASE)
        snprintf (what, sizeof what, " MASS_ERASE");
    else if (block == 0 && length == 1 && data[0] == cmdREAD_UNPROTECT)
        snprintf (what, sizeof what, " READ_UNPROTECT");
    else if (block >= 2)
        snprintf (what, sizeof what, " WRITE 0x%08llx-0x%08llx",
                  (unsigned long long) sim.addressPointer + (uint64_t) (block - 2) * (uint64_t) sim.transferSize,
                  (unsigned long long) sim.addressPointer + (uint64_t) (block - 2) * (uint64_t) sim.transferSize + length - 1);
    else
        snprintf (what, sizeof what, " unknown command");
    simLog ("DNLOAD block=%u length=%u state=%d%s", block, length, sim.state, what);

    if (sim.goneAtBlock >= 0 && sim.blocks >= sim.goneAtBlock)
    {
        sim.gone = 1;
        return LIBUSB_ERROR_NO_DEVICE;
    }

    if (sim.state != dfuIDLE && sim.state != dfuDNLOAD_IDLE)
        return dfuseStall();

    if (length == 0)
    {
        setState (dfuMANIFEST_SYNC, statusOK);
        return 0;
    }

    sim.pendingAddress = argument;
    if (block == 0)
    {
        if (length == 5 && data[0] == cmdSET_ADDRESS)
            sim.pendingOp = opSET_ADDRESS;
        else if (length == 5 && data[0] == cmdERASE)
            sim.pendingOp = opERASE_PAGE;
        else if (length == 1 && data[0] == cmdERASE)
            sim.pendingOp = opMASS_ERASE;
        else if (length == 1 && data[0] == cmdREAD_UNPROTECT)
            sim.pendingOp = opREAD_UNPROTECT;
        else
            return dfuseStall();
    }
    else if (block == 1)
    {
        return dfuseStall();
    }
    else
    {
        unsigned char* copy = realloc (sim.pendingData, length);
        if (copy == NULL)
            return LIBUSB_ERROR_NO_MEM;
        sim.pendingData = copy;
        memcpy (copy, data, length);
        sim.pendingLength = length;
        sim.pendingOp = opWRITE;
        sim.pendingAddress = (uint32_t) (sim.addressPointer + (uint32_t) (block - 2) * (uint32_t) sim.transferSize);
        sim.pendingBlock = sim.blocks++;
    }
    setState (dfuDNLOAD_SYNC, statusOK);
    return length;
}

/* Carries out the pending command or write; returns its status and says what it did. */
static int dfuseExecute (char* what, size_t size)
{
    const uint32_t address = sim.pendingAddress;
    loadDfuseFlash();

    switch (sim.pendingOp)
    {
        case opSET_ADDRESS:
            if (segmentAt (address) == NULL)
            {
                snprintf (what, size, " address 0x%08x outside the layout: errTARGET", address);
                return errTARGET;
            }
            sim.addressPointer = address;
            snprintf (what, size, " address pointer 0x%08x", address);
            return statusOK;

        case opERASE_PAGE:
        {
            const struct segment* s = segmentAt (address);
            if (s == NULL || (s->type & 2) == 0)
            {
                snprintf (what, size, " erase at 0x%08x: no erasable page there: errTARGET", address);
                return errTARGET;
            }
            const uint64_t start = s->start + (address - s->start) / s->pageSize * s->pageSize;
            if (sim.eraseError)
            {
                snprintf (what, size, " erase 0x%08llx-0x%08llx failed: errERASE", (unsigned long long) start,
                          (unsigned long long) (start + s->pageSize - 1));
                return errERASE;
            }
            eraseRange (start, s->pageSize);
            snprintf (what, size, " erased 0x%08llx-0x%08llx", (unsigned long long) start,
                      (unsigned long long) (start + s->pageSize - 1));
            return statusOK;
        }

        case opMASS_ERASE:
        case opREAD_UNPROTECT:
            if (sim.eraseError)
            {
                snprintf (what, size, " mass erase failed: errERASE");
                return errERASE;
            }
            for (int i = 0; i < sim.segmentCount; ++i)
                if (sim.segments[i].type & 2)
                    eraseRange (sim.segments[i].start, sim.segments[i].end - sim.segments[i].start);
            snprintf (what, size, " mass erased");
            return statusOK;

        case opWRITE:
        {
            const uint64_t last = (uint64_t) address + sim.pendingLength - 1;
            if (! rangeHas (address, sim.pendingLength, 4))
            {
                snprintf (what, size, " write 0x%08x-0x%08llx outside the writable layout: errADDRESS", address,
                          (unsigned long long) last);
                return errADDRESS;
            }
            if (sim.writeErrorBlock >= 0 && sim.pendingBlock == sim.writeErrorBlock)
            {
                snprintf (what, size, " write 0x%08x-0x%08llx failed: errWRITE", address, (unsigned long long) last);
                return errWRITE;
            }
            for (uint64_t a = address; a <= last; ++a)
            {
                if (*flashByte (a) != 0xff)
                {
                    snprintf (what, size, " write 0x%08x-0x%08llx onto 0x%08llx, not erased: errPROG", address,
                              (unsigned long long) last, (unsigned long long) a);
                    return errPROG;
                }
            }
            for (uint16_t i = 0; i < sim.pendingLength; ++i)
                *flashByte (address + i) = sim.pendingData[i];
            storeFlash (address, sim.pendingLength);
            snprintf (what, size, " written 0x%08x-0x%08llx", address, (unsigned long long) last);
            return statusOK;
        }

        default:
            return statusOK;
    }
}

/* Returns 1 when the request was one that DfuSe mode answers differently. */
static int dfuseStatusStep (int* pollTimeout, char* what, size_t size)
{
    switch (sim.state)
    {
        case dfuDNLOAD_SYNC:
            sim.pendingStatus = dfuseExecute (what, size);
            if (sim.pendingOp == opREAD_UNPROTECT)
                sim.leaveAfterStatus = 1; /* the chip resets once its flash is erased */
            sim.pendingOp = opNONE;
            setState (dfuDNBUSY, statusOK);
            *pollTimeout = sim.pollTimeout;
            return 1;

        case dfuDNBUSY:
            if (sim.pendingStatus != statusOK)
                setState (dfuERROR, sim.pendingStatus);
            else
                setState (dfuDNLOAD_IDLE, statusOK);
            return 1;

        case dfuMANIFEST_SYNC:
            if (sim.verifyError)
            {
                setState (dfuERROR, errVERIFY);
            }
            else
            {
                /* Leaving: the device starts the application and is gone from the bus; its
                   bootloader is idle when it comes back. */
                setState (dfuMANIFEST, statusOK);
                writeNumberFile ("state", dfuIDLE);
                sim.leaveAfterStatus = 1;
                snprintf (what, size, " left DFU mode");
            }
            return 1;

        default:
            return 0;
    }
}

static int dfuseUpload (uint16_t block, unsigned char* data, uint16_t length)
{
    if (sim.state != dfuIDLE && sim.state != dfuUPLOAD_IDLE)
    {
        simLog ("UPLOAD block=%u length=%u state=%d refused", block, length, sim.state);
        return dfuseStall();
    }

    if (block == 0)
    {
        /* GET: the commands this device takes */
        const unsigned char commands[4] = { cmdGET, cmdSET_ADDRESS, cmdERASE, cmdREAD_UNPROTECT };
        const int count = length < 4 ? length : 4;
        memcpy (data, commands, (size_t) count);
        simLog ("UPLOAD block=0 length=%u GET returned=%d", length, count);
        setState (dfuIDLE, statusOK);
        return count;
    }

    if (block == 1)
    {
        simLog ("UPLOAD block=1 length=%u refused", length);
        return dfuseStall();
    }
    const uint64_t address = sim.addressPointer + (uint64_t) (block - 2) * (uint64_t) sim.transferSize;
    if (! rangeHas (address, 1, 1))
    {
        simLog ("UPLOAD block=%u length=%u address=0x%08llx not readable", block, length, (unsigned long long) address);
        setState (dfuERROR, errTARGET);
        return LIBUSB_ERROR_PIPE;
    }

    loadDfuseFlash();
    int count = 0;
    while (count < length && rangeHas (address + (uint64_t) count, 1, 1))
    {
        data[count] = *flashByte (address + (uint64_t) count);
        ++count;
    }
    simLog ("UPLOAD block=%u length=%u address=0x%08llx returned=%d", block, length, (unsigned long long) address, count);
    setState (count < length ? dfuIDLE : dfuUPLOAD_IDLE, statusOK);
    return count;
}

/* String descriptors: the language list, and the memory layout as interface string 1. */
static int dfuseString (uint8_t index, unsigned char* data, uint16_t length)
{
    unsigned char descriptor[2 + 2 * maxLayoutLength];
    int size;
    if (index == 0)
    {
        descriptor[2] = 0x09; /* English (United States) */
        descriptor[3] = 0x04;
        size = 4;
    }
    else if (index == 1)
    {
        if (sim.listingRun && sim.listing == 3)
            return LIBUSB_ERROR_PIPE;
        size = 2;
        for (const char* c = sim.layoutText; *c != '\0'; ++c)
        {
            descriptor[size++] = (unsigned char) *c;
            descriptor[size++] = 0;
        }
    }
    else
    {
        return LIBUSB_ERROR_PIPE;
    }
    descriptor[0] = (unsigned char) size;
    descriptor[1] = LIBUSB_DT_STRING;
    if (size > length)
        size = length;
    memcpy (data, descriptor, (size_t) size);
    return size;
}

/* ---- DFU requests ----------------------------------------------------------------- */

static int dfuDownload (uint16_t block, unsigned char* data, uint16_t length)
{
    simLog ("DNLOAD block=%u length=%u state=%d", block, length, sim.state);

    if (sim.goneAtBlock >= 0 && sim.blocks >= sim.goneAtBlock)
    {
        sim.gone = 1;
        return LIBUSB_ERROR_NO_DEVICE;
    }

    if (sim.state != dfuIDLE && sim.state != dfuDNLOAD_IDLE)
    {
        setState (dfuERROR, errSTALLEDPKT);
        return LIBUSB_ERROR_PIPE;
    }

    if (length == 0)
    {
        if (sim.state != dfuDNLOAD_IDLE)
        {
            setState (dfuERROR, errSTALLEDPKT);
            return LIBUSB_ERROR_PIPE;
        }
        setState (dfuMANIFEST_SYNC, statusOK);
        return 0;
    }

    if (sim.state == dfuIDLE)
        sim.imageSize = 0;

    unsigned char* grown = realloc (sim.image, (size_t) (sim.imageSize + length));
    if (grown == NULL)
        return LIBUSB_ERROR_NO_MEM;
    sim.image = grown;
    memcpy (sim.image + sim.imageSize, data, length);
    sim.imageSize += length;
    sim.blocks++;
    setState (dfuDNLOAD_SYNC, statusOK);
    return length;
}

static int dfuGetStatus (unsigned char* data, uint16_t length)
{
    if (length < 6)
        return LIBUSB_ERROR_OVERFLOW;

    int pollTimeout = 0;
    char what[160] = "";

    /* DfuSe mode answers some states its own way; the rest as plain DFU does. */
    const int handled = sim.dfuse && dfuseStatusStep (&pollTimeout, what, sizeof what);
    switch (handled ? -1 : sim.state)
    {
        case dfuDNLOAD_SYNC:
            if (sim.writeErrorBlock >= 0 && sim.blocks - 1 == sim.writeErrorBlock)
            {
                setState (dfuERROR, errWRITE);
            }
            else
            {
                setState (dfuDNBUSY, statusOK);
                pollTimeout = sim.pollTimeout;
            }
            break;

        case dfuDNBUSY:
            /* Held: still busy, asked again after the poll timeout. */
            if (sim.holdAtBlock >= 0 && sim.blocks - 1 >= sim.holdAtBlock && simFileExists ("hold"))
            {
                pollTimeout = 50;
                snprintf (what, sizeof what, " held at block %d", sim.blocks - 1);
                break;
            }
            setState (dfuDNLOAD_IDLE, statusOK);
            break;

        case dfuMANIFEST_SYNC:
            if (sim.verifyError)
            {
                /* The image is written, but the device finds it wrong. */
                writeFlash();
                setState (dfuERROR, errVERIFY);
            }
            else
            {
                writeFlash();
                setState (sim.manifestationTolerant ? dfuIDLE : dfuMANIFEST_WAIT_RST, statusOK);
            }
            break;

        default:
            break;
    }

    data[0] = (unsigned char) sim.status;
    data[1] = (unsigned char) (pollTimeout & 0xff);
    data[2] = (unsigned char) ((pollTimeout >> 8) & 0xff);
    data[3] = (unsigned char) ((pollTimeout >> 16) & 0xff);
    data[4] = (unsigned char) sim.state;
    data[5] = 0;
    simLog ("GETSTATUS state=%d status=%d%s", sim.state, sim.status, what);
    if (sim.leaveAfterStatus)
        sim.gone = 1;
    return 6;
}

static int dfuUpload (unsigned char* data, uint16_t length)
{
    if (sim.state != dfuIDLE && sim.state != dfuUPLOAD_IDLE)
    {
        simLog ("UPLOAD length=%u state=%d refused", length, sim.state);
        setState (dfuERROR, errSTALLEDPKT);
        return LIBUSB_ERROR_PIPE;
    }
    if (sim.state == dfuIDLE)
        sim.uploadOffset = 0;

    unsigned char* flash = NULL;
    const long size = readFlash (&flash);
    long count = size - sim.uploadOffset;
    if (count > length)
        count = length;
    if (count < 0)
        count = 0;
    memcpy (data, flash + sim.uploadOffset, (size_t) count);
    free (flash);
    sim.uploadOffset += count;

    setState (count < length ? dfuIDLE : dfuUPLOAD_IDLE, statusOK);
    simLog ("UPLOAD length=%u returned=%ld", length, count);
    return (int) count;
}

/* ---- libusb ----------------------------------------------------------------------- */

static void sleepMs (int milliseconds)
{
#ifdef _WIN32
    Sleep ((DWORD) milliseconds);
#else
    struct timespec pause = { milliseconds / 1000, (long) (milliseconds % 1000) * 1000000L };
    nanosleep (&pause, NULL);
#endif
}

/* Whether this program was started with -l (a listing run of dfu-util). */
static int isListingRun (void)
{
#ifdef _WIN32
    const char* line = GetCommandLineA();
    return line != NULL && (strstr (line, " -l ") != NULL || (strlen (line) >= 3 && strcmp (line + strlen (line) - 3, " -l") == 0));
#else
    char arguments[4096];
    FILE* f = fopen ("/proc/self/cmdline", "rb");
    size_t length = f != NULL ? fread (arguments, 1, sizeof arguments - 1, f) : 0;
    if (f != NULL)
        fclose (f);
    arguments[length] = '\0';
    for (size_t at = 0; at < length; at += strlen (arguments + at) + 1)
        if (strcmp (arguments + at, "-l") == 0 || strcmp (arguments + at, "--list") == 0)
            return 1;
    return 0;
#endif
}

int LIBUSB_CALL libusb_init (libusb_context** ctx)
{
    static libusb_context context;
    loadSettings();
    sim.listingRun = isListingRun();
    if (sim.listingRun && sim.listing == 1)
        return LIBUSB_ERROR_OTHER;
    if (sim.listingRun && sim.listing == 2)
    {
        for (int i = 0; i < 600; ++i)
            sleepMs (100);
    }
    if (sim.dfuse)
    {
        parseLayout();
        sim.addressPointer = sim.segmentCount > 0 ? (uint32_t) sim.segments[0].start : 0;
    }
    sim.run = readNumberFile ("runs", 0) + 1;
    writeNumberFile ("runs", sim.run);
    for (int i = 0; i < 6; ++i)
        simDevices[i].index = i;
    if (ctx != NULL)
        *ctx = &context;
    return 0;
}

void LIBUSB_CALL libusb_exit (libusb_context* ctx)
{
    (void) ctx;
    free (sim.image);
    sim.image = NULL;
    free (sim.flash);
    sim.flash = NULL;
    free (sim.pendingData);
    sim.pendingData = NULL;
}

int LIBUSB_CALL libusb_set_option (libusb_context* ctx, enum libusb_option option, ...)
{
    (void) ctx;
    (void) option;
    return 0;
}

/* dfu-util 0.9 calls it under -v -v -v; the simulation has no log of its own to set. */
void LIBUSB_CALL libusb_set_debug (libusb_context* ctx, int level)
{
    (void) ctx;
    (void) level;
}

const struct libusb_version* LIBUSB_CALL libusb_get_version (void)
{
    static const struct libusb_version version = { 1, 0, 26, 0, " (simulated DFU bootloader)", "" };
    return &version;
}

const char* LIBUSB_CALL libusb_error_name (int code)
{
    switch (code)
    {
        case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
        case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
        case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
        case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
        case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
        case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
        case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
        case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
        case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
        case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
        case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
        case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
        case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
        default: return "LIBUSB_ERROR_OTHER";
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list (libusb_context* ctx, libusb_device*** list)
{
    (void) ctx;
    int count = devicesOnBus();
    libusb_device** devices = calloc ((size_t) count + 3, sizeof (libusb_device*));
    for (int i = 0; i < count; ++i)
    {
        simDevices[i].refs = 1;
        devices[i] = &simDevices[i];
    }
    if (sim.foreignVendor != 0)
    {
        simDevices[foreignIndex].refs = 1;
        devices[count++] = &simDevices[foreignIndex];
    }
    if (sim.runtimeDevice)
    {
        simDevices[runtimeIndex].refs = 1;
        devices[count++] = &simDevices[runtimeIndex];
    }
    *list = devices;

    /* Held after the list was taken: the run has seen the bus as it was before the hold. */
    if (sim.holdAtRun > 0 && sim.run == sim.holdAtRun)
    {
        simLog ("run %d held after its device list (%d devices)", sim.run, count);
        for (int i = 0; i < 600 && simFileExists ("hold"); ++i)
            sleepMs (100);
    }
    return count;
}

void LIBUSB_CALL libusb_free_device_list (libusb_device** list, int unref_devices)
{
    (void) unref_devices;
    free (list);
}

libusb_device* LIBUSB_CALL libusb_ref_device (libusb_device* dev)
{
    dev->refs++;
    return dev;
}

void LIBUSB_CALL libusb_unref_device (libusb_device* dev)
{
    dev->refs--;
}

int LIBUSB_CALL libusb_get_device_descriptor (libusb_device* dev, struct libusb_device_descriptor* desc)
{
    memset (desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = (uint16_t) (dev->index == foreignIndex ? sim.foreignVendor : sim.vendor);
    desc->idProduct = (uint16_t) (dev->index == foreignIndex ? sim.foreignProduct : sim.product);
    desc->bcdDevice = 0x0100;
    desc->bNumConfigurations = 1;
    return 0;
}

int LIBUSB_CALL libusb_get_config_descriptor (libusb_device* dev, uint8_t config_index,
                                              struct libusb_config_descriptor** config)
{
    if (config_index != 0)
        return LIBUSB_ERROR_NOT_FOUND;

    /* One configuration, one interface with one alternate setting: DFU mode (protocol 2),
       with the DFU 1.1 (DfuSe: 1.1a) functional descriptor among its extra descriptors. A
       DfuSe device names its memory layout in the interface string. The run-time device's
       interface is a plain DFU 1.1 run-time one (protocol 1) that detaches on request. */
    const int runtime = dev->index == runtimeIndex;
    unsigned char* functional = calloc (9, 1);
    const int attributes = runtime ? 0x01 | 0x02 : 0x01 | 0x02 | (sim.manifestationTolerant ? 0x04 : 0);
    functional[0] = 9;
    functional[1] = 0x21;
    functional[2] = (unsigned char) attributes;
    functional[3] = 0xff; /* wDetachTimeOut */
    functional[4] = 0x00;
    functional[5] = (unsigned char) (sim.transferSize & 0xff);
    functional[6] = (unsigned char) (sim.transferSize >> 8);
    functional[7] = sim.dfuse && ! runtime ? 0x1a : 0x10; /* bcdDFUVersion 1.1a or 1.1 */
    functional[8] = 0x01;

    struct libusb_interface_descriptor* alt = calloc (1, sizeof *alt);
    alt->bLength = LIBUSB_DT_INTERFACE_SIZE;
    alt->bDescriptorType = LIBUSB_DT_INTERFACE;
    alt->bInterfaceClass = 0xfe;
    alt->bInterfaceSubClass = 1;
    alt->bInterfaceProtocol = runtime ? 1 : 2;
    alt->iInterface = sim.dfuse && ! runtime ? 1 : 0;
    alt->extra = functional;
    alt->extra_length = 9;

    struct libusb_interface* interface = calloc (1, sizeof *interface);
    interface->altsetting = alt;
    interface->num_altsetting = 1;

    struct libusb_config_descriptor* cfg = calloc (1, sizeof *cfg);
    cfg->bLength = LIBUSB_DT_CONFIG_SIZE;
    cfg->bDescriptorType = LIBUSB_DT_CONFIG;
    cfg->bNumInterfaces = 1;
    cfg->bConfigurationValue = 1;
    cfg->interface = interface;
    *config = cfg;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor (struct libusb_config_descriptor* config)
{
    if (config == NULL)
        return;
    free ((void*) config->interface->altsetting->extra);
    free ((void*) config->interface->altsetting);
    free ((void*) config->interface);
    free (config);
}

uint8_t LIBUSB_CALL libusb_get_bus_number (libusb_device* dev)
{
    (void) dev;
    return 1;
}

uint8_t LIBUSB_CALL libusb_get_device_address (libusb_device* dev)
{
    return (uint8_t) (5 + dev->index);
}

int LIBUSB_CALL libusb_get_port_numbers (libusb_device* dev, uint8_t* port_numbers, int port_numbers_len)
{
    if (port_numbers_len < 1)
        return LIBUSB_ERROR_OVERFLOW;
    port_numbers[0] = (uint8_t) (1 + dev->index);
    return 1;
}

int LIBUSB_CALL libusb_open (libusb_device* dev, libusb_device_handle** dev_handle)
{
    if (dev->index == foreignIndex)
        foreignLog ("opened", 0);
    else if (dev->index == runtimeIndex)
        runtimeLog ("opened", 0);
    else if (sim.openError != 0)
        return sim.openError;
    libusb_device_handle* handle = calloc (1, sizeof *handle);
    handle->dev = dev;
    *dev_handle = handle;
    return 0;
}

void LIBUSB_CALL libusb_close (libusb_device_handle* dev_handle)
{
    free (dev_handle);
}

int LIBUSB_CALL libusb_claim_interface (libusb_device_handle* dev_handle, int interface_number)
{
    if (dev_handle->dev->index == runtimeIndex)
    {
        runtimeLog ("claimed interface", interface_number);
        return 0;
    }
    const int takenByNow = sim.claimErrorAtRun > 0 && sim.run >= sim.claimErrorAtRun;
    return sim.claimError || takenByNow ? LIBUSB_ERROR_BUSY : 0;
}

int LIBUSB_CALL libusb_release_interface (libusb_device_handle* dev_handle, int interface_number)
{
    (void) dev_handle;
    (void) interface_number;
    return sim.gone ? LIBUSB_ERROR_NO_DEVICE : 0;
}

int LIBUSB_CALL libusb_set_interface_alt_setting (libusb_device_handle* dev_handle, int interface_number,
                                                  int alternate_setting)
{
    (void) interface_number;
    if (dev_handle->dev->index == runtimeIndex)
        runtimeLog ("alternate setting", alternate_setting);
    return alternate_setting == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_reset_device (libusb_device_handle* dev_handle)
{
    if (dev_handle->dev->index == runtimeIndex)
    {
        runtimeLog ("USB reset", 0);
        return 0;
    }
    simLog ("RESET result=%d", sim.resetResult);
    if (sim.state == dfuMANIFEST_WAIT_RST || sim.state == dfuIDLE)
        setState (dfuIDLE, statusOK);
    return sim.gone ? LIBUSB_ERROR_NO_DEVICE : sim.resetResult;
}

/* As libusb does it: the first language the device lists, then the string in it, each
   UTF-16 unit that is not ASCII as '?', NUL-terminated within length. dfu-util 0.9 reads
   the DfuSe memory layout (the interface string) this way. */
int LIBUSB_CALL libusb_get_string_descriptor_ascii (libusb_device_handle* dev_handle, uint8_t desc_index,
                                                    unsigned char* data, int length)
{
    if (length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;

    unsigned char languages[4], text[255];
    int r = libusb_control_transfer (dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                     (uint16_t) (LIBUSB_DT_STRING << 8), 0, languages, sizeof languages, 1000);
    if (r < 0)
        return r;
    if (r < 4)
        return LIBUSB_ERROR_IO;
    const uint16_t language = (uint16_t) (languages[2] | (languages[3] << 8));

    r = libusb_control_transfer (dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                 (uint16_t) ((LIBUSB_DT_STRING << 8) | desc_index), language, text, sizeof text, 1000);
    if (r < 0)
        return r;
    if (r < 2 || text[1] != LIBUSB_DT_STRING || text[0] > r)
        return LIBUSB_ERROR_IO;

    int di = 0;
    for (int si = 2; si + 1 < text[0] && di < length - 1; si += 2)
        data[di++] = (text[si] & 0x80) || text[si + 1] ? '?' : text[si];
    data[di] = '\0';
    return di;
}

int LIBUSB_CALL libusb_control_transfer (libusb_device_handle* dev_handle, uint8_t request_type,
                                         uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                         unsigned char* data, uint16_t wLength, unsigned int timeout)
{
    (void) wIndex;
    (void) timeout;

    if (dev_handle->dev->index == foreignIndex)
    {
        foreignLog ("request", bRequest);
        return LIBUSB_ERROR_PIPE;
    }

    if (dev_handle->dev->index == runtimeIndex)
        return runtimeRequest (request_type, bRequest, data, wLength);

    if (sim.gone)
        return LIBUSB_ERROR_NO_DEVICE;

    if ((request_type & LIBUSB_REQUEST_TYPE_CLASS) == 0)
    {
        /* Only a DfuSe device has strings (its layout); otherwise every index is 0. */
        if (sim.dfuse && bRequest == LIBUSB_REQUEST_GET_DESCRIPTOR && (wValue >> 8) == LIBUSB_DT_STRING)
            return dfuseString ((uint8_t) (wValue & 0xff), data, wLength);
        return LIBUSB_ERROR_PIPE;
    }

    switch (bRequest)
    {
        case DFU_DNLOAD: return sim.dfuse ? dfuseDownload (wValue, data, wLength) : dfuDownload (wValue, data, wLength);
        case DFU_UPLOAD: return sim.dfuse ? dfuseUpload (wValue, data, wLength) : dfuUpload (data, wLength);
        case DFU_GETSTATUS: return dfuGetStatus (data, wLength);
        case DFU_CLRSTATUS:
            simLog ("CLRSTATUS state=%d", sim.state);
            setState (dfuIDLE, statusOK);
            return 0;
        case DFU_GETSTATE:
            if (wLength < 1)
                return LIBUSB_ERROR_OVERFLOW;
            simLog ("GETSTATE state=%d", sim.state);
            data[0] = (unsigned char) sim.state;
            return 1;
        case DFU_ABORT:
            simLog ("ABORT state=%d", sim.state);
            /* A DfuSe download ends with an abort: a device that checks what it got then
               stays in its error state. */
            if (sim.dfuse && sim.verifyError && sim.blocks > 0)
                setState (dfuERROR, errVERIFY);
            else
                setState (dfuIDLE, statusOK);
            return 0;
        case DFU_DETACH: /* only a run-time interface detaches; a bootloader stalls it */
            simLog ("DETACH refused");
            return LIBUSB_ERROR_PIPE;
        default: return LIBUSB_ERROR_PIPE;
    }
}
