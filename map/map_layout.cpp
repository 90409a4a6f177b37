#include "map/map_layout.h"

#include "text/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "geo/vector_state.h"
#include "map/column_simplifier.h"
#include "map/density_grid.h"
#include "map/map_style.h"
#include "map/round_steps.h"

namespace zelm::map {
namespace {

// Graticule lines closer than this would crowd their labels.
constexpr double kMinGraticulePixels = 90;
// Never more lines than this, whatever the view (a guard, not a design figure).
constexpr long long kMaxGraticuleLines = 400;
// Space between a text and the edge or line it belongs to.
constexpr double kGap = 4;
// How far beyond the picture's edge a track's points may be dropped (DropOutside): well past
// the widest pen and the marks.
constexpr double kOutsideMargin = 16;
// A track whose pen would cover the picture this many times over is drawn as a density picture:
// as lines it would be a solid blot whose drawing costs the square of its crossings.
constexpr double kOverdrawn = 4;
// The blocks a tangle is looked for in, and how many times its side of line makes a block one:
// a street walked a few times over stays a line.
constexpr double kTangleBlock = 8;
constexpr double kTangledSides = 12;
// The scale bar's longest length, as a part of the picture's width and in pixels.
constexpr double kScaleBarShare = 0.3;
constexpr double kScaleBarMaxPixels = 200;
// The legend's swatch length and its part of the picture's height at most.
constexpr double kSwatch = 18;
constexpr double kLegendShare = 0.5;

// Legend rows are this many font sizes apart, inside this much padding.
constexpr double kLegendLine = 1.5;
constexpr double kLegendPad = kGap + 2;

// How many tracks the legend lists (the newest), and whether a row says how many older ones it
// leaves out: it takes at most kLegendShare of the picture's height.
struct LegendRows {
    std::size_t shown = 0;
    bool cut = false;
};

LegendRows CountLegendRows(std::size_t tracks, double height, double fontSize)
{
    const double line = fontSize * kLegendLine;
    const auto fit = static_cast<std::size_t>(std::max(1.0, std::floor((height * kLegendShare - 2 * kLegendPad) / line) - 1));
    LegendRows rows{std::min(tracks, fit), false};
    rows.cut = rows.shown < tracks;
    if (rows.cut && rows.shown > 1)
        --rows.shown;
    return rows;
}

// The number of code points in a UTF-8 text that are wide (Japanese) and narrow.
void CountWidths(std::string_view utf8, double& narrow, double& wide)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Degree and prime signs and Latin letters are narrow; kana and kanji start at U+2E80.
        bool isWide = false;
        if (n >= 3 && i + 2 < utf8.size()) {
            const unsigned cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6 |
                                (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            isWide = n == 4 || cp >= 0x2E80;
        }
        (isWide ? wide : narrow) += 1;
        i += n;
    }
}

class Layout {
public:
    Layout(const MapScene& scene, const LayoutOptions& options)
        : scene_(scene), options_(options), view_(options.view ? *options.view : scene.View())
    {
        picture_.width = view_.Width();
        picture_.height = view_.Height();
    }

    MapPicture Run()
    {
        const auto& tracks = scene_.Tracks();
        if (options_.parts == MapParts::Tracks && scene_.HasPositions())
            Graticule();
        if (options_.parts != MapParts::Tracks) {
            if (tracks.empty()) {
                picture_.message = Centred(kNoTrackText);
                return std::move(picture_);
            }
            AttributionBox();
            // The scale bar before the legend, so that the legend can keep clear of it.
            if (scene_.HasPositions())
                ScaleBarBox();
            if (options_.legend)
                LegendBox();
            if (scene_.HasPositions()) {
                Graticule();
            } else {
                picture_.message = Centred(kNoPositionText);
            }
        }
        // Every track has its entry, drawn or not, so that indices match the scene's.
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (options_.parts == MapParts::Decorations)
                picture_.tracks.push_back(Style(i));
            else
                Track(i);
        }
        return std::move(picture_);
    }

private:
    double Measure(std::string_view text) const
    {
        return options_.measure ? options_.measure(text) : EstimateTextWidth(text, options_.fontSize);
    }

    // The box a text takes, from its baseline point and anchor.
    DeviceRect Box(const MapText& t) const
    {
        const double w = Measure(t.text);
        const double left = t.anchor == TextAnchor::Start ? t.at.x : t.anchor == TextAnchor::Middle ? t.at.x - w / 2 : t.at.x - w;
        return {left, t.at.y - options_.fontSize, left + w, t.at.y + options_.fontSize * 0.3};
    }

    // The legend's text for a track, its name shortened with an ellipsis until the whole is no
    // wider than maxWidth (one character of the name is always kept).
    std::string FittedLegendText(const MapTrack& track, double maxWidth) const
    {
        std::string full = LegendText(track);
        if (Measure(full) <= maxWidth || track.name.empty())
            return full;
        MapTrack nameless = track;
        nameless.name.clear();
        const std::string rest = LegendText(nameless);
        std::string name = track.name;
        while (!name.empty()) {
            // Drop one character: its continuation bytes, then its first byte.
            while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
                name.pop_back();
            if (!name.empty())
                name.pop_back();
            if (name.empty() || Measure(name + "…" + rest) <= maxWidth)
                break;
        }
        if (name.empty())
            name = track.name.substr(0, text::Utf8SequenceLength(track.name, 0));
        return name + "…" + rest;
    }

    MapText Centred(const char* text) const
    {
        return {{picture_.width / 2, picture_.height / 2 + options_.fontSize / 3}, text, TextAnchor::Middle};
    }

    // Places a text unless it would cover something placed before it.
    void PlaceLabel(MapText text)
    {
        const DeviceRect box = Box(text);
        if (box.left < 0 || box.right > picture_.width || box.top < 0 || box.bottom > picture_.height)
            return;
        for (const DeviceRect& taken : taken_) {
            if (taken.Intersects(box))
                return;
        }
        taken_.push_back(box);
        picture_.graticuleLabels.push_back(std::move(text));
    }

    void LegendBox()
    {
        const auto& tracks = scene_.Tracks();
        const double line = options_.fontSize * kLegendLine;
        const double pad = kLegendPad;
        // The tracks to list, first first: as the window asks, or the newest that fit.
        std::vector<std::size_t> order;
        if (options_.legendTracks) {
            for (const std::size_t i : *options_.legendTracks) {
                if (i < tracks.size())
                    order.push_back(i);
            }
        } else {
            for (std::size_t i = 0; i < tracks.size(); ++i)
                order.push_back(i);
        }
        if (order.empty() && options_.legendTracks)
            return;
        const LegendRows rows = CountLegendRows(order.size(), picture_.height, options_.fontSize);
        const std::size_t shown = rows.shown;
        const bool cut = rows.cut;
        // A window's order keeps its first rows and says how many more there are last; otherwise
        // the newest are kept and the older ones counted first.
        const bool cutFirst = !options_.legendTracks;
        const std::size_t left = order.size() - shown;
        if (cutFirst)
            order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(left));
        else
            order.resize(shown);

        // Names are shortened so that the legend never runs into the scale bar, nor into the
        // attribution beside it along the bottom (though some room for a name always stays).
        double maxText = picture_.width * (1 - kScaleBarShare) - 4 * kGap - kSwatch - kGap - 2 * pad;
        if (picture_.attribution)
            maxText = std::max(std::min(maxText, picture_.attribution->box.left - 3 * kGap - kSwatch - 2 * pad),
                               6 * options_.fontSize);
        std::vector<std::string> texts;
        std::vector<bool> elided;
        const std::string more = "ほか " + std::to_string(left) + " 本";
        if (cut && cutFirst)
            texts.push_back(more);
        for (const std::size_t i : order) {
            texts.push_back(FittedLegendText(tracks[i], maxText));
            elided.push_back(texts.back() != LegendText(tracks[i]));
        }
        if (cut && !cutFirst)
            texts.push_back(more);
        const std::size_t firstTrackRow = cut && cutFirst ? 1 : 0;
        const std::size_t trackRows = firstTrackRow + order.size();
        if (!options_.datumNote.empty())
            texts.push_back(options_.datumNote);
        const bool keyRow = scene_.HasPositions();
        const std::string startText = "始点", endText = "終点";

        double textWidth = 0;
        for (const auto& t : texts)
            textWidth = std::max(textWidth, Measure(t));
        const double keyWidth = 2 * (options_.fontSize + Measure(startText) + kGap) + kGap;
        const double width = std::max(kSwatch + kGap + textWidth, keyRow ? keyWidth : 0.0) + 2 * pad;
        const double height = static_cast<double>(texts.size() + (keyRow ? 1 : 0)) * line + 2 * pad;

        // Along the bottom, unless that would cover the scale bar or the credit the base map's
        // terms ask to keep visible (a narrow map): then above them.
        double bottom = picture_.height - kGap;
        for (const DeviceRect* keep : {picture_.scaleBar ? &picture_.scaleBar->box : nullptr,
                                       picture_.attribution ? &picture_.attribution->box : nullptr}) {
            if (keep != nullptr && keep->left < kGap + width + kGap)
                bottom = std::min(bottom, keep->top - kGap);
        }
        Legend& legend = picture_.legend;
        legend.box = {kGap, bottom - height, kGap + width, bottom};
        double baseline = legend.box.top + pad + line * 0.5 + options_.fontSize * 0.35;
        const double x = legend.box.left + pad;
        for (std::size_t row = 0; row < texts.size(); ++row, baseline += line) {
            const bool isTrack = row >= firstTrackRow && row < trackRows;
            const double textX = isTrack ? x + kSwatch + kGap : x;
            if (isTrack) {
                const std::size_t track = order[row - firstTrackRow];
                const double y = baseline - options_.fontSize * 0.35;
                legend.swatches.push_back({{x, y}, {x + kSwatch, y}});
                legend.swatchTracks.push_back(track);
                legend.trackRows.push_back({x, baseline - line * 0.5 - options_.fontSize * 0.35, legend.box.right - pad,
                                            baseline + line * 0.5 - options_.fontSize * 0.35});
                legend.elided.push_back(elided[row - firstTrackRow]);
            }
            legend.texts.push_back({{textX, baseline}, texts[row], TextAnchor::Start});
        }
        if (keyRow) {
            const double y = baseline - options_.fontSize * 0.35;
            const double r = options_.fontSize / 2;
            double cx = x + r;
            const std::size_t newest = tracks.size() - 1;
            legend.marks.push_back({{cx, y}, MarkKind::Start, newest});
            legend.texts.push_back({{cx + r + kGap, baseline}, startText, TextAnchor::Start});
            cx += r + kGap + Measure(startText) + 2 * kGap + r;
            legend.marks.push_back({{cx, y}, MarkKind::End, newest});
            legend.texts.push_back({{cx + r + kGap, baseline}, endText, TextAnchor::Start});
        }
        taken_.push_back(legend.box);
    }

    DevicePoint ToDevice(const geo::Position& p) const { return view_.ToDevice(scene_.Projection().ToWorld(p)); }

    // A track's entry without its lines.
    TrackLines Style(std::size_t index) const
    {
        TrackLines out;
        const MapTrack& track = scene_.Tracks()[index];
        out.newest = index + 1 == scene_.Tracks().size();
        out.colour = index;
        out.rgb = track.colour;
        out.picked = track.picked;
        out.faint = !track.picked && scene_.AnyPicked();
        return out;
    }

    void AttributionBox()
    {
        if (options_.attribution.empty())
            return;
        const double width = Measure(options_.attribution);
        Attribution a;
        const double right = picture_.width - kGap, bottom = picture_.height - kGap;
        a.box = {right - width - 2 * kGap, bottom - options_.fontSize - 2 * kGap, right, bottom};
        a.text = {{right - kGap, bottom - kGap - options_.fontSize * 0.2}, options_.attribution, TextAnchor::End};
        taken_.push_back(a.box);
        picture_.attribution = std::move(a);
    }

    void ScaleBarBox()
    {
        const MapView& view = view_;
        // The true ground scale at the view's centre: Web Mercator stretches away from the equator.
        const double centreLatitude = MapProjection::ToPosition(view.Centre()).latitude;
        const double metresPerPixel = MapProjection::MetresPerUnitAt(centreLatitude) / view.Scale();
        const double maxPixels = std::min(kScaleBarMaxPixels, picture_.width * kScaleBarShare);
        if (!(metresPerPixel > 0) || !std::isfinite(metresPerPixel) || maxPixels < 10)
            return;
        ScaleBarStep step = RoundScaleBar(maxPixels * metresPerPixel);
        const double length = step.metres / metresPerPixel;
        ScaleBar bar;
        const double right = picture_.width - 2 * kGap - 2;
        // Above the attribution, which keeps the corner.
        const double above = picture_.attribution ? picture_.height - picture_.attribution->box.top : 0;
        const double y = picture_.height - 2 * kGap - 4 - above;
        const double left = right - length;
        bar.bar = {{left, y}, {right, y}};
        bar.ticks[0] = {{left, y - 6}, {left, y}};
        bar.ticks[1] = {{right, y - 6}, {right, y}};
        bar.label = {{(left + right) / 2, y - 6 - kGap}, std::move(step.label), TextAnchor::Middle};
        const DeviceRect label = Box(bar.label);
        bar.box = {std::min(left, label.left) - kGap, label.top - kGap / 2, std::max(right, label.right) + kGap,
                   y + kGap + 2};
        taken_.push_back(bar.box);
        picture_.scaleBar = std::move(bar);
    }

    void Graticule()
    {
        const MapView& view = view_;
        const MapProjection& projection = scene_.Projection();
        const WorldPoint topLeft = view.ToWorld({0, 0});
        const WorldPoint bottomRight = view.ToWorld({picture_.width, picture_.height});
        const geo::Position nw = projection.ToPosition(topLeft);
        const geo::Position se = projection.ToPosition(bottomRight);

        // A degree of longitude is as wide everywhere; a degree of latitude grows away from the
        // equator, so its step is chosen for the view's centre.
        const double lonPixels = view.Scale() * MapProjection::UnitsPerDegree();
        const double centreLatitude = MapProjection::ToPosition(view.Centre()).latitude * std::numbers::pi / 180;
        const double latPixels = lonPixels / std::max(std::cos(centreLatitude), 1e-9);
        const int latStep = RoundGraticuleStep(latPixels, kMinGraticulePixels);
        const int lonStep = RoundGraticuleStep(lonPixels, kMinGraticulePixels);
        const auto range = [](double from, double to, int step, double limit) {
            from = std::max(from, -limit);
            to = std::min(to, limit);
            const auto first = static_cast<long long>(std::ceil(from * 600 / step));
            const auto last = static_cast<long long>(std::floor(to * 600 / step));
            return std::pair{first, std::min(last, first + kMaxGraticuleLines)};
        };

        // Meridians, labelled along the top edge.
        const auto [lonFirst, lonLast] = range(nw.longitude, se.longitude, lonStep, 180);
        for (long long k = lonFirst; k <= lonLast; ++k) {
            const long long tenths = k * lonStep;
            const double x = view.ToDevice(projection.ToWorld({0, static_cast<double>(tenths) / 600})).x;
            picture_.graticule.push_back({{x, 0}, {x, picture_.height}});
            if (options_.parts != MapParts::Tracks)
                PlaceLabel({{x + kGap, options_.fontSize + kGap}, DegreeMinuteLabel(tenths, lonStep, Axis::Longitude)});
        }
        // Parallels, labelled along the left edge above their line.
        const auto [latFirst, latLast] = range(se.latitude, nw.latitude, latStep, 90);
        for (long long k = latFirst; k <= latLast; ++k) {
            const long long tenths = k * latStep;
            const double y = view.ToDevice(projection.ToWorld({static_cast<double>(tenths) / 600, 0})).y;
            picture_.graticule.push_back({{0, y}, {picture_.width, y}});
            if (options_.parts != MapParts::Tracks)
                PlaceLabel({{kGap, y - kGap}, DegreeMinuteLabel(tenths, latStep, Axis::Latitude)});
        }
    }

    void Track(std::size_t index)
    {
        const auto& track = scene_.Tracks()[index];
        TrackLines out = Style(index);
        if (track.hidden) {
            picture_.tracks.push_back(std::move(out));
            return;
        }
        const double column = 1 / std::max(options_.pixelRatio, 1e-3);
        const std::vector<std::vector<WorldPoint>>& world = scene_.WorldSegments(index);
        // A track of many points laid out for this view before: which of its points tangle is
        // known (see LayoutCache).
        LayoutCache* cache = nullptr;
        const LayoutCache::Key key{&world, view_.Scale(), view_.Centre().x, view_.Centre().y,
                                   picture_.width, picture_.height, column};
        const LayoutCache::Tangles* known = nullptr;
        if (options_.cache && options_.density) {
            std::size_t points = 0;
            for (const auto& segment : world)
                points += segment.size();
            if (points >= LayoutCache::kMinPoints) {
                cache = options_.cache.get();
                known = cache->Find(key);
            }
        }
        // Every segment in the picture first: whether the track is drawn as lines or as where its
        // points are depends on all of them.
        std::vector<std::vector<DevicePoint>> device;
        double painted = 0;
        for (const std::vector<WorldPoint>& segment : world) {
            std::vector<DevicePoint>& line = device.emplace_back();
            line.reserve(segment.size());
            for (const WorldPoint& w : segment)
                line.push_back(view_.ToDevice(w));
            if (options_.density && known == nullptr)
                painted += PaintedLength(line, picture_.width, picture_.height);
        }
        LayoutCache::Tangles found;
        found.dense = known ? known->dense : painted * kNewestTrackWidth > kOverdrawn * picture_.width * picture_.height;
        if (found.dense) {
            // Where the line tangles, its points by density; where it runs plainly (the walk home
            // before the logger was left on the desk), still a line.
            if (known == nullptr) {
                TangleMap tangles(picture_.width, picture_.height, kTangleBlock);
                for (const auto& line : device)
                    tangles.AddLine(line);
                for (const auto& line : device) {
                    for (const DevicePoint& p : line)
                        found.tangled.push_back(tangles.Tangled(p, kTangledSides));
                }
            }
            const std::vector<bool>& tangledAt = known ? known->tangled : found.tangled;
            std::size_t at = 0;  // the point's number in the track, over every segment
            std::vector<std::vector<DevicePoint>> tangled(1), plain;
            for (const auto& line : device) {
                std::vector<DevicePoint> run;
                const auto endRun = [&] {
                    if (run.size() == 1)
                        tangled.front().push_back(run.front());  // a lone point beside a tangle
                    else if (run.size() > 1)
                        plain.push_back(std::move(run));
                    run.clear();
                };
                for (const DevicePoint& p : line) {
                    if (tangledAt[at++]) {
                        tangled.front().push_back(p);
                        endRun();
                    } else {
                        run.push_back(p);
                    }
                }
                endRun();
            }
            const int spot = std::max(1, static_cast<int>(std::lround(kNewestTrackWidth / column)));
            out.density = CountPoints(tangled, picture_.width, picture_.height, column, spot);
            device = std::move(plain);
        }
        if (cache != nullptr && known == nullptr)
            cache->Keep(key, scene_.SharedWorldSegments(index), std::move(found));
        for (std::vector<DevicePoint>& points : device) {
            if (points.size() == 1) {
                out.dots.push_back(points.front());
                continue;
            }
            DropOutside(points, picture_.width, picture_.height, kOutsideMargin);
            std::vector<DevicePoint> line;
            ColumnSimplifier simplifier(column, picture_.width, line);
            for (const DevicePoint& p : points)
                simplifier.Add(p);
            simplifier.Finish();
            SimplifyWithin(line, options_.tolerance);
            if (options_.mergePixels)
                MergeSamePixel(line);
            out.lines.push_back(std::move(line));
        }
        if (track.HasPositions()) {
            picture_.marks.push_back({ToDevice(track.segments.front().front()), MarkKind::Start, index});
            picture_.marks.push_back({ToDevice(track.segments.back().back()), MarkKind::End, index});
        }
        picture_.tracks.push_back(std::move(out));
    }

    const MapScene& scene_;
    const LayoutOptions& options_;
    const MapView view_;
    MapPicture picture_;
    std::vector<DeviceRect> taken_;
};

}  // namespace

double EstimateTextWidth(std::string_view utf8, double fontSize)
{
    double narrow = 0, wide = 0;
    CountWidths(utf8, narrow, wide);
    return (narrow * 0.6 + wide) * fontSize;
}

std::string LegendText(const MapTrack& track)
{
    // Ideographic spaces between the parts: a run of ASCII spaces would collapse in SVG text.
    std::string text = track.name;
    text += "\u3000";
    text += std::to_string(track.stats.points);
    text += "点\u3000";
    if (!track.HasPositions()) {
        text += kNoPositionText;
        return text;
    }
    if (!track.stats.measured) {
        text += kUnknownLengthText;
        return text;
    }
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, track.stats.lengthMetres / 1000, std::chars_format::fixed, 3);
    text.append(buffer, result.ptr);
    text += " km";
    return text;
}

Insets LegendInsets(const MapScene& scene, double fontSize, int extraRows, std::optional<std::size_t> listed)
{
    const std::size_t count = listed.value_or(scene.Tracks().size());
    if (scene.Tracks().empty() || count == 0)
        return {};
    const double height = scene.View().Height();
    const LegendRows rows = CountLegendRows(count, height, fontSize);
    // Rows: the tracks, the note of those left out, the key of the marks.
    const double lines = static_cast<double>(rows.shown + (rows.cut ? 1 : 0) + 1 + std::max(extraRows, 0));
    Insets insets;
    insets.bottom = lines * fontSize * kLegendLine + 2 * kLegendPad + kGap;
    return insets;
}

MapPicture LayOutMap(const MapScene& scene, const LayoutOptions& options)
{
    // Laid out on the thread that painted the last layer, whose painting left the vector
    // registers' upper halves in use.
    geo::ClearUpperVectorState();
    if (options.cache)
        options.cache->Begin();
    MapPicture picture = Layout(scene, options).Run();
    if (options.cache)
        options.cache->End();
    return picture;
}

bool LayoutCache::SameView(const Key& a, const Key& b)
{
    // A fit worked out again as tracks arrive moves the view by a hair (a scatter's box grows by a
    // metre): what moves no point by kSlop of a picture unit finds the same tangles.
    if (a.world != b.world || a.width != b.width || a.height != b.height || a.column != b.column || !(a.scale > 0))
        return false;
    const double reach = a.width + a.height;
    return std::abs(b.scale / a.scale - 1) * reach < kSlop &&
           std::hypot(b.centreX - a.centreX, b.centreY - a.centreY) * a.scale < kSlop;
}

const LayoutCache::Tangles* LayoutCache::Find(const Key& key)
{
    const auto it = entries_.find(key.world);
    if (it == entries_.end() || !SameView(it->second.key, key))
        return nullptr;
    it->second.used = true;
    ++hits_;
    return &it->second.tangles;
}

void LayoutCache::Keep(const Key& key, std::shared_ptr<const void> world, Tangles tangles)
{
    Entry& entry = entries_[key.world];
    entry.key = key;
    entry.world = std::move(world);
    entry.tangles = std::move(tangles);
    entry.used = true;
}

void LayoutCache::Begin()
{
    hits_ = 0;
    for (auto& [world, entry] : entries_)
        entry.used = false;
}

void LayoutCache::End()
{
    std::erase_if(entries_, [](const auto& item) { return !item.second.used; });
}

}  // namespace zelm::map
