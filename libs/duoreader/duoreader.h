#pragma once

// duoreader: the USB HID dual-interface card reader. devctl uses the contact-card calls: open the
// reader, ask for the card state, select the memory-card type and read card memory.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DUOREADER_API __attribute__((visibility("default")))

// port 100 = the USB HID reader. The reader handle, or -1.
DUOREADER_API int lc_init(int port, long baud);
// state: 1 = a card is inserted.
DUOREADER_API int lc_iccGetCardState(int handle, int slot, unsigned char* state);
DUOREADER_API int lc_iccSelCardType(int handle, int slot, int cardType);
DUOREADER_API int lc_icc_ReadMem(int handle, int slot, int address, int length,
                                 unsigned char* buffer);

// A reader simulated behind a Unix seqpacket socket at this path takes the place of the USB
// readers; empty or null: the USB readers.
DUOREADER_API void duoreader_SetSimulatedReader(const char* socketPath);

// The handshake key (four 16-bit words) and delta the reader holds: settings of the library.
DUOREADER_API void duoreader_SetHandshakeKey(const uint16_t key[4], uint16_t delta);

#ifdef __cplusplus
}
#endif
