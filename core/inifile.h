#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devctl {

// An INI file held in memory, read and written as bytes. Sections and keys are matched without
// regard to case. Unknown sections, keys and comments are kept in place, so a save never loses
// what the program does not know about.
class IniFile {
  public:
    explicit IniFile(std::string path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::string& path() const { return path_; }

    // Reads the file; a missing file gives an empty document. Returns false (and keeps an empty
    // document) when the file exists but cannot be read; from then on save() refuses to write
    // over it.
    bool load();
    // Takes the document from text instead of the file.
    bool loadText(std::string_view text);

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Decimal integer; a missing or unparsable value yields def.
    int readInt(std::string_view section, std::string_view key, int def) const;
    bool hasKey(std::string_view section, std::string_view key) const;
    // Every key of a section with its value, in file order.
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInt(std::string_view section, std::string_view key, int value);

    // Writes the document to a temporary file beside the target, flushes it to disk and renames
    // it over the target, so a kill at any moment leaves either the old or the new file.
    // Returns false with errorText() set when it could not, or when the file could not be read
    // by this object before.
    bool save();
    const std::string& errorText() const { return error_; }

    std::string text() const;

  private:
    struct Impl;
    bool unreadable(std::string error);

    std::string path_;
    std::unique_ptr<Impl> impl_;
    std::string error_;
    // What an unreadable file holds is unknown: a save would replace it with little more than
    // the defaults, so it is left as it is for the rest of the run.
    bool keepFile_ = false;
};

// Strict decimal parse with optional sign and surrounding blanks; nullopt-like via ok flag.
bool parseDecimal(std::string_view text, int& value);

} // namespace devctl
