// Turning a tile's bytes into a picture, with the limits that keep a hostile server or file from
// costing more than a tile's worth of memory.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace zelm::tiles {

// The most bytes a tile's body may have. Real tiles are some KiB to a few hundred KiB (a 512-pixel
// aerial photo); anything larger is refused as soon as it is announced or exceeded, never kept
// whole in memory and never stored.
inline constexpr qint64 kMaxTileBytes = qint64{4} << 20;

// The largest side of a tile picture, in pixels: 256 and 512 are the usual, 1024 leaves room. A
// picture claiming more (a decompression bomb: 100 KB of PNG that would decode to 125 MB) is
// refused from its header, before a pixel is decoded.
inline constexpr int kMaxTilePixels = 1024;

// Why bytes gave no picture.
enum class DecodeFailure {
    None,        // a picture
    Incomplete,  // the bytes stop before the picture ends (a body cut short): worth fetching again
    Undecodable, // not a picture Qt reads, or broken inside: worth fetching again
    Refused,     // a picture, but not a tile's size: the same every time, not asked again soon
};

struct DecodedTile {
    QImage image;
    DecodeFailure failure = DecodeFailure::None;
    QString error;  // why, when there is no image
};

// What a tile's pixels are for.
enum class TilePixels {
    ForDrawing,  // RGB32, or ARGB32 premultiplied when there is transparency: drawn fastest
    Exact,       // RGB32, or ARGB32 not premultiplied: every pixel's colour as stored, for tiles
                 // whose colours are data (heights coded in red, green and blue)
};

// Decodes PNG, JPEG (and WebP when Qt's image plug-in is installed) tile bytes. The size is read
// from the header first: a picture that is not square, or larger than kMaxTilePixels, is refused
// undecoded. PNG, JPEG and WebP bytes must end where the picture ends, so that a body cut short
// is never taken for a tile with a grey bottom. The image's format is as `pixels` says (for
// drawing: the formats QPainter draws without converting), and its pixels are in memory pages of
// their own, given back to the system as soon as the last copy of the image goes (not kept by the
// heap: a long pan must not grow the process).
DecodedTile DecodeTile(const QByteArray& data, TilePixels pixels = TilePixels::ForDrawing);

// DecodeTile's image; a null image and `error` set when there is none.
QImage DecodeTileImage(const QByteArray& data, QString* error);

}  // namespace zelm::tiles
