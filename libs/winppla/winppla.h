#pragma once

// The Argox OS-214 label printer library: the calls devctl makes, answered in PPLA (ppla.h)
// written to the opened output. Texts are drawn from TrueType fonts and sent as graphics.
//
// Calls between A_CreatePrn and A_Print_Out collect the job: the printer commands below, in call
// order, and the bytes of A_WriteData(0, ...). A_Print_Out adds the label format and writes the
// whole job in one go. What each call adds to the job (<STX> = 0x02, CR = 0x0D):
//
//   A_Set_Unit('n' / 'm')          <STX>n CR / <STX>m CR
//   A_Del_Graphic(m, "*")          <STX>q<module> CR          (clears the module)
//   A_Del_Graphic(m, name)         <STX>x<module>G<name> CR
//   A_Clear_Memory()               <STX>Q CR
//   A_WriteData(0, bytes, n)       the n bytes as they are
//   A_Prn_Text_TrueType(...)       <STX>I<module>b<id_name> CR <1-bit BMP of the drawn text>
//   A_Get_Graphic_ColorBMPEx(...)  <STX>I<module>b<id_name> CR <1-bit BMP of the scaled picture>
//   A_Print_Out(w, h, copies, n)   <STX>L CR, n|m CR, D<w><h> CR, H<heat> CR, one record
//                                  1Y1100<row><column><id_name> CR per text and picture,
//                                  ^<n> CR when n > 1, Q<copies> CR, E CR
//
// A_WriteData(1, ...) writes its bytes to the output at once, ahead of the job. A_Set_DebugDialog,
// A_Set_Darkness and A_Set_Syssetting add nothing: the heat goes into the label format, and the
// printer keeps its own print method, cutter, zero style and pause settings.
//
// Memory module: mem_mode 1, 2, 3 name the printer's modules A, B, C.
// Units: 'n' positions in 0.01 inch, 'm' in 0.1 mm; until A_Set_Unit they are dots, written to
// the printer as the nearest 0.1 mm (a finer step than a dot at 203 dpi, so no dot is lost).
// Positions must fit four digits in the format's unit. The unit changes only between labels.
//
// Answers: 0 on success; the codes below otherwise.

#ifdef __cplusplus
extern "C" {
#endif

enum {
    A_ERR_ORDER = -1,        // no output open (call A_CreatePrn first), or unit changed mid-label
    A_ERR_ARGUMENT = -2,     // a NULL pointer, a value out of range, a bad graphic name
    A_ERR_PICTURE = -3,      // the file cannot be read or is not a 1-bit BMP
    A_ERR_FONT = -4,         // no font for the face, or the drawn text is too large
    A_ERR_PRINT = 1000,      // the output took not every byte (or A_Print_Out found none open)
    A_ERR_CREATE_ARG = 2041, // A_CreatePrn: unknown selection or no name
    A_ERR_CREATE_OPEN = 2042 // A_CreatePrn: the output cannot be opened
};

// Not a call of the vendor's library: it stands for the printer the vendor's USB listing finds.
// A non-empty target ("host:port" of a raw TCP printer, or a device path) is then the one listed
// printer; empty or NULL lists the Argox printers attached by USB (/dev/usb/lp*).
int A_SetOutput(const char* target);

// The length of the text A_EnumUSB gives (without its NUL); 0 when no printer is listed.
int A_GetUSBBufferLen(void);
// The listed printers' model names separated by CR LF, NUL-terminated, cut to 128 bytes in all.
int A_EnumUSB(char* buf);
// Name and path (device path or host:port) of printer nPort (from 1), each NUL-terminated and cut
// to the length given, which is set to the characters written.
int A_GetUSBDeviceInfo(int nPort, char* pDeviceName, int* pDeviceNameLen, char* pDevicePath,
                       int* pDevicePathLen);

// Opens the output and starts an empty job: selection 12 a USB printer by its path (device path,
// which must exist, or host:port, as A_GetUSBDeviceInfo gives it), 13 a network printer
// "host[:port]" (port 9100 when none), 0 a file, created or emptied (it holds the last label).
// Nothing is written yet. Opening again closes the output open before; its job is dropped.
int A_CreatePrn(int selection, const char* filename);
// Closes the output; the job not printed is dropped.
int A_ClosePrn(void);

int A_Set_DebugDialog(int nEnable);
int A_Set_Unit(char unit);
// transfer, cut_peel, length, zero, pause: non-negative.
int A_Set_Syssetting(int transfer, int cut_peel, int length, int zero, int pause);
// Heat 0-30, 10 until set; it applies from the next A_Print_Out on.
int A_Set_Darkness(int heat);
int A_Del_Graphic(int mem_mode, const char* graphic);
int A_Clear_Memory(void);
int A_WriteData(int IsImmediate, const char* pbuf, int length);

// `data` (GBK) drawn in face FType (GBK), FSize points (1-999) high at 203 dpi, turned by Fspin
// (1 = 0°, 2 = 90°, 3 = 180°, 4 = 270°, counter-clockwise), bold when FWeight >= 700, slanted,
// underlined or struck out as asked; downloaded as graphic id_name and placed with its top-left
// corner at (x, y). An empty text adds nothing.
int A_Prn_Text_TrueType(int x, int y, int FSize, const char* FType, int Fspin, int FWeight,
                        int FItalic, int FUnline, int FStrikeOut, const char* id_name,
                        const char* data, int mem_mode);
// The 1-bit BMP file scaled to nWidth × nHeight dots (0: its own width or height), turned by
// rotate (0 = 0°, 1 = 90°, 2 = 180°, 3 = 270°, counter-clockwise), downloaded as id_name and
// placed at (x, y). format is 'B' (BMP).
int A_Get_Graphic_ColorBMPEx(int x, int y, int nWidth, int nHeight, int rotate, int mem_mode,
                             char format, const char* id_name, const char* filename);

// Dot width and height 1-9, copies 1-9999, amount 1-99.
int A_Print_Out(int width, int height, int copies, int amount);

#ifdef __cplusplus
}
#endif
