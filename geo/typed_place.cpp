/*
 * Reads coordinates as people type them and writes them as a listing does. Tokens first rewrites
 * the Japanese hemisphere words and the degree, minute and second signs into ASCII letters and
 * spaces, then splits the text into hemisphere letters and finite numbers. ParseTypedPlace reads
 * decimal degrees with an optional radius when no letter appears. With exactly two letters it
 * groups the figures under their hemisphere and combines each group with FromFigures, then
 * range-checks both axes. Each refusal carries its own Japanese message. ListingText works the
 * other way, cutting a position to whole tenths of a second.
 */
#include "geo/typed_place.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zelm::geo {
namespace {

// One piece of a typed place: a number, or a hemisphere letter.
struct Token {
    bool letter = false;
    // Upper-cased; only meaningful when letter is true, as number is only when it is false.
    char hemisphere = 0;  // 'N', 'S', 'E', 'W'
    double number = 0;
};

// The words people write for the hemispheres and the signs between the figures.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kWords{{
    {"北緯", "N"}, {"南緯", "S"}, {"東経", "E"}, {"西経", "W"},
    {"度", " "}, {"分", " "}, {"秒", " "}, {"°", " "}, {"′", " "}, {"″", " "}, {"、", ","},
}};

std::optional<std::vector<Token>> Tokens(std::string_view typed)
{
    std::string text;
    // Each position is matched byte for byte against the UTF-8 words, and the first match wins;
    // other bytes are copied as they are, so "北緯38度15分" becomes "N38 15 ".
    for (std::size_t i = 0; i < typed.size();) {
        bool replaced = false;
        for (const auto& [word, with] : kWords) {
            if (typed.substr(i, word.size()) == word) {
                text += with;
                i += word.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            text += typed[i++];
    }
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // Quote marks stand for minutes and seconds, and commas only separate, so "38,15,36.5"
        // gives three numbers.
        if (c == ' ' || c == '\t' || c == ',' || c == '\'' || c == '"' || c == ';') {
            ++i;
            continue;
        }
        // Letters are read in either case, and a digit run stops at one, so "1e5" reads as 1, E,
        // 5.
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == 'N' || upper == 'S' || upper == 'E' || upper == 'W') {
            tokens.push_back({true, upper, 0});
            ++i;
            continue;
        }
        // A sign starts a new number only at a token's start, so "38-1" is 38 and -1.
        if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && (text[end] == '.' || (text[end] >= '0' && text[end] <= '9')))
                ++end;
            std::string_view number(text.data() + i, end - i);
            // from_chars takes no leading plus, so it is removed first; a lone "+" leaves nothing
            // and fails below.
            if (number.front() == '+')
                number.remove_prefix(1);
            double value = 0;
            const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
            // Refuses a number read only in part, such as "1.2.3", which stops at the second dot,
            // and a lone "-".
            if (error != std::errc() || stop != number.data() + number.size() || !std::isfinite(value))
                return std::nullopt;
            tokens.push_back({false, 0, value});
            i = end;
            continue;
        }
        // Any other character refuses the whole text.
        return std::nullopt;
    }
    return tokens;
}

// Degrees from 1 to 3 figures (degrees, minutes, seconds); nullopt when minutes or seconds are
// not below 60 or a figure after the first is negative.
std::optional<double> FromFigures(const std::vector<double>& figures)
{
    if (figures.empty() || figures.size() > 3)
        return std::nullopt;
    for (std::size_t k = 1; k < figures.size(); ++k)
        if (!(figures[k] >= 0 && figures[k] < 60))
            return std::nullopt;
    // The first figure's sign covers the rest: -38, 30 gives -(38 + 0.5) = -38.5; and 38, 15, 36.5
    // gives 38 + 0.25 + 0.0101389 = 38.2601389.
    const double sign = figures[0] < 0 ? -1 : 1;
    double degrees = std::abs(figures[0]);
    if (figures.size() > 1)
        degrees += figures[1] / 60;
    if (figures.size() > 2)
        degrees += figures[2] / 3600;
    return sign * degrees;
}

Error Refused(const char* why) { return Error{why}; }

}  // namespace

Result<TypedPlace> ParseTypedPlace(std::string_view text)
{
    const std::optional<std::vector<Token>> tokens = Tokens(text);
    // Blank text yields no tokens and gets the same message as unreadable text.
    if (!tokens || tokens->empty())
        return Refused("緯度と経度を入力してください（例: 38.2601,140.8824 または N 38, 15, 36.5 E 140, 52, 56.2）");
    TypedPlace typed;
    std::size_t letters = 0;
    for (const Token& t : *tokens)
        letters += t.letter ? 1 : 0;
    if (letters == 0) {
        // Decimal degrees, and the radius after them.
        if (tokens->size() < 2 || tokens->size() > 3)
            return Refused("緯度,経度[,半径 m] の形で入力してください（例: 38.2601,140.8824,50）");
        typed.place = {(*tokens)[0].number, (*tokens)[1].number};
        if (tokens->size() == 3) {
            const double metres = (*tokens)[2].number;
            // The radius must lie in (0, 20,000,000] metres; Tokens has already refused non-finite
            // values.
            if (!(metres > 0 && metres <= 20000000))
                return Refused("半径は 0 より大きく 20,000 km までの m で入力してください");
            typed.metres = metres;
        }
    } else {
        if (letters != 2)
            return Refused("北緯か南緯 (N/S) と東経か西経 (E/W) を一つずつ入力してください");
        // The letters stand before their figures ("N 38, 15, 36.5") or after them (38°15'36.5"N).
        const bool before = tokens->front().letter;
        // With the letters after their figures, the text must end on a letter, so "38 N 140 E 5"
        // is refused.
        if (!before && !tokens->back().letter)
            return Refused("N/S と E/W は数字の前か後ろにまとめて入力してください");
        std::vector<std::pair<char, std::vector<double>>> groups;
        if (before) {
            for (const Token& t : *tokens) {
                // The first token is a letter, so every number has a group to join.
                if (t.letter)
                    groups.push_back({t.hemisphere, {}});
                else
                    groups.back().second.push_back(t.number);
            }
        } else {
            std::vector<double> figures;
            for (const Token& t : *tokens) {
                if (t.letter) {
                    groups.push_back({t.hemisphere, std::move(figures)});
                    // The vector is cleared after the move so that it is empty again before the
                    // next group collects into it.
                    figures.clear();
                } else {
                    figures.push_back(t.number);
                }
            }
        }
        std::optional<double> latitude, longitude;
        for (const auto& [hemisphere, figures] : groups) {
            std::optional<double> degrees = FromFigures(figures);
            // The sign comes only from the letter, so "N -38" is refused, as is a letter with no
            // figures ("N E 140").
            if (!degrees || *degrees < 0)
                return Refused("度・分・秒は 度, 分, 秒 の順に、分と秒は 60 未満で入力してください");
            const bool isLatitude = hemisphere == 'N' || hemisphere == 'S';
            if (hemisphere == 'S' || hemisphere == 'W')
                *degrees = -*degrees;
            std::optional<double>& slot = isLatitude ? latitude : longitude;
            // Two N/S letters, or two E/W ones, would fill one slot twice.
            if (slot)
                return Refused("北緯か南緯 (N/S) と東経か西経 (E/W) を一つずつ入力してください");
            slot = degrees;
        }
        if (!latitude || !longitude)
            return Refused("北緯か南緯 (N/S) と東経か西経 (E/W) を一つずつ入力してください");
        typed.place = {*latitude, *longitude};
    }
    // Both parse branches end here; a decimal 91 or -181 is refused just as one from figures is.
    if (!(typed.place.latitude >= -90 && typed.place.latitude <= 90))
        return Refused("緯度は -90 から 90 度までです");
    if (!(typed.place.longitude >= -180 && typed.place.longitude <= 180))
        return Refused("経度は -180 から 180 度までです");
    return typed;
}

std::string ListingText(const Position& position)
{
    // In whole tenths of a second, cut as the listing cuts its stored sixteenths (32.375" is
    // 32.3"), a hair over so that a stored value's tenths are not lost to the division.
    const auto part = [](double degrees, int width) {
        // For example, 38.2601389 * 36000 gives about 1377365, which splits into 38 degrees,
        // 1377365 / 600 % 60 = 15 minutes and 1377365 / 10 % 60 = 36.5 seconds.
        const auto tenths = static_cast<long long>(std::floor(std::abs(degrees) * 36000 + 1e-7));
        char text[32];
        std::snprintf(text, sizeof text, "%*lld, %2lld, %2lld.%lld", width, tenths / 36000, tenths / 600 % 60,
                      tenths / 10 % 60, tenths % 10);
        return std::string(text);
    };
    // Zero, and -0.0 too, since it is not below zero, is written as N or E; the figures take no
    // sign, because part uses the absolute value.
    return std::string(position.latitude < 0 ? "S " : "N ") + part(position.latitude, 3) + "     " +
           (position.longitude < 0 ? "W " : "E ") + part(position.longitude, 3);
}

}  // namespace zelm::geo
