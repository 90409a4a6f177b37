/*
 * Builds entries that are not tiles for cache tests and checks a cache folder afterwards.
 * ReplaceTiles walks a folder for *.tile files, deletes each one and puts one of the NotTiles
 * makers at the same path. AllTilesAreFiles then reports whether every *.tile entry is a plain
 * file under 4 MiB. PeakChildKib reads the children's peak resident size from getrusage.
 */
#include "tests/tiles/cache_fixture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace zelm::tiles::testing {

const std::vector<NotATile>& NotTiles()
{
    // A function-local static, built once on the first call and shared by every later caller.
    static const std::vector<NotATile> things{
        {"a FIFO", [](const QByteArray& path) { return mkfifo(path.constData(), 0644) == 0; }},
        {"a link to /dev/zero", [](const QByteArray& path) { return symlink("/dev/zero", path.constData()) == 0; }},
        {"a folder", [](const QByteArray& path) { return mkdir(path.constData(), 0755) == 0; }},
        {"a file larger than any tile",
         [](const QByteArray& path) {
             // O_EXCL makes this maker fail if anything still sits at the path.
             const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             const QByteArray head = "ZELMTILE 1\nlength 9000000\n\n";
             // The size is set to 9000000 bytes past the head, so the body reads as zeros; the
             // descriptor is closed whether or not each step succeeded.
             const bool ok = fd >= 0 && ::write(fd, head.constData(), std::size_t(head.size())) == head.size() &&
                             ::ftruncate(fd, 9000000 + head.size()) == 0;
             if (fd >= 0)
                 ::close(fd);
             return ok;
         }},
    };
    return things;
}

int ReplaceTiles(const QString& folder, const NotATile& thing)
{
    // Paths are gathered before any change, so unlinking and recreating entries does not disturb
    // the directory walk.
    QStringList tiles;
    QDirIterator it(folder, {QStringLiteral("*.tile")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        tiles << it.next();
    for (const QString& tile : tiles) {
        const QByteArray path = QFile::encodeName(tile);
        // Stops at the first failure, leaving the earlier tiles already replaced.
        if (::unlink(path.constData()) != 0 || !thing.make(path))
            return -1;
    }
    return int(tiles.size());
}

bool AllTilesAreFiles(const QString& folder, int* count)
{
    *count = 0;
    bool all = true;
    // AllEntries with System also lists FIFOs, folders and links, so a non-file named *.tile is
    // counted and fails the check.
    QDirIterator it(folder, {QStringLiteral("*.tile")}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // 4 << 20 is 4 MiB, which the 9000000-byte file from NotTiles exceeds.
        all = all && info.isFile() && !info.isSymLink() && info.size() < (qint64{4} << 20);
        ++*count;
    }
    return all;
}

long PeakChildKib()
{
    struct rusage usage {};
    // RUSAGE_CHILDREN covers only children that have ended and been waited for; on Linux,
    // ru_maxrss is in kilobytes.
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

}  // namespace zelm::tiles::testing
