#pragma once

// EPL2, the page language of the LK-B425 label printer, as far as this library speaks it: one
// codec shared by the library that writes it, the simulated printer that reads it, the tests
// and the fuzz target.
//
//   N                      clear the image buffer
//   q<width>               label width in dots
//   Q<length>,B<mark>      label length, black-mark sensing (Q<length>,<gap> for gaps)
//   D<density>  S<speed>   darkness 0-15, speed
//   ZT / ZB                print orientation: top or bottom of the image first
//   GW<x>,<y>,<bytes>,<rows>,<data>   graphic: rows of <bytes> bytes, bit 7 first, 0 = black
//   P<copies>              print the label
//   ^ee                    error report: the printer answers two digits and CR LF
//
// Commands end with a line feed (a carriage return before it is allowed); GW data is binary.

#include "libs/printer_common/raster.h"

#include <string>
#include <string_view>
#include <vector>

namespace devctl::epl2 {

// The GW command of a picture at (x, y).
std::string graphicCommand(int x, int y, const raster::Bitmap& b);

// Error report codes of ^ee.
inline constexpr const char* kNoError = "00";
inline constexpr const char* kPaperOut = "07";

struct Label {
    int width = 0;
    int length = 0;
    bool blackMark = false;
    int density = 0;
    int speed = 0;
    bool bottomFirst = false;
    int copies = 0;
    std::vector<raster::Graphic> graphics;
};

// Reads EPL2 as it arrives, in chunks split anywhere. Each P gives one label; ^ee asks for an
// answer. Commands it does not know are counted and skipped.
class Parser {
  public:
    struct Event {
        enum Kind { Printed, StatusAsked } kind;
        Label label; // Printed
    };

    std::vector<Event> feed(std::string_view bytes);
    int unknownCommands() const { return unknown_; }

  private:
    // Parses one complete command at the front of the buffer; false when more bytes are needed.
    bool step(std::vector<Event>& events);
    void command(const std::string& line, std::vector<Event>& events);

    std::string buffer_;
    Label label_;
    int unknown_ = 0;
};

} // namespace devctl::epl2
