/*
 * Hashes a byte string, or a file read in chunks, with OpenSSL's SHA-256 and turns the first 16
 * bytes of the digest into 32 lower-case hex digits. Both entry points start a context with
 * StartSha256, feed it, and finish with KeyOf; any OpenSSL or read failure along the way gives the
 * empty string. Digest and FileCloser release the context and the descriptor on every return path.
 */
#include "catalogue/content_key.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace zelm::catalogue {
namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

Digest StartSha256()
{
    Digest digest(EVP_MD_CTX_new());
    // A context that was made but could not be set up is dropped, so callers test for null alone.
    if (digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        digest.reset();
    return digest;
}

std::string KeyOf(EVP_MD_CTX* digest)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
    unsigned int length = 0;
    // A failed finish or a digest under 16 bytes gives the empty key rather than a short one.
    if (EVP_DigestFinal_ex(digest, sum.data(), &length) != 1 || length < 16)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    key.reserve(32);
    // Each byte becomes two digits, high nibble first: 0x3f gives "3f".
    for (unsigned int i = 0; i < 16; ++i) {
        key += kHex[sum[i] >> 4];
        key += kHex[sum[i] & 15];
    }
    return key;
}

struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

std::string ContentKeyOf(std::string_view bytes)
{
    const Digest digest = StartSha256();
    if (!digest || EVP_DigestUpdate(digest.get(), bytes.data(), bytes.size()) != 1)
        return {};
    return KeyOf(digest.get());
}

std::string ContentKeyOfFile(const std::string& path)
{
    const FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return {};
    const Digest digest = StartSha256();
    if (!digest)
        return {};
    // 64 KiB at a time, so a file of any length is hashed without holding it whole.
    std::array<char, 1 << 16> buffer;
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than taken as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            break;
        if (EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return {};
    }
    return KeyOf(digest.get());
}

}  // namespace zelm::catalogue
