// Building track files for tests (TrackBytes, from trc_fixture.h), and a scratch folder to put them in.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/trc_fixture.h"  // TrackBytes, kept here for the suites that build files

namespace zelm::test {

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes bytes to a file of that name in the folder and returns its path.
    std::string Write(const std::string& name, std::string_view bytes) const;

    // The folder's path.
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Converts UTF-8 text to code page 932, so expectations can be written as readable text.
std::string Utf8ToCp932(std::string_view utf8);

// Writes bytes over the file at path, in place (its inode kept), or makes it.
void WriteFile(const std::string& path, std::string_view bytes);

// Reads a whole file.
std::string ReadFile(const std::string& path);

// The path of a sample track file: $ZELM_SAMPLES_DIR/NAME, else samples/NAME (the tests run in
// the source tree).
std::string Sample(const char* name);

}  // namespace zelm::test
