/*
 * A stand-in for libusb-1.0 that shows an unmodified dfu-util one simulated USB DFU 1.1
 * bootloader, entirely in user space. dfu-util finds it first through LD_LIBRARY_PATH.
 *
 * Everything the device keeps lives in the directory named by ZEL_SIM_DIR:
 *   sim.conf   settings, one "key=value" a line (see the table below)
 *   flash.bin  the device's flash; written at the end of a good download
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
 *   write_error_block    block number whose write fails with errWRITE, -1 for none [-1]
 *   gone_at_block        block number from which the device is gone from the bus, -1 [-1]
 *   verify_error         1: the device reports errVERIFY after the last block [0]
 *   devices              how many such devices are on the bus [1]
 *   appear_at_run        the device is on the bus from this run of the library on [1]
 *   present_file         1: the device is on the bus only while the file "present" exists [0]
 */
#include <libusb.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum
{
    appIDLE = 0,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST_WAIT_RST = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10
};

enum
{
    statusOK = 0,
    errWRITE = 3,
    errVERIFY = 7,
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
    int resetResult, openError, claimError;
    int writeErrorBlock, goneAtBlock, verifyError, devices, appearAtRun, presentFile;
    int run;

    int state, status;
    unsigned char* image; /* what the download has sent so far */
    long imageSize;
    long uploadOffset;
    int blocks;
    int gone;
} sim;

static struct libusb_device simDevices[4];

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
    sim.devices = 1;
    sim.appearAtRun = 1;

    char path[1100];
    simPath (path, sizeof path, "sim.conf");
    FILE* f = fopen (path, "r");
    char line[256];
    while (f != NULL && fgets (line, sizeof line, f) != NULL)
    {
        char key[64], value[128];
        if (sscanf (line, " %63[^= ] = %127s", key, value) != 2)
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
        else if (strcmp (key, "write_error_block") == 0) sim.writeErrorBlock = atoi (value);
        else if (strcmp (key, "gone_at_block") == 0) sim.goneAtBlock = atoi (value);
        else if (strcmp (key, "verify_error") == 0) sim.verifyError = atoi (value);
        else if (strcmp (key, "devices") == 0) sim.devices = atoi (value);
        else if (strcmp (key, "appear_at_run") == 0) sim.appearAtRun = atoi (value);
        else if (strcmp (key, "present_file") == 0) sim.presentFile = atoi (value);
    }
    if (f != NULL)
        fclose (f);

    if (sim.devices > 4)
        sim.devices = 4;

    sim.state = readNumberFile ("state", dfuIDLE);
    sim.status = statusOK;
}

static int devicesOnBus (void)
{
    if (sim.presentFile)
    {
        char path[1100];
        simPath (path, sizeof path, "present");
        FILE* f = fopen (path, "r");
        if (f == NULL)
            return 0;
        fclose (f);
    }
    return sim.run >= sim.appearAtRun ? sim.devices : 0;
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
    rename (temporary, path);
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

    switch (sim.state)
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
    simLog ("GETSTATUS state=%d status=%d", sim.state, sim.status);
    return 6;
}

static int dfuUpload (unsigned char* data, uint16_t length)
{
    if (sim.state != dfuIDLE && sim.state != dfuUPLOAD_IDLE)
    {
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
    return (int) count;
}

/* ---- libusb ----------------------------------------------------------------------- */

int LIBUSB_CALL libusb_init (libusb_context** ctx)
{
    static libusb_context context;
    loadSettings();
    sim.run = readNumberFile ("runs", 0) + 1;
    writeNumberFile ("runs", sim.run);
    for (int i = 0; i < 4; ++i)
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
}

int LIBUSB_CALL libusb_set_option (libusb_context* ctx, enum libusb_option option, ...)
{
    (void) ctx;
    (void) option;
    return 0;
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
    const int count = devicesOnBus();
    libusb_device** devices = calloc ((size_t) count + 1, sizeof (libusb_device*));
    for (int i = 0; i < count; ++i)
    {
        simDevices[i].refs = 1;
        devices[i] = &simDevices[i];
    }
    *list = devices;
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
    (void) dev;
    memset (desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = (uint16_t) sim.vendor;
    desc->idProduct = (uint16_t) sim.product;
    desc->bcdDevice = 0x0100;
    desc->bNumConfigurations = 1;
    return 0;
}

int LIBUSB_CALL libusb_get_config_descriptor (libusb_device* dev, uint8_t config_index,
                                              struct libusb_config_descriptor** config)
{
    (void) dev;
    if (config_index != 0)
        return LIBUSB_ERROR_NOT_FOUND;

    /* One configuration, one interface with one alternate setting: DFU mode (protocol 2),
       with the DFU 1.1 functional descriptor among its extra descriptors. */
    unsigned char* functional = calloc (9, 1);
    const int attributes = 0x01 | 0x02 | (sim.manifestationTolerant ? 0x04 : 0);
    functional[0] = 9;
    functional[1] = 0x21;
    functional[2] = (unsigned char) attributes;
    functional[3] = 0xff; /* wDetachTimeOut */
    functional[4] = 0x00;
    functional[5] = (unsigned char) (sim.transferSize & 0xff);
    functional[6] = (unsigned char) (sim.transferSize >> 8);
    functional[7] = 0x10; /* bcdDFUVersion 1.1 */
    functional[8] = 0x01;

    struct libusb_interface_descriptor* alt = calloc (1, sizeof *alt);
    alt->bLength = LIBUSB_DT_INTERFACE_SIZE;
    alt->bDescriptorType = LIBUSB_DT_INTERFACE;
    alt->bInterfaceClass = 0xfe;
    alt->bInterfaceSubClass = 1;
    alt->bInterfaceProtocol = 2;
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
    if (sim.openError != 0)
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
    (void) dev_handle;
    (void) interface_number;
    return sim.claimError ? LIBUSB_ERROR_BUSY : 0;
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
    (void) dev_handle;
    (void) interface_number;
    return alternate_setting == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_reset_device (libusb_device_handle* dev_handle)
{
    (void) dev_handle;
    simLog ("RESET result=%d", sim.resetResult);
    if (sim.state == dfuMANIFEST_WAIT_RST || sim.state == dfuIDLE)
        setState (dfuIDLE, statusOK);
    return sim.gone ? LIBUSB_ERROR_NO_DEVICE : sim.resetResult;
}

int LIBUSB_CALL libusb_control_transfer (libusb_device_handle* dev_handle, uint8_t request_type,
                                         uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                         unsigned char* data, uint16_t wLength, unsigned int timeout)
{
    (void) dev_handle;
    (void) wIndex;
    (void) timeout;

    if (sim.gone)
        return LIBUSB_ERROR_NO_DEVICE;

    if ((request_type & LIBUSB_REQUEST_TYPE_CLASS) == 0)
        return LIBUSB_ERROR_PIPE; /* no string descriptors: every index is 0 */

    switch (bRequest)
    {
        case DFU_DNLOAD: return dfuDownload (wValue, data, wLength);
        case DFU_UPLOAD: return dfuUpload (data, wLength);
        case DFU_GETSTATUS: return dfuGetStatus (data, wLength);
        case DFU_CLRSTATUS:
            setState (dfuIDLE, statusOK);
            return 0;
        case DFU_GETSTATE:
            if (wLength < 1)
                return LIBUSB_ERROR_OVERFLOW;
            data[0] = (unsigned char) sim.state;
            return 1;
        case DFU_ABORT:
            setState (dfuIDLE, statusOK);
            return 0;
        case DFU_DETACH: /* only a run-time interface detaches; a bootloader stalls it */
        default: return LIBUSB_ERROR_PIPE;
    }
}
