#pragma once

// pcscbridge: the ACR120-style MIFARE calls (ACR1281U_) and the AC memory-card calls (AC_) over
// PC/SC, for an ACS ACR1281 dual reader. Every call becomes a class-FF pseudo-APDU sent with
// SCardTransmit. One context, one card connection and one reply buffer serve the whole process;
// callers use the library from one thread.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCSCBRIDGE_API __attribute__((visibility("default")))

// ACR1281U_ family results besides 0 and the low 16 bits of a PC/SC error.
#define ACR1281U_KEY_LOAD_FAILED 61526
#define ACR1281U_AUTH_FAILED 61525
#define ACR1281U_BLOCK_FAILED 61524

// The memory-card APDU record: fields in this order, no gaps.
typedef struct AC_APDU {
    uint8_t CLA;
    uint8_t INS; // 1 read, 2 write, 4 present code, 6 write protection, 11 read error counter
    uint8_t P1;  // address high byte
    uint8_t P2;  // address low byte
    int16_t Lc;  // bytes of DataIn to send
    int16_t Le;  // in: bytes expected; out: bytes placed in DataOut
    uint8_t DataIn[256];
    uint8_t DataOut[256];
    uint16_t Status;
} AC_APDU;

PCSCBRIDGE_API int16_t AC_Open(int16_t readerIndex, int16_t port);
PCSCBRIDGE_API int16_t AC_Close(int16_t handle);
PCSCBRIDGE_API int16_t AC_StartSession(int16_t handle, uint8_t cardType);
PCSCBRIDGE_API int16_t AC_EndSession(int16_t handle);
PCSCBRIDGE_API int16_t AC_ExchangeAPDU(int16_t handle, AC_APDU* apdu);
PCSCBRIDGE_API int16_t AC_GetInfo(int16_t handle, void* info);
PCSCBRIDGE_API int16_t AC_SetOptions(int16_t handle, uint16_t option, uint16_t value);

PCSCBRIDGE_API int16_t ACR1281U_Open(int16_t port);
PCSCBRIDGE_API int16_t ACR1281U_Close(int16_t handle);
PCSCBRIDGE_API int16_t ACR1281U_Reset(int16_t handle);
PCSCBRIDGE_API int16_t ACR1281U_Status(int16_t handle, void* firmware, void* status);
PCSCBRIDGE_API int16_t ACR1281U_Select(int16_t handle, uint8_t* tagType, uint8_t* tagLength,
                                       uint8_t* serial);
PCSCBRIDGE_API uint16_t ACR1281U_Login(int16_t handle, uint8_t sector, uint8_t keyType,
                                       uint8_t storedKeyNo, const uint8_t* key);
PCSCBRIDGE_API uint16_t ACR1281U_Read(int16_t handle, uint8_t block, uint8_t* data);
PCSCBRIDGE_API uint16_t ACR1281U_Write(int16_t handle, uint8_t block, const uint8_t* data);

// Calls of the ACR120 interface this reader has no use for: they take their arguments and do
// nothing.
PCSCBRIDGE_API int16_t ACR1281U_ReadRC531Reg(int16_t, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_WriteRC531Reg(int16_t, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_DirectSend(int16_t, void*, void*, void*, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_DirectReceive(int16_t, void*, void*, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_RequestDLLVersion(void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_ReadEEPROM(int16_t, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_WriteEEPROM(int16_t, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_ReadUserPort(int16_t, void*);
PCSCBRIDGE_API int16_t ACR1281U_WriteUserPort(int16_t, void*);
PCSCBRIDGE_API int16_t ACR1281U_Power(int16_t, void*);
PCSCBRIDGE_API int16_t ACR1281U_ListTags(int16_t, void*, void*, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_MultiTagSelect(int16_t, void*, void*, void*, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_TxDataTelegram(int16_t, void*, void*, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_ReadValue(int16_t, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_WriteValue(int16_t, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_WriteMasterKey(int16_t, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_Inc(int16_t, void*, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_Dec(int16_t, void*, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_Copy(int16_t, void*, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_ASKSectorWrite(int16_t, void*, void*, void*);
PCSCBRIDGE_API int16_t ACR1281U_ASKSectorRead(int16_t, void*, void*);

// Settings of the library. pcsc-lite appends the slot numbers (" 00 00") to every reader name,
// so a reader is found by the first listed name that begins with the configured one.
PCSCBRIDGE_API void pcscbridge_SetReaderName(int16_t readerIndex, const char* namePrefix);
// A hung reader would block SCardTransmit for ever: an exchange gives up after this long.
PCSCBRIDGE_API void pcscbridge_SetTransmitLimit(int32_t milliseconds);
// The full PC/SC status of the last failed call (the family results carry its low 16 bits).
PCSCBRIDGE_API long pcscbridge_LastError(void);

#ifdef __cplusplus
}
#endif
