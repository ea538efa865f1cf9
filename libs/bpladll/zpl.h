#pragma once

// ZPL II, the page language our BTP-L525 wristband printer library speaks (the printer's BPL-Z
// emulation), as far as the library writes it: one codec shared by the library, the simulated
// printer, the tests and the fuzz target.
//
//   ~TA<n>                 tear-off position, dots          (before the label)
//   ~SD<nn>                darkness 0-30                    (before the label)
//   ^XA                    label start
//   ^MT<D|T> ^PM<N|Y> ^PR<speed> ^MN<Y|M|N> ^MM<T|P|C> ^PO<N|I>
//                          print method, mirror, speed, media sensing, print mode, orientation
//   ^LH<x>,<y>             label home
//   ^LL<n>  ^PW<n>         label length and print width, dots (the last one given counts)
//   ^FO<x>,<y>^GFA,<bytes>,<bytes>,<row bytes>,<hex>^FS
//                          a graphic: rows of <row bytes> bytes, bit 7 first, 1 = black
//   ^PQ<copies>            copies
//   ^XZ                    label end: the label prints

#include "libs/printer_common/raster.h"

#include <string>
#include <string_view>
#include <vector>

namespace devctl::zpl {

// The ^FO...^GFA...^FS field of a picture at (x, y).
std::string graphicField(int x, int y, const raster::Bitmap& b);

struct Label {
    int tearOff = 0;
    int darkness = 0;
    std::string settings; // ^MT..^PO as written, in order
    int homeX = 0;
    int homeY = 0;
    int length = 0;
    int width = 0;
    int copies = 1;
    std::vector<raster::Graphic> graphics; // positions include the label home
};

// Reads ZPL as it arrives, in chunks split anywhere. Each ^XZ gives one printed label. Commands
// it does not know, and graphics that are not plain hexadecimal, are counted and skipped.
class Parser {
  public:
    std::vector<Label> feed(std::string_view bytes);
    int unknownCommands() const { return unknown_; }

  private:
    void command(std::string_view name, std::string_view params, std::vector<Label>& printed);
    void graphic(std::string_view params);

    std::string buffer_;
    Label label_;
    int fieldX_ = 0;
    int fieldY_ = 0;
    int unknown_ = 0;
};

} // namespace devctl::zpl
