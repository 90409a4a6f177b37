/*
 * Serves tiles over HTTP for tests. The constructor wires each accepted socket to Read on incoming
 * data, to Feed on bytes written, and to a disconnect handler. Read parses one request, logs it in
 * requests_ and pending_, and schedules Answer after the path's delay unless the path is silent.
 * Answer builds the reply from the path's Behaviour (or default_). It writes the reply whole, cuts
 * it short, dribbles it one byte at a time, or leaves trailing zeros for Feed. pending_ holds
 * sockets not yet answered, and toFeed_ holds the zeros still owed to each socket.
 */
#include "tests/tiles/tile_server.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

namespace zelm::tiles::testing {
namespace {

// Blocks, roads and labels on a tile of `image`, the same for the same seed.
void DrawStreets(QImage& image, quint32 seed)
{
    QRandomGenerator random(seed);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // any(n) gives a value in [0, n), so the same seed gives the same sequence of rectangles,
    // roads and labels.
    const auto any = [&](int n) { return random.bounded(n); };
    const QColor blocks[] = {{232, 226, 216}, {214, 232, 204}, {222, 214, 230}, {240, 232, 200}};
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 30; ++i) {
        painter.setBrush(blocks[any(4)]);
        painter.drawRect(any(256), any(256), 8 + any(40), 8 + any(40));
    }
    for (int i = 0; i < 8; ++i) {
        QPainterPath road;
        road.moveTo(any(256), any(256));
        for (int j = 0; j < 4; ++j)
            road.quadTo(any(256), any(256), any(256), any(256));
        const int width = 2 + any(7);
        painter.setBrush(Qt::NoBrush);
        // Each road is drawn twice: first in grey with a pen two pixels wider, then in its own
        // colour, leaving a one-pixel grey edge on each side; roads 0, 3 and 6 are yellow.
        painter.setPen(QPen(QColor(150, 150, 150), width + 2));
        painter.drawPath(road);
        painter.setPen(QPen(i % 3 == 0 ? QColor(255, 220, 130) : QColor(Qt::white), width));
        painter.drawPath(road);
    }
    painter.setPen(QColor(60, 60, 60));
    for (int i = 0; i < 4; ++i)
        painter.drawText(any(200), 10 + any(240), QStringLiteral("町 %1-%2").arg(any(99)).arg(any(99)));
}

}  // namespace

TileServer::TileServer()
{
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // Parenting the socket to the server lets Stop find it with findChildren and deletes
            // it with the server.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // A socket still in pending_ has had no answer written, so its path is recorded as
                // abandoned; Answer removes the socket from pending_ first, so dribbled or fed
                // answers never count.
                if (pending_.contains(socket))
                    abandoned_.append(pending_.take(socket));
                toFeed_.remove(socket);
                socket->deleteLater();
            });
            // Feed returns at once for sockets with no zeros owed, so every socket can be
            // connected.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Feed(socket); });
        }
    });
}

bool TileServer::Start(quint16 port, const QHostAddress& address)
{
    if (!server_.listen(address, port))
        return false;
    address_ = address;
    // serverPort gives the port actually bound when 0 was asked for.
    port_ = server_.serverPort();
    return true;
}

void TileServer::Stop()
{
    server_.close();
    const auto sockets = findChildren<QTcpSocket*>();
    for (QTcpSocket* s : sockets) {
        // Sockets leave pending_ before abort, so the disconnect handler does not record them as
        // abandoned and any delayed Answer in Read's timers is skipped.
        pending_.remove(s);
        s->abort();
    }
}

QString TileServer::UrlTemplate() const
{
    return QStringLiteral("http://%1:%2/{z}/{x}/{y}.png").arg(address_.toString()).arg(port_);
}

QByteArray TileServer::UrlOf(const QByteArray& path) const
{
    return "http://" + address_.toString().toLatin1() + ":" + QByteArray::number(port_) + path;
}

unsigned TileServer::Colour(int z, int x, int y)
{
    // For example z=3, x=5, y=300 gives 0xff052c1e: red 5, green 300&0xff=44, blue 30; coordinates
    // wrap at 256.
    return 0xff000000u | (unsigned(x & 0xff) << 16) | (unsigned(y & 0xff) << 8) | unsigned((z * 10) & 0xff);
}

QByteArray TileServer::PathOf(int z, int x, int y)
{
    // For example (3, 5, 2) gives "/3/5/2.png", which Answer splits back into four parts.
    return QStringLiteral("/%1/%2/%3.png").arg(z).arg(x).arg(y).toLatin1();
}

int TileServer::CountFor(const QByteArray& path) const
{
    int n = 0;
    // Paths are compared byte for byte, so a path with a query string counts separately.
    for (const auto& r : requests_)
        n += r.path == path;
    return n;
}

void TileServer::ClearLog()
{
    // served_ and behaviours_ are kept, so failuresFirst counts carry on past a ClearLog.
    requests_.clear();
    abandoned_.clear();
    mostPending_ = 0;
}

void TileServer::Read(QTcpSocket* socket)
{
    // One request per connection: the answer closes it.
    QByteArray buffered = socket->property("buffer").toByteArray() + socket->readAll();
    // Only the header block is used; any request body is ignored.
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("buffer", buffered);
        return;
    }
    const QList<QByteArray> lines = buffered.left(end).split('\n');
    SeenRequest request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    // "GET /3/5/2.png HTTP/1.1" gives "/3/5/2.png"; a request line with no second word gives an
    // empty path.
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // The request is logged before its Behaviour is looked up, so silent requests still show in
    // Requests and CountFor.
    requests_.append(request);
    pending_.insert(socket, request.path);
    mostPending_ = std::max(mostPending_, int(pending_.size()));
    const Behaviour b = behaviours_.value(request.path, default_);
    // A silent request stays in pending_ until the client hangs up, and then it appears in
    // Abandoned.
    if (b.silent)
        return;
    // The QPointer and the pending_ check drop the answer if the socket was deleted or Stop
    // removed it meanwhile.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(b.delayMs, this, [this, guard, request] {
        if (guard && pending_.contains(guard))
            Answer(guard, request);
    });
}

void TileServer::Answer(QTcpSocket* socket, const SeenRequest& request)
{
    pending_.remove(socket);
    const Behaviour b = behaviours_.value(request.path, default_);
    const int served = served_[request.path]++;
    int status = b.status;
    // With failuresFirst=2 and status 500, answers 0 and 1 are 500 and the third is a 200.
    if (b.failuresFirst > 0 && served >= b.failuresFirst)
        status = 200;
    QByteArray body;
    QByteArray headers;
    const QList<QByteArray> parts = request.path.split('/');
    int z = -1, x = -1, y = -1;
    // Only paths shaped like /z/x/y.png give z >= 0; other paths become 404 further down when the
    // status is 200.
    if (parts.size() == 4) {
        z = parts[1].toInt();
        x = parts[2].toInt();
        y = parts[3].split('.').value(0).toInt();
    }
    const QByteArray cacheControl = b.cacheControl == "-" ? cacheControl_ : b.cacheControl;
    // For example tile (3, 5, 2) gets "t3-5-2" in quotes; non-tile paths never reach the branch
    // that sends it.
    const QByteArray etag = "\"t" + QByteArray::number(z) + "-" + QByteArray::number(x) + "-" + QByteArray::number(y) + "\"";
    if (!b.redirectTo.isEmpty()) {
        status = 302;
        headers += "Location: " + b.redirectTo + "\r\n";
    } else if (status == 200 && z >= 0) {
        // Only an exact If-None-Match value matches; a list of tags does not.
        const bool notModified = !b.corrupt && request.headers.value("if-none-match") == etag;
        if (b.corrupt) {
            body = "\x89PNG\r\n\x1a\n this is not a picture";
        } else if (notModified) {
            status = 304;
        } else if (picture_) {
            const QImage image = picture_(z, x, y);
            if (image.isNull()) {
                status = 404;
            } else {
                QBuffer out(&body);
                out.open(QIODevice::WriteOnly);
                image.save(&out, "PNG");
            }
        } else if (b.pixels > 1024) {
            // Few bytes, many pixels: a one-bit picture compresses to almost nothing.
            QImage image(b.pixels, b.pixels, QImage::Format_Mono);
            image.fill(0);
            QBuffer out(&body);
            out.open(QIODevice::WriteOnly);
            image.save(&out, "PNG");
        } else {
            QImage image(b.pixels, b.pixels, QImage::Format_ARGB32);
            image.fill(Colour(z, x, y));
            if (b.jpeg) {
                // Detail that does not compress to nothing, with no text (no fonts needed).
                for (int py = 0; py < b.pixels; ++py)
                    for (int px = 0; px < b.pixels; ++px)
                        image.setPixel(px, py, qRgb(px * 7 % 256, py * 13 % 256, (px ^ py) % 256));
                image.convertTo(QImage::Format_RGB32);
            } else if (detailed_) {
                // Multiplying and xoring the coordinates gives each tile its own seed, so repeat
                // requests draw the same picture.
                DrawStreets(image, quint32(z) * 73856093u ^ quint32(x) * 19349663u ^ quint32(y) * 83492791u);
                image.convertTo(QImage::Format_RGB32);  // opaque, as map tiles are
            }
            QBuffer out(&body);
            out.open(QIODevice::WriteOnly);
            image.save(&out, b.jpeg ? "JPEG" : "PNG");
        }
        headers += "ETag: " + etag + "\r\n";
        // A 304 repeats Cache-Control only when freshnessOn304 is set.
        if (!cacheControl.isEmpty() && (status == 200 || b.freshnessOn304))
            headers += "Cache-Control: " + cacheControl + "\r\n";
        if (status == 200)
            headers += b.jpeg ? "Content-Type: image/jpeg\r\n" : "Content-Type: image/png\r\n";
    } else if (status == 200) {
        // A non-tile path that would be a 200 becomes a 404.
        status = 404;
    }
    // Every other status, 302 included, gets the body "no".
    if (status != 200 && status != 304)
        body = "no";
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + headers;
    const qint64 extra = status == 200 ? b.extraBytes : 0;
    // Once failuresFirst answers have been served, the tile is sent whole; with failuresFirst 0,
    // every 200 is cut.
    if (b.cutTo >= 0 && status == 200 && (b.failuresFirst == 0 || served < b.failuresFirst)) {
        // The length of the whole, and the connection closed part-way (or no length at all).
        if (b.announceLength)
            reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        reply += "Connection: close\r\n\r\n" + body.left(b.cutTo);
        // For example cutTo 100 of a 900-byte body counts 100 bytes.
        bodyBytesSent_ += std::min<qint64>(b.cutTo, body.size());
        socket->write(reply);
        socket->disconnectFromHost();
        return;
    }
    if (b.dribbleMs > 0 && status == 200) {
        // The announced length is 2^30 bytes more than the body, so the client never reaches the
        // end; after the body, each tick writes a zero byte.
        reply += "Content-Length: " + QByteArray::number(body.size() + (qint64{1} << 30)) + "\r\nConnection: close\r\n\r\n";
        socket->write(reply);
        // The timer is a child of the socket, so it stops when the socket is deleted.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [this, socket, body, sent = qsizetype(0)]() mutable {
            socket->write(sent < body.size() ? body.mid(sent++, 1) : QByteArray(1, '\0'));
            ++bodyBytesSent_;
        });
        timer->start(b.dribbleMs);
        return;
    }
    if (b.announceLength)
        reply += "Content-Length: " + QByteArray::number(body.size() + extra) + "\r\n";
    reply += "Connection: close\r\n\r\n" + body;
    bodyBytesSent_ += body.size();
    socket->write(reply);
    if (extra > 0) {
        // The bytesWritten signal from this write starts Feed.
        toFeed_.insert(socket, extra);
        return;  // Feed sends the rest as the client reads
    }
    socket->disconnectFromHost();
}

void TileServer::Feed(QTcpSocket* socket)
{
    auto it = toFeed_.find(socket);
    // Nothing is queued while more than 256 KiB is still unsent; the next bytesWritten tries
    // again.
    if (it == toFeed_.end() || socket->bytesToWrite() > (256 << 10))
        return;
    static const QByteArray zeros(256 << 10, '\0');
    // For example 600 KiB owed goes out as 256, 256 and 88 KiB, and then the connection closes.
    const qint64 chunk = std::min<qint64>(*it, zeros.size());
    socket->write(zeros.constData(), chunk);
    bodyBytesSent_ += chunk;
    *it -= chunk;
    if (*it == 0) {
        toFeed_.erase(it);
        socket->disconnectFromHost();
    }
}

}  // namespace zelm::tiles::testing
