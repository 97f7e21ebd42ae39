/*
 * What the simulated sequencer (simulated_alsa.c) and the virtual instrument
 * (../instrument/virtual_instrument.c) share inside the stand-in libasound.so.2.
 */
#ifndef ZEL_SIMULATED_ALSA_H
#define ZEL_SIMULATED_ALSA_H

#include <stddef.h>

enum { zelSimNameSize = 64 };

/* One port of ports.conf as the sequencer shows it. */
struct zelSimPort
{
    char clientName[zelSimNameSize];
    char portName[zelSimNameSize];
    int client, port;
    int busy;
};

/* Takes the port client:port out of ports.conf in midiDir, so that it is gone from the
   next listing on. Returns 0, or -1 if no line of the file is that port any more. */
int zelSimRemovePort (const char* midiDir, int client, int port);

/* Copies src into dst, cut short to fit: names are at most so long in ALSA too. */
void zelSimCopyText (char* dst, size_t size, const char* src);

/* s without its leading and trailing blanks and line ends (changed in place). */
char* zelSimTrim (char* s);

/* The instrument's side: called with each complete message a port of ports.conf
   receives, after it has been recorded. */
void zelInstrumentReceive (const char* midiDir, const struct zelSimPort* port,
                           const unsigned char* bytes, size_t length);

#endif
