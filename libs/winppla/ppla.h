#pragma once

// PPLA, the page language of the Argox OS-214 label printer, as far as this library speaks it:
// one codec shared by the library that writes it, the simulated printer that reads it, the tests
// and the fuzz target. <STX> is the byte 0x02; every command ends with a carriage return (a line
// feed is taken as well, empty lines are skipped).
//
// System commands, outside a label format:
//   <STX>n  <STX>m            positions in 0.01 inch / 0.1 mm from now on
//   <STX>I<m>b<name>CR<bmp>   download a 1-bit BMP file (as received, not flipped) as graphic
//                             <name> (up to 16 characters) into memory module <m>; the length
//                             of the binary data follows from the BMP header
//   <STX>x<m>G<name>          delete graphic <name> from module <m>
//   <STX>q<m>                 clear module <m>: every graphic in it
//   <STX>Q                    clear every module
//   <STX>L                    start a label format
// Label format commands, up to E:
//   n  m                      the format's unit (inch / metric)
//   D<w><h>                   dot width and height, one digit each
//   H<nn>                     heat (darkness), 00-30
//   1Y<c><d>000<rrrr><cccc><name>   image record: graphic <name> at row rrrr, column cccc (in
//                             the format's unit), widened c times, heightened d times (1-9)
//   ^<nn>                     amount: each label printed nn times over
//   Q<nnnn>                   copies
//   E                         print the label
//
// Rows and columns become dots at the printer's 203 dots per inch, rounded to the nearest dot
// (halves up): 0.01 inch is 2.03 dots, 0.1 mm is 203 / 254 dots.

#include "libs/printer_common/raster.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::ppla {

inline constexpr char kStx = '\x02';
inline constexpr int kDotsPerInch = 203;
// The longest graphic name the printer keeps.
inline constexpr std::size_t kMaxName = 16;

enum class Unit { Inch, Metric };

// A position in the unit as dots, and dots as the nearest position in 0.1 mm.
int toDots(int value, Unit unit);
int dotsToTenthMm(int dots);

// True for a graphic name the commands can carry: 1-16 printable ASCII characters.
bool validName(std::string_view name);

std::string unitCommand(Unit unit);
std::string downloadCommand(char module, const std::string& name, const raster::Bitmap& b);
std::string deleteCommand(char module, const std::string& name);
std::string clearModuleCommand(char module);
std::string clearMemoryCommand();

struct Record {
    int row = 0;
    int column = 0;
    std::string name;
};

struct Format {
    Unit unit = Unit::Inch;
    int dotWidth = 1;
    int dotHeight = 1;
    int heat = 10;
    int amount = 1;
    int copies = 1;
    std::vector<Record> records;
};

// <STX>L up to E; the amount is written only when above 1.
std::string formatCommands(const Format& f);

struct Label {
    Unit unit = Unit::Inch;
    int dotWidth = 1;
    int dotHeight = 1;
    int heat = -1; // -1: not in the format
    int amount = 1;
    int copies = 1;
    std::vector<raster::Graphic> graphics; // in dots, x the column, y the row
};

// Reads PPLA as it arrives, in chunks split anywhere. Downloads are kept by name; each E gives a
// printed label. Lines it does not know (and records of graphics it does not have) are counted
// and skipped.
class Parser {
  public:
    struct Event {
        enum Kind { Downloaded, Printed } kind;
        std::string name; // Downloaded
        Label label;      // Printed
    };

    std::vector<Event> feed(std::string_view bytes);
    int unknownLines() const { return unknown_; }
    const std::map<std::string, raster::Bitmap>& graphics() const { return graphics_; }

  private:
    // Parses one complete command at the front of the buffer; false when more bytes are needed.
    bool step(std::vector<Event>& events);
    bool download(std::vector<Event>& events);
    void command(std::string_view line, std::vector<Event>& events);
    void systemCommand(std::string_view line);
    void formatCommand(std::string_view line, std::vector<Event>& events);

    std::string buffer_;
    Unit unit_ = Unit::Inch;
    bool inFormat_ = false;
    bool downloading_ = false;
    std::string downloadName_;
    Label label_;
    std::map<std::string, raster::Bitmap> graphics_;
    int unknown_ = 0;
};

} // namespace devctl::ppla
