#pragma once

// The member-card readers as a module of the program: the card poll on the status loop, the
// reader settings of devctl.ini's Config section, the libraries' settings, and the reader test
// for its page.

#include "core/module.h"
#include "devices/iccard/card_reader.h"
#include "devices/iccard/linked_libraries.h"

#include <memory>

namespace devctl::iccard {

// The question the module answers for the others: is the contactless reader open?
inline constexpr const char* kContactlessReaderOpen = "contactlessReaderOpen";

class ReaderModule final : public Module {
  public:
    // With the libraries bound to the program.
    explicit ReaderModule(ModuleEnv& env);
    // With other libraries (a simulated field in the tests); `configure` takes their settings.
    ReaderModule(ModuleEnv& env, ReaderLibraries& libs,
                 std::function<void(const LibrarySettings&)> configure);

    std::string_view name() const override { return "iccard"; }
    void loadSettings(const IniFile& ini) override;

    CardReader& reader() { return reader_; }
    const CardReader& reader() const { return reader_; }

  private:
    ReaderModule(ModuleEnv& env, std::unique_ptr<LinkedLibraries> linked);
    void attach();

    ModuleEnv& env_;
    std::unique_ptr<LinkedLibraries> linked_;
    std::function<void(const LibrarySettings&)> configure_;
    CardReader reader_;
    bool opened_ = false;
};

} // namespace devctl::iccard
