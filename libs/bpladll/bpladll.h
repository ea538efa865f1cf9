#pragma once

// The BTP-L525 wristband printer library: the calls devctl makes, answered by writing ZPL (the
// printer's BPL-Z emulation) to the configured output. Every call answers 0 on success, but for
// the port opening, which answers the port handle (1 or more), negative on failure. A label is
// built in memory and goes out in one write when it is printed, so nothing stays connected
// between wristbands and a printer that went away is found by the print that needs it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The port: kind 1, number -1 (the first printer of the model), the model name.
typedef struct {
    int32_t kind;
    int32_t number;
    char model[64];
} BPLA_Port;

// The base parameters, sent before each label.
typedef struct {
    int32_t printMethod; // 0 direct thermal (^MTD), 1 thermal transfer (^MTT)
    int32_t mirror;      // 0 none (^PMN), 1 mirrored (^PMY)
    int32_t darkness;    // 0-30 (~SD)
    int32_t speed;       // inches per second (^PR)
    int32_t media;       // 0 gaps (^MNY), 1 black marks (^MNM), 2 continuous (^MNN)
    int32_t printMode;   // 0 tear off (^MMT), 1 peel off (^MMP), 2 cutter (^MMC)
    int32_t inverted;    // 0 normal (^PON), 1 upside down (^POI)
} BPLA_BasePara;

// Prt_LabelPrintSetting kinds and their records.
enum { BPLA_IMAGE = 30, BPLA_TRUETYPE = 33 };

// A 1-bit BMP file with its top-left corner at (x, y) dots.
typedef struct {
    char path[256];
    int32_t x;
    int32_t y;
} BPLA_Image;

// One line of GBK text in a TrueType face (GBK name), its box's top-left corner at (x, y).
typedef struct {
    const char* text; // NUL-terminated; the library keeps no copy
    int32_t x;
    int32_t y;
    char face[100];
    int32_t height;    // dots
    int32_t width;     // 0: the face's own proportions (other widths are not supported)
    int32_t direction; // 0 left to right, 1 bottom up, 2 top down, 3 upside down
    int32_t bold;
    int32_t italic; // not supported: drawn upright
    int32_t underline;
} BPLA_TrueType;

// Where the labels go: "host:port" of a raw TCP printer, or the path of a device file or of a
// file (appended to); empty: the first SNBC printer on /dev/usb. Not a call of the vendor's
// library: it stands for the printer the vendor's port opening finds.
int BPLA_SetOutput(const char* target);
// Opens the port of the model (kind 3: the printer by its model name, the only kind supported);
// `logFile` is the vendor's trace file, not kept. The output must be reachable.
int Comm_OpenPort(int kind, const BPLA_Port* port, int portSize, int flags, const char* logFile);
int Set_BasePara(int handle, const BPLA_BasePara* para, int size);
// The paper's length in dots (^LL; the label's own length overrides it).
int Set_PaperLength(int handle, int length);
// The tear-off position in dots (~TA).
int Set_OutPosition(int handle, int position);
// Starts a label: its direction (0 as designed, 1 turned 180°), length in dots, its home (x, y),
// mirror (unused: the base parameters say it) and the gap between labels in dots (the printer
// senses it; accepted, not sent).
int Prt_EnterLabelMode(int handle, int direction, int length, int homeX, int homeY, int mirror,
                       int gap);
// Adds a picture (BPLA_IMAGE, BPLA_Image) or a text (BPLA_TRUETYPE, BPLA_TrueType) to the label.
int Prt_LabelPrintSetting(int handle, int kind, const void* record, int size, int flags);
// Ends the label and prints `copies` of it; the whole label goes out in one write.
int Prt_EndLabelAndPrint(int handle, int copies, int pause, int cut);

#ifdef __cplusplus
}
#endif
