/*
 * Gives tests a scratch folder made with mkdtemp and removed recursively when the object goes, and
 * helpers to write and read whole binary files, to convert UTF-8 to CP932 through iconv, and to
 * find sample files under a root chosen by an environment variable. TempDir::Write joins a name
 * onto the folder and passes the bytes on to WriteFile.
 */
#include "tests/support/test_files.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <stdexcept>

namespace zelm::test {

TempDir::TempDir()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern string itself becomes the
    // folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "zelm-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Errors are dropped, so a folder that is already gone, or a failed removal, never throws from
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, std::string_view bytes) const
{
    const std::string path = (path_ / name).string();
    WriteFile(path, bytes);
    return path;
}

void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string Utf8ToCp932(std::string_view utf8)
{
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no CP932 converter");
    // The buffer is sized at twice the input plus one; whatever part goes unused is cut off after
    // the conversion.
    std::string out(utf8.size() * 2 + 1, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    // An invalid, incomplete or unconvertible sequence makes iconv return -1, which fails the
    // whole call.
    if (rc == static_cast<std::size_t>(-1))
        throw std::runtime_error("text not representable in CP932");
    // outLeft counts the unused bytes: a 6-byte input gets 13 bytes of room, and two 2-byte
    // characters leave 9 unused, giving 4.
    out.resize(out.size() - outLeft);
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string Sample(const char* name)
{
    // When the variable is unset, the path is relative and resolves against the working directory.
    const char* dir = std::getenv("ZELM_SAMPLES_DIR");
    return std::string(dir ? dir : "samples") + "/" + name;
}

}  // namespace zelm::test
