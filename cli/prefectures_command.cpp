/*
 * Answers --format=prefectures from the catalogue rather than from the track files.
 * PrefecturesFromCatalogue decides whether a run can be answered this way.
 * ListPrefecturesFromCatalogue loads the shipped prefecture index and brings the catalogue up to
 * date for the inputs. It keeps the entries the filters pick, feeds every catalogued piece into
 * one PrefectureSet per input, tallies the sets by day and writes the CSV to standard output. The
 * catalogue's notes are said as they appear, and one found broken while searching or reading is
 * tried once more.
 */
#include "cli/prefectures_command.h"

#include <cerrno>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "catalogue/track_files.h"
#include "cli/fd_writer.h"
#include "cli/list_command.h"
#include "cli/list_options.h"
#include "cli/messages.h"
#include "formats/format_registry.h"
#include "formats/prefectures_writer.h"
#include "map/prefecture_index.h"
#include "track/failure_text.h"

namespace zelm::cli {

bool PrefecturesFromCatalogue(const ListOptions& options)
{
    // Edits, --output-dir and --in-place all need the track files themselves, so they rule this
    // path out; NeedsResolving is true only for a filter or a folder among the inputs.
    return options.format->name == "prefectures" && NeedsResolving(options) && !options.edits.Any() &&
           !options.outputDir && !options.inPlace;
}

int ListPrefecturesFromCatalogue(const ListOptions& options, const SearchVoice& voice)
{
    const auto shipped = map::ShippedPrefectures();
    if (!shipped) {
        voice.say(shipped.Failure().message);
        return kExitFailed;
    }
    const map::Prefectures& prefectures = **shipped;
    const catalogue::InputFiles inputs = catalogue::ListInputs(options.files, {options.withOriginals});
    catalogue::Catalogue archive = catalogue::Catalogue::Open(catalogue::Catalogue::DefaultPath());
    std::size_t said = 0;
    // `said` carries over between calls, so each note is said exactly once however often this
    // runs.
    const auto sayNotes = [&] {
        for (; said < archive.Notes().size(); ++said)
            voice.say(archive.Notes()[said]);
    };
    const geo::Datum datum = options.datum.value_or(geo::Datum::Wgs84);
    const auto datumOf = [datum](const catalogue::CatalogueEntry&) { return datum; };
    catalogue::SearchFilter filter;
    filter.near = options.near;
    filter.within = options.within;
    filter.since = options.since;
    filter.until = options.until;

    // Updated, searched and read in one go; once more when the catalogue is found broken on the way.
    int status = kExitListed;
    std::vector<map::PrefectureSet> visited;
    std::vector<catalogue::CatalogueEntry> entries;
    std::string failed;
    // Only kRebuiltMessage leads to a second attempt; if that one fails too, `failed` stays set
    // and is reported below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        sayNotes();
        auto updated = archive.Update(inputs);
        sayNotes();
        if (!updated) {
            voice.say(updated.Failure().message);
            return kExitFailed;
        }
        entries = std::move(updated).Value();
        std::vector<bool> keep(entries.size(), true);
        if (filter.Any()) {
            auto match = archive.Search(entries, filter, datumOf);
            if (!match) {
                failed = match.Failure().message;
                if (failed == catalogue::kRebuiltMessage)
                    continue;
                break;
            }
            keep = std::move(match).Value();
        }
        // Entries the filter left out are marked as no tracks, so the tally below skips them.
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!keep[i])
                entries[i].isTrack = false;
        // Cleared on each attempt, so a retry starts from empty sets, one per entry.
        visited.assign(entries.size(), {});
        const auto read = archive.Lines(entries, datumOf, [&](std::size_t i, const catalogue::Polyline& piece) {
            for (std::size_t k = 0; k < piece.points.size(); ++k) {
                // A point that starts a line is passed as both ends, so a lone point still marks
                // its prefecture: points A, B, C with starts[2] set give A-A, A-B and C-C.
                const bool starts = k == 0 || piece.starts[k];
                prefectures.index.AddLine(starts ? piece.points[k] : piece.points[k - 1], piece.points[k], visited[i]);
            }
        });
        if (read) {
            failed.clear();
            break;
        }
        failed = read.Failure().message;
        if (failed != catalogue::kRebuiltMessage)
            break;
    }
    sayNotes();
    if (!failed.empty()) {
        voice.say(failed);
        return kExitFailed;
    }
    // A file named on the command line that is no track is said, as any input that cannot be listed.
    formats::PrefectureTally tally;
    // Update returns one entry per input, so entries[i] belongs to inputs.files[i].
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        const catalogue::FileEntry& file = inputs.files[i];
        const catalogue::CatalogueEntry& entry = entries[i];
        if (entry.isTrack) {
            tally.Add(visited[i], entry.day);
            continue;
        }
        // A named file is read again only to say in detail why it failed. A file found in a folder
        // is mentioned only when the catalogue gave a reason.
        if (file.given && entry.id == 0) {
            const track::Track track = track::ReadTrack(file.path);
            voice.sayAbout(file.path, track.Listed() ? _("cannot be read (") + entry.reason + ")"
                                                     : track::DetailedFailureText(track));
            status = kExitFailed;
        } else if (!file.given && entry.id == 0 && !entry.reason.empty()) {
            voice.sayAbout(file.path, _("cannot be read (") + entry.reason + ")");
            status = kExitFailed;
        }
    }
    FdWriter out(STDOUT_FILENO);
    if (!out.Write(tally.Csv(prefectures))) {
        // A closed pipe is not reported, yet the run still counts as failed.
        if (out.Error() != EPIPE)
            voice.say(_("write error: ") + track::SystemReason(out.Error()));
        return kExitFailed;
    }
    return status;
}

}  // namespace zelm::cli
