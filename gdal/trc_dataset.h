// A track file as a GDAL vector dataset: the layer `tracks` (the track as one line) and the layer
// `track_points` (its positions), following the layout of GDAL's GPX driver where it fits.
#pragma once

#include <optional>
#include <string>

#include <cpl_port.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include "geo/datum.h"

namespace zelm::gdal {

// What the open options ask for.
struct OpenOptions {
    int utcOffsetMinutes = 9 * 60;      // UTC_OFFSET: the time zone of the header's date and time
    geo::Datum datum = geo::Datum::Wgs84;  // DATUM: the datum the stored values are declared in
};

// The open options UTC_OFFSET (+HH:MM, default +09:00) and DATUM (WGS84 or TOKYO, default WGS84);
// nothing, with `error` saying which value is wrong, for any other value.
std::optional<OpenOptions> ParseOpenOptions(CSLConstList options, std::string& error);

// Reads the track file open at fp (taken over and closed) as a dataset of two layers; `path`
// names it in messages and gives the track its name when the data name is empty. Nothing, after a
// CPLError saying why, when the file cannot be read as a track.
GDALDataset* OpenTrackDataset(VSILFILE* fp, const std::string& path, const OpenOptions& options);

}  // namespace zelm::gdal
