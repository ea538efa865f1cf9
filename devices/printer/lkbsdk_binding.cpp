#include "devices/printer/label_printer.h"
#include "libs/lkbsdk_epl/lkbsdk_epl.h"

#include <mutex>

namespace devctl::printer {

namespace {

// The calls go to the library's exported functions; the output is set before each opening.
// The status loop's query opens the printer on a thread of its own while the setup page's Apply
// may set a new output on the window thread, so the output is guarded.
class LkbsdkLibrary final : public LabelPrinterLib {
  public:
    void setOutput(const std::string& target) override {
        const std::lock_guard lock(mutex_);
        output_ = target;
    }
    int LK_Open_USB() override {
        std::string target;
        {
            const std::lock_guard lock(mutex_);
            target = output_;
        }
        ::LK_SetOutput(target.c_str());
        return ::LK_Open_USB();
    }
    int LK_Close_USB() override { return ::LK_Close_USB(); }
    int LK_SetupPrinter(int width, int length, int mediaKind, int density, int speed,
                        int orientation, int option, int copies) override {
        return ::LK_SetupPrinter(width, length, mediaKind, density, speed, orientation, option,
                                 copies);
    }
    int LK_ReadStatus(std::uint32_t& status) override {
        unsigned word = 0;
        const int rc = ::LK_ReadStatus(&word);
        status = word;
        return rc;
    }
    int LK_PrintWindowsFont(int x, int y, int rotation, int height, int bold, int underline,
                            const std::string& face, const std::string& text) override {
        return ::LK_PrintWindowsFont(x, y, rotation, height, bold, underline, face.c_str(),
                                     text.c_str());
    }
    int LK_DrawBMP(int x, int y, const std::string& path) override {
        return ::LK_DrawBMP(x, y, path.c_str());
    }
    int LK_StartPrint() override { return ::LK_StartPrint(); }

  private:
    std::mutex mutex_;
    std::string output_;
};

} // namespace

LabelPrinterLib& lkbsdkLibrary() {
    static LkbsdkLibrary library;
    return library;
}

} // namespace devctl::printer
