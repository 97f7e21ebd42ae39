/*
 * A stand-in for libasound.so.2 that shows programs (JUCE's MIDI code, Wine's winealsa)
 * a simulated ALSA sequencer with no kernel behind it. Loaded through LD_LIBRARY_PATH.
 *
 * Only the sequencer and the MIDI event coder work. Every other entry point the
 * programs import (PCM, control, device hints) is there so that they load, and fails
 * the way a machine without sound cards does (no cards, -ENODEV).
 *
 * The sequencer lives in the directory named by ZEL_MIDI_SIM_DIR:
 *   ports.conf    the ports other clients offer, one "client name | port name" a line,
 *                 with optional further fields: "busy" (listed, but subscribing to it
 *                 fails with -EBUSY, as when another program holds the device) and
 *                 "client=N" (that client number, for tests that need it fixed).
 *                 Read again at the start of each listing and at each connection and
 *                 delivery, so a test plugs and unplugs ports by rewriting it.
 *                 Blank lines and lines starting with '#' are ignored.
 *   received      what the ports of ports.conf received, appended one line a message:
 *                 "<client name>|<port name>|<bytes in upper-case hex, space-separated>",
 *                 a SysEx as its complete bytes F0 ... F7
 *   unavailable   while this file exists, snd_seq_open fails (no sequencer)
 *   instrument.conf  the virtual instruments behind some of the ports (see
 *                 ../instrument/virtual_instrument.c)
 * Without ZEL_MIDI_SIM_DIR there is no sequencer either.
 *
 * Client numbers are those of a typical system: 0 System (ports Timer and Announce),
 * 14 "Midi Through", the others from 20 in steps of 4 in the order this process first
 * sees them, so a client that is unplugged and plugged in again keeps its number.
 * A line whose client name and port name repeat an earlier one is a second device of
 * the same kind (a client of its own). When the instrument takes one such device away,
 * the others keep their numbers in this process; a test that unplugs one of several
 * identical devices itself, or needs the numbers to agree across processes, pins them
 * with "client=N". Ports are numbered from 0 within their client in file order.
 * Clients opened through this library are user clients from 128 on; their ports are
 * listed too, with the capabilities they were created with.
 *
 * Listed ports have READ|WRITE|SUBS_READ|SUBS_WRITE|DUPLEX and the type MIDI_GENERIC|PORT
 * with HARDWARE (SOFTWARE for Midi Through). Events sent to a port the program is
 * subscribed to, or addressed to it directly, are recorded; events to the program's own
 * ports are queued for snd_seq_event_input (its poll descriptor becomes readable).
 * A subscription to a port that has left ports.conf is dropped on the next send, and the
 * send still succeeds, as with a device unplugged from a real system.
 */
#include <alsa/asoundlib.h>

#include "simulated_alsa.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Evaluates its argument and throws the result away, which marks a parameter or return value as
   deliberately ignored and keeps the compiler from warning about it. */
#define UNUSED(x) (void) (x)

/* Fixed capacities, so the tables below need no code to grow. What goes beyond them is skipped or
   refused: a 65th usable line of ports.conf is not read, a 17th open sequencer gets -EBUSY, and a
   33rd port in one client or a 17th subscription on one port gets -ENOMEM. */
enum
{
    maxListedPorts = 64,
    maxRegistered = 96,
    maxHandles = 16,
    maxOwnPorts = 32,
    maxConnections = 16,
    maxPendingSysex = 16,
    firstUserClient = 128,
    throughClient = 14,
    maxFileSize = 65536
};

/* Guards the handles, their ports and queues, the registry, the snapshot and the pending SysEx
   pieces. The static helpers expect it to be held already. It is not recursive, so code reached
   from a send, zelInstrumentReceive included, would block on itself if it called an API function
   that takes the lock. */
static pthread_mutex_t simLock = PTHREAD_MUTEX_INITIALIZER;

/* -------------------------------------------------------------------------------------
   ports.conf
*/
struct listing
{
    /* The three arrays run in parallel: index i describes the same port in each. Entries below
       count are filled in file order, not sorted by client number. */
    struct zelSimPort ports[maxListedPorts];
    int lineOf[maxListedPorts];   /* the file line each port comes from, from 0 */
    int instanceOf[maxListedPorts]; /* which device of that name its client is; -1: pinned */
    int count;
};

/* Client numbers this process has handed out, so that they stay put across hot-plugging. */
static struct
{
    /* The key is the name together with the instance, so two devices called "Synth" are held as
       ("Synth", 0) with number 20 and ("Synth", 1) with number 24. Pinned clients and the first
       "Midi Through" get no entry, since their numbers are fixed anyway. */
    char name[zelSimNameSize];
    int instance;
    int number;
} registry[maxRegistered];
/* Entries are added but not removed; zelSimRemovePort merely reassigns their instance values. */
static int registryCount;

/* It stays unchanged between refreshes, so a walk over clients and their ports sees one consistent
   state even if ports.conf is rewritten meanwhile. Sends and connections read the file afresh
   instead. */
static struct listing snapshot; /* the ports the current listing walks through */

/* The environment is asked on each call, so nothing is cached. An empty value counts as unset,
   which would otherwise turn the paths into ones below the root directory. */
static const char* simDir (void)
{
    const char* dir = getenv ("ZEL_MIDI_SIM_DIR");
    return dir != NULL && dir[0] != '\0' ? dir : NULL;
}

/* The result is cut to fit size and is terminated in either case. */
static void simPath (char* out, size_t size, const char* dir, const char* name)
{
    snprintf (out, size, "%s/%s", dir, name);
}

/* Copies as much of src as fits and always terminates dst: with size 4, "Timer" becomes "Tim". The
   size must be at least 1, because the terminator is written unconditionally. */
void zelSimCopyText (char* dst, size_t size, const char* src)
{
    size_t n = strlen (src);
    if (n >= size)
        n = size - 1;
    memcpy (dst, src, n);
    dst[n] = '\0';
}

/* Trims in place and returns a pointer into the same buffer, so a caller that owns the buffer must
   free its original pointer and not this one. "  Synth \r" yields "Synth"; a string of blanks
   yields "". */
char* zelSimTrim (char* s)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    size_t n = strlen (s);
    /* Carriage returns are stripped as well, so a ports.conf with CRLF line ends reads the same. */
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n'))
        s[--n] = '\0';
    return s;
}

/* The whole file as a string, or NULL if it cannot be read. */
static char* readWholeFile (const char* path)
{
    FILE* f = fopen (path, "rb");
    if (f == NULL)
        return NULL;
    /* One byte more than is ever read, to leave room for the terminator. The caller frees the
       result. */
    char* text = malloc (maxFileSize + 1);
    /* If the allocation failed nothing is read, but the code still runs on to fclose so that the
       file is not leaked. */
    size_t n = text != NULL ? fread (text, 1, maxFileSize, f) : 0;
    fclose (f);
    if (text != NULL)
        text[n] = '\0';
    return text;
}

/* Tells whether an automatic number would collide with one already handed out, one pinned anywhere
   in the file being read, or one of the two reserved clients. */
static int numberInUse (int number, const int* pinned, int pinnedCount)
{
    for (int i = 0; i < registryCount; ++i)
        if (registry[i].number == number)
            return 1;
    for (int i = 0; i < pinnedCount; ++i)
        if (pinned[i] == number)
            return 1;
    /* System (0) and Midi Through are taken even when ports.conf does not mention them. */
    return number == 0 || number == throughClient;
}

/* Finds the number of the given device of that name: a fixed one, else the one remembered in the
   registry, else a new one that is then remembered. Returns -1 when no number below 128 is free. */
static int clientNumberFor (const char* name, int instance, const int* pinned, int pinnedCount)
{
    /* The first client of this name alone gets the fixed number; a second one is numbered like an
       ordinary device. */
    if (instance == 0 && strcmp (name, "Midi Through") == 0)
        return throughClient;

    /* This lookup has to come before the search for a free number, as it is what gives a replugged
       device its old number back. */
    for (int i = 0; i < registryCount; ++i)
        if (registry[i].instance == instance && strcmp (registry[i].name, name) == 0)
            return registry[i].number;

    int number = -1;
    /* Tries 20, 24, 28 and so on up to 124 first, which makes 27 numbers in the usual steps. */
    for (int n = 20; n < firstUserClient && number < 0; n += 4)
        if (! numberInUse (n, pinned, pinnedCount))
            number = n;
    /* With those used up, any free number from 16 to 127 will do, for example 16 and then 17. */
    for (int n = 16; n < firstUserClient && number < 0; ++n)
        if (! numberInUse (n, pinned, pinnedCount))
            number = n;

    /* Remembering the number also makes numberInUse refuse it for later devices, even while this
       device is unplugged. */
    if (number >= 0 && registryCount < maxRegistered)
    {
        zelSimCopyText (registry[registryCount].name, zelSimNameSize, name);
        registry[registryCount].instance = instance;
        registry[registryCount].number = number;
        ++registryCount;
    }
    return number;
}

/* Reads ports.conf from dir. A missing file is an empty listing. */
static void readListing (const char* dir, struct listing* out)
{
    /* Works in two passes. The first splits the file into lines[], the second groups those into
       clients and numbers them. The passes are separate because a "client=N" further down must be
       known before an earlier line is given an automatic number. */
    out->count = 0;
    char path[1100];
    simPath (path, sizeof path, dir, "ports.conf");
    char* text = readWholeFile (path);
    if (text == NULL)
        return;

    /* The names are copied out of the text here, so the text can be freed before the second pass. */
    struct
    {
        char client[zelSimNameSize], port[zelSimNameSize];
        int pinned, busy, line;
    } lines[maxListedPorts];
    int lineCount = 0;

    /* Counts every physical line, blank and comment lines included, since the loop header advances
       it on continue too. zelSimRemovePort counts the same way and relies on the two agreeing. */
    int lineNumber = 0;
    for (char* cursor = text; cursor != NULL && lineCount < maxListedPorts; ++lineNumber)
    {
        char* line = cursor;
        /* The last line need not end in a newline; strchr then returns NULL and the loop ends
           after this line. If the file does end in a newline, one last empty line is seen and
           skipped below. */
        char* end = strchr (cursor, '\n');
        if (end != NULL)
        {
            *end = '\0';
            cursor = end + 1;
        }
        else
        {
            cursor = NULL;
        }

        /* The fields point into the text, which is cut up in place. A ninth field and beyond is
           ignored. */
        char* fields[8];
        int fieldCount = 0;
        for (char* f = line; f != NULL && fieldCount < 8;)
        {
            char* bar = strchr (f, '|');
            if (bar != NULL)
                *bar = '\0';
            /* Trimming lets "Synth | MIDI 1" and "Synth|MIDI 1" name the same port. */
            fields[fieldCount++] = zelSimTrim (f);
            f = bar != NULL ? bar + 1 : NULL;
        }
        /* Both names are required. The '#' is tested after trimming, so an indented comment line
           is skipped as well. */
        if (fieldCount < 2 || fields[0][0] == '#' || fields[0][0] == '\0' || fields[1][0] == '\0')
            continue;

        zelSimCopyText (lines[lineCount].client, zelSimNameSize, fields[0]);
        zelSimCopyText (lines[lineCount].port, zelSimNameSize, fields[1]);
        /* -1 means that the line asks for no particular client number. */
        lines[lineCount].pinned = -1;
        lines[lineCount].busy = 0;
        lines[lineCount].line = lineNumber;
        for (int i = 2; i < fieldCount; ++i)
        {
            /* The optional fields may come in either order, and an unknown one is ignored. */
            if (strcmp (fields[i], "busy") == 0)
                lines[lineCount].busy = 1;
            else if (strncmp (fields[i], "client=", 7) == 0)
                lines[lineCount].pinned = atoi (fields[i] + 7);
        }
        ++lineCount;
    }
    free (text);

    /* The numbers that automatic numbering must avoid. Just 1 to 127 can be pinned, as 0 is System
       and 128 upwards belongs to clients opened through this library. */
    int pinned[maxListedPorts];
    int pinnedCount = 0;
    for (int i = 0; i < lineCount; ++i)
        if (lines[i].pinned > 0 && lines[i].pinned < firstUserClient)
            pinned[pinnedCount++] = lines[i].pinned;

    /* Group the lines into clients: a line joins the first client of its name that has
       no port of the same name yet; otherwise it is one more device of that kind. */
    struct
    {
        /* Points into lines[], which lives as long as this function does. */
        const char* name;
        int pinned, instance, number, portCount;
    } clients[maxListedPorts];
    int clientCount = 0;

    for (int i = 0; i < lineCount; ++i)
    {
        /* For the lines "Synth|A", "Synth|B", "Synth|A" the first creates a client with port 0,
           the second joins it as port 1, and the third finds A taken there and creates a second
           client, instance 1, with its own port 0. In a fresh process these clients get the
           numbers 20 and 24. */
        int c = -1;
        for (int k = 0; k < clientCount && c < 0; ++k)
        {
            /* A pinned line and an unpinned one of the same name do not share a client, nor do two
               with different pins. */
            if (strcmp (clients[k].name, lines[i].client) != 0 || clients[k].pinned != lines[i].pinned)
                continue;
            /* Looks through the ports already placed, which is why the ports are written to out in
               the same loop that builds the clients. */
            int clash = 0;
            for (int j = 0; j < out->count; ++j)
                if (out->ports[j].client == clients[k].number && strcmp (out->ports[j].portName, lines[i].port) == 0)
                    clash = 1;
            if (! clash)
                c = k;
        }
        if (c < 0)
        {
            /* Counts the unpinned clients of this name found so far. Pinned ones are left out so
               that pinning one of several identical devices does not shift the registry keys of
               the others. */
            int instance = 0;
            for (int k = 0; k < clientCount; ++k)
                if (strcmp (clients[k].name, lines[i].client) == 0 && clients[k].pinned < 0)
                    ++instance;
            int number = lines[i].pinned > 0 && lines[i].pinned < firstUserClient
                             ? lines[i].pinned
                             : clientNumberFor (lines[i].client, instance, pinned, pinnedCount);
            /* No number is left, so the line is dropped and the rest of the file still counts. */
            if (number < 0)
                continue;
            c = clientCount++;
            clients[c].name = lines[i].client;
            clients[c].pinned = lines[i].pinned > 0 && lines[i].pinned < firstUserClient ? lines[i].pinned : -1;
            clients[c].instance = instance;
            clients[c].number = number;
            clients[c].portCount = 0;
        }

        /* This cannot overrun, because at most one port is added per parsed line and both arrays
           have maxListedPorts entries. */
        struct zelSimPort* p = &out->ports[out->count];
        zelSimCopyText (p->clientName, zelSimNameSize, lines[i].client);
        zelSimCopyText (p->portName, zelSimNameSize, lines[i].port);
        p->client = clients[c].number;
        /* Ports are numbered by the order in which they join the client, so taking away port 0
           moves the later ports of that client down by one at the next reading. */
        p->port = clients[c].portCount++;
        p->busy = lines[i].busy;
        out->lineOf[out->count] = lines[i].line;
        /* The -1 tells zelSimRemovePort that there is no registry entry to move for this client. */
        out->instanceOf[out->count] = clients[c].pinned < 0 ? clients[c].instance : -1;
        ++out->count;
    }
}

/* The returned pointer leads into the listing and is good just as long as that listing is. NULL
   means that the address is not in it. */
static const struct zelSimPort* findListed (const struct listing* l, int client, int port)
{
    for (int i = 0; i < l->count; ++i)
        if (l->ports[i].client == client && l->ports[i].port == port)
            return &l->ports[i];
    return NULL;
}

/* Unplugs one listed port by deleting its line from ports.conf, then adjusts the registry so that
   identical devices keep their numbers. Returns 0, or -1 if the port is not listed or the file
   cannot be rewritten. It takes no lock although it changes the registry, so that it can run
   inside a delivery, where simLock is already held. */
int zelSimRemovePort (const char* midiDir, int client, int port)
{
    struct listing current;
    readListing (midiDir, &current);

    /* portsLeft counts the client's other ports; when it stays 0 the whole client disappears along
       with this port. */
    int line = -1, instance = -1, portsLeft = 0;
    /* Points into current, so it remains usable after the file has been rewritten. */
    const char* name = NULL;
    for (int i = 0; i < current.count; ++i)
    {
        if (current.ports[i].client != client)
            continue;
        if (current.ports[i].port == port)
        {
            line = current.lineOf[i];
            instance = current.instanceOf[i];
            name = current.ports[i].clientName;
        }
        else
        {
            ++portsLeft;
        }
    }
    if (line < 0)
        return -1;

    char path[1100], temporary[1200];
    simPath (path, sizeof path, midiDir, "ports.conf");
    /* The process id keeps two processes from writing the same temporary file. It sits beside
       ports.conf because rename replaces a file in one step only within a file system. */
    snprintf (temporary, sizeof temporary, "%s.%ld.tmp", path, (long) getpid());
    char* text = readWholeFile (path);
    /* A failed read and a failed open both end up with f NULL; free accepts the NULL text of the
       first case. */
    FILE* f = text != NULL ? fopen (temporary, "w") : NULL;
    if (f == NULL)
    {
        free (text);
        return -1;
    }

    /* Everything but that line, byte for byte, and then swapped in at once so that a
       listing in another process never sees half a file. */
    int lineNumber = 0;
    for (char* cursor = text; cursor != NULL && *cursor != '\0'; ++lineNumber)
    {
        char* end = strchr (cursor, '\n');
        /* The length includes the newline, so copied lines keep their exact endings and a last
           line without one stays without one. */
        size_t length = end != NULL ? (size_t) (end - cursor) + 1 : strlen (cursor);
        if (lineNumber != line)
            fwrite (cursor, 1, length, f);
        cursor = end != NULL ? end + 1 : NULL;
    }
    free (text);
    /* Buffered output may fail as late as fclose, so its result is checked first, and the old file
       is left in place if the new one is incomplete. */
    int ok = fclose (f) == 0 && rename (temporary, path) == 0;
    if (! ok)
    {
        unlink (temporary);
        return -1;
    }

    /* If the client still has other ports it keeps its place among its namesakes, and a pinned
       client has no place to give up. */
    if (portsLeft == 0 && instance >= 0)
    {
        /* The later devices of the same name keep their numbers: they move up one place,
           and the number that leaves goes to whichever such device comes next. */
        int last = -1;
        /* Finds the highest instance known under this name, including devices that are unplugged
           at the moment. */
        for (int i = 0; i < registryCount; ++i)
            if (strcmp (registry[i].name, name) == 0 && registry[i].instance > last)
                last = registry[i].instance;
        /* Rotates the instances. With three devices numbered 20, 24 and 28 as instances 0, 1 and
           2, removing the first makes 24 instance 0, 28 instance 1 and 20 instance 2. The next
           reading finds two such lines and gives them 24 and 28, and a device added later gets 20
           again. */
        for (int i = 0; i < registryCount; ++i)
        {
            if (strcmp (registry[i].name, name) != 0 || registry[i].instance < instance)
                continue;
            registry[i].instance = registry[i].instance == instance ? last : registry[i].instance - 1;
        }
    }
    return 0;
}

/* -------------------------------------------------------------------------------------
   The MIDI event coder
*/
enum
{
    /* The index of the table entry that never completes. Channel messages 0x80 to 0xE0 take the
       indices 0 to 6 before it. */
    stInvalid = 7,
    stSpecial = 8, /* 0xF0 .. 0xFF follow from here */
    stSysex = stSpecial
};

/* The order of the entries is the lookup: a channel status is indexed by its bits 4 to 6, a system
   status by 8 plus its low four bits. 0x93 leads to entry 1 (note on) and 0xF2 to entry 10 (song
   position). */
static const struct
{
    int event;
    int qlen; /* data bytes that complete the message; -1: never completes */
} statusTable[] = {
    { SND_SEQ_EVENT_NOTEOFF, 2 },   { SND_SEQ_EVENT_NOTEON, 2 },    { SND_SEQ_EVENT_KEYPRESS, 2 },
    { SND_SEQ_EVENT_CONTROLLER, 2 }, { SND_SEQ_EVENT_PGMCHANGE, 1 }, { SND_SEQ_EVENT_CHANPRESS, 1 },
    { SND_SEQ_EVENT_PITCHBEND, 2 }, { SND_SEQ_EVENT_NONE, -1 },
    /* 0xF0 .. 0xFF */
    { SND_SEQ_EVENT_SYSEX, 1 },     { SND_SEQ_EVENT_QFRAME, 1 },    { SND_SEQ_EVENT_SONGPOS, 2 },
    { SND_SEQ_EVENT_SONGSEL, 1 },   { SND_SEQ_EVENT_NONE, -1 },     { SND_SEQ_EVENT_NONE, -1 },
    { SND_SEQ_EVENT_TUNE_REQUEST, 0 }, { SND_SEQ_EVENT_NONE, -1 },  { SND_SEQ_EVENT_CLOCK, 0 },
    { SND_SEQ_EVENT_TICK, 0 },      { SND_SEQ_EVENT_START, 0 },     { SND_SEQ_EVENT_CONTINUE, 0 },
    { SND_SEQ_EVENT_STOP, 0 },      { SND_SEQ_EVENT_NONE, 0 },      { SND_SEQ_EVENT_SENSING, 0 },
    { SND_SEQ_EVENT_RESET, 0 },
};

/* Holds two independent states. The encoder (bytes to events) uses buf, read, qlen and type, while
   the decoder (events to bytes) uses lastcmd and nostat, so resetting one leaves the other as it
   was. */
struct snd_midi_event
{
    /* The size the caller asked for, which may be less than what buf really has. It sets the
       length of the pieces a long SysEx is cut into. */
    size_t bufsize;
    unsigned char* buf;
    /* Counts the status byte too, so it is also the index in buf where the next byte goes. */
    int read;   /* bytes of the message so far */
    /* For a SysEx this stays at 1 until the F7 arrives, because its length is not known
       beforehand. */
    int qlen;   /* data bytes still missing */
    int type;   /* index into statusTable */
    int lastcmd; /* the decoder's running status; 0xFF: none */
    /* When set, decoded messages carry their status byte each time, without running status. */
    int nostat;
};

/* Creates a coder with no message begun and no running status. On failure *rdev is NULL and
   nothing stays allocated. */
int snd_midi_event_new (size_t bufsize, snd_midi_event_t** rdev)
{
    if (rdev == NULL)
        return -EINVAL;
    *rdev = NULL;
    snd_midi_event_t* dev = calloc (1, sizeof *dev);
    if (dev == NULL)
        return -ENOMEM;
    /* Room for a whole short message even when the caller asks for less. */
    dev->buf = malloc (bufsize > 4 ? bufsize : 4);
    if (dev->buf == NULL)
    {
        free (dev);
        return -ENOMEM;
    }
    dev->bufsize = bufsize;
    /* calloc left a 0 here, which would be the index of note off, so a stray data byte would be
       taken for a running one. */
    dev->type = stInvalid;
    dev->lastcmd = 0xff;
    *rdev = dev;
    return 0;
}

/* NULL is accepted. A SysEx event made by the encoder points into buf, so it must not be used
   after this. */
void snd_midi_event_free (snd_midi_event_t* dev)
{
    if (dev != NULL)
    {
        free (dev->buf);
        free (dev);
    }
}

/* Drops a half-received message and also forgets the encoder's running status: data bytes are then
   ignored until a status byte comes. */
void snd_midi_event_reset_encode (snd_midi_event_t* dev)
{
    dev->read = 0;
    dev->qlen = 0;
    dev->type = stInvalid;
}

/* Makes the next decoded channel message carry its status byte, as 0xFF matches no channel status. */
void snd_midi_event_reset_decode (snd_midi_event_t* dev)
{
    dev->lastcmd = 0xff;
}

void snd_midi_event_init (snd_midi_event_t* dev)
{
    snd_midi_event_reset_encode (dev);
    snd_midi_event_reset_decode (dev);
}

void snd_midi_event_no_status (snd_midi_event_t* dev, int on)
{
    dev->nostat = on ? 1 : 0;
}

/* The new buffer is obtained before the old one is freed, so after -ENOMEM the coder is still
   usable. A change of size discards a message in progress and invalidates the SysEx event last
   returned; asking for the current size changes nothing. */
int snd_midi_event_resize_buffer (snd_midi_event_t* dev, size_t bufsize)
{
    if (bufsize == dev->bufsize)
        return 0;
    unsigned char* buf = malloc (bufsize > 4 ? bufsize : 4);
    if (buf == NULL)
        return -ENOMEM;
    free (dev->buf);
    dev->buf = buf;
    dev->bufsize = bufsize;
    snd_midi_event_reset_encode (dev);
    return 0;
}

/* Changes just the length bits and leaves the caller's other flags, such as those for time and
   priority, as they are. */
static void setFixedLength (snd_seq_event_t* ev)
{
    ev->flags &= (unsigned char) ~SND_SEQ_EVENT_LENGTH_MASK;
    ev->flags |= SND_SEQ_EVENT_LENGTH_FIXED;
}

/* Fills the event's data from a complete message in dev->buf. */
static void fillEventData (const snd_midi_event_t* dev, snd_seq_event_t* ev)
{
    /* buf[0] holds the status byte, also under running status, and its low four bits are the
       channel. The data bytes follow from buf[1] on. */
    const unsigned char* b = dev->buf;
    switch (ev->type)
    {
        case SND_SEQ_EVENT_NOTEOFF:
        case SND_SEQ_EVENT_NOTEON:
        case SND_SEQ_EVENT_KEYPRESS:
            ev->data.note.channel = b[0] & 0x0f;
            ev->data.note.note = b[1];
            ev->data.note.velocity = b[2];
            break;
        case SND_SEQ_EVENT_CONTROLLER:
            ev->data.control.channel = b[0] & 0x0f;
            ev->data.control.param = b[1];
            ev->data.control.value = b[2];
            break;
        case SND_SEQ_EVENT_PGMCHANGE:
        case SND_SEQ_EVENT_CHANPRESS:
            ev->data.control.channel = b[0] & 0x0f;
            ev->data.control.value = b[1];
            break;
        case SND_SEQ_EVENT_PITCHBEND:
            ev->data.control.channel = b[0] & 0x0f;
            /* The two 7-bit halves come low half first and are shifted to be centred on 0: bytes
               00 40 give 64 * 128 + 0 - 8192 = 0, bytes 00 00 give -8192 and 7F 7F gives 8191. */
            ev->data.control.value = (int) (b[2] * 128 + b[1]) - 8192;
            break;
        case SND_SEQ_EVENT_QFRAME:
        case SND_SEQ_EVENT_SONGSEL:
            ev->data.control.value = b[1];
            break;
        case SND_SEQ_EVENT_SONGPOS:
            /* Low half first here as well, but not centred: bytes 05 01 give 1 * 128 + 5 = 133. */
            ev->data.control.value = b[2] * 128 + b[1];
            break;
        /* The remaining types, such as tune request, carry no data. */
        default:
            break;
    }
}

/* Takes one MIDI byte and returns 1 when it completes an event in ev, or 0 when more bytes are
   needed or the byte is dropped. A status byte opens a message, data bytes count qlen down to 0,
   and a SysEx is closed by F7 or by a full buffer. */
int snd_midi_event_encode_byte (snd_midi_event_t* dev, int c, snd_seq_event_t* ev)
{
    c &= 0xff;

    if (c >= 0xf8)
    {
        /* Real-time bytes stand alone and leave a message in progress alone. */
        ev->type = (snd_seq_event_type_t) statusTable[stSpecial + c - 0xf0].event;
        setFixedLength (ev);
        /* 0xFD has no event, so it yields 0 and is swallowed. */
        return ev->type != SND_SEQ_EVENT_NONE;
    }

    /* An F7 that closes a SysEx is not treated as a new status but stored like a data byte below.
       Without a SysEx in progress it starts an entry that never completes, and so is ignored. */
    if ((c & 0x80) != 0 && (c != 0xf7 || dev->type != stSysex))
    {
        /* A status byte starts a new message. */
        dev->buf[0] = (unsigned char) c;
        /* 0xB2 gives 0x0B & 7 = 3, the controller entry; 0xF3 gives 8 + 3 = 11, song select. */
        dev->type = (c & 0xf0) == 0xf0 ? stSpecial + (c & 0x0f) : (c >> 4) & 0x07;
        dev->read = 1;
        dev->qlen = statusTable[dev->type].qlen;
    }
    else if (dev->qlen > 0)
    {
        /* The buffer has at least 4 bytes even if bufsize is smaller, hence the second condition;
           a byte that would not fit is not stored. */
        if ((size_t) dev->read < dev->bufsize || dev->read < 4)
            dev->buf[dev->read++] = (unsigned char) c;
        /* A SysEx must not run down qlen, or it would be reported as complete after its first data
           byte. */
        if (dev->type != stSysex)
            --dev->qlen;
    }
    else
    {
        /* Running status: a data byte after a complete channel message repeats it. */
        dev->buf[1] = (unsigned char) c;
        /* For 90 3C 40 3E 40, the 3E finds qlen at 0, goes to buf[1] and leaves one byte missing;
           the last 40 then completes a second note on for 3E. With no valid status the count
           becomes -2, which is neither 0 nor positive, so stray data bytes are dropped. */
        dev->qlen = statusTable[dev->type].qlen - 1;
        dev->read = 2;
    }

    /* Reached at once by a status without data (F6), and after one byte by program change or
       channel pressure. */
    if (dev->qlen == 0)
    {
        ev->type = (snd_seq_event_type_t) statusTable[dev->type].event;
        setFixedLength (ev);
        fillEventData (dev, ev);
        /* System messages have no running status, so after F3 05 a further data byte is ignored. A
           channel status is kept for repetition. */
        if (dev->type >= stSpecial)
            dev->type = stInvalid;
        return 1;
    }

    /* With a bufsize of 4, the bytes F0 01 02 03 04 F7 go out as the two events F0 01 02 03 and 04
       F7. */
    if (dev->type == stSysex && (c == 0xf7 || (size_t) dev->read >= dev->bufsize))
    {
        /* A SysEx goes out as one event, or in buffer-sized pieces if it is longer. */
        ev->flags &= (unsigned char) ~SND_SEQ_EVENT_LENGTH_MASK;
        ev->flags |= SND_SEQ_EVENT_LENGTH_VARIABLE;
        ev->type = SND_SEQ_EVENT_SYSEX;
        ev->data.ext.len = (unsigned int) dev->read;
        /* The event borrows the encoder's buffer, so its data must be used or copied before the
           next byte is encoded. */
        ev->data.ext.ptr = dev->buf;
        if (c == 0xf7)
            snd_midi_event_reset_encode (dev);
        else
            dev->read = 0;
        return 1;
    }
    return 0;
}

/* Encodes up to the first complete event and returns how many bytes it used, so the caller goes on
   with the rest: for 90 3C 40 80 3C 40 the first call returns 3. If the input ends within a
   message, the coder keeps what it has for the next call. */
long snd_midi_event_encode (snd_midi_event_t* dev, const unsigned char* buf, long count, snd_seq_event_t* ev)
{
    long used = 0;
    /* Lets the caller tell "all bytes used but no event yet" from a finished event. */
    ev->type = SND_SEQ_EVENT_NONE;
    while (count-- > 0)
    {
        int rc = snd_midi_event_encode_byte (dev, *buf++, ev);
        ++used;
        if (rc < 0)
            return rc;
        if (rc > 0)
            break;
    }
    return used;
}

/* Writes the MIDI bytes of one event; with running status when lastcmd is given.
   Returns the byte count, -ENOMEM if they do not fit, -ENOENT for a non-MIDI event. */
static long eventBytes (const snd_seq_event_t* ev, unsigned char* out, long space, int* lastcmd)
{
    /* Large enough for the longest short message, a parameter change of four controllers with 4 *
       3 = 12 bytes. */
    unsigned char tmp[16];
    long n = 0;
    int runningStatus = lastcmd != NULL;
    /* Takes the macro's write to *lastcmd when the caller keeps no running status. */
    int noRunning = 0xff;
    if (lastcmd == NULL)
        lastcmd = &noRunning;

/* Appends one channel message to tmp. The status byte is left out if running status is on and it
   equals the previous one; data bytes are cut to 7 bits, so callers may pass a wider value as the
   low half. size is the full length of the message, 2 or 3. */
#define CHANNEL_MESSAGE(status, d1, d2, size)                                      \
    do                                                                              \
    {                                                                               \
        int s_ = (status);                                                          \
        if (! runningStatus || s_ != *lastcmd)                                       \
            tmp[n++] = (unsigned char) s_;                                          \
        tmp[n++] = (unsigned char) ((d1) & 0x7f);                                  \
        if ((size) == 3)                                                            \
            tmp[n++] = (unsigned char) ((d2) & 0x7f);                              \
        *lastcmd = s_;                                                              \
    } while (0)

    /* Read before the switch for the controller-like events; notes take the channel from their own
       part of the union instead. */
    int ch = ev->data.control.channel & 0x0f;
    switch (ev->type)
    {
        case SND_SEQ_EVENT_SYSEX:
        {
            if ((ev->flags & SND_SEQ_EVENT_LENGTH_MASK) != SND_SEQ_EVENT_LENGTH_VARIABLE)
                return -EINVAL;
            /* A SysEx can be longer than tmp, so it is copied straight to out, with its own check
               of the space. */
            long len = (long) ev->data.ext.len;
            if (len > space)
                return -ENOMEM;
            memcpy (out, ev->data.ext.ptr, (size_t) len);
            *lastcmd = 0xff;
            return len;
        }
        case SND_SEQ_EVENT_NOTEOFF:
        case SND_SEQ_EVENT_NOTEON:
        case SND_SEQ_EVENT_KEYPRESS:
        {
            /* 0x80, 0x90 and 0xA0 are the statuses of note off, note on and key pressure; the
               channel fills the low four bits. */
            int base = ev->type == SND_SEQ_EVENT_NOTEOFF ? 0x80 : ev->type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0xa0;
            CHANNEL_MESSAGE (base | (ev->data.note.channel & 0x0f), ev->data.note.note, ev->data.note.velocity, 3);
            break;
        }
        case SND_SEQ_EVENT_CONTROLLER:
            CHANNEL_MESSAGE (0xb0 | ch, (int) ev->data.control.param, ev->data.control.value, 3);
            break;
        case SND_SEQ_EVENT_PGMCHANGE:
            CHANNEL_MESSAGE (0xc0 | ch, ev->data.control.value, 0, 2);
            break;
        case SND_SEQ_EVENT_CHANPRESS:
            CHANNEL_MESSAGE (0xd0 | ch, ev->data.control.value, 0, 2);
            break;
        case SND_SEQ_EVENT_PITCHBEND:
        {
            /* Undoes the centring done by the encoder: value 0 becomes 8192, sent as low half 0
               and high half 64. */
            int v = ev->data.control.value + 8192;
            CHANNEL_MESSAGE (0xe0 | ch, v & 0x7f, v >> 7, 3);
            break;
        }
        case SND_SEQ_EVENT_CONTROL14:
        {
            int param = (int) ev->data.control.param, v = ev->data.control.value;
            /* Controllers 0 to 31 have a partner 32 higher for the low half, so param 1 with value
               300 goes out as controller 1 = 2 and controller 33 = 44 (2 * 128 + 44). Other
               controllers have no partner and send the low 7 bits alone. */
            if (param < 32)
            {
                CHANNEL_MESSAGE (0xb0 | ch, param, v >> 7, 3);
                CHANNEL_MESSAGE (0xb0 | ch, param + 32, v, 3);
            }
            else
            {
                CHANNEL_MESSAGE (0xb0 | ch, param, v, 3);
            }
            break;
        }
        case SND_SEQ_EVENT_NONREGPARAM:
        case SND_SEQ_EVENT_REGPARAM:
        {
            /* Selects the parameter with controllers 99 and 98 (non-registered) or 101 and 100
               (registered), high half first, then sets its value with 6 and 38. The order matters,
               since the value applies to the parameter selected last. Registered parameter 0 with
               value 256 becomes 101=0, 100=0, 6=2, 38=0. */
            int msb = ev->type == SND_SEQ_EVENT_NONREGPARAM ? 99 : 101;
            int param = (int) ev->data.control.param, v = ev->data.control.value;
            CHANNEL_MESSAGE (0xb0 | ch, msb, param >> 7, 3);
            CHANNEL_MESSAGE (0xb0 | ch, msb - 1, param, 3);
            CHANNEL_MESSAGE (0xb0 | ch, 6, v >> 7, 3);
            CHANNEL_MESSAGE (0xb0 | ch, 38, v, 3);
            break;
        }
        /* System common messages end running status, so lastcmd is cleared and the next channel
           message carries its status byte again. */
        case SND_SEQ_EVENT_QFRAME:
        case SND_SEQ_EVENT_SONGSEL:
            tmp[n++] = ev->type == SND_SEQ_EVENT_QFRAME ? 0xf1 : 0xf3;
            tmp[n++] = (unsigned char) (ev->data.control.value & 0x7f);
            *lastcmd = 0xff;
            break;
        case SND_SEQ_EVENT_SONGPOS:
            tmp[n++] = 0xf2;
            tmp[n++] = (unsigned char) (ev->data.control.value & 0x7f);
            /* The low half went first; position 133 is sent as 05 01. */
            tmp[n++] = (unsigned char) ((ev->data.control.value >> 7) & 0x7f);
            *lastcmd = 0xff;
            break;
        case SND_SEQ_EVENT_TUNE_REQUEST:
            tmp[n++] = 0xf6;
            *lastcmd = 0xff;
            break;
        /* Real-time messages do not disturb running status, so lastcmd is left alone from here on. */
        case SND_SEQ_EVENT_CLOCK: tmp[n++] = 0xf8; break;
        case SND_SEQ_EVENT_TICK: tmp[n++] = 0xf9; break;
        case SND_SEQ_EVENT_START: tmp[n++] = 0xfa; break;
        case SND_SEQ_EVENT_CONTINUE: tmp[n++] = 0xfb; break;
        case SND_SEQ_EVENT_STOP: tmp[n++] = 0xfc; break;
        case SND_SEQ_EVENT_SENSING: tmp[n++] = 0xfe; break;
        case SND_SEQ_EVENT_RESET: tmp[n++] = 0xff; break;
        default:
            return -ENOENT;
    }
#undef CHANNEL_MESSAGE

    /* Checked once the whole message is built, so out never receives part of one. */
    if (n > space)
        return -ENOMEM;
    memcpy (out, tmp, (size_t) n);
    return n;
}

/* Remembers the running status from one call to the next unless snd_midi_event_no_status turned
   that off. Returns the number of bytes or a negative error, as eventBytes does. */
long snd_midi_event_decode (snd_midi_event_t* dev, unsigned char* buf, long count, const snd_seq_event_t* ev)
{
    return eventBytes (ev, buf, count, dev->nostat ? NULL : &dev->lastcmd);
}

/* -------------------------------------------------------------------------------------
   The sequencer
*/
struct ownPort
{
    int used;
    char name[zelSimNameSize];
    unsigned int caps, type;
    /* Followed on each send, when an entry whose target has gone is also dropped. */
    snd_seq_addr_t to[maxConnections];   /* what this port sends to (connect_to) */
    int toCount;
    /* Searched from the sending side: deliver looks through these lists of the open clients for
       the port it sends from. */
    snd_seq_addr_t from[maxConnections]; /* what sends to this port (connect_from) */
    int fromCount;
};

/* One allocation holds the event and a copy of its variable-length data, so a single free releases
   both and the sender may reuse its buffer at once. */
struct queuedEvent
{
    struct queuedEvent* next;
    snd_seq_event_t ev;
    unsigned char data[];
};

struct _snd_seq
{
    /* 128 plus the index in handles; it does not change while the handle is open. */
    int client;
    char name[zelSimNameSize];
    int streams, nonblock;
    struct ownPort ports[maxOwnPorts];
    int wakeRead, wakeWrite; /* a byte in the pipe for each queued event, for poll() */
    /* A singly linked queue, oldest event first; both pointers are NULL when it is empty. */
    struct queuedEvent *head, *tail;
    int queued;
    /* Owned by the handle. It is freed when the next event is handed out or the handle is closed. */
    struct queuedEvent* current; /* the last event handed out by snd_seq_event_input */
};

/* Callers allocate this through the matching sizeof function and reach it through the accessors,
   so the layout is private to this library. */
struct _snd_seq_client_info
{
    /* Also the cursor of snd_seq_query_next_client, which goes on from the number found here. */
    int client;
    snd_seq_client_type_t type;
    char name[zelSimNameSize];
    int numPorts;
    unsigned char reserved[128];
};

struct _snd_seq_port_info
{
    /* Also the cursor of snd_seq_query_next_port: the client says where to look, the port which
       one was seen last. */
    snd_seq_addr_t addr;
    char name[zelSimNameSize];
    unsigned int capability, type;
    unsigned char reserved[128];
};

struct _snd_seq_system_info
{
    int queues, clients, ports, channels, curClients, curQueues;
    unsigned char reserved[64];
};

/* The sequencers open in this process. Slot i belongs to client 128 + i, and NULL marks a free
   slot. */
static snd_seq_t* handles[maxHandles];

/* SysEx pieces on their way to a listed port, until the F7 arrives. */
static struct
{
    /* Keyed by the destination, not by the sender. A free slot has bytes NULL and length 0, which
       the first realloc for a new message relies on. */
    int used, client, port;
    unsigned char* bytes;
    size_t length;
} pendingSysex[maxPendingSysex];

/* Finds a client opened in this process; NULL means that the number belongs to ports.conf, to
   System or to nobody. */
static snd_seq_t* handleOfClient (int client)
{
    for (int i = 0; i < maxHandles; ++i)
        if (handles[i] != NULL && handles[i]->client == client)
            return handles[i];
    return NULL;
}

/* The check used wherever a port number comes from outside: a NULL handle, a number out of range
   and an unused slot all give NULL. */
static struct ownPort* ownPort (snd_seq_t* seq, int port)
{
    if (seq == NULL || port < 0 || port >= maxOwnPorts || ! seq->ports[port].used)
        return NULL;
    return &seq->ports[port];
}

static int ownPortCount (const snd_seq_t* seq)
{
    int n = 0;
    /* used is 0 or 1, so the sum is the count. */
    for (int i = 0; i < maxOwnPorts; ++i)
        n += seq->ports[i].used;
    return n;
}

/* --- what a listed port receives */

static void appendHex (char* line, size_t size, const unsigned char* bytes, size_t length)
{
    /* Appends to the text already in line. Bytes are separated by spaces with none in front of the
       first, as in "90 3C 40". It stops before a byte that might not fit. */
    size_t at = strlen (line);
    for (size_t i = 0; i < length && at + 4 < size; ++i)
        at += (size_t) snprintf (line + at, size - at, i == 0 ? "%02X" : " %02X", bytes[i]);
}

/* Writes one complete message to the received file and then passes it to the virtual instruments.
   If the file cannot be opened, the instruments still get the message. */
static void recordMessage (const char* dir, const struct zelSimPort* port, const unsigned char* bytes, size_t length)
{
    if (length == 0)
        return;
    /* Room for both names, three characters per byte, the two bars, the newline and the
       terminator. */
    size_t size = 2 * zelSimNameSize + 3 * length + 8;
    char* line = malloc (size);
    if (line == NULL)
        return;
    snprintf (line, size, "%s|%s|", port->clientName, port->portName);
    appendHex (line, size, bytes, length);
    strcat (line, "\n");

    char path[1100];
    simPath (path, sizeof path, dir, "received");
    int fd = open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        /* One write per line, so that lines from several processes never interleave. */
        ssize_t written = write (fd, line, strlen (line));
        UNUSED (written);
        close (fd);
    }
    free (line);

    /* Comes after the write, so whatever the instrument does in response, its trigger is already
       in the file. This runs with simLock held. */
    zelInstrumentReceive (dir, port, bytes, length);
}

/* Records what has been gathered for the slot and frees the slot. The bytes may lack a final F7 if
   the message was cut short. */
static void flushSysex (const char* dir, const struct zelSimPort* port, int slot)
{
    recordMessage (dir, port, pendingSysex[slot].bytes, pendingSysex[slot].length);
    free (pendingSysex[slot].bytes);
    pendingSysex[slot].used = 0;
    pendingSysex[slot].bytes = NULL;
    pendingSysex[slot].length = 0;
}

/* Finds the unfinished SysEx on its way to this port, or -1 if there is none. */
static int sysexSlot (int client, int port)
{
    for (int i = 0; i < maxPendingSysex; ++i)
        if (pendingSysex[i].used && pendingSysex[i].client == client && pendingSysex[i].port == port)
            return i;
    return -1;
}

/* Turns events into recorded messages. SysEx pieces are gathered until one ends in F7, so F0 01 02
   followed by 03 F7 is recorded as the single line F0 01 02 03 F7. Other events are recorded as
   they come. */
static void receiveAtListedPort (const char* dir, const struct zelSimPort* port, const snd_seq_event_t* ev)
{
    int slot = sysexSlot (port->client, port->port);

    if (ev->type == SND_SEQ_EVENT_SYSEX)
    {
        /* Skipping an empty piece also keeps the look at its last byte below within bounds. */
        if ((ev->flags & SND_SEQ_EVENT_LENGTH_MASK) != SND_SEQ_EVENT_LENGTH_VARIABLE || ev->data.ext.len == 0)
            return;
        const unsigned char* piece = ev->data.ext.ptr;
        size_t length = ev->data.ext.len;
        if (slot < 0)
        {
            for (int i = 0; i < maxPendingSysex && slot < 0; ++i)
                if (! pendingSysex[i].used)
                    slot = i;
            /* All slots are busy with unfinished messages to other ports, so this piece is
               dropped. */
            if (slot < 0)
                return;
            pendingSysex[slot].used = 1;
            pendingSysex[slot].client = port->client;
            pendingSysex[slot].port = port->port;
        }
        /* The result goes to a separate variable so that the bytes gathered so far are not lost if
           there is no memory. */
        unsigned char* grown = realloc (pendingSysex[slot].bytes, pendingSysex[slot].length + length);
        if (grown == NULL)
            return;
        memcpy (grown + pendingSysex[slot].length, piece, length);
        pendingSysex[slot].bytes = grown;
        pendingSysex[slot].length += length;
        if (piece[length - 1] == 0xf7)
            flushSysex (dir, port, slot);
        return;
    }

    unsigned char bytes[32];
    /* No running status is kept, so each recorded message is complete with its status byte. */
    long n = eventBytes (ev, bytes, (long) sizeof bytes, NULL);
    /* Events that have no MIDI form leave no trace in the file, and the sender is not told. */
    if (n <= 0)
        return;
    /* Any status byte but a real-time one ends an unfinished SysEx, as on a MIDI cable. */
    if (slot >= 0 && bytes[0] < 0xf8)
        flushSysex (dir, port, slot);
    recordMessage (dir, port, bytes, (size_t) n);
}

/* --- delivery */

static int queueEvent (snd_seq_t* seq, const snd_seq_event_t* ev, int destPort)
{
    size_t extra = 0;
    if ((ev->flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE)
        extra = ev->data.ext.len;
    struct queuedEvent* q = malloc (sizeof *q + extra);
    if (q == NULL)
        return -ENOMEM;
    q->next = NULL;
    q->ev = *ev;
    /* The receiver sees its own address as the destination, even if the sender addressed its
       subscribers. */
    q->ev.dest.client = (unsigned char) seq->client;
    q->ev.dest.port = (unsigned char) destPort;
    if (extra > 0)
    {
        memcpy (q->data, ev->data.ext.ptr, extra);
        /* The copied event still points at the sender's data, so it is turned to the copy behind
           it. */
        q->ev.data.ext.ptr = q->data;
    }
    if (seq->tail != NULL)
        seq->tail->next = q;
    else
        seq->head = q;
    seq->tail = q;
    ++seq->queued;
    /* One byte for each event; snd_seq_event_input takes one out per event, so the descriptor
       stays readable while events are waiting. */
    char wake = 1;
    ssize_t written = write (seq->wakeWrite, &wake, 1);
    UNUSED (written);
    return 0;
}

/* Hands one event to client:port. */
static int deliverTo (const snd_seq_event_t* ev, int client, int port)
{
    /* Clients of this process are looked for first, then System, then ports.conf. -ENOENT means
       there is no such port, which deliver takes as the sign of an unplugged device. */
    snd_seq_t* target = handleOfClient (client);
    if (target != NULL)
        return ownPort (target, port) != NULL ? queueEvent (target, ev, port) : -ENOENT;

    /* The two System ports accept events and ignore them. */
    if (client == SND_SEQ_CLIENT_SYSTEM)
        return port == 0 || port == 1 ? 0 : -ENOENT;

    const char* dir = simDir();
    if (dir == NULL)
        return -ENOENT;
    /* Reading the file on each delivery is what makes a port unplugged a moment ago count as gone. */
    struct listing current;
    readListing (dir, &current);
    const struct zelSimPort* p = findListed (&current, client, port);
    if (p == NULL)
        return -ENOENT;
    if (p->busy)
        return -EBUSY;
    receiveAtListedPort (dir, p, ev);
    return 0;
}

/* Sends an event either to the one address it names or to the subscribers of its source port. In
   the second case the result is 0 even if no subscriber could take it. */
static int deliver (snd_seq_t* seq, snd_seq_event_t* ev)
{
    struct ownPort* source = ownPort (seq, ev->source.port);
    /* The sender's client number is stamped on, whatever the program put there; the port is taken
       as given. */
    ev->source.client = (unsigned char) seq->client;

    if (ev->dest.client != SND_SEQ_ADDRESS_SUBSCRIBERS)
        return deliverTo (ev, ev->dest.client, ev->dest.port);

    /* Without a valid source port there are no subscriptions to follow. An event with an explicit
       destination does not need one. */
    if (source == NULL)
        return -EINVAL;

    for (int i = 0; i < source->toCount;)
    {
        /* Results other than -ENOENT are passed over, so one port that turned busy neither stops
           the others nor loses its subscription. */
        int result = deliverTo (ev, source->to[i].client, source->to[i].port);
        if (result == -ENOENT)
        {
            /* The port has gone (a device unplugged): its subscription goes with it. */
            source->to[i] = source->to[--source->toCount];
            continue;
        }
        ++i;
    }

    /* Clients of this process that subscribed to this port themselves. */
    for (int h = 0; h < maxHandles; ++h)
    {
        snd_seq_t* other = handles[h];
        if (other == NULL)
            continue;
        for (int p = 0; p < maxOwnPorts; ++p)
        {
            struct ownPort* op = &other->ports[p];
            for (int k = 0; op->used && k < op->fromCount; ++k)
                if (op->from[k].client == seq->client && op->from[k].port == ev->source.port)
                    queueEvent (other, ev, p);
        }
    }
    return 0;
}

/* --- the listing */

struct clientEntry
{
    /* The result of one lookup. The name is borrowed from the snapshot, a handle or a literal, so
       it has to be copied before simLock is released. */
    int client;
    snd_seq_client_type_t type;
    const char* name;
    int numPorts;
};

/* Without a simulator directory the snapshot becomes empty, leaving System and the clients of this
   process. */
static void refreshSnapshot (void)
{
    const char* dir = simDir();
    if (dir != NULL)
        readListing (dir, &snapshot);
    else
        snapshot.count = 0;
}

/* Fills e with the first client whose number is >= from; 0 if there is none. */
static int clientAtOrAfter (int from, struct clientEntry* e)
{
    /* One above the highest client number, so it stands for "nothing found yet". */
    int best = 256;
    /* System has the lowest number there is, so nothing else needs to be looked at. */
    if (from <= SND_SEQ_CLIENT_SYSTEM)
    {
        best = SND_SEQ_CLIENT_SYSTEM;
        e->client = SND_SEQ_CLIENT_SYSTEM;
        e->type = SND_SEQ_KERNEL_CLIENT;
        e->name = "System";
        e->numPorts = 2;
        return 1;
    }
    /* The snapshot is not sorted by number, so the smallest fitting number is searched for. With
       clients 20, 14 and 128, asking from 15 gives 20. A client with several ports appears several
       times, but c < best lets it in just once. */
    for (int i = 0; i < snapshot.count; ++i)
    {
        int c = snapshot.ports[i].client;
        if (c >= from && c < best)
        {
            best = c;
            e->client = c;
            e->type = SND_SEQ_KERNEL_CLIENT;
            e->name = snapshot.ports[i].clientName;
            e->numPorts = 0;
            for (int k = 0; k < snapshot.count; ++k)
                e->numPorts += snapshot.ports[k].client == c;
        }
    }
    for (int h = 0; h < maxHandles; ++h)
    {
        snd_seq_t* s = handles[h];
        if (s != NULL && s->client >= from && s->client < best)
        {
            best = s->client;
            e->client = s->client;
            e->type = SND_SEQ_USER_CLIENT;
            e->name = s->name;
            e->numPorts = ownPortCount (s);
        }
    }
    return best < 256;
}

/* Fills info with the first port of client numbered >= from; 0 if there is none. */
static int portAtOrAfter (int client, int from, snd_seq_port_info_t* info)
{
    /* Above any port number, meaning none found. Like clientAtOrAfter, this looks for the smallest
       number that is not below from. */
    int best = 256;
    if (client == SND_SEQ_CLIENT_SYSTEM)
    {
        /* The kernel's own ports, with the capabilities and type (none) it gives them. */
        static const struct
        {
            const char* name;
            unsigned int caps;
        } systemPorts[] = {
            { "Timer", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ },
            { "Announce", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ },
        };
        /* System has the ports 0 and 1, and from serves as the index into the table below. */
        if (from > 1)
            return 0;
        best = from;
        zelSimCopyText (info->name, sizeof info->name, systemPorts[from].name);
        info->capability = systemPorts[from].caps;
        info->type = 0;
    }
    for (int i = 0; i < snapshot.count; ++i)
    {
        const struct zelSimPort* p = &snapshot.ports[i];
        if (p->client == client && p->port >= from && p->port < best)
        {
            best = p->port;
            zelSimCopyText (info->name, sizeof info->name, p->portName);
            info->capability = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ
                               | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX;
            info->type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_PORT
                         | (client == throughClient ? SND_SEQ_PORT_TYPE_SOFTWARE : SND_SEQ_PORT_TYPE_HARDWARE);
        }
    }
    /* The search ends at the first used port, because these are already in order; gaps left by
       deleted ports are skipped. */
    snd_seq_t* s = handleOfClient (client);
    for (int i = from; s != NULL && i < maxOwnPorts && i < best; ++i)
    {
        if (s->ports[i].used)
        {
            best = i;
            zelSimCopyText (info->name, sizeof info->name, s->ports[i].name);
            info->capability = s->ports[i].caps;
            info->type = s->ports[i].type;
        }
    }
    if (best >= 256)
        return 0;
    /* Written last, so the port searched from is replaced just when one was found. */
    info->addr.client = (unsigned char) client;
    info->addr.port = (unsigned char) best;
    return 1;
}

/* A port that can be subscribed to or from, with the capability that needs;
   0, -ENOENT (none such), -EPERM or -EBUSY. */
static int checkPeer (int client, int port, unsigned int needed)
{
    /* For a client of this process the capabilities it gave its port decide, and all the needed
       bits must be there. */
    snd_seq_t* own = handleOfClient (client);
    if (own != NULL)
    {
        struct ownPort* p = ownPort (own, port);
        if (p == NULL)
            return -ENOENT;
        return (p->caps & needed) == needed ? 0 : -EPERM;
    }
    const char* dir = simDir();
    struct listing current;
    current.count = 0;
    if (dir != NULL)
        readListing (dir, &current);
    /* Listed ports offer all capabilities, so being present and not busy is enough. System is not
       in the listing and is answered with -EPERM, whichever port was meant. */
    const struct zelSimPort* p = findListed (&current, client, port);
    if (p == NULL)
        return client == SND_SEQ_CLIENT_SYSTEM ? -EPERM : -ENOENT;
    return p->busy ? -EBUSY : 0;
}

/* Adds a subscription to one side's list. Fails with -EBUSY for a duplicate and -ENOMEM for a full
   list, and leaves the list unchanged in both cases. */
static int addAddress (snd_seq_addr_t* list, int* count, int client, int port)
{
    for (int i = 0; i < *count; ++i)
        if (list[i].client == client && list[i].port == port)
            return -EBUSY; /* already subscribed */
    if (*count >= maxConnections)
        return -ENOMEM;
    list[*count].client = (unsigned char) client;
    list[*count].port = (unsigned char) port;
    ++*count;
    return 0;
}

/* Fills the gap with the last entry, so the order of the remaining subscriptions may change.
   Returns -ENOENT if the address is not in the list. */
static int removeAddress (snd_seq_addr_t* list, int* count, int client, int port)
{
    for (int i = 0; i < *count; ++i)
    {
        if (list[i].client == client && list[i].port == port)
        {
            list[i] = list[--*count];
            return 0;
        }
    }
    return -ENOENT;
}

/* --- the API */

int snd_seq_open (snd_seq_t** handle, const char* name, int streams, int mode)
{
    /* Prepares a handle first and then, under the lock, enters it in the table, from where
       deliveries can reach it. The device name is ignored, as there is one sequencer. */
    UNUSED (name);
    if (handle == NULL)
        return -EINVAL;
    *handle = NULL;

    const char* dir = simDir();
    if (dir == NULL)
        return -ENOENT;
    char path[1100];
    simPath (path, sizeof path, dir, "unavailable");
    if (access (path, F_OK) == 0)
        return -ENOENT; /* as when the sequencer device node is missing */

    /* Zeroed memory means no ports in use and an empty queue. */
    snd_seq_t* seq = calloc (1, sizeof *seq);
    if (seq == NULL)
        return -ENOMEM;
    int fds[2];
    if (pipe (fds) != 0)
    {
        free (seq);
        return -errno;
    }
    /* Keeps the pipe out of programs that the tested program starts. */
    fcntl (fds[0], F_SETFD, FD_CLOEXEC);
    fcntl (fds[1], F_SETFD, FD_CLOEXEC);
    /* Both ends are non-blocking, since they are read and written with simLock held, where waiting
       would stop every other sequencer call in the process. */
    fcntl (fds[0], F_SETFL, O_NONBLOCK);
    fcntl (fds[1], F_SETFL, O_NONBLOCK);
    seq->wakeRead = fds[0];
    seq->wakeWrite = fds[1];
    seq->streams = streams;
    seq->nonblock = (mode & SND_SEQ_NONBLOCK) != 0;

    pthread_mutex_lock (&simLock);
    int slot = -1;
    for (int i = 0; i < maxHandles && slot < 0; ++i)
        if (handles[i] == NULL)
            slot = i;
    if (slot >= 0)
    {
        /* The lowest free slot is taken, so the first sequencer is client 128, and a number is
           used again after its handle is closed. */
        seq->client = firstUserClient + slot;
        snprintf (seq->name, sizeof seq->name, "Client-%d", seq->client);
        handles[slot] = seq;
        /* Lets information calls work before the program has started a listing of its own. */
        refreshSnapshot();
    }
    pthread_mutex_unlock (&simLock);

    /* The handle never got into the table, so it can be torn down without the lock. */
    if (slot < 0)
    {
        close (fds[0]);
        close (fds[1]);
        free (seq);
        return -EBUSY;
    }
    *handle = seq;
    return 0;
}

/* Takes the handle out of circulation under the lock, then frees it. Another thread must not still
   be waiting in snd_seq_event_input on it. */
int snd_seq_close (snd_seq_t* seq)
{
    if (seq == NULL)
        return -EINVAL;
    pthread_mutex_lock (&simLock);
    /* Once it is out of the table no delivery can find the handle, so its queue can be freed below
       without the lock. */
    for (int i = 0; i < maxHandles; ++i)
        if (handles[i] == seq)
            handles[i] = NULL;
    /* Other clients of this process drop their subscriptions to the closed one. */
    for (int h = 0; h < maxHandles; ++h)
    {
        for (int p = 0; handles[h] != NULL && p < maxOwnPorts; ++p)
        {
            struct ownPort* op = &handles[h]->ports[p];
            /* k does not advance after a removal, because the entry moved into the gap has yet to
               be checked. */
            for (int k = 0; k < op->toCount;)
                if (op->to[k].client == seq->client)
                    op->to[k] = op->to[--op->toCount];
                else
                    ++k;
            for (int k = 0; k < op->fromCount;)
                if (op->from[k].client == seq->client)
                    op->from[k] = op->from[--op->fromCount];
                else
                    ++k;
        }
    }
    pthread_mutex_unlock (&simLock);

    while (seq->head != NULL)
    {
        struct queuedEvent* q = seq->head;
        seq->head = q->next;
        free (q);
    }
    /* This ends the life of the event last returned by snd_seq_event_input. */
    free (seq->current);
    close (seq->wakeRead);
    close (seq->wakeWrite);
    free (seq);
    return 0;
}

/* Affects just snd_seq_event_input, from its next look at the queue on; a call already waiting
   goes on waiting. */
int snd_seq_nonblock (snd_seq_t* seq, int nonblock)
{
    pthread_mutex_lock (&simLock);
    seq->nonblock = nonblock != 0;
    pthread_mutex_unlock (&simLock);
    return 0;
}

int snd_seq_client_id (snd_seq_t* seq)
{
    return seq != NULL ? seq->client : -EINVAL;
}

/* Replaces the default name "Client-128" or the like; a long name is cut. */
int snd_seq_set_client_name (snd_seq_t* seq, const char* name)
{
    if (seq == NULL || name == NULL)
        return -EINVAL;
    pthread_mutex_lock (&simLock);
    zelSimCopyText (seq->name, sizeof seq->name, name);
    pthread_mutex_unlock (&simLock);
    return 0;
}

/* Returns the lowest free port number of the client, or -ENOMEM when all are in use. A NULL name
   becomes an empty one. */
int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
{
    if (seq == NULL)
        return -EINVAL;
    pthread_mutex_lock (&simLock);
    int port = -ENOMEM;
    /* port is negative until a slot is found, so it serves as both the error code and the loop
       condition. */
    for (int i = 0; i < maxOwnPorts && port < 0; ++i)
    {
        if (! seq->ports[i].used)
        {
            /* Clears the subscriptions left behind by a deleted port that had this number. */
            memset (&seq->ports[i], 0, sizeof seq->ports[i]);
            seq->ports[i].used = 1;
            zelSimCopyText (seq->ports[i].name, zelSimNameSize, name != NULL ? name : "");
            seq->ports[i].caps = caps;
            seq->ports[i].type = type;
            port = i;
        }
    }
    pthread_mutex_unlock (&simLock);
    return port;
}

/* Subscriptions that other ports hold to this one are not searched for here; they fall away at
   their next send, when the delivery finds no such port. */
int snd_seq_delete_simple_port (snd_seq_t* seq, int port)
{
    pthread_mutex_lock (&simLock);
    struct ownPort* p = ownPort (seq, port);
    if (p != NULL)
        p->used = 0;
    pthread_mutex_unlock (&simLock);
    return p != NULL ? 0 : -ENOENT;
}

/* Subscribes a port of this client to send to another one, which must allow writing and write
   subscriptions. The entry is kept on the sending side alone. Returns -EBUSY for a busy port and
   for a repeated subscription. */
int snd_seq_connect_to (snd_seq_t* seq, int myport, int dest_client, int dest_port)
{
    pthread_mutex_lock (&simLock);
    struct ownPort* p = ownPort (seq, myport);
    int result = p == NULL ? -EINVAL : checkPeer (dest_client, dest_port, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    if (result == -ENOENT)
        result = -EINVAL; /* what the kernel answers for a destination that does not exist */
    if (result == 0)
        result = addAddress (p->to, &p->toCount, dest_client, dest_port);
    pthread_mutex_unlock (&simLock);
    return result;
}

/* The mirror image of snd_seq_connect_to: the source must allow reading and read subscriptions,
   and the entry is kept at the receiving port. */
int snd_seq_connect_from (snd_seq_t* seq, int myport, int src_client, int src_port)
{
    pthread_mutex_lock (&simLock);
    struct ownPort* p = ownPort (seq, myport);
    int result = p == NULL ? -EINVAL : checkPeer (src_client, src_port, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    if (result == -ENOENT)
        result = -EINVAL;
    if (result == 0)
        result = addAddress (p->from, &p->fromCount, src_client, src_port);
    pthread_mutex_unlock (&simLock);
    return result;
}

/* Undoes snd_seq_connect_to. The target is not looked up, so a subscription to a port that is
   already unplugged can still be removed. */
int snd_seq_disconnect_to (snd_seq_t* seq, int myport, int dest_client, int dest_port)
{
    pthread_mutex_lock (&simLock);
    struct ownPort* p = ownPort (seq, myport);
    int result = p == NULL ? -EINVAL : removeAddress (p->to, &p->toCount, dest_client, dest_port);
    pthread_mutex_unlock (&simLock);
    return result;
}

/* Undoes snd_seq_connect_from, with -ENOENT if there was no such subscription. */
int snd_seq_disconnect_from (snd_seq_t* seq, int myport, int src_client, int src_port)
{
    pthread_mutex_lock (&simLock);
    struct ownPort* p = ownPort (seq, myport);
    int result = p == NULL ? -EINVAL : removeAddress (p->from, &p->fromCount, src_client, src_port);
    pthread_mutex_unlock (&simLock);
    return result;
}

/* The size of the event itself plus that of its external data, so a SysEx of 10 bytes counts 10
   more than a note. */
ssize_t snd_seq_event_length (snd_seq_event_t* ev)
{
    ssize_t length = (ssize_t) sizeof (snd_seq_event_t);
    if ((ev->flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE)
        length += (ssize_t) ev->data.ext.len;
    return length;
}

/* The whole delivery, including reading ports.conf and writing the received file, happens before
   this returns and under one hold of the lock, so messages from several threads are recorded one
   after the other. Success returns the size of the event in bytes. */
int snd_seq_event_output_direct (snd_seq_t* seq, snd_seq_event_t* ev)
{
    if (seq == NULL || ev == NULL)
        return -EINVAL;
    int result = 0;
    pthread_mutex_lock (&simLock);
    /* Like the kernel, accept an empty event and do nothing with it. */
    if (ev->type != SND_SEQ_EVENT_NONE)
        result = deliver (seq, ev);
    pthread_mutex_unlock (&simLock);
    return result < 0 ? result : (int) snd_seq_event_length (ev);
}

/* Nothing is kept back: output goes out at once, so there is never anything to drain. */
int snd_seq_event_output (snd_seq_t* seq, snd_seq_event_t* ev)
{
    /* Success is reported as 0 here, not as a size, since no bytes remain in an output buffer. */
    int result = snd_seq_event_output_direct (seq, ev);
    return result < 0 ? result : 0;
}

int snd_seq_drain_output (snd_seq_t* seq)
{
    return seq != NULL ? 0 : -EINVAL;
}

/* Hands out the oldest queued event and returns how many are left after it, so 0 is a success.
   With an empty queue it returns -EAGAIN in non-blocking mode and waits otherwise. */
int snd_seq_event_input (snd_seq_t* seq, snd_seq_event_t** ev)
{
    if (seq == NULL || ev == NULL)
        return -EINVAL;
    *ev = NULL;
    for (;;)
    {
        pthread_mutex_lock (&simLock);
        struct queuedEvent* q = seq->head;
        if (q != NULL)
        {
            seq->head = q->next;
            if (seq->head == NULL)
                seq->tail = NULL;
            --seq->queued;
            char wake;
            /* Taking one byte out per event keeps the pipe in step with the queue. */
            ssize_t got = read (seq->wakeRead, &wake, 1);
            UNUSED (got);
            /* The event from the previous call becomes invalid here, so a program that needs it
               longer has to copy it. */
            free (seq->current);
            seq->current = q;
            *ev = &q->ev;
        }
        /* Copied while the lock is held, because a sender may change the queue as soon as it is
           released. */
        int remaining = seq->queued, nonblock = seq->nonblock;
        pthread_mutex_unlock (&simLock);

        if (q != NULL)
            return remaining;
        if (nonblock)
            return -EAGAIN;
        /* Waits without the lock, or no other thread could queue the event waited for. The loop
           then looks again, as another reader may have been faster or the wait interrupted. */
        struct pollfd pfd = { seq->wakeRead, POLLIN, 0 };
        poll (&pfd, 1, -1);
    }
}

/* Senders put events straight into the queue, so there is no separate store to fetch from and the
   flag makes no difference. */
int snd_seq_event_input_pending (snd_seq_t* seq, int fetch_sequencer)
{
    UNUSED (fetch_sequencer);
    pthread_mutex_lock (&simLock);
    int n = seq->queued;
    pthread_mutex_unlock (&simLock);
    return n;
}

/* Events belong to the handle, which frees them itself; freeing here as well would release them
   twice. */
int snd_seq_free_event (snd_seq_event_t* ev)
{
    UNUSED (ev);
    return 0;
}

/* The read end of the wake pipe is the one descriptor to watch. */
int snd_seq_poll_descriptors_count (snd_seq_t* seq, short events)
{
    UNUSED (seq);
    UNUSED (events);
    return 1;
}

/* Returns the number of entries filled, which is 0 when the caller offers no room. The descriptor
   stays owned by the handle and must not be closed by the caller. */
int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
{
    if (seq == NULL || pfds == NULL || space < 1)
        return 0;
    pfds[0].fd = seq->wakeRead;
    pfds[0].events = (short) (events & POLLIN); /* output never waits here */
    pfds[0].revents = 0;
    return 1;
}

/* --- system, client and port information */

size_t snd_seq_system_info_sizeof (void) { return sizeof (struct _snd_seq_system_info); }
/* Programs allocate their info objects with these sizes, so the full struct including the reserved
   part has to be counted. */
size_t snd_seq_client_info_sizeof (void) { return sizeof (struct _snd_seq_client_info); }
size_t snd_seq_port_info_sizeof (void) { return sizeof (struct _snd_seq_port_info); }

/* Counts the clients by walking them as a listing does. It refreshes the shared snapshot, so a
   listing under way continues on the new state. */
int snd_seq_system_info (snd_seq_t* seq, snd_seq_system_info_t* info)
{
    if (seq == NULL || info == NULL)
        return -EINVAL;
    pthread_mutex_lock (&simLock);
    refreshSnapshot();
    int clients = 0;
    struct clientEntry e;
    /* Going on from the number after the last one visits each client once: with System, 14, 20 and
       128 the count is 4. */
    for (int from = 0; clientAtOrAfter (from, &e); from = e.client + 1)
        ++clients;
    pthread_mutex_unlock (&simLock);
    memset (info, 0, sizeof *info);
    info->queues = 32;
    info->clients = 192;
    info->ports = 254;
    info->channels = 256;
    info->curClients = clients;
    info->curQueues = 0;
    return 0;
}

int snd_seq_system_info_get_cur_clients (const snd_seq_system_info_t* info) { return info->curClients; }

/* Advances info to the client with the next higher number, in the order System, listed clients,
   clients of this process. A program starts with client -1 and calls until it gets -ENOENT, which
   leaves info unchanged. */
int snd_seq_query_next_client (snd_seq_t* seq, snd_seq_client_info_t* info)
{
    if (seq == NULL || info == NULL)
        return -EINVAL;
    pthread_mutex_lock (&simLock);
    /* Asking for the one after "none" or after System starts a new listing. */
    if (info->client <= SND_SEQ_CLIENT_SYSTEM)
        refreshSnapshot();
    struct clientEntry e;
    /* From -1 this finds System, from 0 the first client after it. */
    int found = clientAtOrAfter (info->client + 1, &e);
    if (found)
    {
        info->client = e.client;
        info->type = e.type;
        zelSimCopyText (info->name, sizeof info->name, e.name);
        info->numPorts = e.numPorts;
    }
    pthread_mutex_unlock (&simLock);
    return found ? 0 : -ENOENT;
}

/* Advances info to the next port of the client set in it. It reads the snapshot taken for the
   client listing and does not refresh it, so clients and ports match. */
int snd_seq_query_next_port (snd_seq_t* seq, snd_seq_port_info_t* info)
{
    if (seq == NULL || info == NULL)
        return -EINVAL;
    pthread_mutex_lock (&simLock);
    /* The port number is a byte, so -1 wraps round to port 0 like in the kernel. */
    int from = (unsigned char) (info->addr.port + 1);
    int found = portAtOrAfter (info->addr.client, from, info);
    pthread_mutex_unlock (&simLock);
    return found ? 0 : -ENOENT;
}

/* Looks up one client in the present snapshot, without reading ports.conf again. */
int snd_seq_get_any_client_info (snd_seq_t* seq, int client, snd_seq_client_info_t* info)
{
    if (seq == NULL || info == NULL)
        return -EINVAL;
    pthread_mutex_lock (&simLock);
    struct clientEntry e;
    /* The lookup returns the next client if the number is not taken, hence the comparison: asking
       for 21 when 24 exists finds 24 and is answered with -ENOENT. */
    int found = clientAtOrAfter (client, &e) && e.client == client;
    if (found)
    {
        info->client = e.client;
        info->type = e.type;
        zelSimCopyText (info->name, sizeof info->name, e.name);
        info->numPorts = e.numPorts;
    }
    pthread_mutex_unlock (&simLock);
    return found ? 0 : -ENOENT;
}

/* Finds the port the same way, by searching from its number on and accepting an exact match only. */
int snd_seq_get_any_port_info (snd_seq_t* seq, int client, int port, snd_seq_port_info_t* info)
{
    if (seq == NULL || info == NULL)
        return -EINVAL;
    pthread_mutex_lock (&simLock);
    int found = portAtOrAfter (client, port, info) && info->addr.port == port;
    pthread_mutex_unlock (&simLock);
    return found ? 0 : -ENOENT;
}

int snd_seq_client_info_get_client (const snd_seq_client_info_t* info) { return info->client; }
/* Setting -1 here makes the next snd_seq_query_next_client start a new listing. */
void snd_seq_client_info_set_client (snd_seq_client_info_t* info, int client) { info->client = client; }
snd_seq_client_type_t snd_seq_client_info_get_type (const snd_seq_client_info_t* info) { return info->type; }
/* The string lives inside info, so it changes when info is filled again. */
const char* snd_seq_client_info_get_name (snd_seq_client_info_t* info) { return info->name; }
int snd_seq_client_info_get_num_ports (const snd_seq_client_info_t* info) { return info->numPorts; }

int snd_seq_port_info_get_client (const snd_seq_port_info_t* info) { return info->addr.client; }
int snd_seq_port_info_get_port (const snd_seq_port_info_t* info) { return info->addr.port; }
const snd_seq_addr_t* snd_seq_port_info_get_addr (const snd_seq_port_info_t* info) { return &info->addr; }
void snd_seq_port_info_set_client (snd_seq_port_info_t* info, int client) { info->addr.client = (unsigned char) client; }
/* Stored as a byte, so -1 becomes 255, and adding 1 in snd_seq_query_next_port brings it round to
   port 0. */
void snd_seq_port_info_set_port (snd_seq_port_info_t* info, int port) { info->addr.port = (unsigned char) port; }
const char* snd_seq_port_info_get_name (const snd_seq_port_info_t* info) { return info->name; }
unsigned int snd_seq_port_info_get_capability (const snd_seq_port_info_t* info) { return info->capability; }
unsigned int snd_seq_port_info_get_type (const snd_seq_port_info_t* info) { return info->type; }

/* -------------------------------------------------------------------------------------
   Everything else: a machine without sound cards
*/
static snd_lib_error_handler_t errorHandler;

/* Takes error codes with either sign, so -ENODEV and ENODEV give the same text. Codes from
   SND_ERROR_BEGIN on are ALSA's own, which strerror does not know. */
const char* snd_strerror (int errnum)
{
    if (errnum < 0)
        errnum = -errnum;
    if (errnum >= SND_ERROR_BEGIN)
        return "Unknown error";
    return strerror (errnum);
}

int snd_lib_error_set_handler (snd_lib_error_handler_t handler)
{
    errorHandler = handler;
    return 0;
}

int snd_config_update_free_global (void) { return 0; }

/* Returns success with card -1, which is how ALSA marks the end of the cards, so a program's loop
   over them ends at once without an error. */
int snd_card_next (int* card)
{
    if (card == NULL)
        return -EINVAL;
    *card = -1; /* no (more) cards */
    return 0;
}

/* The name is set to NULL so that a caller that frees it regardless does no harm. */
int snd_card_get_name (int card, char** name)
{
    UNUSED (card);
    if (name != NULL)
        *name = NULL;
    return -ENODEV;
}

/* The handle is set to NULL along with the error, so the caller is not left with an uninitialised
   pointer. */
int snd_ctl_open (snd_ctl_t** ctl, const char* name, int mode)
{
    UNUSED (name);
    UNUSED (mode);
    if (ctl != NULL)
        *ctl = NULL;
    return -ENODEV;
}

int snd_ctl_close (snd_ctl_t* ctl) { UNUSED (ctl); return 0; }
int snd_ctl_card_info (snd_ctl_t* ctl, snd_ctl_card_info_t* info) { UNUSED (ctl); UNUSED (info); return -ENODEV; }
const char* snd_ctl_card_info_get_id (const snd_ctl_card_info_t* obj) { UNUSED (obj); return ""; }
const char* snd_ctl_card_info_get_name (const snd_ctl_card_info_t* obj) { UNUSED (obj); return ""; }
/* Programs allocate the object with this size; no function here writes into it. */
size_t snd_ctl_card_info_sizeof (void) { return 512; }
int snd_ctl_pcm_info (snd_ctl_t* ctl, snd_pcm_info_t* info) { UNUSED (ctl); UNUSED (info); return -ENODEV; }

/* Reports both an error and device -1, so a loop that tests either one stops. */
int snd_ctl_pcm_next_device (snd_ctl_t* ctl, int* device)
{
    UNUSED (ctl);
    if (device != NULL)
        *device = -1;
    return -ENODEV;
}

/* With the list NULL and an error returned, a program that walks or frees the hints finds nothing
   to do. */
int snd_device_name_hint (int card, const char* iface, void*** hints)
{
    UNUSED (card);
    UNUSED (iface);
    if (hints != NULL)
        *hints = NULL;
    return -ENODEV;
}

int snd_device_name_free_hint (void** hints) { UNUSED (hints); return 0; }
char* snd_device_name_get_hint (const void* hint, const char* id) { UNUSED (hint); UNUSED (id); return NULL; }

int snd_output_stdio_attach (snd_output_t** outputp, FILE* fp, int _close)
{
    UNUSED (fp);
    UNUSED (_close);
    if (outputp != NULL)
        *outputp = NULL;
    return -ENODEV;
}

int snd_output_close (snd_output_t* output) { UNUSED (output); return 0; }

int snd_pcm_open (snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode)
{
    UNUSED (name);
    UNUSED (stream);
    UNUSED (mode);
    if (pcm != NULL)
        *pcm = NULL;
    return -ENODEV;
}

/* No PCM can be opened, so these only ever see a handle they never gave out. */
int snd_pcm_close (snd_pcm_t* pcm) { UNUSED (pcm); return 0; }
int snd_pcm_prepare (snd_pcm_t* pcm) { UNUSED (pcm); return -ENODEV; }
int snd_pcm_drop (snd_pcm_t* pcm) { UNUSED (pcm); return -ENODEV; }
int snd_pcm_reset (snd_pcm_t* pcm) { UNUSED (pcm); return -ENODEV; }
int snd_pcm_link (snd_pcm_t* pcm1, snd_pcm_t* pcm2) { UNUSED (pcm1); UNUSED (pcm2); return -ENODEV; }
int snd_pcm_wait (snd_pcm_t* pcm, int timeout) { UNUSED (pcm); UNUSED (timeout); return -ENODEV; }
/* Hands back the error it was given, which tells the caller that the stream was not recovered. */
int snd_pcm_recover (snd_pcm_t* pcm, int err, int silent) { UNUSED (pcm); UNUSED (silent); return err; }
/* Matches the -ENODEV of the other calls: a program that looks at the state sees a device that is
   gone. */
snd_pcm_state_t snd_pcm_state (snd_pcm_t* pcm) { UNUSED (pcm); return SND_PCM_STATE_DISCONNECTED; }
snd_pcm_sframes_t snd_pcm_avail_update (snd_pcm_t* pcm) { UNUSED (pcm); return -ENODEV; }
snd_pcm_sframes_t snd_pcm_rewind (snd_pcm_t* pcm, snd_pcm_uframes_t frames) { UNUSED (pcm); UNUSED (frames); return -ENODEV; }
snd_pcm_sframes_t snd_pcm_writei (snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size) { UNUSED (pcm); UNUSED (buffer); UNUSED (size); return -ENODEV; }
snd_pcm_sframes_t snd_pcm_writen (snd_pcm_t* pcm, void** bufs, snd_pcm_uframes_t size) { UNUSED (pcm); UNUSED (bufs); UNUSED (size); return -ENODEV; }
snd_pcm_sframes_t snd_pcm_readi (snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t size) { UNUSED (pcm); UNUSED (buffer); UNUSED (size); return -ENODEV; }
snd_pcm_sframes_t snd_pcm_readn (snd_pcm_t* pcm, void** bufs, snd_pcm_uframes_t size) { UNUSED (pcm); UNUSED (bufs); UNUSED (size); return -ENODEV; }

size_t snd_pcm_info_sizeof (void) { return 512; }
const char* snd_pcm_info_get_name (const snd_pcm_info_t* obj) { UNUSED (obj); return ""; }
const char* snd_pcm_info_get_subdevice_name (const snd_pcm_info_t* obj) { UNUSED (obj); return ""; }
unsigned int snd_pcm_info_get_subdevices_count (const snd_pcm_info_t* obj) { UNUSED (obj); return 0; }
void snd_pcm_info_set_device (snd_pcm_info_t* obj, unsigned int val) { UNUSED (obj); UNUSED (val); }
void snd_pcm_info_set_subdevice (snd_pcm_info_t* obj, unsigned int val) { UNUSED (obj); UNUSED (val); }
void snd_pcm_info_set_stream (snd_pcm_info_t* obj, snd_pcm_stream_t val) { UNUSED (obj); UNUSED (val); }

size_t snd_pcm_hw_params_sizeof (void) { return 1024; }
/* From here on the parameter calls fail without touching their output arguments, so a caller has
   to look at the result before it uses a value. */
int snd_pcm_hw_params (snd_pcm_t* pcm, snd_pcm_hw_params_t* params) { UNUSED (pcm); UNUSED (params); return -ENODEV; }
int snd_pcm_hw_params_any (snd_pcm_t* pcm, snd_pcm_hw_params_t* params) { UNUSED (pcm); UNUSED (params); return -ENODEV; }
int snd_pcm_hw_params_dump (snd_pcm_hw_params_t* params, snd_output_t* out) { UNUSED (params); UNUSED (out); return -ENODEV; }
int snd_pcm_hw_params_test_rate (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int val, int dir) { UNUSED (pcm); UNUSED (params); UNUSED (val); UNUSED (dir); return -ENODEV; }
int snd_pcm_hw_params_set_access (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_access_t access) { UNUSED (pcm); UNUSED (params); UNUSED (access); return -ENODEV; }
int snd_pcm_hw_params_set_format (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_format_t val) { UNUSED (pcm); UNUSED (params); UNUSED (val); return -ENODEV; }
int snd_pcm_hw_params_set_channels (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int val) { UNUSED (pcm); UNUSED (params); UNUSED (val); return -ENODEV; }
int snd_pcm_hw_params_set_rate_near (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val, int* dir) { UNUSED (pcm); UNUSED (params); UNUSED (val); UNUSED (dir); return -ENODEV; }
int snd_pcm_hw_params_set_periods_near (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val, int* dir) { UNUSED (pcm); UNUSED (params); UNUSED (val); UNUSED (dir); return -ENODEV; }
int snd_pcm_hw_params_set_period_size_near (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_uframes_t* val, int* dir) { UNUSED (pcm); UNUSED (params); UNUSED (val); UNUSED (dir); return -ENODEV; }
int snd_pcm_hw_params_set_period_time_near (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val, int* dir) { UNUSED (pcm); UNUSED (params); UNUSED (val); UNUSED (dir); return -ENODEV; }
int snd_pcm_hw_params_set_buffer_size_near (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_uframes_t* val) { UNUSED (pcm); UNUSED (params); UNUSED (val); return -ENODEV; }
int snd_pcm_hw_params_get_channels_min (const snd_pcm_hw_params_t* params, unsigned int* val) { UNUSED (params); UNUSED (val); return -ENODEV; }
int snd_pcm_hw_params_get_channels_max (const snd_pcm_hw_params_t* params, unsigned int* val) { UNUSED (params); UNUSED (val); return -ENODEV; }
int snd_pcm_hw_params_get_rate_min (const snd_pcm_hw_params_t* params, unsigned int* val, int* dir) { UNUSED (params); UNUSED (val); UNUSED (dir); return -ENODEV; }
int snd_pcm_hw_params_get_rate_max (const snd_pcm_hw_params_t* params, unsigned int* val, int* dir) { UNUSED (params); UNUSED (val); UNUSED (dir); return -ENODEV; }
int snd_pcm_hw_params_get_period_size (const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* frames, int* dir) { UNUSED (params); UNUSED (frames); UNUSED (dir); return -ENODEV; }
int snd_pcm_hw_params_get_periods (const snd_pcm_hw_params_t* params, unsigned int* val, int* dir) { UNUSED (params); UNUSED (val); UNUSED (dir); return -ENODEV; }
int snd_pcm_hw_params_get_buffer_size (const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* val) { UNUSED (params); UNUSED (val); return -ENODEV; }

void snd_pcm_hw_params_get_format_mask (snd_pcm_hw_params_t* params, snd_pcm_format_mask_t* mask)
{
    /* This function returns no error, so the failure shows as an empty mask: no sample format is
       supported. */
    UNUSED (params);
    if (mask != NULL)
        memset (mask, 0, snd_pcm_format_mask_sizeof());
}

/* Also the number of bytes cleared above, so the size allocated by the caller and the size written
   agree. */
size_t snd_pcm_format_mask_sizeof (void) { return 64; }
/* Agrees with the empty mask, without having to look at it. */
int snd_pcm_format_mask_test (const snd_pcm_format_mask_t* mask, snd_pcm_format_t val) { UNUSED (mask); UNUSED (val); return 0; }
int snd_pcm_format_set_silence (snd_pcm_format_t format, void* buf, unsigned int samples) { UNUSED (format); UNUSED (buf); UNUSED (samples); return -EINVAL; }

/* As with the hardware parameters, the object is opaque to programs and stays unwritten here. */
size_t snd_pcm_sw_params_sizeof (void) { return 512; }
int snd_pcm_sw_params (snd_pcm_t* pcm, snd_pcm_sw_params_t* params) { UNUSED (pcm); UNUSED (params); return -ENODEV; }
int snd_pcm_sw_params_current (snd_pcm_t* pcm, snd_pcm_sw_params_t* params) { UNUSED (pcm); UNUSED (params); return -ENODEV; }
int snd_pcm_sw_params_dump (snd_pcm_sw_params_t* params, snd_output_t* out) { UNUSED (params); UNUSED (out); return -ENODEV; }
int snd_pcm_sw_params_get_boundary (const snd_pcm_sw_params_t* params, snd_pcm_uframes_t* val) { UNUSED (params); UNUSED (val); return -ENODEV; }
int snd_pcm_sw_params_set_silence_threshold (snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val) { UNUSED (pcm); UNUSED (params); UNUSED (val); return -ENODEV; }
int snd_pcm_sw_params_set_silence_size (snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val) { UNUSED (pcm); UNUSED (params); UNUSED (val); return -ENODEV; }
int snd_pcm_sw_params_set_start_threshold (snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val) { UNUSED (pcm); UNUSED (params); UNUSED (val); return -ENODEV; }
int snd_pcm_sw_params_set_stop_threshold (snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val) { UNUSED (pcm); UNUSED (params); UNUSED (val); return -ENODEV; }
