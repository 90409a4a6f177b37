// zelm-list's SVG picture, parsed back with Qt's XML reader: well-formed, the right parts, in the
// picture, for one track, several, none and tracks without a position.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <map>
#include <string>
#include <vector>

#include "track/cp932.h"
#include "formats/svg_writer.h"
#include "tests/support/test_files.h"
#include "formats/text_sink.h"
#include "track/track_file.h"
#include "formats/track_info.h"
#include "track/track_reader.h"
#include "formats/track_feed.h"

namespace zelm::formats {
namespace {

using test::TrackBytes;

constexpr std::uint32_t kLatA = 1026900, kLonA = 4023000;  // 35.6562500 139.6875000
constexpr std::uint32_t kLatB = 1027000, kLonB = 4023100;  // 35.6597222 139.6909722
// A coordinate of this value means the record has no position: one such coordinate is enough, as
// gap.trc splits there and bad.trc, whose records each have one, yields no valid position.
constexpr std::uint32_t kMissing = 0xFFFFFF;

// Converts files as zelm-list does: header, name, each point placed, then the statistics.
std::string Svg(const std::vector<std::string>& paths, int width = 0, int height = 0)
{
    // Text() is read only after Flush(), so whatever the sink still holds reaches the returned
    // string.
    StringSink sink;
    SvgWriter writer(sink);
    DocumentInfo document;
    // fileCount counts every path given, even those skipped below, so missing.trc still counts
    // towards it.
    document.fileCount = paths.size();
    // Zero for both keeps the writer's default size, which the first picture test checks against
    // kDefaultSvgWidth and kDefaultSvgHeight.
    document.width = width;
    document.height = height;
    writer.BeginDocument(document);
    for (const std::string& path : paths) {
        const track::Track track = track::ReadTrack(path);
        // A file that cannot be read as a listed track gets no group at all: four paths with one
        // absent file make three track groups.
        if (!track.Listed())
            continue;
        WriteTrack(MakeTrackInfo(track, kDefaultUtcOffsetMinutes), nullptr, writer);
    }
    writer.EndDocument();
    sink.Flush();
    return sink.Text();
}

// What the parsed document holds.
struct Parsed {
    QString error;
    std::map<QString, QString> root;     // the svg element's attributes
    int trackGroups = 0;                 // <g class="track">
    std::vector<int> trackPaths;         // paths in each track group
    std::vector<double> trackNumbers;    // every coordinate of every track path
    int circles = 0, squares = 0;        // in the marks group
    QStringList legendTexts, labelTexts, scaleTexts, messageTexts;
};

// Walks the XML once, tracking which groups are open, and sorts each element by the groups around
// it; a parse error stops the walk and is reported in error rather than thrown.
Parsed Parse(const std::string& svg)
{
    Parsed parsed;
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    // A stack: each <g> pushes its id, or its class when it has no id, and each </g> pops it, so
    // inGroup sees every enclosing group, not only the innermost.
    QStringList groups;  // ids or classes of the open <g> elements
    // Matches plain decimals such as "-12.5" or "30", skipping the path's command letters and
    // separators; an exponent or a leading "." would be split or missed.
    const QRegularExpression number(QStringLiteral("-?[0-9]+(\\.[0-9]+)?"));
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("g"))
            groups.removeLast();
        if (token != QXmlStreamReader::StartElement)
            continue;
        const auto attrs = xml.attributes();
        const QString name = xml.name().toString();
        const auto inGroup = [&](const char* id) { return groups.contains(QString::fromLatin1(id)); };
        if (name == QLatin1String("svg")) {
            for (const auto& a : attrs)
                parsed.root[a.name().toString()] = a.value().toString();
        } else if (name == QLatin1String("g")) {
            const QString id = attrs.hasAttribute(QLatin1String("id")) ? attrs.value(QLatin1String("id")).toString()
                                                                        : attrs.value(QLatin1String("class")).toString();
            groups.append(id);
            if (id == QLatin1String("track")) {
                ++parsed.trackGroups;
                parsed.trackPaths.push_back(0);
            }
        } else if (name == QLatin1String("path") && inGroup("track")) {
            // back() is safe here because a path counts only inside a track group, whose opening
            // pushed a counter.
            ++parsed.trackPaths.back();
            auto it = number.globalMatch(attrs.value(QLatin1String("d")));
            while (it.hasNext())
                parsed.trackNumbers.push_back(it.next().captured().toDouble());
        } else if (inGroup("marks")) {
            parsed.circles += name == QLatin1String("circle");
            parsed.squares += name == QLatin1String("rect");
        } else if (name == QLatin1String("text")) {
            // readElementText consumes up to the matching end tag, and in Qt's default mode a
            // child element inside the text is an error, which would show up in error.
            const QString text = xml.readElementText();
            if (inGroup("legend"))
                parsed.legendTexts.append(text);
            else if (inGroup("graticule-labels"))
                parsed.labelTexts.append(text);
            else if (inGroup("scale-bar"))
                parsed.scaleTexts.append(text);
            else if (inGroup("message"))
                parsed.messageTexts.append(text);
        }
    }
    // atEnd() also becomes true on an error, so the loop ends and the cause is checked only here.
    if (xml.hasError())
        parsed.error = xml.errorString() + QStringLiteral(" at line ") + QString::number(xml.lineNumber());
    return parsed;
}

class SvgPicture : public testing::Test {
protected:
    std::string Walk(const std::string& fileName, std::string_view cp932Name)
    {
        // Two records, A then B, with the data name given as raw CP932 bytes and written
        // unchanged.
        return dir_.Write(fileName,
                          TrackBytes().Count(2).Name(cp932Name).Point(kLatA, kLonA).Point(kLatB, kLonB).Bytes());
    }
    test::TempDir dir_;
};

TEST_F(SvgPicture, OneTrackHasEveryPartAndStaysInThePicture)
{
    // The parsed text comes back unescaped, so the legend check below sees the raw characters; the
    // trailing spaces and newline do not appear in it, and the parts are joined by ideographic
    // spaces.
    const std::string svg = Svg({Walk("walk.trc", test::Utf8ToCp932("散歩<&>\"'  \n"))});
    EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\""));
    EXPECT_NE(svg.find("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\""), std::string::npos);
    const Parsed p = Parse(svg);
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    EXPECT_EQ(p.root.at(QStringLiteral("version")), QStringLiteral("1.1"));
    EXPECT_EQ(p.root.at(QStringLiteral("width")), QString::number(kDefaultSvgWidth));
    EXPECT_EQ(p.root.at(QStringLiteral("height")), QString::number(kDefaultSvgHeight));
    EXPECT_EQ(p.trackGroups, 1);
    EXPECT_EQ(p.trackPaths, std::vector<int>{1});
    EXPECT_EQ(p.circles, 1);
    EXPECT_EQ(p.squares, 1);
    // A to B is 497.268 m (PROJ's geod), shown as the summary shows it.
    EXPECT_TRUE(p.legendTexts.contains(QStringLiteral("散歩<&>\"'　2点　0.497 km"))) << p.legendTexts.join('|').toStdString();
    EXPECT_TRUE(p.legendTexts.contains(QStringLiteral("始点")));
    EXPECT_TRUE(p.legendTexts.contains(QStringLiteral("終点")));
    ASSERT_EQ(p.scaleTexts.size(), 1);
    // Scale labels step through 1, 2 and 5 times a power of ten, in m or km.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[125]0* k?m$")).match(p.scaleTexts[0]).hasMatch())
        << p.scaleTexts[0].toStdString();
    EXPECT_FALSE(p.labelTexts.isEmpty());
    for (const QString& label : p.labelTexts)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+°([0-9]{2}(\\.[0-9])?′)?[NE]$")).match(label).hasMatch())
            << label.toStdString();
    EXPECT_TRUE(p.messageTexts.isEmpty());
    // The path numbers are taken as x, y pairs, each checked against the picture's width and
    // height.
    ASSERT_EQ(p.trackNumbers.size() % 2, 0u);
    for (std::size_t i = 0; i < p.trackNumbers.size(); i += 2) {
        EXPECT_GE(p.trackNumbers[i], 0);
        EXPECT_LE(p.trackNumbers[i], kDefaultSvgWidth);
        EXPECT_GE(p.trackNumbers[i + 1], 0);
        EXPECT_LE(p.trackNumbers[i + 1], kDefaultSvgHeight);
    }
}

TEST_F(SvgPicture, SeveralFilesMakeOnePictureOfTheGivenSize)
{
    // A, a fix north of it, a record without a position, then two more fixes: the break must end
    // one path and start another.
    const std::string gap = dir_.Write("gap.trc", TrackBytes()
                                                      .Count(5)
                                                      .Point(kLatA, kLonA)
                                                      .Point(kLatB, kLonA)
                                                      .Point(kMissing, kLonB)
                                                      .Point(kLatB, kLonB)
                                                      .Point(kLatA, kLonB)
                                                      .Bytes());
    const std::string none = dir_.Write("none.trc", TrackBytes().Count(1).Point(kMissing, kMissing).Bytes());
    // The last path names a file that was never written, so it is skipped by Svg.
    const Parsed p = Parse(Svg({Walk("walk.trc", "A"), gap, none, (dir_.Path() / "missing.trc").string()}, 1200, 300));
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    EXPECT_EQ(p.root.at(QStringLiteral("width")), QStringLiteral("1200"));
    EXPECT_EQ(p.root.at(QStringLiteral("height")), QStringLiteral("300"));
    EXPECT_EQ(p.root.at(QStringLiteral("viewBox")), QStringLiteral("0 0 1200 300"));
    // One group per listed file; the gap's two segments are two paths, never one across the gap.
    EXPECT_EQ(p.trackGroups, 3);
    // none.trc still has a group, with no path in it, while the counts of circles and squares
    // match the two tracks that have positions.
    EXPECT_EQ(p.trackPaths, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(p.circles, 2);
    EXPECT_EQ(p.squares, 2);
    EXPECT_TRUE(p.legendTexts.contains(QStringLiteral("none　1点　有効な位置がありません")))
        << p.legendTexts.join('|').toStdString();
    // With at least one track drawn, the picture carries no message even though one file had no
    // positions.
    EXPECT_TRUE(p.messageTexts.isEmpty());
}

TEST_F(SvgPicture, EmptyStatesSayWhatTheyAre)
{
    const struct {
        std::vector<std::string> paths;
        const char* message;
    } cases[] = {
        {{}, "軌跡が読み込まれていません"},
        {{dir_.Write("zero.trc", TrackBytes().Count(0).Bytes())}, "有効な位置がありません"},
        {{dir_.Write("bad.trc", TrackBytes().Count(2).Point(kMissing, kLonA).Point(kLatA, kMissing).Bytes())},
         "有効な位置がありません"},
    };
    // Each empty case must still give one group per listed file with no paths, one message, and
    // neither a scale bar nor graticule labels.
    for (const auto& c : cases) {
        const Parsed p = Parse(Svg(c.paths));
        ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
        EXPECT_EQ(p.messageTexts, QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(p.trackPaths, std::vector<int>(c.paths.size(), 0));
        EXPECT_TRUE(p.scaleTexts.isEmpty());
        EXPECT_TRUE(p.labelTexts.isEmpty());
    }
}

TEST_F(SvgPicture, NamesThatXmlCannotHoldStayWellFormed)
{
    // An escape sequence in the data name and a file name that is not UTF-8.
    const Parsed p = Parse(Svg({Walk("esc.trc", "\x1b]52;c;AA\x07\x1b[2J"), Walk("\xff\xfe.trc", "")}));
    // Only well-formedness and both track groups are checked: neither name may break the XML,
    // whatever the writer does with their bytes.
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    EXPECT_EQ(p.trackGroups, 2);
}

}  // namespace
}  // namespace zelm::formats
