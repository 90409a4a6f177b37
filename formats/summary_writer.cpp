/*
 * Writes a labelled block per track for reading on a terminal. BeginTrack writes the file, data
 * name and date lines. EndTrack writes points, length, optional heights, extent and ends from the
 * track's statistics. EndDocument adds a totals block when several files were named. BeginDocument
 * supplies the file count and the heights switch; BeginTrack and EndTrack also gather the totals
 * and the earliest and latest recorded times.
 */
#include "formats/summary_writer.h"

#include "formats/decimal.h"
#include "formats/escape.h"
#include "text/utf8.h"
#include "track/file_name.h"

#include <cstdio>
#include <tuple>

namespace zelm::formats {
namespace {

// A coordinate in degrees with 7 decimals, signed: a shifted position may cross 180 degrees.
std::string DegreesText(double degrees)
{
    // The end pointer that WriteScaled returns bounds the text, so no terminating zero is needed.
    char text[kMaxNumberChars];
    return std::string(text, WriteScaled(text, ScaleDegrees(degrees), 7));
}

// "緯度 35.6562500 経度 139.6875000".
std::string PositionText(const geo::Position& p)
{
    return "緯度 " + DegreesText(p.latitude) + " 経度 " + DegreesText(p.longitude);
}

// The recorded date and time, "1998-05-03 10:20:30", as the logger wrote it.
std::string LocalTime(const track::RecordedTime& t)
{
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                                t.minute, t.second);
    // A failed snprintf gives an empty string instead of a negative length.
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

void SummaryWriter::BeginTrack(const TrackInfo& info)
{
    // An empty line goes before every block but the first.
    std::string text = firstTrack_ ? "" : "\n";
    firstTrack_ = false;
    // An old Shift-JIS file name decoded, then made safe for a terminal as every text is.
    text += "ファイル: " + PlainText(track::FileNameText(info.track->path)) + "\n";
    text += "データ名: " + PlainText(info.track->name) + "\n";
    if (const auto& t = info.track->time) {
        // Compares field by field, year first, so recorded times order chronologically.
        const auto key = [](const track::RecordedTime& r) {
            return std::tuple(r.year, r.month, r.day, r.hour, r.minute, r.second);
        };
        // A track without a recorded time leaves first_ and last_ unchanged.
        if (!first_ || key(*t) < key(*first_))
            first_ = t;
        if (!last_ || key(*last_) < key(*t))
            last_ = t;
    }
    text += "日時: ";
    // With both times, shows the recorded local time and the UTC text in brackets. With only the
    // UTC text, shows that alone. With neither, shows unknown.
    if (info.time && info.track->time)
        text += LocalTime(*info.track->time) + " (UTC " + *info.time + ")\n";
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
    ++tracks_;
    points_ += stats.points;
    metres_ += stats.lengthMetres;
    // A single unmeasured track makes the total length unknown.
    allMeasured_ = allMeasured_ && stats.measured;
    std::string text = "点数: " + numberText(WriteUnsigned(number, stats.points));
    if (stats.leftOut > 0)
        text += " (うち " + numberText(WriteUnsigned(number, stats.leftOut)) + " 点は位置でないため除外)";
    text += "\n長さ: ";
    // Converts metres to kilometres with 3 decimals: 12345 m gives 12.345 km.
    text += stats.measured ? numberText(WriteFixed(number, stats.lengthMetres / 1000, 3)) + " km\n" : "不明\n";
    if (heights_) {
        if (const auto& h = stats.heights) {
            text += "標高: 最低 " + numberText(WriteFixed(number, h->lowest, 1)) + " m 最高 " +
                    numberText(WriteFixed(number, h->highest, 1)) + " m\n";
            text += "登り: " + numberText(WriteFixed(number, h->ascent, 1)) + " m 下り: " +
                    numberText(WriteFixed(number, h->descent, 1)) + " m\n";
        } else {
            text += "標高: 不明\n";
        }
    }
    // first and last are dereferenced only when bounds are present.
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

void SummaryWriter::BeginDocument(const DocumentInfo& document)
{
    fileCount_ = document.fileCount;
    heights_ = document.heights;
}

void SummaryWriter::EndDocument()
{
    // Totals only where there is something to add up: several files named.
    if (fileCount_ < 2)
        return;
    char number[kMaxNumberChars];
    const auto numberText = [&number](char* end) {
        return std::string(number, static_cast<std::size_t>(end - number));
    };
    std::string text = firstTrack_ ? "" : "\n";
    text += "合計: " + numberText(WriteUnsigned(number, tracks_)) + " ファイル";
    // tracks_ counts only tracks that reached EndTrack, so 5 files named with 3 blocks written
    // reports 2 unreadable.
    if (tracks_ < fileCount_)
        text += " (ほか " + numberText(WriteUnsigned(number, fileCount_ - tracks_)) + " ファイルは読めません)";
    text += "\n点数: " + numberText(WriteUnsigned(number, points_));
    text += "\n長さ: ";
    text += allMeasured_ ? numberText(WriteFixed(number, metres_ / 1000, 3)) + " km\n" : "不明\n";
    text += "期間: ";
    if (first_ && last_)
        text += LocalTime(*first_).substr(0, 10) + "～" + LocalTime(*last_).substr(0, 10) + "\n";
    else
        text += "不明\n";
    out_.Write(text);
}

}  // namespace zelm::formats
