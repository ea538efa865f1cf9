#pragma once

#include <span>
#include <string_view>

namespace devctl {

// A fixed text of the program: the Chinese side as UTF-8, the English side possibly empty.
struct TextPair {
    std::string_view chinese;
    std::string_view english;
};

// A control of the operator window whose caption comes from a text pair.
struct CaptionEntry {
    std::string_view control; // object name of the control
    TextPair text;
};

// The caption list of the operator window, in page order (87 controls).
std::span<const CaptionEntry> operatorCaptions();

// Fixed pairs used outside the caption list.
inline constexpr TextPair kWindowCaption{"设备控制器", "IO Controler "};
inline constexpr TextPair kTitleAtStart{"自助设备控制中心 ", "Kiosk IO Controler"};
inline constexpr TextPair kTitle{"自助设备控制中心", "Kiosk Device Controller"};
inline constexpr TextPair kStart{"启动", "Start"};
inline constexpr TextPair kStop{"停止", "Stop"};
inline constexpr TextPair kExitCaption{"询问", "Question"};
inline constexpr TextPair kExitQuestion{"是否退出 设备控制器 ?", "Are you sure to exit?"};

// The ticket format list (index = Format/TicketFormat).
std::span<const TextPair> ticketFormatCaptions();
// The device-type lists of the setup page's serial rows.
std::span<const TextPair> deviceTypeCaptions();

} // namespace devctl
