#pragma once

// The LK-B425 label printer library: the calls devctl makes, answered by emitting EPL2 to the
// configured output. Every call answers 0 on success.

#ifdef __cplusplus
extern "C" {
#endif

// Where the labels go: "host:port" of a raw TCP printer, or the path of a device file
// (/dev/usb/lp0) or of a file, which is appended to. Not a call of the vendor's library: it
// stands for the printer the vendor's USB call finds.
int LK_SetOutput(const char* target);
int LK_Open_USB(void);
int LK_Close_USB(void);
int LK_SetupPrinter(int width, int length, int mediaKind, int density, int speed, int orientation,
                    int option, int copies);
// The printer's status word: 0 ready, bit 1 paper out or fault; a printer that does not answer
// reads as ready.
int LK_ReadStatus(unsigned* status);
// Text (GBK) in a TrueType face (GBK name), `height` dots high, rotation 0 or 90 (running from
// the bottom up from (x, y)). Texts and pictures are cut to the label set up: what lies past its
// edges is not sent.
int LK_PrintWindowsFont(int x, int y, int rotation, int height, int bold, int underline,
                        const char* face, const char* text);
// A 1-bit BMP file with its top-left corner at (x, y).
int LK_DrawBMP(int x, int y, const char* path);
// Prints the label: the whole label goes out in one write.
int LK_StartPrint(void);

#ifdef __cplusplus
}
#endif
