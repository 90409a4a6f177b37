// A small HTTP/1.1 tile server on 127.0.0.1 for the loader's tests. Every tile is a 256-pixel PNG
// filled with the colour (x, y, z * 10), so a test can tell which tile landed where; single tiles
// can be made to fail, hang, answer late or send a broken picture.
#pragma once

#include <functional>

#include <QByteArray>
#include <QImage>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QHostAddress>
#include <QTcpServer>

class QTcpSocket;

namespace zelm::tiles::testing {

// What the server does for one path.
struct Behaviour {
    int status = 200;           // 200, 404, 500...
    int delayMs = 0;            // answer this late
    bool silent = false;        // never answer
    bool corrupt = false;       // 200 with bytes that are no picture, whatever the validators
    int failuresFirst = 0;      // answer `status` (or cut the body) this many times, then a good tile
    // Hostile answers, for the loader's limits.
    qint64 extraBytes = 0;      // zeros after the picture, sent as the client takes them
    bool announceLength = true; // Content-Length sent; false: the body ends when the connection closes
    int dribbleMs = 0;          // the body one byte at a time, this often, for ever
    QByteArray redirectTo = {}; // 302 to this address instead of a tile
    int cutTo = -1;             // only this many bytes of the body, then the connection closed
    int pixels = 256;           // the picture's side; a large one is a one-bit PNG (a decompression bomb)
    bool jpeg = false;          // a JPEG picture rather than a PNG
    QByteArray cacheControl = "-";      // this path's Cache-Control ("-": the server's, "": none)
    bool freshnessOn304 = true; // a 304 repeats Cache-Control
};

// One request as the server read it.
struct SeenRequest {
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
};

class TileServer : public QObject {
    Q_OBJECT

public:
    TileServer();

    // Listens on `address` (127.0.0.1 unless said; 127.0.0.2 is another host on the same machine),
    // on `port` or any free port when 0; false when it cannot.
    bool Start(quint16 port = 0, const QHostAddress& address = QHostAddress::LocalHost);
    // Closes the listening socket and every connection, as a server gone away.
    void Stop();
    quint16 Port() const { return port_; }
    // The URL template of the tiles: http://127.0.0.1:<port>/{z}/{x}/{y}.png
    QString UrlTemplate() const;
    // The address of `path` on this server.
    QByteArray UrlOf(const QByteArray& path) const;
    // The bytes of body sent so far, over all answers.
    qint64 BodyBytesSent() const { return bodyBytesSent_; }

    // The colour of a tile's pixels.
    static unsigned Colour(int z, int x, int y);
    // The path of a tile.
    static QByteArray PathOf(int z, int x, int y);

    void Set(const QByteArray& path, const Behaviour& b) { behaviours_.insert(path, b); }
    void SetDefault(const Behaviour& b) { default_ = b; }
    // The Cache-Control header of good tiles (empty: none).
    void SetCacheControl(const QByteArray& value) { cacheControl_ = value; }
    // Tiles drawn like a street map (blocks, roads, labels) on their colour, so that their PNG
    // weighs and decodes like a real tile's (some tens of KiB) rather than a flat one's 1 KiB: for
    // benchmarks. The same tile is drawn the same every time.
    void SetDetailed(bool detailed) { detailed_ = detailed; }
    // Tiles drawn by `picture` (z, x, y) instead, as PNG (elevation tiles: heights coded in the
    // pixels); a null image is a 404.
    void SetPicture(std::function<QImage(int z, int x, int y)> picture) { picture_ = std::move(picture); }

    const QList<SeenRequest>& Requests() const { return requests_; }
    int CountFor(const QByteArray& path) const;
    // Requests whose client hung up before the answer.
    const QList<QByteArray>& Abandoned() const { return abandoned_; }
    // The most requests waiting for an answer at one time.
    int MostPending() const { return mostPending_; }
    int Pending() const { return int(pending_.size()); }
    void ClearLog();

private:
    void Read(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const SeenRequest& request);
    // Sends `socket`'s remaining zeros as it drains, then closes it.
    void Feed(QTcpSocket* socket);

    QTcpServer server_;
    QHostAddress address_;
    quint16 port_ = 0;
    qint64 bodyBytesSent_ = 0;
    QHash<QTcpSocket*, qint64> toFeed_;  // zeros still to send per connection
    QHash<QByteArray, Behaviour> behaviours_;
    QHash<QByteArray, int> served_;  // answers given per path, for failuresFirst
    Behaviour default_;
    QByteArray cacheControl_ = "max-age=3600";
    bool detailed_ = false;
    std::function<QImage(int, int, int)> picture_;
    QList<SeenRequest> requests_;
    QList<QByteArray> abandoned_;
    QMap<QTcpSocket*, QByteArray> pending_;  // socket -> path being answered
    int mostPending_ = 0;
};

}  // namespace zelm::tiles::testing
