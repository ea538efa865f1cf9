#pragma once

// iccbridge: the D600 contact-reader calls over PC/SC. Without a configured reader it reports
// "no reader"; with one (a PC/SC reader that takes the class-FF memory-card commands, found by
// the beginning of its name) it reads SLE4442-type memory cards.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ICCBRIDGE_API __attribute__((visibility("default")))

// A handle of 1 or more, or 0 when no reader is configured or found.
ICCBRIDGE_API int IC_InitComm(int port);
// 0 when a card is inserted.
ICCBRIDGE_API int IC_Status(int handle);
// Card type 16: the SLE4442-type memory card.
ICCBRIDGE_API int IC_InitType(int handle, int cardType);
ICCBRIDGE_API int IC_Read(int handle, int address, int length, unsigned char* buffer);
ICCBRIDGE_API int IC_ExitComm(int handle);

// The beginning of the reader's name; empty: no reader.
ICCBRIDGE_API void iccbridge_SetReaderName(const char* namePrefix);

#ifdef __cplusplus
}
#endif
