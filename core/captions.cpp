#include "captions.h"

namespace devctl {

namespace {

constexpr CaptionEntry kCaptions[] = {
    // Title bar
    {"plTitle", {"自助设备控制中心", "Kiosk Device Controller"}},
    {"btnStart", {"启动", "Start"}},
    // Page tabs
    {"tsLog", {"日志", "Log"}},
    {"tsSetup", {"设置", "Setup"}},
    {"tsRunLog", {"运行日志", "Run Log"}},
    {"tsDebug", {"调试日志", "Debug Log"}},
    {"tsDebugAll", {"全部日志", "All log"}},
    {"tsMqttSvr", {"消息服务", "MQ Service"}},
    {"tabAboutus", {"关于", "About"}},
    {"tabScanCard", {"读卡扫码", "Scan Card"}},
    {"tabCardReader", {"读卡器", "Card Reader"}},
    {"tabTicketPrint", {"门票打印", "Ticket Print"}},
    {"tabSaleCard", {"发卡", "Sale Card"}},
    {"tabCoinMach", {"售币", "Sale Coin"}},
    {"tabTicketSave", {"存票机", "Save PlayTicket"}},
    {"tabIOCtrl", {"IO控制器", "IO Control"}},
    {"tabTicketer", {"票机转发", "Ticketer"}},
    // Debug view switches
    {"lblShowDebug", {"显示日志", "ShowLog"}},
    {"chkShowOutCard", {"出卡机", "Card Dispenser"}},
    {"chkReadCard", {"扫码/读卡", "Scanner/Reader"}},
    {"chkPrinter", {"门票打印机", "Ticket Printer"}},
    {"chkPOS", {"POS软件", "POS"}},
    {"chkReceipt", {"打印收据", "Print Receipt"}},
    {"chkIOCtrlLog", {"IO控制器", "IO Controller"}},
    {"chkSaveTicketLog", {"存票机", "Save Game-Ticket"}},
    {"chkSendHex", {"Hex显示发送", "Hex Send"}},
    {"chkShowHex", {"Hex显示接收", "Hex Reve"}},
    // Reader test page
    {"Label11", {"扫码/读卡器--末连接", "Scanner/Reader"}},
    {"btnReader", {"读卡测试", "Read Card Test"}},
    // Printer test page
    {"Label9", {"打印机--末连接", "Printer"}},
    {"btnCheckPrinter", {"检测状态", "Check Status"}},
    {"brnPrintTest", {"打印测试门票", "Print Test Ticket"}},
    // Card dispenser test page
    {"Label8", {"发卡机--末连接", "Card Dispenser"}},
    {"sailcard", {"请求出卡", "Outn Card"}},
    {"sailcardNext", {"移到入卡口", "Move To Mouth"}},
    {"sailcardNext2", {"往外掉卡", "Drop Card Out"}},
    {"btnEnableRecCard", {"允许 收卡", "Allow Insert"}},
    {"btnDisenableRecCard", {"禁止 收卡", "Forbid Insert"}},
    {"MoveToRecBox", {"移到回收箱", "To Recycle Box"}},
    {"btnCheckCard", {"检查卡状态", "Check Status"}},
    {"Button3", {"卡片下电", "Card Power Off"}},
    {"btnCardReset", {"读卡测试", "Card Activate"}},
    {"btnResetCardMach", {"重启发卡器", "Reset Dispenser"}},
    // IO controller page
    {"labIOCtrlStatus", {"效果控制器--末连接", "IO Controller"}},
    {"btnGetSensor", {"查询", "Query"}},
    {"chkWarn01", {"继电器1", "Relay 1"}},
    {"chkWarn02", {"继电器2", "Relay 2"}},
    // Token seller and coin deposit page
    {"Label10", {"售币机--末连接", "Token Seller"}},
    {"labSaveCoin", {"存币机--末连接", "Coin Saver"}},
    {"btnSellerReplyOK", {"回复 成功", "Reply OK"}},
    {"btnSellerReplyERR", {"回复  失败", "Reply Error"}},
    {"btnSellerTestLink", {"发送 心跳", "Send Heartbeat"}},
    {"btnSellerResend", {"重发 最后", "Resend Last"}},
    {"btnSellerReplyHand", {"回复 心跳", "Reply Heartbeat"}},
    {"btnSellerReplyHand1", {"测试出币", "Test Pay Out"}},
    {"Button16", {"发送 心跳", "Send Heartbeat"}},
    {"Button17", {"重发 最后", "Resend Last"}},
    {"Button18", {"回复 心跳", "Reply Heartbeat"}},
    {"Button19", {"启动", "Start"}},
    {"Button23", {"允许启动数币", "Allow Counting"}},
    {"Button22", {"回复出币报告", "Reply Report"}},
    {"Button20", {"存币", "Deposit"}},
    {"Button21", {"回复出币结果", "Reply Result"}},
    {"Label18", {"模拟存币软件", "Pos Simulater;"}},
    // Setup page
    {"btnSetupApply", {"应用", "Apply"}},
    {"btnSetupCancel", {"取消", "Cancel"}},
    {"Label1", {"缺省门票格式", "Ticket Format"}},
    {"Label3", {"设备类型", "Device"}},
    {"Label2", {"参数", "Paramters"}},
    {"Label5", {"端口", "Port"}},
    {"Button1", {"打印 测试门票", "Ptint Test Ticket"}},
    {"Label14", {"出纸方向", "Paper Exit"}},
    {"Label28", {"打印机名称", "Printer Name"}},
    {"Label6", {"左右调整", "Horizontal"}},
    {"Label7", {"上下调整", "Vertical"}},
    {"Label12", {"收据纸张尺寸", "Receipt Paper"}},
    {"Label13", {"收据打印机", "Receipt Printer"}},
    {"rbCodeLeft", {"正向(空白先出)", "Forward"}},
    {"rbCodeRight", {"反正(空白后出)", "Reverse"}},
    {"Label15", {"转发服务器", "Forward Server"}},
    {"Label16", {"本地端口", "Local Port"}},
    {"chkAutoClosePrint", {"自动关闭打印机状态", "Auto Close Printer Status"}},
    {"chkTicketCopy", {"多次票每次出一张", "One Ticket Per Visit"}},
    {"gbNetwork", {"控制器接口", "Network Setting"}},
    {"GroupBoxTCP", {"设备接口", "Device Setting"}},
    {"chxSimCard", {"支持接触读卡器", "Use SmartCard Reader"}},
    {"chxRFIDReader", {"支持感应读卡器", "Use RFID Reader"}},
    // Tray menu
    {"mnuRestore", {"显示控制台", "Show Panel"}},
    {"mnuExit", {"退出", "Exit"}},
};

constexpr TextPair kTicketFormats[] = {
    {"门票(LKB425)", "Ticket(LBK425)"}, {"收据", "Receipt"}, {"腕带(SNBC)", "Wristband(SNBC)"},
    {"标签(OS214)", "Label(OS214)"},    {"门票", "Ticket"},  {"腕带", "Wristband"},
};

constexpr TextPair kDeviceTypes[] = {
    {"", ""},
    {"收纱机", "Bill Accept"},
    {"出卡机", "Card Sale"},
    {"出卡机2", "VIP Card Sale"},
    {"条码扫描", "QRScaner"},
    {"收纱机", "Bill Accept"},
    {"收据打印机", "Receipt Prniter"},
    {"门票打印机", "Ticket Printer"},
    {"出币机", "Out Coin"},
    {"数票机", "Ticket Eater"},
    {"效果控制器", "IO Controller"},
    {"存币机", "Coin Saver"},
    {"投币控制器", "RS485"},
};

} // namespace

std::span<const CaptionEntry> operatorCaptions() {
    return kCaptions;
}

std::span<const TextPair> ticketFormatCaptions() {
    return kTicketFormats;
}

std::span<const TextPair> deviceTypeCaptions() {
    return kDeviceTypes;
}

} // namespace devctl
