#include "tiles/tile_image.h"

#include <sys/mman.h>

#include <cstring>

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QtEndian>

namespace zelm::tiles {
namespace {

// Whether bytes that start like a PNG, JPEG or WebP file also end like one; other formats are left
// to their decoder.
bool EndsWhereThePictureEnds(const QByteArray& data)
{
    if (data.startsWith("\x89PNG\r\n\x1a\n")) {
        // The IEND chunk: its length (0), its type and its CRC, in the last 12 bytes or just before
        // trailing bytes a server added.
        const qsizetype iend = data.lastIndexOf("IEND");
        return iend >= 12 && iend + 8 <= data.size();
    }
    if (data.startsWith("\xff\xd8")) {
        // The end-of-image marker; inside the compressed data 0xff is always followed by 0 or a
        // restart marker, so the marker cannot be met early.
        const qsizetype eoi = data.lastIndexOf("\xff\xd9");
        return eoi >= 2 && data.size() - eoi <= 32;
    }
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP") {
        quint32 size = 0;
        std::memcpy(&size, data.constData() + 4, 4);
        size = qFromLittleEndian(size);
        return qint64{size} + 8 <= data.size();
    }
    return true;
}

// A mapping of anonymous pages and its length, for munmap.
struct Pages {
    void* base;
    std::size_t length;
};

void Unmap(void* info)
{
    const auto* pages = static_cast<Pages*>(info);
    munmap(pages->base, pages->length);
    delete pages;
}

// `image` copied into pages of its own, given back to the system when the last copy goes; the
// image itself when they cannot be had. Decoded tiles come and go by the thousand while the map
// pans: on malloc's heap (decoded on worker threads, dropped in another order on the GUI thread)
// their freed blocks stayed with the process, which grew by megabytes per thousand tiles.
QImage InPagesOfItsOwn(const QImage& image)
{
    const auto bytes = static_cast<std::size_t>(image.sizeInBytes());
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return image;
    std::memcpy(base, image.constBits(), bytes);
    QImage out(static_cast<uchar*>(base), image.width(), image.height(), image.bytesPerLine(), image.format(), Unmap,
               new Pages{base, bytes});
    out.setColorTable(image.colorTable());
    out.setColorSpace(image.colorSpace());
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

}  // namespace

DecodedTile DecodeTile(const QByteArray& data, TilePixels pixels)
{
    DecodedTile out;
    if (data.size() > kMaxTileBytes) {
        out.failure = DecodeFailure::Refused;
        out.error = QStringLiteral("%1 バイトはタイルとして大きすぎます").arg(data.size());
        return out;
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    // The header alone first: the size a picture claims decides whether it is decoded at all.
    const QSize size = reader.size();
    if (!size.isValid()) {
        out.failure = DecodeFailure::Undecodable;
        out.error = reader.canRead() ? QStringLiteral("画像の大きさが読めません") : reader.errorString();
        return out;
    }
    if (size.width() != size.height() || size.width() > kMaxTilePixels) {
        out.failure = DecodeFailure::Refused;
        out.error = QStringLiteral("%1×%2 ピクセルはタイルの大きさではありません (%3 まで)")
                        .arg(size.width())
                        .arg(size.height())
                        .arg(kMaxTilePixels);
        return out;
    }
    if (!EndsWhereThePictureEnds(data)) {
        out.failure = DecodeFailure::Incomplete;
        out.error = QStringLiteral("画像が途中で切れています (%1 バイト)").arg(data.size());
        return out;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        out.failure = DecodeFailure::Undecodable;
        out.error = reader.errorString();
        return out;
    }
    if (image.size() != size) {
        // A header that said one size and data that gave another: nothing to trust.
        out.failure = DecodeFailure::Undecodable;
        out.error = QStringLiteral("画像の大きさが一致しません");
        return out;
    }
    // In the format the map paints fastest, here on the worker thread: a palette PNG would
    // otherwise be converted on the GUI thread every time it is drawn.
    const QImage::Format alpha =
        pixels == TilePixels::ForDrawing ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
    const QImage::Format wanted = image.hasAlphaChannel() ? alpha : QImage::Format_RGB32;
    if (image.format() != wanted)
        image.convertTo(wanted);
    out.image = InPagesOfItsOwn(image);
    return out;
}

QImage DecodeTileImage(const QByteArray& data, QString* error)
{
    DecodedTile d = DecodeTile(data);
    if (d.image.isNull() && error)
        *error = d.error;
    return d.image;
}

}  // namespace zelm::tiles
