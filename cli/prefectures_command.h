// zelm-list --format=prefectures over an archive: the prefectures the tracks passed through,
// found from the catalogue's pieces (every point as recorded, placed after the datum) without
// opening a track file again.
#pragma once

#include "cli/search_command.h"

namespace zelm::cli {

struct ListOptions;

// Whether the run is --format=prefectures over folders or a filter, without edits: the catalogue
// answers it.
bool PrefecturesFromCatalogue(const ListOptions& options);

// Brings the catalogue up to date for the inputs, keeps the tracks the filters pick, and writes
// the CSV to standard output; the exit status.
int ListPrefecturesFromCatalogue(const ListOptions& options, const SearchVoice& voice);

}  // namespace zelm::cli
