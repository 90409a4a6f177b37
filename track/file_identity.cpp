/*
 * Turns the result of stat() into a FileIdentity of fixed-width integers, so two identities
 * compare field by field with ==.
 */
#include "track/file_identity.h"

#include <cerrno>
#include <sys/stat.h>

#include "track/track_file.h"

namespace zelm::track {

FileIdentity IdentityOf(const struct stat& st)
{
    constexpr std::int64_t kNs = 1'000'000'000;
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds times 10^9 plus the nanosecond part: 2 s and 500 ns give 2,000,000,500.
    id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec;
    id.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec;
    return id;
}

Result<FileIdentity> IdentityOfFile(const std::string& path)
{
    struct stat st {};
    // Returns no identity on failure, only the errno's reason text.
    if (::stat(path.c_str(), &st) != 0)
        return Error{SystemReason(errno)};
    return IdentityOf(st);
}

}  // namespace zelm::track
