// Which bytes a path held when it was read: enough to tell, before writing over it, that the file
// there is still the one that was read.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

struct stat;

namespace zelm::track {

// A file's identity as the system gives it. Any write, rename over or replacement changes at least
// one of these: the change time moves with every write and with every change of the inode, and the
// system sets it itself (`touch -d` and `cp -p` cannot set it back).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
    std::int64_t ctimeNs = 0;  // change time, nanoseconds since the epoch

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity stat() or fstat() gave.
FileIdentity IdentityOf(const struct stat& st);

// The identity of the file at path, links followed; the system's reason in English when it has none.
Result<FileIdentity> IdentityOfFile(const std::string& path);

}  // namespace zelm::track
