#pragma once

// The deposit receipt: after a deposit the service sends "print" and the customer gets a receipt
// from the receipt printer with the shop, the eater, the time, the validity and number of the
// tickets, a code image of the receipt number and a note, drawn on the page printing path.

#include "devices/eater/link.h"
#include "devices/printer/page_printer.h"

#include <string>

namespace devctl {
class Logger;
struct Settings;
} // namespace devctl

namespace devctl::eater {

struct ReceiptEnv {
    const Settings& settings; // the receipt printer (BillPrinterName)
    Logger& log;
    std::string programDir;     // logo.bmp / logo.jpg and the code images
    printer::PagePrinter* page; // nullptr: no page printing in this program
};

// The note printed when the service gave none (empty in English).
std::string defaultReceiptNote();

// The side in device pixels of the code image for a horizontal resolution.
int receiptCodeSide(int dpiX);

// Prints the receipt of `data` on the receipt printer (nothing chosen, or a printer no longer
// installed: the default printer). An empty note becomes the default note and stays so for the
// following receipts. False, logged, when no receipt came out.
bool PrintDepositReceipt(ReceiptEnv& env, ReceiptData& data);

} // namespace devctl::eater
