#include "cli/search_command.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "catalogue/track_files.h"
#include "cli/fd_writer.h"
#include "cli/list_command.h"
#include "cli/list_options.h"
#include "cli/messages.h"
#include "text/printable.h"
#include "track/failure_text.h"
#include "track/file_name.h"
#include "track/track.h"

namespace zelm::cli {
namespace {

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return path != "-" && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Prints the matching paths. With -0, each path's bytes followed by a NUL, for xargs -0.
// Otherwise one a line, escaped so that no name can pass for two lines nor drive a terminal: a
// backslash doubled, a line feed, tab and carriage return as \n, \t and \r, other control
// characters and every byte that is not UTF-8 as \xNN, C1 controls and the bidirectional
// controls as \uNNNN; everything else as its bytes. On a terminal a Shift-JIS name is shown
// decoded, for the eye; elsewhere the escapes stand for the bytes, so the path can be had back.
int PrintPaths(const std::vector<std::string>& paths, bool print0, const SearchVoice& voice)
{
    FdWriter out(STDOUT_FILENO);
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    std::string text;
    for (const std::string& path : paths) {
        if (print0)
            text += path;
        else if (terminal)
            text += track::PrintableFileName(path);
        else
            text += text::Printable(path);
        text += print0 ? '\0' : '\n';
        if (text.size() >= 1 << 16) {
            if (!out.Write(text))
                break;
            text.clear();
        }
    }
    if (out.Error() == 0 && !text.empty())
        out.Write(text);
    if (out.Error() != 0) {
        if (out.Error() != EPIPE)
            voice.say(_("write error: ") + track::SystemReason(out.Error()));
        return kExitFailed;
    }
    return kExitListed;
}

}  // namespace

bool NeedsResolving(const ListOptions& options)
{
    if (options.Filtered())
        return true;
    for (const std::string& file : options.files) {
        if (IsFolder(file))
            return true;
    }
    return false;
}

ResolvedInputs ResolveInputs(const ListOptions& options, const SearchVoice& voice)
{
    ResolvedInputs resolved;
    if (!options.Filtered()) {
        // Folders give their track files, found by their signature, as the window finds them.
        resolved.files = catalogue::TrackFilesUnder(options.files, {options.withOriginals}).files;
        return resolved;
    }
    const catalogue::InputFiles inputs = catalogue::ListInputs(options.files, {options.withOriginals});
    catalogue::Catalogue archive = catalogue::Catalogue::Open(catalogue::Catalogue::DefaultPath());
    std::size_t said = 0;  // notes said so far
    const auto sayNotes = [&] {
        for (; said < archive.Notes().size(); ++said)
            voice.say(archive.Notes()[said]);
    };
    sayNotes();
    Result<std::vector<catalogue::CatalogueEntry>> entries = archive.Update(inputs);
    catalogue::SearchFilter filter;
    filter.near = options.near;
    filter.within = options.within;
    filter.since = options.since;
    filter.until = options.until;
    const geo::Datum datum = options.datum.value_or(geo::Datum::Wgs84);
    const auto datumOf = [datum](const catalogue::CatalogueEntry&) { return datum; };
    Result<std::vector<bool>> match = Error{};
    if (entries) {
        match = archive.Search(*entries, filter, datumOf);
        // A catalogue found broken only by the search is made anew: filled again, asked again.
        if (!match && match.Failure().message == catalogue::kRebuiltMessage) {
            sayNotes();
            entries = archive.Update(inputs);
            if (entries)
                match = archive.Search(*entries, filter, datumOf);
        }
    }
    // Why the catalogue was not brought up to date, once: the answer is whole all the same.
    sayNotes();
    if (!entries) {
        voice.say(entries.Failure().message);
        resolved.status = kExitFailed;
        resolved.done = true;
        return resolved;
    }
    // A file named on the command line that cannot be searched is said, as any input that cannot
    // be listed; files under a folder that are not track files are simply not tracks.
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        const catalogue::FileEntry& file = inputs.files[i];
        const catalogue::CatalogueEntry& entry = (*entries)[i];
        if (entry.isTrack || (!file.given && entry.id != 0))
            continue;
        if (!file.given) {
            voice.sayAbout(file.path, _("cannot be read (") + entry.reason + ")");
        } else {
            const track::Track track = track::ReadTrack(file.path);
            voice.sayAbout(file.path, track.Listed() ? _("cannot be searched (") + entry.reason + ")"
                                                     : track::DetailedFailureText(track));
        }
        resolved.status = kExitFailed;
    }
    if (!match) {
        voice.say(match.Failure().message);
        resolved.status = kExitFailed;
        resolved.done = true;
        return resolved;
    }
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
        if ((*match)[i])
            resolved.files.push_back(inputs.files[i].path);
    }
    if (options.PathsOnly()) {
        const int printed = PrintPaths(resolved.files, options.print0, voice);
        resolved.status = printed != kExitListed ? printed : resolved.status;
        resolved.done = true;
    }
    return resolved;
}

}  // namespace zelm::cli
