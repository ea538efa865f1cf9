#pragma once

// mifbridge: the ACR120 reader interface over PC/SC, so that any PC/SC contactless reader serves.
// Every reader whose name begins with the configured prefix (every reader when it is empty) is a
// place for one card; the cards in the field are the cards on those readers, up to four. The
// card's serial comes from the reader's get-UID command (FF CA), the MIFARE calls are the
// reader's class-FF key, authenticate and read commands.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MIFBRIDGE_API __attribute__((visibility("default")))

// Results besides 0: no reader (the open, or pcscd gone), no card, refused by the card.
#define ACR120_ERR_NO_READER (-1)
#define ACR120_ERR_NO_CARD (-2)
#define ACR120_ERR_LOGIN (-3)
#define ACR120_ERR_READ (-4)
#define ACR120_ERR_EXCHANGE (-5)

MIFBRIDGE_API int16_t ACR120_Open(int16_t port);
MIFBRIDGE_API int16_t ACR120_Reset(int16_t handle);
MIFBRIDGE_API int16_t ACR120_Close(int16_t handle);
MIFBRIDGE_API int16_t ACR120_ListTags(int16_t handle, uint8_t* count, uint8_t types[4],
                                      uint8_t lengths[4], uint8_t serials[4][10]);
MIFBRIDGE_API int16_t ACR120_Select(int16_t handle, uint8_t* type, uint8_t* length,
                                    uint8_t serial[10]);
MIFBRIDGE_API int16_t ACR120_MultiTagSelect(int16_t handle, uint8_t length, const uint8_t* serial,
                                            uint8_t* type, uint8_t* outLength,
                                            uint8_t outSerial[10]);
MIFBRIDGE_API int16_t ACR120_Login(int16_t handle, uint8_t sector, uint8_t keyType,
                                   uint8_t storedKeyNo, const uint8_t key[6]);
MIFBRIDGE_API int16_t ACR120_Read(int16_t handle, uint8_t block, uint8_t data[16]);

// Settings of the library.
MIFBRIDGE_API void mifbridge_SetReaderName(const char* namePrefix);
MIFBRIDGE_API void mifbridge_SetTransmitLimit(int32_t milliseconds);
// The full PC/SC status of the last failed call.
MIFBRIDGE_API long mifbridge_LastError(void);

#ifdef __cplusplus
}
#endif
