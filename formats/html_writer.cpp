/*
 * Turns tracks into one self-contained HTML page and carries base maps between programs as text.
 * BeginDocument writes the head, whose Content-Security-Policy lists the base maps' tile origins,
 * then opens a JSON data block with the palette, the base maps with their credits reduced to text
 * and links, and the delta-coded outline. Each track then goes BeginTrack, Point per record,
 * EndTrack: Point gathers positions in run_, EndRun moves each run into runs_ (thinned unless
 * full_), and EndTrack writes the entry. EndDocument closes the data and adds the page script, so
 * the calls must come in this order.
 */
#include "formats/html_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <utility>

#include "map/douglas_peucker.h"
#include "formats/decimal.h"
#include "formats/escape.h"
#include "formats/web_assets.h"
#include "map/map_style.h"
#include "track/file_name.h"

namespace zelm::formats {
namespace {

// A JSON string literal that may stand inside a <script> element: besides JsonQuoted()'s escapes,
// '<', '>' and '&' as \u003c, \u003e and \u0026 (no "</script>" or "<!--" can end or bend the
// element) and U+2028, U+2029 as \u2028, \u2029.
std::string ScriptJson(std::string_view utf8)
{
    // The escaping runs over JsonQuoted()'s output, so the backslash escapes it added pass through
    // unchanged; the 8 reserved bytes are only a hint, since each replaced character grows by
    // five.
    const std::string quoted = JsonQuoted(utf8);
    std::string out;
    out.reserve(quoted.size() + 8);
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else if (c == '\xE2' && i + 2 < quoted.size() && quoted[i + 1] == '\x80' &&
                 (quoted[i + 2] == '\xA8' || quoted[i + 2] == '\xA9')) {
            // U+2028 and U+2029 are the three bytes E2 80 A8 and E2 80 A9 in UTF-8; i + 2 < size
            // keeps both lookahead reads in range, and i += 2 skips the two bytes already
            // replaced.
            out += quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else
            out += c;
    }
    return out;
}

// A quoted hex colour from the low 24 bits of rgb, six digits from the highest nibble down:
// 0x1a2b3c gives "\"#1a2b3c\""; any bits above the 24th are ignored.
std::string Colour(std::uint32_t rgb)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "\"#";
    for (int shift = 20; shift >= 0; shift -= 4)
        text += kHex[(rgb >> shift) & 0xF];
    return text + "\"";
}

// WriteFixed returns the end of what it wrote into the kMaxNumberChars buffer, so the text's
// length is that end minus the buffer's start.
std::string Number(double v, int decimals)
{
    char text[kMaxNumberChars];
    return std::string(text, static_cast<std::size_t>(WriteFixed(text, v, decimals) - text));
}

// The recorded date and time as the logger wrote it, "1998-05-03 10:20:30"; empty when unknown.
std::string LocalTime(const std::optional<track::RecordedTime>& t)
{
    if (!t)
        return {};
    // n is the length snprintf reports; a negative result, which signals an error, gives empty
    // text rather than a bad length.
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour,
                                t->minute, t->second);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The page's colours, from the map window's: the last track is the newest.
std::string Palette()
{
    // JSON members with no enclosing braces, for BeginDocument to place inside the data object:
    // the newest track's colour and width, the older colours each passed through map::Mix with
    // white and kOlderTrackStrength, and the start and end marks' sizes.
    std::string text = "\"newest\":{\"colour\":" + Colour(map::kNewestTrackColour) +
                       ",\"width\":" + Number(map::kNewestTrackWidth, 2) + "},\"older\":{\"colours\":[";
    bool first = true;
    for (const std::uint32_t hue : map::kOlderTrackColours) {
        text += first ? "" : ",";
        first = false;
        text += Colour(map::Mix(hue, 0xffffff, map::kOlderTrackStrength));
    }
    return text + "],\"width\":" + Number(map::kOlderTrackWidth, 2) + "},\"marks\":{\"start\":" +
           Number(map::kStartMarkRadius, 2) + ",\"end\":" + Number(map::kEndMarkHalfSide, 2) + "}";
}

// Web Mercator pixels at kPageMaxZoom.
struct Pixel {
    double x, y;
};

Pixel ToPixel(const PagePoint& p)
{
    // The world is 2^zoom tiles of 256 pixels across: at zoom 19 that is 256 * 524288 = 134217728
    // pixels.
    constexpr double kWorld = 256.0 * (1 << kPageMaxZoom);
    // Latitude is clamped to about ±85.0511 degrees, where Web Mercator's square world ends;
    // nearer the poles tan grows without bound.
    const double lat = std::clamp(p.latitude * 1e-6, -85.05112878, 85.05112878) * std::numbers::pi / 180;
    // Longitude -180 maps to x 0, 0 to the middle and +180 to the world's full width; coordinates
    // arrive in millionths of a degree, hence 1e-6.
    const double x = (p.longitude * 1e-6 / 360 + 0.5) * kWorld;
    const double y = (0.5 - std::log(std::tan(std::numbers::pi / 4 + lat / 2)) / (2 * std::numbers::pi)) * kWorld;
    return {x, y};
}

// The squared distance in pixels from p to the segment a-b.
double SquaredDistance(Pixel p, Pixel a, Pixel b)
{
    // Projects p onto the line through a and b and clamps t to [0, 1] so the nearest point stays
    // on the segment; a zero-length segment takes t = 0, the distance to a. E.g. a (0,0), b
    // (10,0), p (15,3): t 1.5 clamps to 1, giving 25 + 9 = 34.
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

void AppendInteger(std::string& out, std::int64_t v)
{
    // Any int64 with its sign takes at most 20 characters, so the 24-byte buffer is always large
    // enough for to_chars.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, v);
    out.append(text, result.ptr);
}

// The page's head and frame up to its data: the policy, the styles, Leaflet, the list and the map.
std::string PageHead(const WebBaseMaps* maps, std::string_view title)
{
    // Each distinct tile origin enters img-src once, in the order the maps list them; a template
    // with no usable origin adds nothing.
    std::vector<std::string> seen;
    std::string origins;
    if (maps != nullptr) {
        for (const WebBaseMap& m : maps->maps) {
            const std::string origin = TileOrigin(m.urlTemplate);
            if (!origin.empty() && std::find(seen.begin(), seen.end(), origin) == seen.end()) {
                seen.push_back(origin);
                origins += " " + origin;
            }
        }
    }
    // The policy allows scripts and styles only by their hashes, Leaflet's and the page's, images
    // only as data: URLs or from the tile origins, and no base URL or form target; any change to
    // the inline script or style text needs a matching hash.
    std::string head =
        "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src '";
    head += web::kLeafletScriptHash;
    head += "' '";
    head += web::kPageScriptHash;
    head += "'; style-src '";
    head += web::kLeafletStyleHash;
    head += "' '";
    head += web::kPageStyleHash;
    head += "'; img-src data:";
    head += origins;
    head += "; base-uri 'none'; form-action 'none'\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"generator\" content=\"ZELM\">\n<title>";
    // The title is escaped because it is written as element text.
    head += XmlEscaped(title);
    head += "</title>\n<!--\nLeaflet: (c) 2010-2019 Vladimir Agafonkin, (c) 2010-2011 CloudMade. BSD-2-Clause:\n"
            "Redistribution and use in source and binary forms, with or without modification, are permitted\n"
            "provided that the following conditions are met: 1. Redistributions of source code must retain\n"
            "the above copyright notice, this list of conditions and the following disclaimer. 2.\n"
            "Redistributions in binary form must reproduce the above copyright notice, this list of\n"
            "conditions and the following disclaimer in the documentation and/or other materials provided\n"
            "with the distribution. THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS\n"
            "IS\" AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES\n"
            "OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE\n"
            "COPYRIGHT HOLDER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL,\n"
            "EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE\n"
            "GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON\n"
            "ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR\n"
            "OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE\n"
            "POSSIBILITY OF SUCH DAMAGE.\n-->\n<style>";
    head += web::kLeafletStyle;
    head += "</style>\n<style>";
    head += web::kPageStyle;
    head += "</style>\n<script>";
    head += web::kLeafletScript;
    // The head ends inside the opened JSON script element and its object: BeginDocument continues
    // the object's members and EndDocument closes both, and a JSON script type is not run by the
    // browser.
    head += "</script>\n</head>\n<body>\n"
            "<div id=\"zelm-side\"><h1>軌跡</h1><table id=\"zelm-list\"></table>"
            "<p class=\"zelm-note\">ZELM で作成</p></div>\n<div id=\"zelm-map\"></div>\n"
            "<script type=\"application/json\" id=\"zelm-data\">{";
    return head;
}

// Escapes a field for BaseMapsText so that Fields() can undo it: the backslash first of all, and
// tab and line feed, which would otherwise split fields and lines; other characters, carriage
// return included, pass as they are.
std::string Field(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// The fields of one line; nullopt when an escape is malformed.
std::optional<std::vector<std::string>> Fields(std::string_view line)
{
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\') {
            if (++i == line.size())
                return std::nullopt;
            const char e = line[i];
            if (e == 't')
                fields.back() += '\t';
            else if (e == 'n')
                fields.back() += '\n';
            else if (e == '\\')
                fields.back() += '\\';
            else
                return std::nullopt;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::optional<int> Zoom(const std::string& text)
{
    // The whole text must be a decimal integer in 0..30: "+5", " 5" and "5x" fail, and "-1" parses
    // but falls out of range.
    int value = -1;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || value < 0 || value > 30)
        return std::nullopt;
    return value;
}

// Appends the UTF-8 bytes of code point c (U+FFFD for one that is not a character).
void AppendCodePoint(std::string& out, std::uint32_t c)
{
    // Zero, surrogates and values past U+10FFFF become U+FFFD, so a numeric reference such as &#0;
    // or &#xD800; still yields well-formed UTF-8.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    // One byte below 0x80, two below 0x800, three below 0x10000, else four; e.g. 0xA9 gives C2 A9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Text with the character references of HTML that credits use decoded: &amp; &lt; &gt; &quot;
// &apos; &nbsp; &copy; and numeric ones; anything else is left as it stands.
std::string DecodeReferences(std::string_view text)
{
    static constexpr std::pair<std::string_view, std::uint32_t> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}, {"copy", 0xA9}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '&' with a ';' at most 10 characters later can start a reference; every other
        // character, and a '&' with no such ';', is copied as it is.
        const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
        if (end == std::string_view::npos || end - i > 10) {
            out += text[i];
            continue;
        }
        const std::string_view name = text.substr(i + 1, end - i - 1);
        std::optional<std::uint32_t> code;
        // '#' then decimal digits, or '#x' or '#X' then hex digits; the whole rest must parse, so
        // "&#12a;" stays literal, and a value too large for uint32 makes from_chars fail and stays
        // too.
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t value = 0;
            const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
            if (!digits.empty() && result.ec == std::errc{} && result.ptr == digits.data() + digits.size())
                code = value;
        } else {
            // Names match case-sensitively: "&AMP;" is left as it stands.
            for (const auto& [n, c] : kNamed)
                if (n == name)
                    code = c;
        }
        if (!code) {
            out += text[i];
            continue;
        }
        // i moves to the ';' and the loop's ++i steps past it, so "&amp;x" becomes "&x".
        AppendCodePoint(out, *code);
        i = end;
    }
    return out;
}

// The value of attribute `name` in the inside of a tag ("a href=\"...\" title=x"); nullopt when
// it has none.
std::optional<std::string> Attribute(std::string_view tag, std::string_view name)
{
    std::size_t i = 0;
    // Past the element's name.
    while (i < tag.size() && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\n' && tag[i] != '/')
        ++i;
    // '/' counts as a separator, so a self-closing tag's trailing slash never joins a key or
    // starts one.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/'; };
    while (i < tag.size()) {
        while (i < tag.size() && space(tag[i]))
            ++i;
        const std::size_t start = i;
        while (i < tag.size() && !space(tag[i]) && tag[i] != '=')
            ++i;
        // Keys are lowered to ASCII lower case so "HREF" matches; `name` must itself be lower case
        // to ever match.
        std::string key(tag.substr(start, i - start));
        for (char& c : key)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        while (i < tag.size() && space(tag[i]))
            ++i;
        std::string value;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && space(tag[i]))
                ++i;
            // A quoted value runs to the matching quote, or to the tag's end when there is none; i
            // may then be tag.size() + 1, which still ends the loop.
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i++];
                const std::size_t close = std::min(tag.find(quote, i), tag.size());
                value = tag.substr(i, close - i);
                i = close + 1;
            } else {
                // An unquoted value ends only at a space, tab or line feed, so a '/' inside it
                // stays part of the value.
                const std::size_t valueStart = i;
                while (i < tag.size() && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\n')
                    ++i;
                value = tag.substr(valueStart, i - valueStart);
            }
        }
        // The first attribute with that key wins, its references decoded: href="p?x=1&amp;y=2"
        // gives p?x=1&y=2.
        if (key == name)
            return DecodeReferences(value);
        // An empty key still consumes one more character, so each pass moves i forward even on odd
        // input.
        if (key.empty() && i < tag.size())
            ++i;
    }
    return std::nullopt;
}

bool IsWebAddress(std::string_view url)
{
    const auto starts = [url](std::string_view prefix) {
        if (url.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != prefix[i])
                return false;
        }
        return true;
    };
    if (!starts("http://") && !starts("https://"))
        return false;
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`')
            return false;
    }
    return true;
}

}  // namespace

// Alternates between text and tags: text between tags is decoded and added under the current link,
// empty text is dropped, and a piece with the same link as the one before joins it, so "a
// <b>b</b>" gives the single piece "a b".
std::vector<CreditPiece> CreditPieces(std::string_view html)
{
    std::vector<CreditPiece> pieces;
    std::string link;  // the open <a>'s address, when it has one
    const auto add = [&](std::string_view raw) {
        std::string text = DecodeReferences(raw);
        if (text.empty())
            return;
        if (!pieces.empty() && pieces.back().link == link)
            pieces.back().text += text;
        else
            pieces.push_back({std::move(text), link});
    };
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t open = html.find('<', i);
        add(html.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i));
        if (open == std::string_view::npos)
            break;
        // A comment is skipped up to its "-->"; one that never closes hides the rest of the text.
        if (html.substr(open, 4) == "<!--") {
            const std::size_t close = html.find("-->", open + 4);
            i = close == std::string_view::npos ? html.size() : close + 3;
            continue;
        }
        const std::size_t close = html.find('>', open);
        if (close == std::string_view::npos)
            break;  // a tag cut short: nothing after it is shown
        const std::string_view tag = html.substr(open + 1, close - open - 1);
        std::string element;
        // The element name is lowered, so "</A>" yields "/a" and closes a link too.
        for (std::size_t k = 0; k < tag.size() && tag[k] != ' ' && tag[k] != '\t' && tag[k] != '\n' && tag[k] != '>'; ++k)
            element += static_cast<char>(tag[k] >= 'A' && tag[k] <= 'Z' ? tag[k] - 'A' + 'a' : tag[k]);
        // An <a> whose href is missing or fails IsWebAddress leaves its text plain; a second <a>
        // replaces the first's link, and one </a> clears it.
        if (element == "a") {
            const std::optional<std::string> href = Attribute(tag, "href");
            link = href && IsWebAddress(*href) ? *href : std::string();
        } else if (element == "/a") {
            link.clear();
        }
        i = close + 1;
    }
    return pieces;
}

std::string BaseMapsText(const WebBaseMaps& maps)
{
    // Zooms are written in decimal and the row order as "tms" or "xyz", the fields
    // ParseBaseMapsText() expects in this order.
    std::string text = "shown\t" + Field(maps.shown) + "\n";
    for (const WebBaseMap& m : maps.maps) {
        text += "map\t" + Field(m.id) + "\t" + Field(m.name) + "\t" + Field(m.urlTemplate) + "\t" +
                Field(m.attribution) + "\t" + std::to_string(m.minZoom) + "\t" + std::to_string(m.maxZoom) + "\t" +
                (m.tmsRows ? "tms" : "xyz") + "\n";
    }
    for (const std::vector<geo::Position>& ring : maps.outline) {
        text += "ring";
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const geo::Position& p = ring[i];
            // The first position follows a tab and the others a space, with latitude and longitude
            // also space-separated: "ring\t35681236 139767125 ..." after llround to millionths of
            // a degree.
            text += i == 0 ? '\t' : ' ';
            AppendInteger(text, std::llround(p.latitude * 1e6));
            text += ' ';
            AppendInteger(text, std::llround(p.longitude * 1e6));
        }
        text += '\n';
    }
    return text;
}

std::optional<WebBaseMaps> ParseBaseMapsText(std::string_view text)
{
    WebBaseMaps maps;
    bool shownSeen = false;
    // Every line, the last included, must end in '\n'; empty text has no "shown" line and fails.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;  // every line ends in a line feed
        const std::optional<std::vector<std::string>> fields = Fields(text.substr(0, end));
        text.remove_prefix(end + 1);
        if (!fields)
            return std::nullopt;
        const std::vector<std::string>& f = *fields;
        // A second "shown" line, a field count other than the kind's, or an unknown kind falls to
        // the final else and fails the whole text.
        if (f[0] == "shown" && f.size() == 2 && !shownSeen) {
            maps.shown = f[1];
            shownSeen = true;
        } else if (f[0] == "ring" && f.size() == 2) {
            std::vector<geo::Position> ring;
            const char* at = f[1].data();
            const char* const last = f[1].data() + f[1].size();
            // Pairs of integers joined by single spaces: each latitude needs a space after it,
            // each longitude a space or the end; |lat| must stay within 90000000 and |lon| within
            // 180000000, and "ring\t" alone gives an empty ring.
            while (at < last) {
                std::int64_t lat = 0, lon = 0;
                auto r = std::from_chars(at, last, lat);
                if (r.ec != std::errc{} || r.ptr == last || *r.ptr != ' ')
                    return std::nullopt;
                r = std::from_chars(r.ptr + 1, last, lon);
                if (r.ec != std::errc{} || (r.ptr != last && *r.ptr != ' ') || std::abs(lat) > 90'000'000 ||
                    std::abs(lon) > 180'000'000)
                    return std::nullopt;
                ring.push_back({static_cast<double>(lat) * 1e-6, static_cast<double>(lon) * 1e-6});
                if (r.ptr != last && r.ptr + 1 == last)
                    return std::nullopt;  // a space with nothing after it
                at = r.ptr == last ? last : r.ptr + 1;
            }
            maps.outline.push_back(std::move(ring));
        } else if (f[0] == "map" && f.size() == 8 && (f[7] == "tms" || f[7] == "xyz")) {
            // Both zooms must lie in 0..30 with the lower not above the higher; id, name, url and
            // attribution are taken as written.
            const std::optional<int> low = Zoom(f[5]), high = Zoom(f[6]);
            if (!low || !high || *low > *high)
                return std::nullopt;
            maps.maps.push_back({f[1], f[2], f[3], f[4], *low, *high, f[7] == "tms"});
        } else {
            return std::nullopt;
        }
    }
    if (!shownSeen)
        return std::nullopt;
    return maps;
}

std::string TileOrigin(std::string_view url)
{
    std::string_view scheme;
    if (url.starts_with("https://"))
        scheme = "https://";
    else if (url.starts_with("http://"))
        scheme = "http://";
    else
        return {};
    // The host and port are what follows the scheme up to the first '/', '?' or '#'; user
    // information ('@') or an empty host gives no origin.
    std::string_view rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.empty() || rest.find('@') != std::string_view::npos)
        return {};
    // Labels of the host (the port after the last ':' outside brackets stays as it is).
    std::string origin(scheme);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('.', start);
        if (end == std::string_view::npos)
            end = rest.size();
        const std::string_view label = rest.substr(start, end - start);
        if (label.find('{') != std::string_view::npos) {
            if (start != 0)
                return {};  // only a leading label may vary: "{s}.tile.example.org"
            origin += "*";
        } else {
            for (const char c : label) {
                const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '-' || c == ':' || c == '[' || c == ']';
                if (!fine)
                    return {};
            }
            // An empty label, as in "a..b" or a trailing dot, gives no origin.
            if (label.empty())
                return {};
            origin += label;
        }
        if (end == rest.size())
            break;
        origin += '.';
        start = end + 1;
    }
    return origin;
}

std::vector<PagePoint> ThinForPage(const std::vector<PagePoint>& run, double tolerancePixels)
{
    // Records at one spot: the first of them stands for all.
    std::vector<PagePoint> points;
    points.reserve(run.size());
    // Only neighbouring duplicates collapse; a track that returns later to an earlier spot keeps
    // both visits.
    for (const PagePoint& p : run) {
        if (points.empty() || p.latitude != points.back().latitude || p.longitude != points.back().longitude)
            points.push_back(p);
    }
    // Two points or fewer are already the endpoints, which always stay.
    if (points.size() <= 2)
        return points;
    std::vector<Pixel> pixels;
    pixels.reserve(points.size());
    for (const PagePoint& p : points)
        pixels.push_back(ToPixel(p));
    // Front and back are marked here because they always stay; the tolerance is passed squared
    // because the distance callback returns squared pixels.
    std::vector<bool> keep(points.size(), false);
    keep.front() = keep.back() = true;
    map::MarkDouglasPeucker(
        0, points.size() - 1, tolerancePixels * tolerancePixels,
        [&](std::size_t i, std::size_t a, std::size_t b) { return SquaredDistance(pixels[i], pixels[a], pixels[b]); },
        keep);
    std::vector<PagePoint> kept;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (keep[i])
            kept.push_back(points[i]);
    }
    return kept;
}

void HtmlWriter::BeginDocument(const DocumentInfo& document)
{
    // Stores the document's choices before anything is written; heights_ decides whether each
    // track entry gets an ascent member.
    full_ = document.fullDetail;
    heights_ = document.heights;
    firstTrack_ = true;
    out_.Write(PageHead(document.baseMaps, "ZELM 軌跡"));
    std::string data = "\"maxZoom\":" + std::to_string(kPageMaxZoom) + ",\"heights\":" + (heights_ ? "true" : "false") +
                       "," + Palette() + ",\"maps\":[";
    const WebBaseMaps* maps = document.baseMaps;
    bool first = true;
    if (maps != nullptr) {
        for (const WebBaseMap& m : maps->maps) {
            // A map with no origin is left off the page too, matching the policy, under which its
            // tiles could not load.
            if (TileOrigin(m.urlTemplate).empty())
                continue;
            data += first ? "\n" : ",\n";
            first = false;
            // The credit becomes an array of [text] or [text, link] arrays; credit.size() > 1
            // tells whether a piece already follows the opening '['.
            std::string credit = "[";
            for (const CreditPiece& piece : CreditPieces(m.attribution)) {
                credit += credit.size() > 1 ? ",[" : "[";
                credit += ScriptJson(piece.text);
                if (!piece.link.empty())
                    credit += "," + ScriptJson(piece.link);
                credit += "]";
            }
            credit += "]";
            data += "{\"id\":" + ScriptJson(m.id) + ",\"name\":" + ScriptJson(m.name) + ",\"url\":" +
                    ScriptJson(m.urlTemplate) + ",\"credit\":" + credit +
                    ",\"minZoom\":" + std::to_string(m.minZoom) + ",\"maxZoom\":" + std::to_string(m.maxZoom) +
                    ",\"tms\":" + (m.tmsRows ? "true" : "false") + "}";
        }
    }
    // With no base maps the maps array is empty and shown is the empty string.
    data += "],\"shown\":" + ScriptJson(maps != nullptr ? maps->shown : std::string()) + ",";
    // The outline under every base map: each ring closed, as the first position and then
    // differences, in millionths of a degree.
    data += "\"outline\":[";
    if (maps != nullptr) {
        bool firstRing = true;
        for (const std::vector<geo::Position>& ring : maps->outline) {
            // A ring of fewer than two positions is skipped; the loop runs to ring.size()
            // inclusive so position 0 is written again, closing the ring. E.g. (1,2), (3,5) in
            // millionths give 1,2,2,3,-2,-3.
            if (ring.size() < 2)
                continue;
            data += firstRing ? "[" : ",[";
            firstRing = false;
            std::int64_t lat = 0, lon = 0;
            for (std::size_t i = 0; i <= ring.size(); ++i) {
                const geo::Position& p = ring[i % ring.size()];
                const std::int64_t la = std::llround(p.latitude * 1e6), lo = std::llround(p.longitude * 1e6);
                if (i > 0)
                    data += ',';
                AppendInteger(data, la - lat);
                data += ',';
                AppendInteger(data, lo - lon);
                lat = la;
                lon = lo;
            }
            data += ']';
        }
    }
    data += "],\n\"tracks\":[";
    out_.Write(data);
}

void HtmlWriter::BeginTrack(const TrackInfo& info)
{
    const std::string& path = info.track->path;
    // The file name is the text after the last '/'; with no '/' rfind gives npos, npos + 1 wraps
    // to 0, and the whole path is used.
    const std::string file = track::FileNameText(std::string_view(path).substr(path.rfind('/') + 1));
    // Entries are comma-separated, the first with none; the entry stays open in entry_ until
    // EndTrack adds counts and segments, and utc is null when the track has no time.
    entry_ = firstTrack_ ? "\n" : ",\n";
    firstTrack_ = false;
    entry_ += "{\"name\":" + ScriptJson(info.track->name) + ",\"file\":" + ScriptJson(file) +
              ",\"date\":" + ScriptJson(LocalTime(info.track->time)) + ",\"utc\":" +
              (info.time ? ScriptJson(*info.time) : std::string("null"));
    // Clears anything a previous track may have left.
    run_.clear();
    runs_.clear();
}

void HtmlWriter::Point(const track::TrackPoint&, const geo::PlacedPoint& placed)
{
    // Records that are not places are dropped; one that starts a segment first closes the run so
    // far, so segments never merge.
    if (!placed.isPlace)
        return;
    if (placed.startsSegment)
        EndRun();
    // Positions are rounded to millionths of a degree; ±180000000 fits in int32.
    run_.push_back({placed.index, static_cast<std::int32_t>(std::lround(placed.position.latitude * 1e6)),
                    static_cast<std::int32_t>(std::lround(placed.position.longitude * 1e6))});
}

void HtmlWriter::EndRun()
{
    // An empty run adds nothing, so a segment start before any position leaves no empty segment.
    if (run_.empty())
        return;
    runs_.push_back(full_ ? run_ : ThinForPage(run_));
    run_.clear();
}

void HtmlWriter::EndTrack(const geo::TrackStats& stats)
{
    EndRun();
    // shown counts the positions left after thinning, points the track's records as stats gives
    // them.
    std::size_t shown = 0;
    for (const auto& run : runs_)
        shown += run.size();
    entry_ += ",\"points\":" + std::to_string(stats.points) + ",\"shown\":" + std::to_string(shown);
    // length is null for a track that was not measured; ascent appears only when the document has
    // heights, null for a track without them.
    entry_ += ",\"length\":" + (stats.measured ? Number(stats.lengthMetres, 1) : std::string("null"));
    if (heights_)
        entry_ += ",\"ascent\":" + (stats.heights ? Number(stats.heights->ascent, 1) : std::string("null"));
    entry_ += ",\"segments\":[";
    // The entry's head is written before its segments, and segment text is flushed once past 32
    // KiB, so this buffer stays near that size.
    out_.Write(entry_);
    entry_.clear();
    // Each run: the first record's number and position, then differences from the one before.
    std::string text;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        text += r > 0 ? ",[" : "[";
        const PagePoint* before = nullptr;
        for (const PagePoint& p : runs_[r]) {
            if (before != nullptr)
                text += ',';
            // Three integers a point: the first point's record number, latitude and longitude,
            // then differences from the one before, taken in int64 so they never overflow. E.g.
            // (5, 35000000, 139000000) then (7, 35000010, 138999990) give
            // 5,35000000,139000000,2,10,-10.
            AppendInteger(text, before ? std::int64_t{p.index} - before->index : p.index);
            text += ',';
            AppendInteger(text, before ? std::int64_t{p.latitude} - before->latitude : p.latitude);
            text += ',';
            AppendInteger(text, before ? std::int64_t{p.longitude} - before->longitude : p.longitude);
            before = &p;
            if (text.size() > 32 * 1024) {
                out_.Write(text);
                text.clear();
            }
        }
        text += ']';
    }
    // Closes the segments array and the track's object; the next BeginTrack puts the comma before
    // its entry.
    text += "]}";
    out_.Write(text);
    runs_.clear();
}

void HtmlWriter::EndDocument()
{
    // Closes the tracks array, the data object and its script element before the page's own script
    // is added.
    std::string tail = "\n]}</script>\n<script>";
    tail += web::kPageScript;
    tail += "</script>\n</body>\n</html>\n";
    out_.Write(tail);
}

}  // namespace zelm::formats
