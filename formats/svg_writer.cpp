/*
 * Renders all of a document's tracks into one SVG picture. BeginDocument sizes a scene, BeginTrack
 * starts a builder that Point feeds with placed points, and EndTrack hands the finished track to
 * the scene. EndDocument lays out the scene and writes every element. Nothing is written before
 * EndDocument, so the picture's size and layout can depend on every track. WritePicture writes the
 * layers in drawing order, so later ones lie on top of earlier ones.
 */
#include "formats/svg_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "formats/escape.h"
#include "map/map_layout.h"
#include "map/map_style.h"

namespace zelm::formats {
namespace {

// Every text of the picture is this many pixels high.
constexpr double kFontSize = 12;

// Text colours and the light palette of a picture without a desktop to follow.
constexpr std::string_view kBackground = "#ffffff";
// The same colour as kBackground, as a number for mixing older track colours.
constexpr std::uint32_t kBackgroundRgb = 0xffffff;
constexpr std::string_view kInk = "#1e1e1e";
constexpr std::uint32_t kInkRgb = 0x1e1e1e;
constexpr std::string_view kGraticule = "#c0c0c0";
constexpr std::string_view kGraticuleText = "#5e5e5e";

// Writes a number with one decimal (a tenth of a pixel is finer than any screen): never an
// exponent, '.' in every locale.
void WriteNumber(TextSink& out, double v)
{
    // Reserves 32 bytes; only the part committed below becomes output.
    char* room = out.Room(32);
    // to_chars turns infinity and NaN into text without an error, hence the separate isfinite
    // test. A number too long for 32 bytes fails and becomes "0".
    const auto result = std::to_chars(room, room + 32, v, std::chars_format::fixed, 1);
    if (result.ec != std::errc{} || !std::isfinite(v)) {
        // Far outside any picture (or not a number): the layout never gives one, but an
        // attribute must still hold a number.
        room[0] = '0';
        out.Commit(1);
        return;
    }
    std::size_t n = static_cast<std::size_t>(result.ptr - room);
    // "12.0" says no more than "12".
    if (n >= 2 && room[n - 1] == '0' && room[n - 2] == '.')
        n -= 2;
    // For example, -0.04 rounds to "-0.0", is trimmed above to "-0", and is written here as "0".
    if (n == 2 && room[0] == '-' && room[1] == '0')
        room[0] = '0', n = 1;
    out.Commit(n);
}

void WritePoint(TextSink& out, map::DevicePoint p)
{
    WriteNumber(out, p.x);
    out.Put(',');
    WriteNumber(out, p.y);
}

void WriteColour(TextSink& out, std::uint32_t rgb)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.Put('#');
    // Writes six hex digits, most significant first, at shifts 20, 16, …, 0; bits above the low 24
    // are ignored. 0x1e1e1e gives "#1e1e1e".
    for (int shift = 20; shift >= 0; shift -= 4)
        out.Put(kHex[(rgb >> shift) & 0xF]);
}

// The colour track is drawn in: the newest strong, older ones lighter in their own hue.
std::uint32_t TrackColour(const map::TrackLines& track)
{
    return track.newest ? map::kNewestTrackColour
                        : map::Mix(map::OlderTrackColour(track.colour), kBackgroundRgb, map::kOlderTrackStrength);
}

// The stroke of a track as attributes.
void WriteTrackStyle(TextSink& out, const map::TrackLines& track)
{
    out.Write(" stroke=\"");
    WriteColour(out, TrackColour(track));
    out.Write("\" stroke-width=\"");
    WriteNumber(out, track.newest ? map::kNewestTrackWidth : map::kOlderTrackWidth);
    out.Put('"');
}

void WriteLines(TextSink& out, const std::vector<map::MapLine>& lines)
{
    // All lines share one path, each as its own move and line, so separate lines are never joined.
    out.Write("<path d=\"");
    for (const map::MapLine& line : lines) {
        out.Put('M');
        WritePoint(out, line.from);
        out.Put('L');
        WritePoint(out, line.to);
    }
    out.Write("\"/>\n");
}

void WriteLabel(TextSink& out, const map::MapText& t)
{
    out.Write("<text x=\"");
    WriteNumber(out, t.at.x);
    out.Write("\" y=\"");
    WriteNumber(out, t.at.y);
    out.Put('"');
    // Start anchoring is SVG's default, so only middle and end are written out.
    if (t.anchor == map::TextAnchor::Middle)
        out.Write(" text-anchor=\"middle\"");
    else if (t.anchor == map::TextAnchor::End)
        out.Write(" text-anchor=\"end\"");
    out.Put('>');
    // Label text goes through XmlEscaped because a track name is free text placed between tags.
    out.Write(XmlEscaped(t.text));
    out.Write("</text>\n");
}

// Writes a mark in the colour of its track, or in ink for the legend's key.
void WriteMark(TextSink& out, const map::MapMark& mark, const map::MapPicture& picture, bool key = false)
{
    // A mark whose track index is out of range is drawn in ink instead of indexing past tracks.
    const std::uint32_t colour = key || mark.track >= picture.tracks.size() ? kInkRgb : TrackColour(picture.tracks[mark.track]);
    if (mark.kind == map::MarkKind::Start) {
        // A ring: the start is open, the end is filled.
        out.Write("<circle cx=\"");
        WriteNumber(out, mark.at.x);
        out.Write("\" cy=\"");
        WriteNumber(out, mark.at.y);
        out.Write("\" r=\"");
        WriteNumber(out, map::kStartMarkRadius);
        out.Write("\" fill=\"");
        out.Write(kBackground);
        out.Write("\" stroke=\"");
    } else {
        // The end mark is a square of side 2 × kEndMarkHalfSide centred on the point; x and y give
        // its top-left corner.
        out.Write("<rect x=\"");
        WriteNumber(out, mark.at.x - map::kEndMarkHalfSide);
        out.Write("\" y=\"");
        WriteNumber(out, mark.at.y - map::kEndMarkHalfSide);
        out.Write("\" width=\"");
        WriteNumber(out, 2 * map::kEndMarkHalfSide);
        out.Write("\" height=\"");
        WriteNumber(out, 2 * map::kEndMarkHalfSide);
        out.Write("\" fill=\"");
        WriteColour(out, colour);
        out.Write("\" stroke=\"");
    }
    // Both shapes end with the same stroke; the square's fill and stroke share one colour.
    WriteColour(out, colour);
    out.Write("\" stroke-width=\"2\"/>\n");
}

void WriteRect(TextSink& out, const map::DeviceRect& r)
{
    out.Write("<rect x=\"");
    WriteNumber(out, r.left);
    out.Write("\" y=\"");
    WriteNumber(out, r.top);
    out.Write("\" width=\"");
    // Width and height come from the edges: left 10 and right 60 give width 50.
    WriteNumber(out, r.right - r.left);
    out.Write("\" height=\"");
    WriteNumber(out, r.bottom - r.top);
    out.Write("\"/>\n");
}

void WritePicture(TextSink& out, const map::MapPicture& picture)
{
    // The background covers the whole picture first. Later groups paint over earlier ones:
    // graticule, tracks, marks, then every text.
    out.Write("<rect width=\"100%\" height=\"100%\" fill=\"");
    out.Write(kBackground);
    out.Write("\"/>\n");

    if (!picture.graticule.empty()) {
        out.Write("<g id=\"graticule\" fill=\"none\" stroke=\"");
        out.Write(kGraticule);
        out.Write("\" stroke-width=\"1\">\n");
        WriteLines(out, picture.graticule);
        out.Write("</g>\n");
    }

    // fill none keeps the open paths from being filled as shapes.
    out.Write("<g id=\"tracks\" fill=\"none\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n");
    for (const map::TrackLines& track : picture.tracks) {
        out.Write("<g class=\"track\"");
        WriteTrackStyle(out, track);
        out.Write(">\n");
        for (const auto& line : track.lines) {
            // Each line is a single path: one M, then space-separated points, which SVG reads as
            // line-to after a move.
            out.Write("<path d=\"M");
            for (std::size_t i = 0; i < line.size(); ++i) {
                if (i != 0)
                    out.Put(' ');
                WritePoint(out, line[i]);
            }
            out.Write("\"/>\n");
        }
        // A segment of one position is a dot: a line of no length with round caps.
        for (const map::DevicePoint& dot : track.dots) {
            out.Write("<path d=\"M");
            WritePoint(out, dot);
            out.Write("h0\"/>\n");
        }
        out.Write("</g>\n");
    }
    out.Write("</g>\n");

    out.Write("<g id=\"marks\">\n");
    for (const map::MapMark& mark : picture.marks)
        WriteMark(out, mark, picture);
    out.Write("</g>\n");

    // One font group for all text; labels inherit its family and size.
    out.Write("<g font-family=\"sans-serif\" font-size=\"");
    WriteNumber(out, kFontSize);
    out.Write("\">\n");
    if (!picture.graticuleLabels.empty()) {
        // Each label twice: first as a halo of the background, so that a track passing under it
        // leaves it readable, then the text itself.
        out.Write("<g id=\"graticule-halo\" fill=\"none\" stroke=\"");
        out.Write(kBackground);
        out.Write("\" stroke-width=\"3\" stroke-linejoin=\"round\">\n");
        for (const map::MapText& label : picture.graticuleLabels)
            WriteLabel(out, label);
        out.Write("</g>\n<g id=\"graticule-labels\" fill=\"");
        out.Write(kGraticuleText);
        out.Write("\">\n");
        for (const map::MapText& label : picture.graticuleLabels)
            WriteLabel(out, label);
        out.Write("</g>\n");
    }

    if (picture.scaleBar) {
        const map::ScaleBar& bar = *picture.scaleBar;
        out.Write("<g id=\"scale-bar\">\n<g fill=\"");
        out.Write(kBackground);
        // The scale bar's box is partly transparent, so the map shows beneath it.
        out.Write("\" fill-opacity=\"0.8\">\n");
        WriteRect(out, bar.box);
        out.Write("</g>\n<g fill=\"none\" stroke=\"");
        out.Write(kInk);
        out.Write("\" stroke-width=\"2\">\n");
        // The bar and its two ticks go into one path; without hasBar, only the box and label
        // appear.
        if (bar.hasBar)
            WriteLines(out, {bar.bar, bar.ticks[0], bar.ticks[1]});
        out.Write("</g>\n<g fill=\"");
        out.Write(kInk);
        out.Write("\">\n");
        WriteLabel(out, bar.label);
        out.Write("</g>\n</g>\n");
    }

    const map::Legend& legend = picture.legend;
    // A legend with no texts is left out entirely, swatches and marks included.
    if (!legend.texts.empty()) {
        out.Write("<g id=\"legend\">\n<g fill=\"");
        out.Write(kBackground);
        out.Write("\" fill-opacity=\"0.85\" stroke=\"");
        out.Write(kGraticule);
        out.Write("\">\n");
        WriteRect(out, legend.box);
        out.Write("</g>\n");
        for (std::size_t i = 0; i < legend.swatches.size(); ++i) {
            out.Write("<g fill=\"none\" stroke-linecap=\"round\"");
            // A swatch whose track index is out of range takes the style of a default
            // TrackLines{}.
            WriteTrackStyle(out, picture.tracks.size() > legend.swatchTracks[i] ? picture.tracks[legend.swatchTracks[i]]
                                                                               : map::TrackLines{});
            out.Write(">\n");
            WriteLines(out, {legend.swatches[i]});
            out.Write("</g>\n");
        }
        for (const map::MapMark& mark : legend.marks)
            WriteMark(out, mark, picture, true);
        out.Write("<g fill=\"");
        out.Write(kInk);
        out.Write("\">\n");
        for (const map::MapText& text : legend.texts)
            WriteLabel(out, text);
        out.Write("</g>\n</g>\n");
    }

    if (picture.message) {
        out.Write("<g id=\"message\" fill=\"");
        out.Write(kInk);
        out.Write("\">\n");
        WriteLabel(out, *picture.message);
        out.Write("</g>\n");
    }
    // Closes the font group opened before the labels; the scale bar, legend and message lie inside
    // it.
    out.Write("</g>\n");
}

}  // namespace

SvgWriter::SvgWriter(TextSink& out) : TrackWriter(out, kNeeds) {}

SvgWriter::~SvgWriter() = default;

void SvgWriter::BeginDocument(const DocumentInfo& info)
{
    // A width or height of 0 or less falls back to the default size.
    scene_.emplace(info.width > 0 ? info.width : kDefaultSvgWidth, info.height > 0 ? info.height : kDefaultSvgHeight);
}

// emplace replaces any builder left over from a track that never ended.
void SvgWriter::BeginTrack(const TrackInfo& info) { builder_.emplace(info.track->name); }

void SvgWriter::Point(const track::TrackPoint&, const geo::PlacedPoint& placed)
{
    // Points arriving outside a track are ignored.
    if (builder_)
        builder_->Add(placed);
}

void SvgWriter::EndTrack(const geo::TrackStats& stats)
{
    if (!builder_)
        return;
    // The scene is created on demand when BeginDocument was not called.
    if (!scene_)
        scene_.emplace(kDefaultSvgWidth, kDefaultSvgHeight);
    scene_->AddTrack(builder_->Finish(stats));
    // Reset so that a repeated EndTrack adds nothing.
    builder_.reset();
}

void SvgWriter::EndDocument()
{
    // Even with no tracks, a picture of the default size is written.
    if (!scene_)
        scene_.emplace(kDefaultSvgWidth, kDefaultSvgHeight);
    const map::MapView& view = scene_->View();
    out_.Write("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
               "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"");
    // The size goes through WriteNumber, so a fractional width keeps one decimal.
    WriteNumber(out_, view.Width());
    out_.Write("\" height=\"");
    WriteNumber(out_, view.Height());
    out_.Write("\" viewBox=\"0 0 ");
    // The viewBox matches width and height, so one user unit is one pixel.
    WriteNumber(out_, view.Width());
    out_.Put(' ');
    WriteNumber(out_, view.Height());
    out_.Write("\">\n<title>軌跡図</title>\n");

    // The insets computed from the legend are set on the scene before LayOutMap reads it.
    scene_->SetInsets(map::LegendInsets(*scene_, kFontSize));
    map::LayoutOptions options;
    options.fontSize = kFontSize;
    options.mergePixels = true;
    WritePicture(out_, map::LayOutMap(*scene_, options));
    out_.Write("</svg>\n");
}

}  // namespace zelm::formats
