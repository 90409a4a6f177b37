/*
 * Keeps a table from content keys to datums and moves it to and from a small text file. Load
 * builds a new table from the file before taking the lock and then swaps it in, so Find and
 * Remember on other threads wait only for the swap. Remember changes only the table in memory;
 * nothing reaches the disk until Save, which copies the table under the lock and writes the copy
 * outside it.
 */
#include "ui/tracks/datum_memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>
#include <vector>

namespace zelm::ui {

DatumMemory::DatumMemory(QString path) : path_(std::move(path)) {}

QString DatumMemory::DefaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/zelm/datums");
}

void DatumMemory::Load()
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    std::unordered_map<std::string, geo::Datum> read;
    // A line is a key of hex digits, a tab and a word: far less than this.
    constexpr qint64 kLongestLine = 256;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(kLongestLine).trimmed();
        const qsizetype tab = line.indexOf('\t');
        // -1 is a line with no tab and 0 an empty key; both are passed over.
        if (tab <= 0)
            continue;
        const QByteArray word = line.mid(tab + 1);
        // A key seen twice takes the datum of its later line; an unknown word leaves the key out.
        if (word == "tokyo")
            read[line.left(tab).toStdString()] = geo::Datum::Tokyo;
        else if (word == "wgs84")
            read[line.left(tab).toStdString()] = geo::Datum::Wgs84;
    }
    const std::lock_guard lock(mutex_);
    // The table is replaced whole, so a datum remembered but never saved is lost on Load.
    datums_ = std::move(read);
}

std::optional<geo::Datum> DatumMemory::Find(const std::string& key) const
{
    if (key.empty())
        return std::nullopt;
    const std::lock_guard lock(mutex_);
    const auto it = datums_.find(key);
    if (it == datums_.end())
        return std::nullopt;
    return it->second;
}

bool DatumMemory::Remember(const std::string& key, geo::Datum datum)
{
    if (key.empty())
        return false;
    const std::lock_guard lock(mutex_);
    // The false return covers only an unchanged datum, so true means Save has something new to
    // write.
    auto [it, added] = datums_.try_emplace(key, datum);
    if (!added && it->second == datum)
        return false;
    it->second = datum;
    return true;
}

std::optional<QString> DatumMemory::Save() const
{
    std::vector<std::pair<std::string, geo::Datum>> lines;
    {
        const std::lock_guard lock(mutex_);
        // Copied under the lock so that file writing never holds it.
        lines.assign(datums_.begin(), datums_.end());
    }
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QByteArray bytes;
    for (const auto& [key, datum] : lines) {
        bytes += QByteArray::fromStdString(key);
        // Lines come in the hash map's order, not sorted.
        bytes += datum == geo::Datum::Tokyo ? "\ttokyo\n" : "\twgs84\n";
    }
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

}  // namespace zelm::ui
