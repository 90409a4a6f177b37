#include "formats/summary_writer.h"

#include "formats/decimal.h"
#include "formats/escape.h"

namespace zelm::formats {
namespace {

// A coordinate in degrees with 7 decimals, signed: a shifted position may cross 180 degrees.
std::string DegreesText(double degrees)
{
    char text[kMaxNumberChars];
    return std::string(text, WriteScaled(text, ScaleDegrees(degrees), 7));
}

// "緯度 35.6562500 経度 139.6875000".
std::string PositionText(const geo::Position& p)
{
    return "緯度 " + DegreesText(p.latitude) + " 経度 " + DegreesText(p.longitude);
}

// The header's own date and time, "1998-05-03 10:20:30", as the logger wrote it; only called
// when UtcTime() found the bytes valid.
std::string LocalTime(const track::TrackHeader& header)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    const auto& b = header.dateTime;
    std::string out;
    const auto put = [&](std::uint8_t byte) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    };
    put(b[0]);
    put(b[1]);
    for (std::size_t i = 2; i < b.size(); ++i) {
        out += i == 4 ? ' ' : (i < 4 ? '-' : ':');
        put(b[i]);
    }
    return out;
}

}  // namespace

void SummaryWriter::BeginTrack(const TrackInfo& info)
{
    std::string text = firstTrack_ ? "" : "\n";
    firstTrack_ = false;
    text += "ファイル: " + ValidUtf8(info.path) + "\n";
    text += "データ名: " + info.name + "\n";
    text += "日時: ";
    if (info.time && info.header != nullptr)
        text += LocalTime(*info.header) + " (UTC " + *info.time + ")\n";
    else if (info.time)
        text += *info.time + "\n";
    else
        text += "不明\n";
    out_.Write(text);
}

void SummaryWriter::Point(const track::TrackPoint&, const geo::PlacedPoint&) {}

void SummaryWriter::EndTrack(const geo::TrackStats& stats)
{
    char number[kMaxNumberChars];
    const auto numberText = [&number](char* end) {
        return std::string(number, static_cast<std::size_t>(end - number));
    };
    std::string text = "点数: " + numberText(WriteUnsigned(number, stats.points));
    if (stats.leftOut > 0)
        text += " (うち " + numberText(WriteUnsigned(number, stats.leftOut)) + " 点は位置でないため除外)";
    text += "\n長さ: ";
    text += stats.measured ? numberText(WriteFixed(number, stats.lengthMetres / 1000, 3)) + " km\n" : "不明\n";
    if (stats.bounds) {
        const geo::BoundingBox& box = *stats.bounds;
        text += "範囲: 緯度 " + DegreesText(box.min.latitude) + "～" + DegreesText(box.max.latitude) + " 経度 " +
                DegreesText(box.min.longitude) + "～" + DegreesText(box.max.longitude) + "\n";
        text += "始点: " + PositionText(*stats.first) + "\n";
        text += "終点: " + PositionText(*stats.last) + "\n";
    } else {
        text += "範囲: なし (位置がありません)\n";
    }
    out_.Write(text);
}

}  // namespace zelm::formats
