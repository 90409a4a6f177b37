// The datum chosen for each track file, remembered by the file's content rather than its path, so
// that a choice survives the file being moved or renamed.
#pragma once

#include <QString>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "geo/datum.h"

namespace zelm::ui {

// A table of content keys (see ContentKey) and datums, kept in one small text file: a line per
// file, "KEY<TAB>tokyo" or "KEY<TAB>wgs84". Safe to ask from any thread.
class DatumMemory {
public:
    // The memory kept in `path`; nothing is read until Load.
    explicit DatumMemory(QString path);

    // $XDG_DATA_HOME/zelm/datums.
    static QString DefaultPath();

    // Reads the file (missing: nothing remembered; lines that make no sense are passed over).
    void Load();

    // The datum remembered for this content, if any.
    std::optional<geo::Datum> Find(const std::string& key) const;

    // Remembers a datum for this content; false when it was remembered already.
    bool Remember(const std::string& key, geo::Datum datum);

    // Writes the file atomically; the system's reason when it cannot.
    std::optional<QString> Save() const;

    const QString& Path() const { return path_; }

private:
    QString path_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, geo::Datum> datums_;
};

}  // namespace zelm::ui
