/*
 * The virtual instrument: a synthesizer behind one or more ports of the simulated
 * sequencer that restarts into its USB bootloader when it receives the bootloader
 * request. It joins the simulated sequencer (ZEL_MIDI_SIM_DIR) to the simulated USB
 * device (ZEL_SIM_DIR of the stand-in libusb, run with present_file=1): on the request,
 * its MIDI port leaves ports.conf at once and the device folder's "present" file is
 * written with the moment (ms since the Unix epoch) the bootloader appears on the bus.
 * Compiled into the stand-in libasound.so.2, which calls it for each message delivered.
 * With arrival_dir, the bootloader's arrival is announced as Linux announces a device: a
 * node BUS/001/NNN is made in that folder (the one the updater's USB watch is pointed at,
 * ZEL_USB_DEVICE_FOLDER) at the moment the bootloader appears, by a detached thread of the
 * process that loaded the library, so that it ends with that process.
 *
 * instrument.conf in ZEL_MIDI_SIM_DIR, one "key=value" a line ('#' starts a comment):
 *   usb_dir=PATH            the simulated USB device's folder (relative: to
 *                           ZEL_MIDI_SIM_DIR) [$ZEL_SIM_DIR]
 *   request=HEX BYTES       the exact bootloader request, e.g. "F0 7D ... F7"
 *   restart_delay_ms=N      from the request to the bootloader on the bus [1500]; "held":
 *                           the bootloader stays off the bus until the "present" file is
 *                           rewritten with 0 (virtual-zel-synth.sh FOLDER --release), so
 *                           that a test sees the restart for as long as it needs
 *   behaviour=restarts|ignores  what the instrument does with the request [restarts]
 *   arrival_dir=PATH        the simulated USB bus folder, where the node is made (relative:
 *                           to ZEL_MIDI_SIM_DIR); a held restart's node is made by --release
 *                           [none: no node]
 *   port=NAME               a port that is such an instrument: its port name, or
 *                           "client name | port name"; may appear more than once
 * Settings before the first port= line hold for every instrument; settings after a
 * port= line hold for that instrument alone. Only the port that got the request goes.
 * Each restart is noted in instrument.log in the same folder.
 */
#include "../midi/simulated_alsa.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum
{
    maxInstruments = 16,
    maxRequest = 512,
    pathSize = 1100,
    portFieldSize = 2 * zelSimNameSize + 4
};

/* A restart held until the test releases it: "present" names a moment that never comes. */
enum
{
    heldDelay = -1
};
static const int64_t heldUntilMs = 253402300800000LL; /* the year 10000 */

struct instrumentSettings
{
    char port[portFieldSize];
    char usbDir[pathSize];
    char arrivalDir[pathSize];
    unsigned char request[maxRequest];
    size_t requestLength;
    long delayMs;
    int restarts;
};

/* Hex digit pairs, with or without separators between the bytes. */
static size_t parseHex (const char* text, unsigned char* out, size_t space)
{
    size_t n = 0;
    int high = -1;
    for (const char* c = text; *c != '\0' && n < space; ++c)
    {
        int v = *c >= '0' && *c <= '9'   ? *c - '0'
                : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10
                : *c >= 'A' && *c <= 'F' ? *c - 'A' + 10
                                         : -1;
        if (v < 0)
        {
            high = -1;
            continue;
        }
        if (high < 0)
        {
            high = v;
        }
        else
        {
            out[n++] = (unsigned char) (high * 16 + v);
            high = -1;
        }
    }
    return n;
}

/* A folder setting: absolute, or relative to the MIDI folder. */
static void setFolder (char* out, size_t size, const char* value, const char* midiDir)
{
    if (value[0] == '/')
        zelSimCopyText (out, size, value);
    else
        snprintf (out, size, "%s/%s", midiDir, value);
}

static void applySetting (struct instrumentSettings* s, const char* key, const char* value, const char* midiDir)
{
    if (strcmp (key, "usb_dir") == 0)
    {
        setFolder (s->usbDir, sizeof s->usbDir, value, midiDir);
    }
    else if (strcmp (key, "arrival_dir") == 0)
    {
        if (value[0] == '\0')
            s->arrivalDir[0] = '\0';
        else
            setFolder (s->arrivalDir, sizeof s->arrivalDir, value, midiDir);
    }
    else if (strcmp (key, "request") == 0)
    {
        s->requestLength = parseHex (value, s->request, sizeof s->request);
    }
    else if (strcmp (key, "restart_delay_ms") == 0)
    {
        s->delayMs = strcmp (value, "held") == 0 ? heldDelay : atol (value);
    }
    else if (strcmp (key, "behaviour") == 0)
    {
        s->restarts = strcmp (value, "ignores") != 0;
    }
}

/* The instruments of instrument.conf; 0 if there is none. */
static int readInstruments (const char* midiDir, struct instrumentSettings* out)
{
    char path[pathSize];
    snprintf (path, sizeof path, "%s/instrument.conf", midiDir);
    FILE* f = fopen (path, "r");
    if (f == NULL)
        return 0;

    struct instrumentSettings shared;
    memset (&shared, 0, sizeof shared);
    const char* usbDir = getenv ("ZEL_SIM_DIR");
    zelSimCopyText (shared.usbDir, sizeof shared.usbDir, usbDir != NULL ? usbDir : "");
    shared.delayMs = 1500;
    shared.restarts = 1;

    int count = 0;
    char line[2048];
    while (fgets (line, sizeof line, f) != NULL)
    {
        char* text = zelSimTrim (line);
        char* equals = strchr (text, '=');
        if (text[0] == '#' || equals == NULL)
            continue;
        *equals = '\0';
        char* key = zelSimTrim (text);
        char* value = zelSimTrim (equals + 1);

        if (strcmp (key, "port") == 0)
        {
            if (count == maxInstruments)
                break;
            out[count] = shared;
            zelSimCopyText (out[count].port, sizeof out[count].port, value);
            ++count;
        }
        else
        {
            applySetting (count > 0 ? &out[count - 1] : &shared, key, value, midiDir);
        }
    }
    fclose (f);
    return count;
}

/* "port name" or "client name | port name". */
static int isPort (const char* wanted, const struct zelSimPort* port)
{
    char copy[portFieldSize];
    zelSimCopyText (copy, sizeof copy, wanted);
    char* bar = strchr (copy, '|');
    if (bar == NULL)
        return strcmp (zelSimTrim (copy), port->portName) == 0;
    *bar = '\0';
    return strcmp (zelSimTrim (copy), port->clientName) == 0 && strcmp (zelSimTrim (bar + 1), port->portName) == 0;
}

static int64_t nowMs (void)
{
    struct timespec now;
    clock_gettime (CLOCK_REALTIME, &now);
    return (int64_t) now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Written in one go, so that the USB side never reads half a number. */
static int writePresentFile (const char* usbDir, int64_t appearAt)
{
    char path[pathSize + 16], temporary[pathSize + 48];
    snprintf (path, sizeof path, "%s/present", usbDir);
    snprintf (temporary, sizeof temporary, "%s/.present.%ld.tmp", usbDir, (long) getpid());
    FILE* f = fopen (temporary, "w");
    if (f == NULL)
        return -1;
    fprintf (f, "%lld\n", (long long) appearAt);
    if (fclose (f) != 0 || rename (temporary, path) != 0)
    {
        unlink (temporary);
        return -1;
    }
    return 0;
}

/* The device's node on bus 001, under the first free address, as the kernel makes it. */
static int makeDeviceNode (const char* busDir)
{
    char bus[pathSize + 8], node[pathSize + 16];
    snprintf (bus, sizeof bus, "%s/001", busDir);
    if (mkdir (bus, 0755) != 0 && errno != EEXIST)
        return -1;
    for (int address = 1; address < 1000; ++address)
    {
        snprintf (node, sizeof node, "%s/%03d", bus, address);
        const int fd = open (node, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0)
            return close (fd);
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

struct arrival
{
    char busDir[pathSize];
    int64_t appearAt;
};

/* Waits for the moment the bootloader appears, then makes its node. */
static void* announceArrival (void* argument)
{
    struct arrival* arrival = argument;
    for (int64_t left = arrival->appearAt - nowMs(); left > 0; left = arrival->appearAt - nowMs())
    {
        struct timespec pause = { (time_t) (left / 1000), (long) (left % 1000) * 1000000L };
        nanosleep (&pause, NULL);
    }
    makeDeviceNode (arrival->busDir);
    free (arrival);
    return NULL;
}

/* A detached thread, not a child process: it goes with the process that loaded us. */
static int scheduleArrival (const char* busDir, int64_t appearAt)
{
    struct arrival* arrival = malloc (sizeof *arrival);
    if (arrival == NULL)
        return -1;
    zelSimCopyText (arrival->busDir, sizeof arrival->busDir, busDir);
    arrival->appearAt = appearAt;

    pthread_attr_t attributes;
    pthread_t thread;
    int result = pthread_attr_init (&attributes);
    if (result == 0)
    {
        pthread_attr_setdetachstate (&attributes, PTHREAD_CREATE_DETACHED);
        result = pthread_create (&thread, &attributes, announceArrival, arrival);
        pthread_attr_destroy (&attributes);
    }
    if (result != 0)
    {
        free (arrival);
        return -1;
    }
    return 0;
}

static void logLine (const char* midiDir, const char* text)
{
    char path[pathSize];
    snprintf (path, sizeof path, "%s/instrument.log", midiDir);
    FILE* f = fopen (path, "a");
    if (f != NULL)
    {
        fprintf (f, "%s\n", text);
        fclose (f);
    }
}

void zelInstrumentReceive (const char* midiDir, const struct zelSimPort* port, const unsigned char* bytes, size_t length)
{
    static struct instrumentSettings instruments[maxInstruments];
    int count = readInstruments (midiDir, instruments);

    const struct instrumentSettings* me = NULL;
    for (int i = 0; i < count && me == NULL; ++i)
        if (isPort (instruments[i].port, port))
            me = &instruments[i];

    if (me == NULL || ! me->restarts || me->requestLength == 0 || length != me->requestLength
        || memcmp (bytes, me->request, length) != 0)
        return;

    int64_t appearAt = me->delayMs == heldDelay ? heldUntilMs : nowMs() + me->delayMs;
    int removed = zelSimRemovePort (midiDir, port->client, port->port);
    int written = me->usbDir[0] != '\0' ? writePresentFile (me->usbDir, appearAt) : -1;

    /* A held restart's node comes with its release (virtual-zel-synth.sh --release). */
    char arrival[pathSize + 40] = "";
    if (me->arrivalDir[0] != '\0')
        snprintf (arrival, sizeof arrival, ", node in %s %s", me->arrivalDir,
                  me->delayMs == heldDelay                         ? "at the release"
                  : scheduleArrival (me->arrivalDir, appearAt) == 0 ? "then"
                                                                    : "NOT scheduled");

    char note[2 * zelSimNameSize + 2 * pathSize + 200];
    snprintf (note, sizeof note, "%s|%s restarts into the bootloader: port %s, present=%lld in %s%s%s",
              port->clientName, port->portName, removed == 0 ? "removed" : "NOT removed",
              (long long) appearAt, me->usbDir, written == 0 ? "" : " (NOT written)", arrival);
    logLine (midiDir, note);
}
