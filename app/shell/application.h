#pragma once

#include <QApplication>
#include <functional>
#include <string>

namespace devctl {

// The application object with one catch point around event dispatch: whatever a handler throws
// is handed to the exception sink and the program keeps running.
class Application : public QApplication {
  public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Qt matches font families itself before fontconfig's rules apply: tell it too that the
    // Windows Chinese font names mean the Noto CJK SC faces.
    static void mapChineseFonts();
    void setExceptionSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

  private:
    std::function<void(const std::string&)> sink_;
};

} // namespace devctl
