#include "cli/list_command.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/version.h"
#include "catalogue/content_key.h"
#include "catalogue/datum_memory.h"
#include "edit/drop_rules.h"
#include "cli/prefectures_command.h"
#include "map/prefecture_index.h"
#include "edit/track_edits.h"
#include "edit/typed_text.h"
#include "track/file_save.h"
#include "track/kept_originals.h"
#include "track/cp932.h"
#include "track/trc_writer.h"
#include "track/file_name.h"
#include "track/failure_text.h"
#include "cli/fd_sink.h"
#include "cli/fd_writer.h"
#include "cli/list_options.h"
#include "cli/messages.h"
#include "cli/search_command.h"
#include "cli/track_input.h"
#include "formats/listing_writer.h"
#include "text/printable.h"
#include "formats/svg_writer.h"
#include "track/track_file.h"
#include "formats/track_info.h"
#include "geo/track_shape.h"
#include "formats/track_feed.h"
#include "track/track.h"
#include "formats/format_registry.h"

namespace zelm::cli {
namespace {

const std::string kVersionText = std::string("zelm-list (ZELM) ") + zelm::kVersion + "\n";

// The help's list of formats, one row of the format table each, the help's lines indented.
std::string FormatsHelp()
{
    std::string text;
    for (const formats::OutputFormat& format : formats::OutputFormats()) {
        std::string name(format.name);
        name.resize(std::max<std::size_t>(name.size() + 1, 10), ' ');
        const std::string english(format.help);  // NUL-terminated for gettext, which may return it
        std::string_view help = _(english.c_str());
        text += "  " + name;
        for (bool first = true; !help.empty(); first = false) {
            const std::size_t end = std::min(help.find('\n'), help.size());
            if (!first)
                text += "            ";
            text.append(help.substr(0, end));
            text += '\n';
            help.remove_prefix(std::min(end + 1, help.size()));
        }
    }
    return text;
}

// The help's examples: one per format, from the format table.
std::string ExamplesHelp()
{
    std::string text;
    for (const formats::OutputFormat& format : formats::OutputFormats())
        text += "  " + std::string(format.example) + "\n";
    return text;
}

std::string HelpText()
{
    return std::string(_(kListUsage)) +
           _("Convert ZELM track files (.trc) for other programs, or list them as the ZELM window\n"
             "does. FILE may be - for standard input. Several files make one document.\n"
             "\n"
             "Formats (--format=FORMAT):\n") +
           FormatsHelp() +
           _("\n"
             "Options:\n"
             "  --format=FORMAT      one of the formats above\n"
             "  --encoding=utf-8     write the listing or the summary in UTF-8 (the default)\n"
             "  --encoding=cp932     write them in Shift-JIS (code page 932), the listing's own bytes\n"
             "  --datum=wgs84        take the stored values as WGS84 (the default)\n"
             "  --datum=tokyo        convert from the Tokyo datum (EPSG:4301) to WGS84 with PROJ\n"
             "  --utc-offset=+HH:MM  the time zone of the header's date and time (default +09:00);\n"
             "                       times are written in UTC\n"
             "  --size=WxH           the picture's size in pixels for svg and png (default ") +
           std::to_string(formats::kDefaultSvgWidth) + "x" + std::to_string(formats::kDefaultSvgHeight) +
           _("); png and\n"
             "                       pictures over a map take at most 16384 pixels a side and\n"
             "                       67108864 in all (8192x8192)\n"
             "  --map=ID             draw svg, png or pdf over the base map ID (see\n"
             "                       --list-maps); its tiles come from the disk cache or the\n"
             "                       server, waiting at most ZELM_TILE_WAIT seconds (default 30);\n"
             "                       without --map nothing is fetched; for html, the base map\n"
             "                       the page shows first (the window's by default), the other\n"
             "                       tile servers offered beside it\n"
             "  --full               keep every position in the html page (by default a position\n"
             "                       is left out where the line moves less than a pixel at the\n"
             "                       page's deepest zoom)\n"
             "  --scale=N|fit        pdf: print at 1:N (default 25000); fit: the largest of\n"
             "                       1:5,000, 1:10,000, 1:25,000, 1:50,000, 1:100,000, 1:200,000,\n"
             "                       1:500,000 and 1:1,000,000 that puts everything on one sheet.\n"
             "                       The scale is true at the centre of each sheet's map frame on\n"
             "                       the WGS84 ellipsoid; tiles come at the level giving 300 dpi\n"
             "  --paper=SIZE         pdf: A4 (the default), A3, B4, B5 (JIS), A5 or letter; add\n"
             "                       ,landscape or ,portrait to fix the orientation, which is\n"
             "                       otherwise chosen for each sheet as the tracks run\n"
             "  --margin=MM          pdf: blank paper around each sheet, in mm (default 10)\n"
             "  --pages=route|grid   pdf: when the tracks do not fit on one sheet, sheets that\n"
             "                       follow them in order, each overlapping the next by 10 mm or\n"
             "                       more (route, the default), or a grid of sheets over them\n"
             "  --map-tiles=N        pdf: let --map fetch up to N tiles from a server (default ") +
           std::to_string(kDefaultMapTiles) +
           _("); a run\n"
             "                       that needs more says how many and stops\n"
             "  --list-maps          list the base maps, one per line: id, name, kind (tilejson,\n"
             "                       mbtiles, none), zoom range and file, separated by tabs; then\n"
             "                       the elevation sources, of kind elevation/CODING/tilejson or\n"
             "                       elevation/CODING/mbtiles\n"
             "  --elevation=ID       heights above sea level from the elevation source ID (such as\n"
             "                       gsi-dem): GPX <ele>, KML and GeoJSON altitudes, a CSV ele\n"
             "                       column, ascent, descent, lowest and highest point; tiles\n"
             "                       come from the disk cache or the server as for --map\n"
             "  --elevation-tiles=N  let --elevation fetch up to N tiles from a server (default\n") +
           std::to_string(kDefaultElevationTiles) +
           _("); a run that needs more says how many and stops\n"
             "  --output-dir=DIR     write one file per FILE into DIR, DIR/NAME.EXTENSION, instead\n"
             "                       of one document on standard output\n"
             "  --force              let --output-dir replace files that are there\n"
             "  --in-place           write the edits (--points, --drop, --name) back over each\n"
             "                       file: only over the bytes that were read, the first original\n"
             "                       kept as NAME.orig.trc (or NAME.orig-2.trc, ...), a line for\n"
             "                       each file on standard error; unchanged files are not written\n"
             "  --points=RANGES      keep only these points, numbered from 1 as the listing\n"
             "                       numbers them: 10-20,50,398- (398 to the last)\n"
             "  --drop=KINDS         drop, comma-separated: nofix (0, 0 records), offearth,\n"
             "                       dups (a point where the one before is), spikes[:M] (a\n"
             "                       point flung over M metres off and back, default 500),\n"
             "                       still[:R[:N]] (a run of N or more points within R metres\n"
             "                       of its first, defaults 30 and 20, keeps its two ends)\n"
             "  --join               join the files into one track, in the order given, with\n"
             "                       the first one's header\n"
             "  --split=gap:M        start a new track where consecutive points lie more than\n"
             "                       M metres apart; trc and listing then need --output-dir,\n"
             "                       which writes BASE-1, BASE-2, ...\n"
             "  --split=every:N      cut each track into pieces of N points (the last with what\n"
             "                       is left; N from 2), as --split=gap:M writes them\n"
             "  --name=TEXT          set the data name (at most 20 bytes in Shift-JIS)\n"
             "  --near=LAT,LON[,M]   only the tracks whose points or lines pass within M metres\n"
             "                       (default 100) of the place, in decimal degrees\n"
             "  --within=S,W,N,E     only the tracks with a point or a line in the box (W over E:\n"
             "                       across the 180th meridian)\n"
             "  --since=YYYY-MM-DD   only the tracks recorded on or after the date (the header's)\n"
             "  --until=YYYY-MM-DD   only the tracks recorded on or before the date\n"
             "  --with-originals     let a FOLDER give the originals saves kept, NAME.orig.trc\n"
             "                       and NAME.orig-N.trc, as tracks too\n"
             "  -0, --print0         print the paths a search finds as their bytes, each followed\n"
             "                       by a NUL, for xargs -0\n"
             "  --help               show this help and exit\n"
             "  --version            show the version and exit\n"
             "--encoding applies to listing and summary only; --datum and --utc-offset to every\n"
             "format but the listing, which shows the file's own values.\n"
             "Edits apply in this order: --points, --drop, --join, --split, --name; distances\n"
             "are WGS84 geodesics after --datum. Every format takes the edited tracks; trc\n"
             "writes each kept record's bytes and the header's as the file held them.\n"
             "\n"
             "A FOLDER gives every track file under it, found by its signature. With --near,\n"
             "--within, --since or --until, only the matching files are taken, and without\n"
             "--format their paths are printed, one a line, escaped as C escapes strings: a\n"
             "backslash doubled, \\n, \\t and \\r, \\xNN for other control bytes and bytes that\n"
             "are not UTF-8, \\uNNNN for C1 and bidirectional controls. What each file holds is kept in\n"
             "$XDG_CACHE_HOME/zelm/catalogue.sqlite, so a search asked again reads only the files\n"
             "that changed.\n"
             "\n"
             "Points that are not positions on the Earth (latitude over 90 or longitude of 180\n"
             "degrees or more, as the missing bytes of a truncated file give) and records written\n"
             "before the logger had a fix (0, 0) are left out of every format but the listing; a\n"
             "line on standard error says how many.\n"
             "\n"
             "Examples:\n") +
           ExamplesHelp() +
           _("  cat walk.trc | zelm-list --format=geojson - > walk.geojson\n"
             "  zelm-list --format=gpx --elevation=gsi-dem walk.trc > walk.gpx\n"
             "\n"
             "Exit status: 0 if every FILE was converted, 1 if any could not be or the output\n"
             "could not be written, 2 for a usage error.\n");
}

#ifndef ZELM_LIBEXECDIR
#define ZELM_LIBEXECDIR "/usr/local/libexec"
#endif
#ifndef ZELM_LIBEXEC_RELATIVE
#define ZELM_LIBEXEC_RELATIVE "libexec"
#endif

// The helper that draws maps with Qt: beside this program (the build tree), in the libexec folder
// of the prefix this program is installed in (any prefix, a package's too), else where it was
// configured to be installed. Empty when there is none.
std::string MapsHelper()
{
    std::vector<std::string> places;
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
        self.resize(static_cast<std::size_t>(n));
        const std::string bin = self.substr(0, self.rfind('/') + 1);
        places.push_back(bin + "zelm-maps");
        places.push_back(bin + "../" ZELM_LIBEXEC_RELATIVE "/zelm/zelm-maps");
    }
    places.emplace_back(ZELM_LIBEXECDIR "/zelm/zelm-maps");
    for (const std::string& place : places) {
        if (::access(place.c_str(), X_OK) == 0)
            return place;
    }
    return {};
}

// Diagnostics on standard error, one line each, prefixed with the program's name.
class Diagnostics {
public:
    // A line about the command as a whole.
    void Say(std::string_view text)
    {
        ClearProgress();
        err_.Write("zelm-list: " + std::string(text) + "\n");
    }

    // Shows "zelm-list: n/total name" on one line that the next one overwrites (a terminal only).
    void Progress(std::size_t n, std::size_t total, const std::string& path)
    {
        std::string line = "\r\x1b[Kzelm-list: " + std::to_string(n) + "/" + std::to_string(total) + " ";
        text::AppendTerminalSafe(line, track::FileNameText(path));
        err_.Write(line);
        progressShown_ = true;
    }

    // Removes the progress line, if one is shown.
    void ClearProgress()
    {
        if (progressShown_)
            err_.Write("\r\x1b[K");
        progressShown_ = false;
    }

    // A line about one file; the path is shown escaped, as any untrusted text, and an old
    // Shift-JIS name decoded.
    void SayAbout(const std::string& path, std::string_view text)
    {
        Say(track::PrintableFileName(path) + ": " + std::string(text));
    }

    // The output could not be written: why, unless the reader simply went away (| head).
    int WriteFailed(int error)
    {
        if (!writing_.empty())
            SayAbout(writing_, _("cannot be written (") + track::SystemReason(error) + ")");
        else if (error != EPIPE)
            Say(_("write error: ") + track::SystemReason(error));
        return kExitFailed;
    }

    // The file written now, named in write errors; empty for standard output.
    void Writing(std::string path) { writing_ = std::move(path); }

private:
    FdWriter err_{STDERR_FILENO};
    bool progressShown_ = false;
    std::string writing_;
};

// Writes fixed text (help, version) to standard output.
int WriteText(std::string_view text, Diagnostics& diagnostics)
{
    FdWriter out(STDOUT_FILENO);
    return out.Write(text) ? kExitListed : diagnostics.WriteFailed(out.Error());
}

// Converts the files named on the command line into one document.
class Conversion {
public:
    // Converts `files` into one document written to fd (owned by the caller).
    Conversion(const ListOptions& options, const std::vector<std::string>& files, int fd, Diagnostics& diagnostics,
               const StandardStreams& streams)
        : options_(options),
          files_(files),
          diagnostics_(diagnostics),
          streams_(streams),
          out_(fd, options.format->written, options.Shown(), ::isatty(fd) == 1, converter_),
          writer_(options.format->make(out_))
    {
    }

    // Whether a file was converted into the document.
    bool Begun() const { return begun_; }

    // Makes the document of these tracks (edited ones), in this order, instead of the files'.
    void UseTracks(std::vector<const track::Track*> tracks) { tracks_ = std::move(tracks); }
    // Takes each file's track from `tracks` (in the order of the files) instead of reading it.
    void UsePrepared(const PreparedTracks* tracks) { prepared_ = tracks; }

    // Runs the conversion; returns the exit status.
    int Run()
    {
        if (options_.datum == geo::Datum::Tokyo) {
            Result<geo::DatumShift> shift = geo::DatumShift::Create(geo::Datum::Tokyo);
            if (!shift) {
                diagnostics_.Say(shift.Failure().message);
                return kExitFailed;
            }
            shift_ = std::move(shift).Value();
        }
        if (writer_->Needs().length) {
            // Without PROJ the document is still written, with no lengths; that is said once.
            if (const Result<void> measurable = geo::TrackShape::CanMeasure(); !measurable)
                diagnostics_.Say(measurable.Failure().message + _(": lengths are left out"));
        }
        int status = kExitListed;
        if (tracks_) {
            for (const track::Track* track : *tracks_) {
                WriteOne(*track);
                if (out_.Failed())
                    return diagnostics_.WriteFailed(out_.Error());
            }
            if (!begun_)
                Begin();
        }
        for (const std::string& path : tracks_ ? std::vector<std::string>{} : files_) {
            if (!Convert(path))
                status = kExitFailed;
            if (out_.Failed())
                return diagnostics_.WriteFailed(out_.Error());
        }
        // A file that cannot be listed adds nothing; the frame of a document of several files is
        // still written, so that what reads it finds a document.
        if (!begun_ && files_.size() > 1)
            Begin();
        if (begun_)
            writer_->EndDocument();
        if (!out_.Flush())
            return diagnostics_.WriteFailed(out_.Error());
        return status;
    }

private:
    void Begin()
    {
        formats::DocumentInfo document;
        document.fileCount = tracks_ ? tracks_->size() : files_.size();
        document.heights = options_.elevation.has_value();
        document.baseMaps = options_.baseMaps.get();
        document.fullDetail = options_.full;
        if (options_.format->takesSize) {
            document.width = options_.size ? options_.size->width : formats::kDefaultSvgWidth;
            document.height = options_.size ? options_.size->height : formats::kDefaultSvgHeight;
        }
        writer_->BeginDocument(document);
        begun_ = true;
    }

    // Lists a track as it is read, entry by entry, never holding its records: the listing needs
    // nothing but each record in turn.
    class ListingFeed final : public track::TrackReceiver {
    public:
        ListingFeed(Conversion& run, formats::ListingWriter& writer) : run_(run), writer_(writer) {}
        void Header(const track::TrackHeader& header) override
        {
            if (!run_.begun_)
                run_.Begin();
            writer_.Header(header);
        }
        void Records(const track::TrackPoint* records, std::size_t count) override
        {
            for (std::size_t i = 0; i < count; ++i)
                writer_.Entry(records[i]);
            written_ += count;
        }
        std::size_t written_ = 0;

    private:
        Conversion& run_;
        formats::ListingWriter& writer_;
    };

    bool StreamListing(const std::string& path, formats::ListingWriter& listing)
    {
        ListingFeed feed(*this, listing);
        const track::Track track = StreamInput(path, feed);
        if (!track.Listed()) {
            diagnostics_.SayAbout(path, track::DetailedFailureText(track));
            return false;
        }
        // Said as soon as the end is found, before the entries of the records the file lacks: a
        // file as short as its signature has nothing else, and a reader may stop at its first lines.
        if (track.Truncated())
            diagnostics_.SayAbout(path, _("the file ends before its last point; the missing bytes read as 0xFF"));
        for (std::size_t n = feed.written_; n < track.PointCount(); ++n)
            listing.Entry(track.Record(static_cast<std::uint32_t>(n)));
        return true;
    }

    // Converts one file; false when it could not be read.
    bool Convert(const std::string& path)
    {
        if (path == "-" && streams_.inputClosed) {
            diagnostics_.SayAbout(path, _("standard input is closed"));
            return false;
        }
        if (auto* listing = dynamic_cast<formats::ListingWriter*>(writer_.get()))
            return StreamListing(path, *listing);
        PreparedTrack given;
        const PreparedTrack* prepared = nullptr;
        if (prepared_ != nullptr && next_ < files_.size()) {
            given = (*prepared_)(next_++);
            prepared = &given;
        }
        track::Track read;
        if (prepared == nullptr)
            read = ReadInput(path);
        const track::Track& track = prepared != nullptr ? prepared->track : read;
        if (!track.Listed()) {
            diagnostics_.SayAbout(path, track::DetailedFailureText(track));
            return false;
        }
        if (track.Truncated()) {
            diagnostics_.SayAbout(path, _("the file ends before its last point; the missing bytes read as 0xFF"));
            if (options_.format->name == "trc")
                diagnostics_.SayAbout(path, WithCount(P_("written with its %u whole point and a count that says so",
                                                         "written with its %u whole points and a count that says so",
                                                         track::WrittenRecords(track)),
                                                      track::WrittenRecords(track)));
        }
        WriteOne(track, prepared);
        return true;
    }

    // Writes one track read or edited into the document, with the heights worked out for it.
    void WriteOne(const track::Track& track, const PreparedTrack* prepared = nullptr)
    {
        if (!begun_)
            Begin();
        formats::TrackInfo info =
            formats::MakeTrackInfo(track, options_.utcOffsetMinutes.value_or(formats::kDefaultUtcOffsetMinutes));
        if (prepared != nullptr && options_.elevation)
            info.heights = &prepared->heights;
        const geo::TrackStats stats = formats::WriteTrack(info, shift_ ? &*shift_ : nullptr, *writer_);
        if (writer_->Needs().placedPoints)
            SayLeftOut(track.path, stats);
    }

    // One line each for the records written before the logger had a fix and for the others left
    // out (off the Earth, or missing from a truncated file).
    void SayLeftOut(const std::string& path, const geo::TrackStats& stats)
    {
        if (stats.noFix > 0)
            diagnostics_.SayAbout(path, WithCount(P_("%u point has no fix (0, 0) and is left out",
                                                     "%u points have no fix (0, 0) and are left out", stats.noFix),
                                                  stats.noFix));
        if (const std::uint32_t other = stats.leftOut - stats.noFix; other > 0)
            diagnostics_.SayAbout(path, WithCount(P_("%u point is not a position on the Earth and is left out",
                                                     "%u points are not positions on the Earth and are left out",
                                                     other),
                                                  other));
    }

    const ListOptions& options_;
    const std::vector<std::string>& files_;
    Diagnostics& diagnostics_;
    const StandardStreams& streams_;
    track::Cp932Converter converter_;  // the run's one converter: the sink's and the names'
    FdSink out_;
    std::unique_ptr<formats::TrackWriter> writer_;
    std::optional<geo::DatumShift> shift_;
    std::optional<std::vector<const track::Track*>> tracks_;  // UseTracks()
    bool begun_ = false;
    const PreparedTracks* prepared_ = nullptr;
    std::size_t next_ = 0;
};

// Whether the run needs Qt: the list of maps, a picture over a base map, or a format only the
// helper writes.
bool NeedsMapsHelper(const ListOptions& options)
{
    return options.listMaps || (options.map && options.format->name != "html") || options.elevation ||
           options.format->make == nullptr;
}

// "+09:00" for 540 minutes.
std::string OffsetText(int minutes)
{
    const int m = minutes < 0 ? -minutes : minutes;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
    return text;
}

// The command line zelm-maps takes for `files`, as parsed (the helper takes only this
// normalised form), its own path first.
std::vector<std::string> HelperArguments(const ListOptions& options, const std::string& helper,
                                         const std::vector<std::string>& files)
{
    std::vector<std::string> args{helper};
    if (options.listMaps) {
        args.emplace_back("--list-maps");
        return args;
    }
    if (options.elevation) {
        args.emplace_back("--heights");
        const std::vector<std::string> rest = HeightsArguments(options, files);
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
    args.push_back("--format=" + std::string(options.format->name));
    args.push_back("--map=" + options.map.value_or("none"));
    if (options.format->name == "pdf") {
        const int scale = options.scale.value_or(kDefaultScale);
        args.push_back("--scale=" + (scale == 0 ? std::string("fit") : std::to_string(scale)));
        args.push_back("--paper=" + options.paper.value_or(kDefaultPaper));
        char margin[48];
        std::snprintf(margin, sizeof margin, "--margin=%.17g", options.marginMm.value_or(kDefaultMarginMm));
        args.emplace_back(margin);
        args.push_back("--pages=" + options.pages.value_or("route"));
        args.push_back("--map-tiles=" + std::to_string(options.mapTiles.value_or(kDefaultMapTiles)));
        args.push_back(options.datum == geo::Datum::Tokyo ? "--datum=tokyo" : "--datum=wgs84");
        args.emplace_back("--");
        args.insert(args.end(), files.begin(), files.end());
        return args;
    }
    const int width = options.size ? options.size->width : formats::kDefaultSvgWidth;
    const int height = options.size ? options.size->height : formats::kDefaultSvgHeight;
    args.push_back("--size=" + std::to_string(width) + "x" + std::to_string(height));
    args.push_back(options.datum == geo::Datum::Tokyo ? "--datum=tokyo" : "--datum=wgs84");
    args.emplace_back("--");
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

// The argument vector of exec and spawn, pointing into `args`.
std::vector<char*> ArgumentVector(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Replaces this process with zelm-maps, handing it the command line as parsed; returns only when
// it cannot be started.
int RunMapsHelper(const ListOptions& options, Diagnostics& diagnostics)
{
    const std::string helper = MapsHelper();
    if (helper.empty()) {
        diagnostics.Say(_("maps and PNG pictures need zelm-maps, which is not installed"));
        return kExitFailed;
    }
    std::vector<std::string> args = HelperArguments(options, helper, options.files);
    ::execv(helper.c_str(), ArgumentVector(args).data());
    diagnostics.Say(_("cannot start zelm-maps: ") + track::SystemReason(errno));
    return kExitFailed;
}

// Asks zelm-maps for the base maps a web page offers (`zelm-maps --web-maps [--map=ID]`) and keeps
// them in options.baseMaps. Its messages (a broken map file, an MBTiles source left out) reach
// standard error as they are. Without zelm-maps the page has no base map, which is said; an unknown
// --map fails the run.
int FindBaseMaps(ListOptions& options, Diagnostics& diagnostics)
{
    const std::string helper = MapsHelper();
    if (helper.empty()) {
        diagnostics.Say(_("the base maps need zelm-maps, which is not installed: the page shows the tracks alone"));
        options.baseMaps = std::make_shared<formats::WebBaseMaps>();
        return options.map ? kExitFailed : kExitListed;
    }
    std::vector<std::string> args{helper, "--web-maps"};
    if (options.map)
        args.push_back("--map=" + *options.map);
    const std::vector<char*> argv = ArgumentVector(args);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        diagnostics.Say(_("cannot start zelm-maps: ") + track::SystemReason(errno));
        return kExitFailed;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        diagnostics.Say(_("cannot start zelm-maps: ") + track::SystemReason(error));
        return kExitFailed;
    }
    // A few hundred bytes a source; a bound keeps a broken helper from filling the memory.
    constexpr std::size_t kMaxText = std::size_t{16} << 20;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxText)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return kExitFailed;
    if (WEXITSTATUS(status) != kExitListed)
        return WEXITSTATUS(status);  // zelm-maps said why (an unknown map is a usage error)
    std::optional<formats::WebBaseMaps> maps = formats::ParseBaseMapsText(text);
    if (!maps) {
        diagnostics.Say(_("zelm-maps gave no list of base maps"));
        return kExitFailed;
    }
    options.baseMaps = std::make_shared<formats::WebBaseMaps>(std::move(*maps));
    return kExitListed;
}

// The base name of an input without its ".trc" suffix, as bytes: an output is named in the bytes
// its input was ("stdin" for standard input).
std::string OutputBaseName(std::string_view path)
{
    const std::string_view stem = track::TrackFileStem(path);
    if (stem.empty() || stem == "/" || stem == "." || stem == "..")
        return "track";
    return std::string(stem);
}

// ---- --output-dir ----------------------------------------------------------------------

// What a signal that ends the run must undo: the temporary name that exists now, if any, and the
// zelm-maps drawing into it. Set with those signals blocked; read by the handler alone.
std::atomic<const char*> g_temporaryName{nullptr};
std::atomic<pid_t> g_helper{0};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void EndOnSignal(int signal)
{
    // Only async-signal-safe calls. The handler was installed with SA_RESETHAND: the signal raised
    // again is delivered with its default action once this returns, and ends the run as it would
    // have without the handler (the shell sees the signal).
    if (const char* name = g_temporaryName.load())
        ::unlink(name);
    if (const pid_t helper = g_helper.load(); helper > 0)
        ::kill(helper, signal);
    ::raise(signal);
}

// Removes the temporary file when Ctrl-C, a terminal hung up or a kill ends the run. A signal
// that is ignored (nohup, a background job of a shell without job control) stays ignored.
void RemoveTemporaryOnSignals()
{
    struct sigaction action {};
    action.sa_handler = EndOnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kEndingSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
}

// Holds off the ending signals while it lives: a name made or given up and its entry in
// g_temporaryName change together.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kEndingSignals)
            sigaddset(&set, signal);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// A hidden name for a temporary file in `dir`: short, so that it fits wherever the output's own
// name fits (a 255-byte name included), and unlikely to be taken.
std::string TemporaryName(const std::string& dir)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No entropy yet (early boot): any value will do, O_EXCL and link() refuse a taken name.
        static unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u;
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(seed >> (i % 4 * 8));
    }
    std::string name = dir + "/.zelm-list-";
    for (const unsigned char r : random)
        name += kLetters[r % (sizeof kLetters - 1)];
    return name;
}

// An output file in the folder while it is written. Where the file system makes them
// (O_TMPFILE), the file has no name at all until it is whole, so nothing is left behind whatever
// ends the run, SIGKILL and a power cut included; elsewhere it has a short hidden name that a
// signal ending the run removes. Only a whole file gets its name, never over another's unless
// asked to.
class OutputFile {
public:
    explicit OutputFile(std::string dir) : dir_(std::move(dir)) {}
    ~OutputFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        Unname();
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the file, with the permissions any new file gets; 0 or the errno of the failure.
    int Create()
    {
        fd_ = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // Linking it needs its /proc entry (a process without /proc cannot).
        if (fd_ >= 0 && ::access(ProcPath().c_str(), F_OK) == 0)
            return 0;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        // No O_TMPFILE here (an older kernel, a file system without it): a hidden name.
        for (int attempt = 0; attempt < 100; ++attempt) {
            SignalsHeld held;
            std::string name = TemporaryName(dir_);
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                Name(std::move(name));
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    int Fd() const { return fd_; }

    // Whether the file has no name at all while it is written (O_TMPFILE): such files can wait,
    // open, for one flush of the file system that puts them all on the disk before they are named.
    bool Unnamed() const { return fd_ >= 0 && temporary_.empty(); }

    // Gives the whole file its name `target` (in the folder), over a file of that name only when
    // `replace`. Returns 0 or the errno of the failure: EEXIST when the name is taken. `synced`:
    // its bytes are on the disk already (a flush of its file system since it was written).
    int Place(const std::string& target, bool replace, bool synced = false)
    {
        // On the disk before it has its name: a crash then leaves the old file or the new one.
        if (!synced && ::fsync(fd_) != 0)
            return errno;
        if (temporary_.empty()) {
            // The unnamed file: a hard link gives it its name, and fails when the name exists.
            int error = 0;
            if (!replace)
                error = ::linkat(AT_FDCWD, ProcPath().c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
            else
                error = ReplaceFromUnnamed(target);
            CloseQuietly();
            return error;
        }
        if (::close(std::exchange(fd_, -1)) != 0)
            return errno;
        SignalsHeld held;
        const int error = Rename(temporary_, target, replace);
        if (error == 0)
            Forget();
        return error;
    }

private:
    std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // Replacing needs a name to rename from: the unnamed file is linked to a temporary one first.
    int ReplaceFromUnnamed(const std::string& target)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            SignalsHeld held;
            std::string name = TemporaryName(dir_);
            if (::linkat(AT_FDCWD, ProcPath().c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                if (errno == EEXIST)
                    continue;
                return errno;
            }
            Name(std::move(name));
            const int error = Rename(temporary_, target, true);
            if (error == 0)
                Forget();
            return error;
        }
        return EEXIST;
    }

    // Moves `from` to `to`: never over a file already there unless `replace`.
    static int Rename(const std::string& from, const std::string& to, bool replace)
    {
        if (replace)
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system without renameat2's flags: a hard link fails as well when the name exists.
        if (::link(from.c_str(), to.c_str()) != 0)
            return errno;
        ::unlink(from.c_str());
        return 0;
    }

    void CloseQuietly()
    {
        // After fsync a close has nothing left to report.
        ::close(std::exchange(fd_, -1));
    }

    // Called with the signals held.
    void Name(std::string name)
    {
        temporary_ = std::move(name);
        g_temporaryName.store(temporary_.c_str());
    }

    // The temporary name became the output's: nothing to remove any more. With the signals held.
    void Forget()
    {
        g_temporaryName.store(nullptr);
        temporary_.clear();
    }

    void Unname()
    {
        if (temporary_.empty())
            return;
        SignalsHeld held;
        ::unlink(temporary_.c_str());
        Forget();
    }

    std::string dir_;
    int fd_ = -1;
    std::string temporary_;  // the file's name while it has a temporary one
};

// How many finished outputs may wait open to be named together: a few hundred, within the limit
// of open files (raised to its hard limit), leaving room for the inputs and the helper.
std::size_t BatchOfOpenFiles()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return 512;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 1, 512);
}

// Draws one input's picture with zelm-maps into fd; returns its exit status.
int DrawWithHelper(const ListOptions& options, const std::string& helper, const std::string& path, int fd,
                   Diagnostics& diagnostics)
{
    std::vector<std::string> args = HelperArguments(options, helper, {path});
    const std::vector<char*> argv = ArgumentVector(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    // The helper starts with the signal mask this process has outside SignalsHeld below, so that
    // Ctrl-C and a signal passed on reach it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int error = 0;
    {
        // The helper is known to the signal handler from the moment it exists.
        SignalsHeld held;
        error = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
        if (error == 0)
            g_helper.store(pid);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        diagnostics.Say(_("cannot start zelm-maps: ") + track::SystemReason(error));
        return kExitFailed;
    }
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    g_helper.store(0);
    if (waited != pid || !WIFEXITED(status))
        return kExitFailed;
    return WEXITSTATUS(status);
}

// Whether --output-dir names a folder that is there; says why not.
bool OutputFolderUsable(const std::string& dir, Diagnostics& diagnostics)
{
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        diagnostics.SayAbout(dir, _("cannot write into this folder (") + track::SystemReason(errno) + ")");
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        diagnostics.SayAbout(dir, _("not a folder"));
        return false;
    }
    return true;
}

// --output-dir: each input converted into a file of its own in the folder, written before it has
// its name and named when whole, so that a crash, a signal or a full disk never leaves half a
// file under the name nor touches one that was there. One input's failure does not stop the
// others. Pictures zelm-maps draws are drawn by one zelm-maps per input.
int ConvertEachFile(const ListOptions& options, Diagnostics& diagnostics, const StandardStreams& streams)
{
    const std::string dir = *options.outputDir;
    if (!OutputFolderUsable(dir, diagnostics))
        return kExitFailed;
    std::string helper;
    if (NeedsMapsHelper(options)) {
        helper = MapsHelper();
        if (helper.empty()) {
            diagnostics.Say(_("maps and PNG pictures need zelm-maps, which is not installed"));
            return kExitFailed;
        }
    }
    RemoveTemporaryOnSignals();
    // Files written unnamed wait, open, to be named in batches: one syncfs() puts a whole batch on
    // the disk before any of them gets its name, where an fsync() each would cost a commit of the
    // file system's journal per file. A crash before the flush leaves none of them, named or
    // unnamed; after it, each named file is whole. Files given a hidden name instead (no
    // O_TMPFILE) are synced and named one at a time, as the signal handler knows one name only.
    struct Pending {
        std::unique_ptr<OutputFile> file;
        std::string target;
    };
    std::vector<Pending> pending;
    const std::size_t batch = BatchOfOpenFiles();
    int status = kExitListed;
    const auto place = [&](OutputFile& file, const std::string& target, bool synced) {
        if (const int error = file.Place(target, options.force, synced); error != 0) {
            if (error == EEXIST)
                diagnostics.SayAbout(target, _("the file exists; --force replaces it"));
            else
                diagnostics.SayAbout(target, _("cannot be written (") + track::SystemReason(error) + ")");
            status = kExitFailed;
        }
    };
    const auto placePending = [&] {
        if (pending.empty())
            return;
        // Where the flush fails, each file is synced on its own and says its own error.
        const bool synced = ::syncfs(pending.front().file->Fd()) == 0;
        for (Pending& p : pending)
            place(*p.file, p.target, synced);
        pending.clear();
    };
    const std::string extension(options.format->extension);
    // A progress line for a person watching many files go by.
    const bool progress = ::isatty(STDERR_FILENO) == 1 && options.files.size() >= 10;
    std::set<std::string> taken;  // names given to earlier inputs of this run
    for (std::size_t n = 0; n < options.files.size(); ++n) {
        const std::string& path = options.files[n];
        if (progress)
            diagnostics.Progress(n + 1, options.files.size(), path);
        // Two inputs of one base name never share an output: the later ones get -2, -3...
        const std::string base = OutputBaseName(path);
        std::string name = base + "." + extension;
        for (int k = 2; taken.count(name) != 0; ++k)
            name = base + "-" + std::to_string(k) + "." + extension;
        taken.insert(name);
        const std::string target = dir + "/" + name;
        if (!options.force && ::access(target.c_str(), F_OK) == 0) {
            diagnostics.SayAbout(target, _("the file exists; --force replaces it"));
            status = kExitFailed;
            continue;
        }
        auto made = std::make_unique<OutputFile>(dir);
        OutputFile& file = *made;
        if (const int error = file.Create(); error != 0) {
            diagnostics.SayAbout(target, _("cannot be written (") + track::SystemReason(error) + ")");
            status = kExitFailed;
            continue;
        }
        bool written = false;
        if (!helper.empty()) {
            // The helper's messages speak as zelm-list, on a line of their own.
            diagnostics.ClearProgress();
            const int drawn = DrawWithHelper(options, helper, path, file.Fd(), diagnostics);
            // An unknown map fails every input alike: said once.
            if (drawn == kExitUsage)
                return kExitUsage;
            written = drawn == kExitListed;
        } else {
            const std::vector<std::string> one{path};
            diagnostics.Writing(target);
            Conversion conversion(options, one, file.Fd(), diagnostics, streams);
            const int result = conversion.Run();
            diagnostics.Writing({});
            written = conversion.Begun() && result != kExitFailed;  // a write error is said
        }
        if (!written) {
            status = kExitFailed;
            continue;
        }
        if (!file.Unnamed()) {
            place(file, target, false);
            continue;
        }
        // The disk starts writing it now, while the next inputs are converted; the batch's one
        // flush then waits only for what is left.
        ::sync_file_range(file.Fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
        pending.push_back({std::move(made), target});
        if (pending.size() >= batch)
            placePending();
    }
    placePending();
    diagnostics.ClearProgress();
    return status;
}

// ---- Edits: --points, --drop, --join, --split, --name --------------------------------------

// Writes one output of edited tracks to `target` as ConvertEachFile writes its files: whole
// before it has its name, never over a file unless --force. False when it was not written (said).
bool WriteEditedFile(const ListOptions& options, const std::string& target, std::vector<const track::Track*> tracks,
                     Diagnostics& diagnostics, const StandardStreams& streams)
{
    if (!options.force && ::access(target.c_str(), F_OK) == 0) {
        diagnostics.SayAbout(target, _("the file exists; --force replaces it"));
        return false;
    }
    OutputFile file(*options.outputDir);
    if (const int error = file.Create(); error != 0) {
        diagnostics.SayAbout(target, _("cannot be written (") + track::SystemReason(error) + ")");
        return false;
    }
    diagnostics.Writing(target);
    Conversion conversion(options, options.files, file.Fd(), diagnostics, streams);
    conversion.UseTracks(std::move(tracks));
    const int result = conversion.Run();
    diagnostics.Writing({});
    if (result == kExitFailed)
        return false;  // a write error is said
    if (const int error = file.Place(target, options.force); error != 0) {
        if (error == EEXIST)
            diagnostics.SayAbout(target, _("the file exists; --force replaces it"));
        else
            diagnostics.SayAbout(target, _("cannot be written (") + track::SystemReason(error) + ")");
        return false;
    }
    return true;
}

// What --drop says of a rule that found `n` (records, or runs for a rule that counts runs).
std::string DropMessage(edit::Rule rule, unsigned n)
{
    switch (rule) {
    case edit::Rule::NoFix:
        return WithCount(P_("--drop=nofix: %u record without a fix dropped", "--drop=nofix: %u records without a fix dropped", n), n);
    case edit::Rule::OffEarth:
        return WithCount(P_("--drop=offearth: %u point off the Earth dropped", "--drop=offearth: %u points off the Earth dropped", n), n);
    case edit::Rule::Repeats:
        return WithCount(P_("--drop=dups: %u repeated record dropped", "--drop=dups: %u repeated records dropped", n), n);
    case edit::Rule::Spikes:
        return WithCount(P_("--drop=spikes: %u spike dropped", "--drop=spikes: %u spikes dropped", n), n);
    case edit::Rule::Still:
        return WithCount(P_("--drop=still: %u still run cut to its first and last points",
                            "--drop=still: %u still runs cut to their first and last points", n),
                         n);
    }
    return {};
}

// One line for each rule of --drop that found something in a file, in the order they apply.
void SayDropped(const std::string& path, const edit::DropCounts& counts, Diagnostics& diagnostics)
{
    for (const edit::RuleInfo& info : edit::Rules()) {
        const unsigned found = counts.Found(info.rule);
        if (found == 0)
            continue;
        std::string line = DropMessage(info.rule, found);
        // A rule that counts runs says the points they dropped too.
        if (info.countsRuns)
            line += WithCount(P_(", %u point dropped", ", %u points dropped", counts.Dropped(info.rule)),
                              counts.Dropped(info.rule));
        diagnostics.SayAbout(path, line);
    }
}

// The shift the edits measure their distances after: from the Tokyo datum when --datum says so
// and a rule measures. False, said, when PROJ cannot make it.
bool EditShift(const ListOptions& options, std::optional<geo::DatumShift>& shift, Diagnostics& diagnostics)
{
    if (options.datum != geo::Datum::Tokyo || !options.edits.Geographic())
        return true;
    Result<geo::DatumShift> made = geo::DatumShift::Create(geo::Datum::Tokyo);
    if (!made) {
        diagnostics.Say(made.Failure().message);
        return false;
    }
    shift = std::move(made).Value();
    return true;
}

// Each output of an edit: the base name of its file (with --output-dir) and its tracks.
struct EditedOutput {
    std::string base;
    std::vector<track::Track> tracks;
};

// Reads every file and makes the edits; nullopt when nothing is to be written (said). `status`
// becomes kExitFailed when an input is left out.
std::optional<std::vector<EditedOutput>> ReadEdited(const ListOptions& options, Diagnostics& diagnostics,
                                                    const StandardStreams& streams, int& status)
{
    std::vector<track::Track> read;
    for (const std::string& path : options.files) {
        if (path == "-" && streams.inputClosed) {
            diagnostics.SayAbout(path, _("standard input is closed"));
            status = kExitFailed;
            continue;
        }
        track::Track track = ReadInput(path);
        if (!track.Listed()) {
            diagnostics.SayAbout(path, track::DetailedFailureText(track));
            status = kExitFailed;
            continue;
        }
        if (track.Truncated())
            diagnostics.SayAbout(path, WithCount(P_("the file ends before its last point; its %u whole point is edited",
                                                   "the file ends before its last point; its %u whole points are edited",
                                                   edit::WholeRecords(track)),
                                                 edit::WholeRecords(track)));
        read.push_back(std::move(track));
    }
    if (read.empty())
        return std::nullopt;

    // The ranges are checked here rather than by the edits, for a message in the user's language.
    if (options.edits.points) {
        const Result<std::vector<edit::PointRange>> ranges = edit::ParsePointRanges(*options.edits.points);
        for (const track::Track& track : read) {
            const std::uint32_t count = edit::WholeRecords(track);
            if (const std::optional<std::uint32_t> past = edit::PastTheEnd(*ranges, count)) {
                diagnostics.SayAbout(track.path, WithCount(_("point %u is past the last point; nothing is written"), *past) +
                                                     " (" + std::to_string(count) + ")");
                return std::nullopt;
            }
        }
    }
    std::optional<geo::DatumShift> shift;
    if (!EditShift(options, shift, diagnostics))
        return std::nullopt;

    std::vector<EditedOutput> outputs;
    const auto apply = [&](std::vector<track::Track> tracks) {
        const std::string base = OutputBaseName(tracks.front().path);
        std::vector<std::string> paths;
        for (const track::Track& track : tracks)
            paths.push_back(track.path);
        std::vector<edit::DropCounts> counts;
        Result<std::vector<track::Track>> edited =
            edit::ApplyEdits(std::move(tracks), options.edits, shift ? &*shift : nullptr, &counts);
        if (!edited) {
            diagnostics.Say(edited.Failure().message);
            return false;
        }
        for (std::size_t i = 0; i < counts.size() && i < paths.size(); ++i)
            SayDropped(paths[i], counts[i], diagnostics);
        outputs.push_back({base, std::move(edited).Value()});
        return true;
    };
    if (options.edits.join) {
        if (!apply(std::move(read)))
            return std::nullopt;
    } else {
        for (track::Track& track : read) {
            std::vector<track::Track> one;
            one.push_back(std::move(track));
            if (!apply(std::move(one)))
                return std::nullopt;
        }
    }
    return outputs;
}

// Reads every file, edits the tracks and writes them: to standard output as one document, or
// with --output-dir one file per input (one for all with --join), and one per track split off
// for the formats that hold one track (BASE-1, BASE-2, ...). Nothing is written when an edit
// cannot be made (a point range past a track's end, a track file over 65,535 points).
int ConvertEdited(const ListOptions& options, Diagnostics& diagnostics, const StandardStreams& streams)
{
    int status = kExitListed;
    std::optional<std::vector<EditedOutput>> edited = ReadEdited(options, diagnostics, streams, status);
    if (!edited)
        return kExitFailed;
    using Output = EditedOutput;
    const std::vector<Output>& outputs = *edited;

    const formats::OutputFormat& format = *options.format;
    if (format.name == "trc") {
        for (const Output& output : outputs) {
            for (const track::Track& track : output.tracks) {
                if (const std::uint32_t n = track::WrittenRecords(track); n > track::kMaxTrcRecords) {
                    diagnostics.SayAbout(track.path,
                                         WithCount(P_("the track has %u point; a track file holds at most 65535, and nothing is written",
                                                      "the track has %u points; a track file holds at most 65535, and nothing is written",
                                                      n),
                                                   n));
                    return kExitFailed;
                }
            }
        }
    }

    if (!options.outputDir) {
        std::vector<const track::Track*> all;
        for (const Output& output : outputs)
            for (const track::Track& track : output.tracks)
                all.push_back(&track);
        Conversion conversion(options, options.files, STDOUT_FILENO, diagnostics, streams);
        conversion.UseTracks(std::move(all));
        const int result = conversion.Run();
        return result != kExitListed ? result : status;
    }

    const std::string dir = *options.outputDir;
    if (!OutputFolderUsable(dir, diagnostics))
        return kExitFailed;
    RemoveTemporaryOnSignals();
    const std::string extension(format.extension);
    const bool oneTrack = format.name == "trc" || format.name == "listing";
    std::set<std::string> taken;  // names given to earlier outputs of this run
    const auto nameFor = [&](const std::string& base) {
        std::string name = base + "." + extension;
        for (int k = 2; taken.count(name) != 0; ++k)
            name = base + "-" + std::to_string(k) + "." + extension;
        taken.insert(name);
        return dir + "/" + name;
    };
    for (const Output& output : outputs) {
        if (oneTrack && (options.edits.splitGapMetres || options.edits.splitEvery)) {
            for (std::size_t k = 0; k < output.tracks.size(); ++k) {
                if (!WriteEditedFile(options, nameFor(output.base + "-" + std::to_string(k + 1)), {&output.tracks[k]},
                                     diagnostics, streams))
                    status = kExitFailed;
            }
            continue;
        }
        std::vector<const track::Track*> tracks;
        for (const track::Track& track : output.tracks)
            tracks.push_back(&track);
        if (!WriteEditedFile(options, nameFor(output.base), std::move(tracks), diagnostics, streams))
            status = kExitFailed;
    }
    return status;
}


// ---- --in-place ----------------------------------------------------------------------------

// --in-place: each input read, edited and, when the edit changed it, written back over itself
// with the rules of every save: only over the bytes that were read, the first original kept under
// a name of its own, a link written through, the owner and the mode kept, and the datum the
// window remembers for it carried to the new content. A line for each file on standard error.
int EditInPlace(const ListOptions& options, Diagnostics& diagnostics)
{
    std::optional<geo::DatumShift> shift;
    if (!EditShift(options, shift, diagnostics))
        return kExitFailed;
    std::optional<Result<std::vector<edit::PointRange>>> ranges;
    if (options.edits.points)
        ranges = edit::ParsePointRanges(*options.edits.points);
    track::KeptOriginals kept(track::KeptOriginals::DefaultPath());
    // The datum the window remembers for a file's content, carried to the content an edit wrote.
    catalogue::DatumMemory datums(catalogue::DatumMemory::DefaultPath());
    datums.Load();
    int status = kExitListed;
    for (const std::string& path : options.files) {
        if (path == "-") {
            diagnostics.SayAbout(path, _("--in-place needs files; standard input has none to write back to"));
            status = kExitFailed;
            continue;
        }
        track::Track track = track::ReadTrack(path);
        if (!track.Listed()) {
            diagnostics.SayAbout(path, track::DetailedFailureText(track));
            status = kExitFailed;
            continue;
        }
        if (!track.identity) {
            diagnostics.SayAbout(path, _("not a regular file; nothing is written"));
            status = kExitFailed;
            continue;
        }
        if (track.Truncated()) {
            // Written back, it would lose the bytes of its last record held in part.
            diagnostics.SayAbout(path, _("the file ends before its last point; it is left as it is (edit it with --output-dir)"));
            status = kExitFailed;
            continue;
        }
        if (ranges && *ranges) {
            const std::uint32_t count = edit::WholeRecords(track);
            if (const std::optional<std::uint32_t> past = edit::PastTheEnd(**ranges, count)) {
                diagnostics.SayAbout(path, WithCount(_("point %u is past the last point; nothing is written"), *past) +
                                               " (" + std::to_string(count) + ")");
                status = kExitFailed;
                continue;
            }
        }
        const Result<std::string> before = track::TrcBytes(track);
        const track::FileIdentity readFrom = *track.identity;
        std::vector<track::Track> one;
        one.push_back(std::move(track));
        std::vector<edit::DropCounts> counts;
        Result<std::vector<track::Track>> edited = edit::ApplyEdits(std::move(one), options.edits, shift ? &*shift : nullptr, &counts);
        if (!edited) {
            diagnostics.SayAbout(path, edited.Failure().message);
            status = kExitFailed;
            continue;
        }
        if (!counts.empty())
            SayDropped(path, counts.front(), diagnostics);
        const Result<std::string> after = track::TrcBytes(edited->front());
        if (!after || !before) {
            diagnostics.SayAbout(path, (after ? before : after).Failure().message + _("; nothing is written"));
            status = kExitFailed;
            continue;
        }
        if (*after == *before) {
            diagnostics.SayAbout(path, _("unchanged; nothing written"));
            continue;
        }
        track::SaveRequest request;
        request.readFrom = readFrom;
        request.kept = &kept;
        const Result<track::SaveOutcome> saved = track::SaveTrackFile(path, *after, request);
        if (!saved) {
            // The system's reason, after the file it is about (a link's target, where it is one).
            diagnostics.Say(saved.Failure().message);
            status = kExitFailed;
            continue;
        }
        if (saved->conflict != track::SaveConflict::None) {
            diagnostics.SayAbout(path, _("not written: ") + track::ConflictText(saved->conflict));
            status = kExitFailed;
            continue;
        }
        std::string said = saved->keptOriginal ? _("written; the original is kept as ") + track::PrintableFileName(saved->originalPath)
                                               : std::string(_("written"));
        if (saved->ownerChanged)
            said += saved->setIdCleared ? _("; the file is now yours, without its set-user-ID or set-group-ID bit")
                                        : _("; its owner could not be kept: the file is now yours");
        diagnostics.SayAbout(path, said);
        if (datums.Carry(catalogue::ContentKeyOf(*before), catalogue::ContentKeyOf(*after))) {
            if (const Result<void> remembered = datums.Save(); !remembered)
                diagnostics.SayAbout(path, _("the datum remembered for it could not be carried over: ") + remembered.Failure().message);
        }
    }
    return status;
}

}  // namespace

std::optional<std::vector<track::Track>> ReadAndEdit(const ListOptions& options, int& status)
{
    Diagnostics diagnostics;
    const StandardStreams streams{};
    std::optional<std::vector<EditedOutput>> edited = ReadEdited(options, diagnostics, streams, status);
    if (!edited)
        return std::nullopt;
    std::vector<track::Track> tracks;
    for (EditedOutput& output : *edited)
        for (track::Track& track : output.tracks)
            tracks.push_back(std::move(track));
    return tracks;
}

std::vector<std::string> HeightsArguments(const ListOptions& options, const std::vector<std::string>& files)
{
    std::vector<std::string> args;
    args.push_back("--format=" + std::string(options.format->name));
    args.push_back("--elevation=" + *options.elevation);
    if (options.elevationTiles)
        args.push_back("--elevation-tiles=" + std::to_string(*options.elevationTiles));
    if (options.datum)
        args.push_back(options.datum == geo::Datum::Tokyo ? "--datum=tokyo" : "--datum=wgs84");
    if (options.utcOffsetMinutes)
        args.push_back("--utc-offset=" + OffsetText(*options.utcOffsetMinutes));
    if (options.encoding)
        args.push_back(options.encoding == Encoding::Cp932 ? "--encoding=cp932" : "--encoding=utf-8");
    // The edits, made there before the heights are asked for.
    const edit::EditOptions& edits = options.edits;
    if (edits.points)
        args.push_back("--points=" + *edits.points);
    if (edits.drop.Any())
        args.push_back("--drop=" + edit::DropRulesText(edits.drop));
    if (edits.join)
        args.emplace_back("--join");
    if (edits.splitGapMetres)
        args.push_back("--split=gap:" + edit::typed::MetresText(*edits.splitGapMetres));
    if (edits.splitEvery)
        args.push_back("--split=every:" + std::to_string(*edits.splitEvery));
    if (edits.name) {
        std::string utf8;
        track::Cp932Converter().AppendUtf8(utf8, *edits.name);
        args.push_back("--name=" + utf8);
    }
    if (options.map)
        args.push_back("--map=" + *options.map);
    if (options.full)
        args.emplace_back("--full");
    args.emplace_back("--");
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

int RunPreparedConversion(const ListOptions& options, const PreparedTracks& tracks)
{
    Diagnostics diagnostics;
    // Outlives the conversion, which keeps a reference to it (a temporary was gone by Run()).
    const StandardStreams streams{};
    try {
        Conversion conversion(options, options.files, STDOUT_FILENO, diagnostics, streams);
        conversion.UsePrepared(&tracks);
        return conversion.Run();
    } catch (const std::bad_alloc&) {
        diagnostics.Say(_("out of memory"));
        return kExitFailed;
    }
}

StandardStreams GuardStandardStreams()
{
    StandardStreams streams;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (fd == STDIN_FILENO)
            streams.inputClosed = true;
        if (fd == STDOUT_FILENO)
            streams.outputClosed = true;
        // open() returns the lowest free descriptor: this one.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null != fd && null >= 0)
            ::close(null);
    }
    return streams;
}

int RunListCommand(int argc, char** argv, const StandardStreams& streams)
{
    Diagnostics diagnostics;
    try {
        ListOptions options = ParseListOptions(argc, argv);
        if (!options.error.empty()) {
            diagnostics.Say(options.error);
            FdWriter(STDERR_FILENO).Write(_(kListUsage));
            return kExitUsage;
        }
        if (streams.outputClosed) {
            diagnostics.Say(_("standard output is closed"));
            return kExitFailed;
        }
        if (options.help)
            return WriteText(HelpText(), diagnostics);
        if (options.version)
            return WriteText(kVersionText, diagnostics);
        if (options.format->name == "trc" && !options.outputDir && ::isatty(STDOUT_FILENO) == 1) {
            diagnostics.Say(_("--format=trc writes a track file's bytes: send standard output to a file, or use --output-dir"));
            return kExitUsage;
        }
        if (options.format->name == "prefectures") {
            if (const auto shipped = map::ShippedPrefectures(); !shipped) {
                diagnostics.Say(shipped.Failure().message);
                return kExitFailed;
            }
            if (PrefecturesFromCatalogue(options))
                return ListPrefecturesFromCatalogue(
                    options, {[&](std::string_view text) { diagnostics.Say(text); },
                              [&](const std::string& path, std::string_view text) { diagnostics.SayAbout(path, text); }});
        }
        int searched = kExitListed;
        if (NeedsResolving(options)) {
            const SearchVoice voice{[&](std::string_view text) { diagnostics.Say(text); },
                                    [&](const std::string& path, std::string_view text) { diagnostics.SayAbout(path, text); }};
            ResolvedInputs resolved = ResolveInputs(options, voice);
            if (resolved.done)
                return resolved.status;
            options.files = std::move(resolved.files);
            searched = resolved.status;
        }
        const auto worst = [searched](int status) { return status == kExitListed ? searched : status; };
        // A web page's base maps are the window's tile sources, which zelm-maps reads (with
        // heights, zelm-maps writes the page and finds them itself).
        if (options.format->name == "html" && !options.elevation) {
            if (const int found = FindBaseMaps(options, diagnostics); found != kExitListed)
                return found;
        }
        if (options.inPlace)
            return worst(EditInPlace(options, diagnostics));
        if (options.edits.Any() && !options.elevation)
            return worst(ConvertEdited(options, diagnostics, streams));
        if (options.outputDir)
            return worst(ConvertEachFile(options, diagnostics, streams));
        if (NeedsMapsHelper(options))
            return RunMapsHelper(options, diagnostics);
        Conversion conversion(options, options.files, STDOUT_FILENO, diagnostics, streams);
        return worst(conversion.Run());
    } catch (const std::bad_alloc&) {
        // Everything is streamed; only a broken system gets here. Say so rather than abort.
        diagnostics.Say(_("out of memory"));
        return kExitFailed;
    }
}

}  // namespace zelm::cli
