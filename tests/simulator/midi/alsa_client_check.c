/*
 * Self-check of the stand-in libasound.so.2 and the virtual instrument, through the
 * same sequence of calls that JUCE 7.0.5's Linux MIDI code makes (juce_linux_Midi.cpp):
 * its client opens the sequencer for each listing and keeps it open while an output is;
 * outputs are the ports with SUBS_WRITE, named by port name, identified "client-port";
 * opening one creates a READ port of its own and connects it (ignoring the result);
 * a message goes out through the MIDI coder, event by event, with
 * snd_seq_event_output_direct to the subscribers.
 *   alsa_client_check [SCRATCH_DIR]
 * Prints one line per case; exit status 0 when all pass. Without SCRATCH_DIR it works in
 * a new folder under $TMPDIR or /tmp, removed again when all pass.
 */
#define _XOPEN_SOURCE 700 /* nftw */
#include <alsa/asoundlib.h>

#include <errno.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* ------------------------------------------------------------------------------------
   JUCE's side, in C
*/
struct juceClient
{
    /* NULL while the client is closed. getClient opens it when needed and releaseClient closes it
       and puts NULL back, so NULL is also what a failed open leaves for iterateOutputs to see. */
    snd_seq_t* handle;
    int clientId;
    int openPorts; /* what keeps the client alive between listings */
};

struct juceDevice
{
    /* A port name longer than 63 characters is cut by snprintf. */
    char name[64];
    /* Client and port number, such as "20-0"; this text, not the name, picks the port to open,
       since two ports may share a name. */
    char identifier[16];
};

struct juceOutput
{
    struct juceClient* client;
    /* Our own port on the sequencer, not the destination's. iterateOutputs sets it to -1 first, so
       a negative value means nothing was opened. */
    int portId;
    snd_midi_event_t* midiParser;
    /* The size the coder was made with; sendMessageNow makes a larger coder when a message exceeds
       it. */
    int maxEventSize;
    int connectResult; /* JUCE drops this; the check looks at it */
};

/* The one client shared by listings and open outputs. Static storage starts it with a NULL handle
   and no open ports, so the first getClient opens it. */
static struct juceClient theClient;

/* AlsaClient::getInstance(): the client exists while something holds it. */
static struct juceClient* getClient (void)
{
    /* After a failed open the handle is still NULL, so the next call tries again;
       sequencerUnavailable relies on this for its last listing. */
    if (theClient.handle == NULL)
    {
        snd_seq_open (&theClient.handle, "default", SND_SEQ_OPEN_DUPLEX, 0);
        if (theClient.handle != NULL)
        {
            snd_seq_nonblock (theClient.handle, SND_SEQ_NONBLOCK);
            snd_seq_set_client_name (theClient.handle, "ZEL Synth Firmware Updater");
            theClient.clientId = snd_seq_client_id (theClient.handle);
        }
    }
    return &theClient;
}

/* Closes the sequencer unless an output still needs it. Called after each listing and each closed
   output: a listing with nothing open closes the client again, while one made with an output open
   leaves the handle alone. */
static void releaseClient (void)
{
    if (theClient.openPorts == 0 && theClient.handle != NULL)
    {
        snd_seq_close (theClient.handle);
        theClient.handle = NULL;
    }
}

/* iterateMidiDevices (false, devices, identifierToOpen) and iterateMidiClient. */
static int iterateOutputs (struct juceDevice* devices, int maxDevices, const char* identifierToOpen, struct juceOutput* opened)
{
    /* Counts the matching ports even past maxDevices, though only the first maxDevices are stored,
       so a caller must bound its own reading of the array. */
    int count = 0;
    struct juceClient* client = getClient();
    snd_seq_t* seqHandle = client->handle;
    if (opened != NULL)
        opened->portId = -1;

    /* With no sequencer the whole walk is skipped and the result is 0 outputs, not an error. */
    if (seqHandle != NULL)
    {
        snd_seq_system_info_t* systemInfo = NULL;
        snd_seq_client_info_t* clientInfo = NULL;
        snd_seq_system_info_alloca (&systemInfo);

        /* The info structures come from alloca, so they need no free and live until this function
           returns, including the port info taken anew for each client in the loop. */
        if (snd_seq_system_info (seqHandle, systemInfo) == 0)
        {
            snd_seq_client_info_alloca (&clientInfo);
            int numClients = snd_seq_system_info_get_cur_clients (systemInfo);
            int found = 0;

            /* The client count bounds the loop, and a query that fails just uses up one turn. The
               info keeps the last client found, which is where the next query goes on from. */
            while (--numClients >= 0 && ! found)
            {
                if (snd_seq_query_next_client (seqHandle, clientInfo) != 0)
                    continue;

                snd_seq_port_info_t* portInfo = NULL;
                snd_seq_port_info_alloca (&portInfo);
                int numPorts = snd_seq_client_info_get_num_ports (clientInfo);
                int sourceClient = snd_seq_client_info_get_client (clientInfo);
                snd_seq_port_info_set_client (portInfo, sourceClient);
                /* The query returns the next port above the one named here, so starting at -1 lets
                   port 0 be found. */
                snd_seq_port_info_set_port (portInfo, -1);

                while (--numPorts >= 0)
                {
                    /* The capability is read only if the query succeeded; otherwise the info would
                       still describe the previous port. Ports without SUBS_WRITE are passed over,
                       which leaves out the READ port made below. */
                    if (snd_seq_query_next_port (seqHandle, portInfo) == 0
                        && (snd_seq_port_info_get_capability (portInfo) & SND_SEQ_PORT_CAP_SUBS_WRITE) != 0)
                    {
                        int portID = snd_seq_port_info_get_port (portInfo);
                        struct juceDevice d;
                        snprintf (d.name, sizeof d.name, "%s", snd_seq_port_info_get_name (portInfo));
                        snprintf (d.identifier, sizeof d.identifier, "%d-%d", sourceClient, portID);
                        /* A full array drops the device but not its count. */
                        if (count < maxDevices)
                            devices[count] = d;
                        ++count;

                        if (identifierToOpen != NULL && strcmp (identifierToOpen, d.identifier) == 0 && portID != -1)
                        {
                            /* createPort (portName, false, false), then connectWith */
                            opened->client = client;
                            opened->portId = snd_seq_create_simple_port (seqHandle, d.name, SND_SEQ_PORT_CAP_READ,
                                                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
                            /* Must be counted before the releaseClient at the end of this
                               function, which would otherwise close the handle the new port lives
                               on. */
                            ++client->openPorts;
                            /* A refused connection does not undo the opening: portId stays valid
                               and the output counts as open, with no subscriber to receive what it
                               sends. busyPort depends on this. */
                            opened->connectResult = snd_seq_connect_to (seqHandle, opened->portId, sourceClient, portID);
                            /* The break leaves only the port loop; this flag ends the client loop
                               too. The count returned is then the number of outputs up to the one
                               opened, not the full number. */
                            found = 1;
                            break;
                        }
                    }
                }
            }
        }
    }
    releaseClient();
    return count;
}

static int listOutputs (struct juceDevice* devices, int maxDevices)
{
    return iterateOutputs (devices, maxDevices, NULL, NULL);
}

/* MidiOutput::openDevice (identifier) and Port::setupOutput. */
static int openOutput (const char* identifier, struct juceOutput* out)
{
    /* Filled because iterateOutputs needs somewhere to store the listing; openOutput itself looks
       only at out. */
    struct juceDevice devices[32];
    memset (out, 0, sizeof *out);
    iterateOutputs (devices, 32, identifier, out);
    /* No port had that identifier. There is no coder yet and no port was counted, so the caller
       must not call closeOutput. */
    if (out->portId < 0)
        return 0;
    out->maxEventSize = 4096;
    snd_midi_event_new ((size_t) out->maxEventSize, &out->midiParser);
    return 1;
}

/* Undoes openOutput. The port is deleted while the handle is still open, and the count goes down
   before releaseClient, which closes the sequencer only at zero. */
static void closeOutput (struct juceOutput* out)
{
    snd_midi_event_free (out->midiParser);
    snd_seq_delete_simple_port (out->client->handle, out->portId);
    --out->client->openPorts;
    releaseClient();
}

/* Port::sendMessageNow */
static int sendMessageNow (struct juceOutput* out, const unsigned char* data, long numBytes)
{
    /* The coder's buffer is fixed when it is made, so a longer message needs a new one to stay a
       single event. Up to 4096 bytes the first coder is used. */
    if (numBytes > out->maxEventSize)
    {
        out->maxEventSize = (int) numBytes;
        snd_midi_event_free (out->midiParser);
        snd_midi_event_new ((size_t) out->maxEventSize, &out->midiParser);
    }

    snd_seq_event_t event;
    snd_seq_ev_clear (&event);
    snd_seq_t* seqHandle = out->client->handle;
    int success = 1;

    /* Each turn encodes one event and moves past the bytes it took. The 18-byte request fits the
       4096-byte coder, so it goes out in one turn; bytes holding several messages take one turn
       each. */
    while (numBytes > 0)
    {
        long numSent = snd_midi_event_encode (out->midiParser, data, numBytes, &event);
        if (numSent <= 0)
        {
            /* Zero bytes taken ends the loop as a success, a negative result as a failure. */
            success = numSent == 0;
            break;
        }
        numBytes -= numSent;
        data += numSent;

        /* The coder fills in the kind of event and its data, not its route: from our port, to
           whoever is subscribed to it, and at once instead of through a queue. */
        snd_seq_ev_set_source (&event, (unsigned char) out->portId);
        snd_seq_ev_set_subs (&event);
        snd_seq_ev_set_direct (&event);

        if (snd_seq_event_output_direct (seqHandle, &event) < 0)
        {
            success = 0;
            break;
        }
    }
    /* Drops a half-read message and the running status, so the next message on this coder is not
       read as a continuation of this one. */
    snd_midi_event_reset_encode (out->midiParser);
    return success;
}

/* ------------------------------------------------------------------------------------
   The scratch folders and their files
*/
static char scratch[512];
/* Set by freshFolders for the case being run; the helpers below and the cases work in these two. */
static char midiDir[700], usbDir[700];
/* Counts failed cases, not failed checks. */
static int failures;
/* The current case's first failure. Empty means the case has passed so far; main clears it before
   each case and reads it afterwards. */
static char failure[1024];

static void fail (const char* format, ...)
{
    if (failure[0] != '\0')
        return; /* the first failure of a case says most */
    va_list args;
    va_start (args, format);
    vsnprintf (failure, sizeof failure, format, args);
    va_end (args);
}

/* Does not leave the case: the code after a failed check still runs, so a case that cannot go on
   must break out itself. The condition is evaluated once, the message arguments only on failure,
   so a listing() in a message is a second listing made after the one that was compared. */
#define CHECK(condition, ...) \
    do                        \
    {                         \
        if (! (condition))    \
            fail (__VA_ARGS__); \
    } while (0)

/* Replaces the whole file, which is how the cases plug and unplug ports: they write a new
   ports.conf. A file that cannot be opened fails the case. */
static void writeFile (const char* dir, const char* name, const char* text)
{
    char path[1024];
    snprintf (path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen (path, "w");
    if (f == NULL)
    {
        fail ("cannot write %s", path);
        return;
    }
    fputs (text, f);
    fclose (f);
}

/* Returns NULL if the file cannot be opened, and at most 8191 bytes of it otherwise. The text is
   in one static buffer, so the next readFile or received overwrites it: use a result before asking
   for another. */
static char* readFile (const char* dir, const char* name)
{
    static char text[8192];
    char path[1024];
    snprintf (path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen (path, "r");
    if (f == NULL)
        return NULL;
    size_t n = fread (text, 1, sizeof text - 1, f);
    text[n] = '\0';
    fclose (f);
    return text;
}

static int fileExists (const char* dir, const char* name)
{
    char path[1024];
    snprintf (path, sizeof path, "%s/%s", dir, name);
    return access (path, F_OK) == 0;
}

/* The same clock and rounding as the instrument's own nowMs, so that the moment it writes to
   "present" can be compared with times taken here. 5 s and 1999999 ns give 5001. */
static int64_t nowMs (void)
{
    struct timespec now;
    clock_gettime (CLOCK_REALTIME, &now);
    return (int64_t) now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* A fresh sequencer folder and USB device folder for each case. */
static void freshFolders (const char* caseName)
{
    /* Case "case01" gets SCRATCH/case01/midi and SCRATCH/case01/usb. mkdir makes one level at a
       time, so the case's folder comes first. Its results are not looked at; a missing USB folder
       shows when sim.conf cannot be written. */
    snprintf (midiDir, sizeof midiDir, "%s/%s/midi", scratch, caseName);
    snprintf (usbDir, sizeof usbDir, "%s/%s/usb", scratch, caseName);
    char path[800];
    snprintf (path, sizeof path, "%s/%s", scratch, caseName);
    mkdir (path, 0755);
    mkdir (midiDir, 0755);
    mkdir (usbDir, 0755);
    writeFile (usbDir, "sim.conf", "present_file=1\n");
    setenv ("ZEL_MIDI_SIM_DIR", midiDir, 1);
}

/* Writes the settings shared by every instrument, then extraLines. The order matters: settings
   before the first port= line hold for all, later ones for the port above them. So extraLines must
   name a port, or there is no instrument at all. */
static void writeInstrument (const char* behaviour, const char* extraLines)
{
    char text[2048];
    snprintf (text, sizeof text,
              "usb_dir=%s\nrequest=F0 7D 5A 45 4C 01 42 4F 4F 54 4C 4F 41 44 45 52 00 F7\n"
              "restart_delay_ms=1500\nbehaviour=%s\n%s",
              usbDir, behaviour, extraLines);
    writeFile (midiDir, "instrument.conf", text);
}

/* The same 18 bytes appear three times: here as sent, in requestHex as recorded, and in the
   request= line of writeInstrument as the instrument expects them. A change to one must be made in
   the others. */
static const unsigned char request[18] = { 0xF0, 0x7D, 0x5A, 0x45, 0x4C, 0x01, 0x42, 0x4F, 0x4F,
                                           0x54, 0x4C, 0x4F, 0x41, 0x44, 0x45, 0x52, 0x00, 0xF7 };
static const char* requestHex = "F0 7D 5A 45 4C 01 42 4F 4F 54 4C 4F 41 44 45 52 00 F7";

/* The outputs as "name=identifier" joined with "; ". */
static const char* listing (void)
{
    /* Overwritten by the next call, and each call makes a new listing, so two calls can differ if
       ports.conf changed in between. */
    static char text[2048];
    struct juceDevice devices[32];
    int n = listOutputs (devices, 32);
    text[0] = '\0';
    for (int i = 0; i < n && i < 32; ++i)
    {
        const char* pieces[] = { i == 0 ? "" : "; ", devices[i].name, "=", devices[i].identifier };
        /* A piece that does not fit, with its closing zero, is left out instead of overrunning the
           buffer. */
        for (int k = 0; k < 4; ++k)
            if (strlen (text) + strlen (pieces[k]) < sizeof text)
                strcat (text, pieces[k]);
    }
    return text;
}

/* Opens, sends and closes in one go, so no client is left open afterwards unless another output
   holds it. Returns the result of the connection, not of the sending, which is checked here; -1 if
   the output could not be opened. */
static int sendTo (const char* identifier, const unsigned char* bytes, long length)
{
    struct juceOutput out;
    if (! openOutput (identifier, &out))
    {
        fail ("could not open %s; listing: %s", identifier, listing());
        return -1;
    }
    int ok = sendMessageNow (&out, bytes, length);
    int connectResult = out.connectResult;
    closeOutput (&out);
    CHECK (ok, "sending to %s failed", identifier);
    return connectResult;
}

/* Gives an empty text when there is no file, so "nothing arrived" can be checked by comparing with
   "". */
static const char* received (void)
{
    const char* text = readFile (midiDir, "received");
    return text != NULL ? text : "";
}

/* ------------------------------------------------------------------------------------
   The cases
*/
static const char* throughAndSynth = "Midi Through | Midi Through Port-0\nZEL Synth | ZEL Synth MIDI 1\n";

static void listsOutputsLikeJuce (void)
{
    writeFile (midiDir, "ports.conf", throughAndSynth);
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0; ZEL Synth MIDI 1=20-0") == 0, "listing: %s", listing());

    /* Our own client's output port (READ only) is no output for anyone. */
    struct juceOutput out;
    CHECK (openOutput ("20-0", &out), "open 20-0");
    CHECK (out.connectResult == 0, "connect: %d", out.connectResult);
    /* This listing uses the client the output already holds. With one port open, releaseClient
       leaves the handle in place, so the output outlives the listing; closeOutput then brings the
       count to zero and closes it. */
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0; ZEL Synth MIDI 1=20-0") == 0, "listing while open: %s", listing());
    closeOutput (&out);
}

static void recordsSysexAndShortMessages (void)
{
    /* There is no instrument.conf in this case, so the request is recorded like any other message
       and the port stays for the messages after it. */
    writeFile (midiDir, "ports.conf", throughAndSynth);
    static const unsigned char noteOn[] = { 0x91, 0x3C, 0x64 }, programChange[] = { 0xC0, 0x05 },
                               bend[] = { 0xE2, 0x00, 0x40 }, reset[] = { 0xFF };
    sendTo ("20-0", request, sizeof request);
    sendTo ("20-0", noteOn, sizeof noteOn);
    sendTo ("20-0", programChange, sizeof programChange);
    sendTo ("20-0", bend, sizeof bend);
    sendTo ("14-0", reset, sizeof reset);
    char expected[1024];
    /* One line a message, in the order sent: client name, port name and the bytes in hex. The
       channel in the low half of the status byte has to survive, as in 91 and E2. */
    snprintf (expected, sizeof expected,
              "ZEL Synth|ZEL Synth MIDI 1|%s\nZEL Synth|ZEL Synth MIDI 1|91 3C 64\nZEL Synth|ZEL Synth MIDI 1|C0 05\n"
              "ZEL Synth|ZEL Synth MIDI 1|E2 00 40\nMidi Through|Midi Through Port-0|FF\n",
              requestHex);
    CHECK (strcmp (received(), expected) == 0, "received:\n%s", received());
}

static void sysexInPiecesIsOneMessage (void)
{
    /* A coder with a small buffer sends a SysEx as several events; the port sees it whole. */
    writeFile (midiDir, "ports.conf", throughAndSynth);
    struct juceOutput out;
    CHECK (openOutput ("20-0", &out), "open");
    snd_midi_event_free (out.midiParser);
    /* Five bytes of buffer cut the 18-byte request into events of 5, 5, 5 and 3 bytes, hence the 4
       events expected below. The coder is driven by hand here because sendMessageNow makes its own
       choice of size. */
    snd_midi_event_new (5, &out.midiParser);
    out.maxEventSize = 100;
    int events = 0;
    snd_seq_event_t event;
    snd_seq_ev_clear (&event);
    const unsigned char* data = request;
    long left = sizeof request;
    while (left > 0)
    {
        long used = snd_midi_event_encode (out.midiParser, data, left, &event);
        CHECK (used > 0, "encode: %ld", used);
        /* CHECK only notes the failure; without this break a coder that takes nothing would keep
           the loop going for ever. */
        if (used <= 0)
            break;
        data += used;
        left -= used;
        CHECK (event.type == SND_SEQ_EVENT_SYSEX, "event type %d", event.type);
        snd_seq_ev_set_source (&event, (unsigned char) out.portId);
        snd_seq_ev_set_subs (&event);
        snd_seq_ev_set_direct (&event);
        /* The sending itself is inside the condition, which is safe from repetition because CHECK
           evaluates it once. */
        CHECK (snd_seq_event_output_direct (out.client->handle, &event) > 0, "output");
        ++events;
    }
    closeOutput (&out);
    char expected[256];
    snprintf (expected, sizeof expected, "ZEL Synth|ZEL Synth MIDI 1|%s\n", requestHex);
    CHECK (events == 4, "%d events", events);
    /* Four events but one line: the pieces must be joined before the message is recorded. */
    CHECK (strcmp (received(), expected) == 0, "received:\n%s", received());
}

static void coderRoundTrip (void)
{
    /* Bytes in, event, bytes out: what a MIDI input would see. */
    static const struct
    {
        unsigned char bytes[20];
        int length, eventType;
    } messages[] = {
        { { 0x90, 0x40, 0x7F }, 3, SND_SEQ_EVENT_NOTEON },
        { { 0x80, 0x40, 0x00 }, 3, SND_SEQ_EVENT_NOTEOFF },
        { { 0xB3, 0x07, 0x64 }, 3, SND_SEQ_EVENT_CONTROLLER },
        { { 0xCF, 0x10 }, 2, SND_SEQ_EVENT_PGMCHANGE },
        { { 0xD1, 0x22 }, 2, SND_SEQ_EVENT_CHANPRESS },
        { { 0xE0, 0x7F, 0x7F }, 3, SND_SEQ_EVENT_PITCHBEND },
        { { 0xF2, 0x01, 0x02 }, 3, SND_SEQ_EVENT_SONGPOS },
        { { 0xF8 }, 1, SND_SEQ_EVENT_CLOCK },
        { { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 }, 6, SND_SEQ_EVENT_SYSEX },
    };
    snd_midi_event_t* coder;
    CHECK (snd_midi_event_new (64, &coder) == 0, "new");
    /* Makes decoding write the status byte every time. With running status allowed, a message
       could come back without it and the byte counts would not match. */
    snd_midi_event_no_status (coder, 1);
    for (size_t i = 0; i < sizeof messages / sizeof messages[0]; ++i)
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear (&ev);
        long used = snd_midi_event_encode (coder, messages[i].bytes, messages[i].length, &ev);
        CHECK (used == messages[i].length && ev.type == messages[i].eventType,
               "message %zu: used %ld, type %d", i, used, ev.type);
        unsigned char back[32];
        long n = snd_midi_event_decode (coder, back, sizeof back, &ev);
        /* The length is compared first, so a negative result from decoding never reaches memcmp as
           a huge size. */
        CHECK (n == messages[i].length && memcmp (back, messages[i].bytes, (size_t) n) == 0, "message %zu decodes to %ld bytes", i, n);
    }
    /* A data byte after a note-on is the next note-on (running status). */
    static const unsigned char running[] = { 0x90, 0x40, 0x7F, 0x41, 0x7F };
    snd_seq_event_t ev;
    snd_seq_ev_clear (&ev);
    /* All 5 bytes are offered, but the coder stops after 3, when the first note-on is complete.
       The second call starts at 0x41 with no status byte and must reuse 0x90 from the first,
       giving note 0x41. */
    long first = snd_midi_event_encode (coder, running, 5, &ev);
    long second = snd_midi_event_encode (coder, running + 3, 2, &ev);
    CHECK (first == 3 && second == 2 && ev.type == SND_SEQ_EVENT_NOTEON && ev.data.note.note == 0x41,
           "running status: %ld %ld type %d note %d", first, second, ev.type, ev.data.note.note);
    snd_midi_event_free (coder);
}

static void plugAndUnplugBetweenListings (void)
{
    writeFile (midiDir, "ports.conf", "Midi Through | Midi Through Port-0\n");
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0") == 0, "before: %s", listing());
    writeFile (midiDir, "ports.conf", throughAndSynth);
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0; ZEL Synth MIDI 1=20-0") == 0, "plugged: %s", listing());
    writeFile (midiDir, "ports.conf", "Midi Through | Midi Through Port-0\n");
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0") == 0, "unplugged: %s", listing());
    /* The synthesizer now stands first in the file, yet the listing is expected unchanged: outputs
       come in order of client number, not of lines, and a port that returns gets its old number
       20. */
    writeFile (midiDir, "ports.conf", "ZEL Synth | ZEL Synth MIDI 1\nMidi Through | Midi Through Port-0\n");
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0; ZEL Synth MIDI 1=20-0") == 0, "back, same number: %s", listing());
}

static void unpluggedWhileOpen (void)
{
    /* The port goes while our output is connected: sending still succeeds, nothing arrives. */
    writeFile (midiDir, "ports.conf", throughAndSynth);
    struct juceOutput out;
    CHECK (openOutput ("20-0", &out), "open");
    writeFile (midiDir, "ports.conf", "Midi Through | Midi Through Port-0\n");
    CHECK (sendMessageNow (&out, request, sizeof request), "send");
    closeOutput (&out);
    CHECK (strcmp (received(), "") == 0, "received:\n%s", received());
}

static void busyPort (void)
{
    /* The third field makes the port refuse connections while it is still listed. */
    writeFile (midiDir, "ports.conf", "Midi Through | Midi Through Port-0\nZEL Synth | ZEL Synth MIDI 1 | busy\n");
    writeInstrument ("restarts", "port=ZEL Synth MIDI 1\n");
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0; ZEL Synth MIDI 1=20-0") == 0, "listing: %s", listing());
    int connectResult = sendTo ("20-0", request, sizeof request);
    /* sendTo still opens the output and sends without an error, as JUCE would; the connection
       result is the one sign of trouble. With no subscriber the request reaches nobody, so nothing
       is recorded and the instrument does not restart. */
    CHECK (connectResult == -EBUSY, "connect: %d", connectResult);
    CHECK (strcmp (received(), "") == 0, "received:\n%s", received());
    CHECK (! fileExists (usbDir, "present"), "present written");
}

static void sequencerUnavailable (void)
{
    writeFile (midiDir, "ports.conf", throughAndSynth);
    writeFile (midiDir, "unavailable", "");
    /* Starts as a pointer that is not NULL, so that the check below shows the failed open itself
       set it to NULL. */
    snd_seq_t* handle = (snd_seq_t*) &handle;
    int result = snd_seq_open (&handle, "default", SND_SEQ_OPEN_DUPLEX, 0);
    CHECK (result < 0 && handle == NULL, "open: %d", result);
    CHECK (strcmp (listing(), "") == 0, "listing: %s", listing());
    char path[800];
    snprintf (path, sizeof path, "%s/unavailable", midiDir);
    unlink (path);
    /* Works without any reset, because the failed open left theClient's handle NULL and getClient
       opens it afresh. */
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0; ZEL Synth MIDI 1=20-0") == 0, "listing after: %s", listing());
}

static void instrumentRestarts (void)
{
    writeFile (midiDir, "ports.conf", throughAndSynth);
    writeInstrument ("restarts", "port=ZEL Synth MIDI 1\n");
    /* The instrument adds its 1500 ms to a moment during the send, so "present" must lie between
       the two times plus 1500. Sent between 10000 and 10004, it must be from 11500 to 11504. */
    int64_t before = nowMs();
    sendTo ("20-0", request, sizeof request);
    int64_t after = nowMs();

    CHECK (strcmp (listing(), "Midi Through Port-0=14-0") == 0, "listing: %s", listing());
    const char* ports = readFile (midiDir, "ports.conf");
    /* Checked before "present" is read, since both texts share readFile's buffer. */
    CHECK (ports != NULL && strcmp (ports, "Midi Through | Midi Through Port-0\n") == 0, "ports.conf: %s", ports);
    const char* present = readFile (usbDir, "present");
    /* A missing file counts as 0, which is far below the range and fails the check. */
    long long at = present != NULL ? atoll (present) : 0;
    CHECK (at >= before + 1500 && at <= after + 1500, "present: %s (sent between %lld and %lld)", present,
           (long long) before, (long long) after);
    char expected[256];
    snprintf (expected, sizeof expected, "ZEL Synth|ZEL Synth MIDI 1|%s\n", requestHex);
    CHECK (strcmp (received(), expected) == 0, "received:\n%s", received());
}

static void otherBytesChangeNothing (void)
{
    /* Each of these two SysEx messages has the request's length and differs in one byte, the
       second here and the sixth below, so only a comparison of the bytes can tell them from the
       request. */
    static const unsigned char otherManufacturer[18] = { 0xF0, 0x7E, 0x5A, 0x45, 0x4C, 0x01, 0x42, 0x4F, 0x4F,
                                                         0x54, 0x4C, 0x4F, 0x41, 0x44, 0x45, 0x52, 0x00, 0xF7 };
    static const unsigned char otherCommand[18] = { 0xF0, 0x7D, 0x5A, 0x45, 0x4C, 0x02, 0x42, 0x4F, 0x4F,
                                                    0x54, 0x4C, 0x4F, 0x41, 0x44, 0x45, 0x52, 0x00, 0xF7 };
    static const unsigned char noteOn[] = { 0x90, 0x3C, 0x40 };
    writeFile (midiDir, "ports.conf", throughAndSynth);
    writeInstrument ("restarts", "port=ZEL Synth MIDI 1\n");
    sendTo ("20-0", otherManufacturer, sizeof otherManufacturer);
    sendTo ("20-0", otherCommand, sizeof otherCommand);
    sendTo ("20-0", noteOn, sizeof noteOn);
    sendTo ("20-0", request, 17); /* cut short: no F7 */
    sendTo ("14-0", request, sizeof request); /* the right bytes to the wrong port */
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0; ZEL Synth MIDI 1=20-0") == 0, "listing: %s", listing());
    CHECK (! fileExists (usbDir, "present"), "present written");
    const char* text = received();
    int lines = 0;
    for (const char* c = text; *c != '\0'; ++c)
        lines += *c == '\n';
    /* Five messages are sent but four lines expected: the SysEx without its F7 is never complete,
       so it is not recorded. The request to port 14-0 is recorded, but no instrument is set up
       there. */
    CHECK (lines == 4, "received %d lines:\n%s", lines, text);
}

static void instrumentIgnores (void)
{
    writeFile (midiDir, "ports.conf", throughAndSynth);
    writeInstrument ("ignores", "port=ZEL Synth MIDI 1\n");
    sendTo ("20-0", request, sizeof request);
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0; ZEL Synth MIDI 1=20-0") == 0, "listing: %s", listing());
    CHECK (! fileExists (usbDir, "present"), "present written");
    /* The request did arrive; it is the instrument that does nothing with it. This sets the case
       apart from a busy port. */
    CHECK (strstr (received(), requestHex) != NULL, "received:\n%s", received());
}

static void twoInstrumentsOnlyOneGoes (void)
{
    /* Two of the same synthesizer: the second is a client of its own. */
    writeFile (midiDir, "ports.conf", "Midi Through | Midi Through Port-0\nZEL Synth | ZEL Synth MIDI 1\nZEL Synth | ZEL Synth MIDI 1\n");
    /* One port= line matches both ports, as it gives the port name alone. The instrument removes
       the port by the client and port number the message went to, so 20-0 goes and 24-0 keeps its
       number. */
    writeInstrument ("restarts", "port=ZEL Synth MIDI 1\n");
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0; ZEL Synth MIDI 1=20-0; ZEL Synth MIDI 1=24-0") == 0, "listing: %s", listing());
    sendTo ("20-0", request, sizeof request);
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0; ZEL Synth MIDI 1=24-0") == 0, "after: %s", listing());
    CHECK (fileExists (usbDir, "present"), "present not written");
}

static void twoNamedInstruments (void)
{
    /* Two instruments by client and port name, each with its own device folder. */
    char extra[1024], secondUsb[800];
    snprintf (secondUsb, sizeof secondUsb, "%s-second", usbDir);
    mkdir (secondUsb, 0755);
    /* The usb_dir line follows the second port= line, so it holds for that instrument alone; the
       first keeps the usb_dir written by writeInstrument. */
    snprintf (extra, sizeof extra, "port=ZEL Synth | ZEL Synth MIDI 1\nport=ZEL Synth Module | ZEL Synth Module MIDI 1\nusb_dir=%s\n", secondUsb);
    writeFile (midiDir, "ports.conf", "ZEL Synth | ZEL Synth MIDI 1\nZEL Synth Module | ZEL Synth Module MIDI 1\n");
    writeInstrument ("restarts", extra);
    struct juceDevice devices[8];
    int n = listOutputs (devices, 8);
    CHECK (n == 2, "listing: %s", listing());
    /* With any other count devices[1] may be unset, so an empty identifier is used; it matches no
       port and sendTo reports the failure. */
    sendTo (n == 2 ? devices[1].identifier : "", request, sizeof request);
    CHECK (strcmp (readFile (midiDir, "ports.conf"), "ZEL Synth | ZEL Synth MIDI 1\n") == 0, "ports.conf: %s", readFile (midiDir, "ports.conf"));
    /* strcat changes secondUsb itself, so it is no longer the folder's path after this check. */
    CHECK (! fileExists (usbDir, "present") && access (strcat (secondUsb, "/present"), F_OK) == 0, "present in the wrong folder");
}

static void pluggedInLater (void)
{
    writeFile (midiDir, "ports.conf", "Midi Through | Midi Through Port-0\n");
    /* The instrument is set up before its port exists. That works because instrument.conf is
       matched against the port when a message arrives, not when the port is listed. */
    writeInstrument ("restarts", "port=ZEL Synth MIDI 1\n");
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0") == 0, "before: %s", listing());
    writeFile (midiDir, "ports.conf", throughAndSynth);
    struct juceDevice devices[8];
    int n = listOutputs (devices, 8);
    CHECK (n == 2 && strcmp (devices[1].name, "ZEL Synth MIDI 1") == 0, "plugged: %s", listing());
    sendTo (n == 2 ? devices[1].identifier : "", request, sizeof request);
    CHECK (strcmp (listing(), "Midi Through Port-0=14-0") == 0, "after: %s", listing());
    CHECK (fileExists (usbDir, "present"), "present not written");
}

/* Run in this order. The position gives a case its folder, so the first works in case01; adding a
   case in the middle renumbers the later folders. */
static const struct
{
    const char* name;
    void (*run) (void);
} cases[] = {
    { "lists outputs like JUCE", listsOutputsLikeJuce },
    { "records SysEx and short messages", recordsSysexAndShortMessages },
    { "SysEx in pieces is one message", sysexInPiecesIsOneMessage },
    { "MIDI coder round trip", coderRoundTrip },
    { "plug and unplug between listings", plugAndUnplugBetweenListings },
    { "unplugged while open", unpluggedWhileOpen },
    { "busy port", busyPort },
    { "sequencer unavailable", sequencerUnavailable },
    { "instrument restarts", instrumentRestarts },
    { "other bytes change nothing", otherBytesChangeNothing },
    { "instrument ignores", instrumentIgnores },
    { "two instruments, only one goes", twoInstrumentsOnlyOneGoes },
    { "two named instruments", twoNamedInstruments },
    { "plugged in later", pluggedInLater },
};

/* Called by nftw for each entry. remove takes files and empty folders alike, and a result other
   than 0 ends the walk. */
static int removeEntry (const char* path, const struct stat* info, int flag, struct FTW* walk)
{
    (void) info;
    (void) flag;
    (void) walk;
    return remove (path);
}

/* Runs the cases one after another, each in its own folder, and goes on after a failure. The exit
   status is 1 if a case failed and 2 if no scratch folder could be made. */
int main (int argc, char** argv)
{
    const int ownScratch = argc < 2;
    if (argc > 1)
    {
        snprintf (scratch, sizeof scratch, "%s", argv[1]);
        mkdir (scratch, 0755);
    }
    else
    {
        /* mkdtemp replaces the six X in place, so scratch then holds the real name. */
        snprintf (scratch, sizeof scratch, "%s/alsa-client-check-XXXXXX", getenv ("TMPDIR") != NULL ? getenv ("TMPDIR") : "/tmp");
        if (mkdtemp (scratch) == NULL)
        {
            perror ("mkdtemp");
            return 2;
        }
    }

    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        char folder[64];
        snprintf (folder, sizeof folder, "case%02zu", i + 1);
        /* Cleared before freshFolders, not after, because setting up the folders can already
           record a failure. */
        failure[0] = '\0';
        freshFolders (folder);
        cases[i].run();
        if (failure[0] != '\0')
            ++failures;
        printf ("%s %s%s%s\n", failure[0] == '\0' ? "ok  " : "FAIL", cases[i].name, failure[0] == '\0' ? "" : ": ", failure);
    }
    if (failures == 0 && ownScratch)
    {
        /* FTW_DEPTH visits a folder's contents before the folder, which remove needs to find
           empty; FTW_PHYS keeps the walk from following symbolic links out of the scratch folder. */
        nftw (scratch, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        printf ("all passed\n");
        return 0;
    }
    /* Reached when a case failed or the folder was given by the caller. The files stay, and the
       path is printed so that they can be looked at. */
    printf ("%s (scratch: %s)\n", failures == 0 ? "all passed" : "FAILED", scratch);
    return failures == 0 ? 0 : 1;
}
