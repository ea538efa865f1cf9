#include "reader_page.h"

namespace devctl::iccard {

namespace {

const bool registered = registerPageFor<ReaderPage, ReaderModule>("iccard");

} // namespace

ReaderPage::ReaderPage(ReaderModule& module, QWidget* parent)
    : ModulePage("tabCardReader", parent), labCardCSN(addLabel("labCardCSN")),
      labCardNo(addLabel("labCardNo")), btnReader(addButton("btnReader")), module_(module) {
    connect(btnReader, &QPushButton::clicked, this, [this] { module_.reader().btnReaderClick(); });
}

void ReaderPage::refresh() {
    const CardReader& r = module_.reader();
    showLabel(labCardCSN, {r.labCardCSN(), false});
    showLabel(labCardNo, {r.labCardNo(), false});
}

} // namespace devctl::iccard
