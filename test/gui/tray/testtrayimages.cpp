// The pictures of the tray's views as QML asks for them: tray pictures from resources, local file icons and the
// test server (candidates in order, what moves on and what ends, the colour of a server SVG, an account's
// credentials only under its URL and never on the second server, also behind a redirect), and avatars of
// accounts and of server users. Every response is listened to only once the provider has returned it, as the
// engine does, and one is asked for from another thread.
#include "accountavatarimageprovider.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "asyncimageresponse.h"
#include "configfile.h"
#include "filetypeicon.h"
#include "imageprovider.h"
#include "trayimageprovider.h"
#include "usermodel.h"

#include "accountstatetestutils.h"
#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "installedusermodel.h"

#include <QApplication>
#include <QBuffer>
#include <QFileIconProvider>
#include <QIcon>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QPainter>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <memory>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;

namespace {
constexpr int waitMs = 10000;
const auto fileTypes = u"/index.php/apps/theming/img/core/filetypes/"_s;

// Asks the provider and waits for the one delivery; a response that finished before the provider returned it
// would never be heard of here, as it would not be in the engine.
QImage load(QQuickAsyncImageProvider &provider, const QString &id, const QSize &size = QSize(32, 32))
{
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    if (!finished.wait(waitMs)) {
        qWarning() << "no image delivered for" << id;
        return QImage(1, 1, QImage::Format_Mono);
    }
    QCoreApplication::processEvents();
    if (finished.size() != 1) {
        qWarning() << "delivered" << finished.size() << "times for" << id;
        return QImage(1, 1, QImage::Format_Mono);
    }
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return factory ? factory->image() : QImage();
}

// Every drawn pixel in that colour (compared premultiplied, as the texture keeps it, to within rounding).
bool drawnOnlyIn(const QImage &image, const QColor &color)
{
    const auto premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int drawn = 0;
    for (int y = 0; y < premultiplied.height(); ++y) {
        for (int x = 0; x < premultiplied.width(); ++x) {
            const auto pixel = premultiplied.pixel(x, y);
            if (qAlpha(pixel) == 0) {
                continue;
            }
            ++drawn;
            const auto expected = qPremultiply(qRgba(color.red(), color.green(), color.blue(), qAlpha(pixel)));
            if (std::abs(qRed(pixel) - qRed(expected)) > 1 || std::abs(qGreen(pixel) - qGreen(expected)) > 1
                || std::abs(qBlue(pixel) - qBlue(expected)) > 1) {
                return false;
            }
        }
    }
    return drawn > 0;
}

void removeAllAccounts()
{
    for (const auto &state : AccountManager::instance()->accounts()) {
        AccountManager::instance()->removeAccountState(state.data());
    }
}

AccountPtr addAccount(const QUrl &url, const QString &id)
{
    auto account = makeAccount(url);
    account->setProperty("id", id);
    AccountManager::instance()->addAccountState(new ManualAccountState(account));
    return account;
}

// An account with a picture of its own: 48 x 48, green.
AccountPtr addAccountWithAvatar(const QUrl &url, const QString &id)
{
    auto account = addAccount(url, id);
    QImage own(48, 48, QImage::Format_ARGB32);
    own.fill(QColor(10, 200, 30));
    account->setAvatar(own);
    return account;
}
} // namespace

class TestTrayImages : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };
    // The tray the users show themselves through.
    FakeTrayHost _trayHost;
    // The tray's accounts model over them, made once the first account is in; it follows the registry from then on.
    std::unique_ptr<InstalledUserModel> _users;

    void makeUserModel()
    {
        if (!_users) {
            _users = std::make_unique<InstalledUserModel>(&_syncFolders, &_folderCommands, &_trayHost);
        }
    }

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;
    // Another server, on another port: another origin, whose requests must never carry the account's secret.
    std::unique_ptr<BrelmontTestServer> _other;
    TrayImageProvider _tray;
    ImageProvider _avatars;

    QString serverUrl(const QString &path) const { return _server->url(path).toString(); }
    QString otherUrl(const QString &path) const { return _other->url(path).toString(); }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        BrelmontTestServer::Options options;
        options.users = { u"alice:secret"_s, u"bob:pw"_s, u"a/b:pw"_s, u"x=y:pw"_s };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _other = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_other->start(), qPrintable(_other->errorString()));
    }

    void cleanupTestCase() { removeAllAccounts(); }

    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_other->reset());
        removeAllAccounts();
    }

    void parseId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("color");
        QTest::newRow("empty") << QString() << QStringList() << QString();
        QTest::newRow("separators only") << u";;"_s << QStringList() << QString();
        QTest::newRow("slash only") << u"/"_s << QStringList { u"/"_s } << QString();
        QTest::newRow("resource with colour") << u":/client/theme/black/user.svg/#ffffff"_s
                                              << QStringList { u":/client/theme/black/user.svg"_s } << u"#ffffffff"_s;
        QTest::newRow("two candidates and a colour")
            << u"https://h/a.svg;https://h/b.svg/#00ff00"_s << QStringList { u"https://h/a.svg"_s, u"https://h/b.svg"_s }
            << u"#ff00ff00"_s;
        QTest::newRow("colour with alpha") << u"https://h/x.svg/#80ff0000"_s << QStringList { u"https://h/x.svg"_s }
                                           << u"#80ff0000"_s;
        // A path that ends in a colour's name is a path, and nothing is cut out of the others.
        QTest::newRow("colour names are paths") << u"https://h/a/tank;https://h/tan"_s
                                                << QStringList { u"https://h/a/tank"_s, u"https://h/tan"_s } << QString();
        QTest::newRow("no colour after the hash") << u"https://h/x.svg/#nocolour"_s
                                                  << QStringList { u"https://h/x.svg/#nocolour"_s } << QString();
    }

    void parseId()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, candidates);
        QFETCH(QString, color);
        const auto request = AsyncImageResponse::parseId(id);
        QCOMPARE(request.candidates, candidates);
        QCOMPARE(request.recolor.isValid() ? request.recolor.name(QColor::HexArgb) : QString(), color);
    }

    // An empty answer, "[]" and an SVG that does not parse move on to the next candidate, in order.
    void candidatesInOrder()
    {
        addAccount(_server->url(), u"0"_s);
        QVERIFY(_server->addFault(statusRule(u"GET"_s, u"^/pic/empty-list$"_s, 200, "[]")));
        QVERIFY(_server->addFault(statusRule(u"GET"_s, u"^/pic/empty$"_s, 200, {})));
        QVERIFY(_server->addFault(statusRule(u"GET"_s, u"^/pic/broken.svg$"_s, 200,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\"",
            { { u"Content-Type"_s, u"image/svg+xml"_s } })));
        const QStringList candidates { serverUrl(u"/pic/empty-list"_s), serverUrl(u"/pic/empty"_s),
            serverUrl(u"/pic/broken.svg"_s), serverUrl(fileTypes + u"image.svg"_s), serverUrl(fileTypes + u"text.svg"_s) };
        const auto image = load(_tray, candidates.join(u';'), QSize(20, 20));
        QCOMPARE(image.size(), QSize(20, 20));
        // The image icon's red mark, not the text icon's grey one.
        QCOMPARE(image.pixelColor(10, 12), QColor(0xe8, 0x4e, 0x3c));
        QStringList asked;
        for (const auto &request : requestsTo(*_server, u"/"_s)) {
            asked << serverUrl(request.value(u"path"_s).toString().mid(1));
        }
        // The last candidate is not asked for once one gave a picture.
        QCOMPARE(asked, candidates.mid(0, 4));
    }

    void deadEnds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty id") << QString();
        QTest::newRow("no candidate") << u";;;"_s;
        QTest::newRow("slashes only") << u"/"_s;
        QTest::newRow("missing resource first") << u":/client/theme/no-such-icon.svg;%1"_s;
        QTest::newRow("error page") << u"%2;%1"_s;
        QTest::newRow("no web address") << u"file:///etc/hostname;%1"_s;
    }

    // What ends a response with no picture, and asks for nothing after it.
    void deadEnds()
    {
        QFETCH(QString, id);
        addAccount(_server->url(), u"0"_s);
        const auto text = serverUrl(fileTypes + u"text.svg"_s);
        id = id.replace(u"%1"_s, text).replace(u"%2"_s, serverUrl(u"/no/such/page"_s));
        QVERIFY(load(_tray, id).isNull());
        QVERIFY(requestsTo(*_server, u"/filetypes/"_s).isEmpty());
        QVERIFY(requestsTo(*_other, u"/"_s).isEmpty());
    }

    // Resources and file icons are shown as they are, whatever colour the id names; a server SVG takes it.
    void recolouring()
    {
        addAccount(_server->url(), u"0"_s);
        const QSize size(24, 24);
        const auto resource = u":/client/theme/black/user.svg"_s;
        const auto plainResource = QIcon(resource).pixmap(size).toImage();
        QVERIFY(!plainResource.isNull());
        QCOMPARE(load(_tray, resource + u"/#ff0000"_s, size), plainResource);

        QTemporaryDir folder;
        const auto path = folder.filePath(u"notes.txt"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const auto plainFileIcon = QFileIconProvider().icon(QFileInfo(path)).pixmap(size).toImage();
        QVERIFY(!plainFileIcon.isNull());
        QCOMPARE(load(_tray, u":/fileicon"_s + path + u"/#ff0000"_s, size), plainFileIcon);

        const auto svg = serverUrl(fileTypes + u"text.svg"_s);
        QVERIFY(drawnOnlyIn(load(_tray, svg + u"/#ff0000"_s, size), QColor(255, 0, 0)));
        // Without a colour the drawing keeps its own (a white sheet, a grey mark).
        const auto own = load(_tray, svg, size);
        QVERIFY(!own.isNull());
        QVERIFY(!drawnOnlyIn(own, QColor(255, 0, 0)));
        QCOMPARE(own.pixelColor(12, 4), QColor(Qt::white));
    }

    void fileTypeIcons_data()
    {
        QTest::addColumn<QString>("mimeType");
        for (const auto *type : { "text/plain", "image/png", "audio/mpeg", "video/mp4", "application/pdf",
                 "application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.graphics",
                 "application/vnd.oasis.opendocument.presentation", "application/octet-stream" }) {
            QTest::newRow(type) << QString::fromLatin1(type);
        }
    }

    // The file-type icons the activities name are on the server, and come in the colour of the view.
    void fileTypeIcons()
    {
        QFETCH(QString, mimeType);
        addAccount(_server->url(), u"0"_s);
        const auto path = serverFileTypeIconPath(QMimeDatabase().mimeTypeForName(mimeType));
        QVERIFY(drawnOnlyIn(load(_tray, serverUrl(path) + u"/#336699"_s), QColor(0x33, 0x66, 0x99)));
    }

    // A raster answer is scaled into the requested size, its aspect ratio kept; without a size it stays as it is.
    void rasterAnswers()
    {
        addAccount(_server->url(), u"0"_s);
        const auto avatar = serverUrl(u"/index.php/avatar/bob/64"_s);
        QCOMPARE(load(_tray, avatar, QSize(40, 20)).size(), QSize(20, 20));
        QCOMPARE(load(_tray, avatar, QSize()).size(), QSize(64, 64));
    }

    void oversizedPictures_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("its length announced") << true;
        QTest::newRow("no length, the body goes on") << false;
    }

    // A picture larger than the cap is refused while it comes in: the request is aborted long before its body is
    // through, and the response goes on with the next candidate as with any failed one.
    void oversizedPictures()
    {
        QFETCH(bool, announced);
        addAccount(_server->url(), u"0"_s);
        constexpr qint64 block = 1024 * 1024;
        constexpr int blocks = 200;
        const auto head = u"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"_s
            + (announced ? u"Content-Length: %1\r\n"_s.arg(block * blocks) : u"Connection: close\r\n"_s) + u"\r\n"_s;
        // A PNG signature first, so that what comes is taken for a picture until it is too large.
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s }, { u"path"_s, u"^/huge/pic$"_s },
            { u"action"_s, u"raw"_s },
            { u"raw"_s, QJsonArray { QJsonObject { { u"text"_s, head + u"\u0089PNG\r\n\u001a\n"_s } },
                            QJsonObject { { u"fill"_s, block }, { u"fill_char"_s, u"\u0000"_s }, { u"repeat"_s, blocks } } } } }));
        const auto next = serverUrl(fileTypes + u"text.svg"_s);
        const auto image = load(_tray, serverUrl(u"/huge/pic"_s) + u';' + next + u"/#336699"_s, QSize(16, 16));
        QVERIFY(drawnOnlyIn(image, QColor(0x33, 0x66, 0x99)));
        // The server learns how much the client took once the connection is closed.
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo(*_server, u"/huge/pic"_s).value(0).contains(u"raw_sent"_s), waitMs);
        const auto sent = requestsTo(*_server, u"/huge/pic"_s).at(0).value(u"raw_sent"_s).toDouble();
        // What sockets and their buffers hold between the two ends, no more: not the whole answer.
        QVERIFY2(sent < 32 * block, qPrintable(QString::number(sent)));
        QCOMPARE(requestsTo(*_server, fileTypes + u"text.svg"_s).size(), 1);
    }

    // A picture just under the cap is still shown.
    void largePictureUnderTheCap()
    {
        addAccount(_server->url(), u"0"_s);
        QImage big(1100, 1100, QImage::Format_RGB32);
        big.fill(QColor(10, 120, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(big.save(&buffer, "BMP"));
        QVERIFY2(bytes.size() > 3 * 1024 * 1024 && bytes.size() < 4 * 1024 * 1024, qPrintable(QString::number(bytes.size())));
        const auto url = _server->url(u"/remote.php/dav/files/alice/big.bmp"_s);
        QCOMPARE(_server->request("PUT", url, bytes).status, 201);
        const auto image = load(_tray, url.toString(), QSize(10, 10));
        QCOMPARE(image.size(), QSize(10, 10));
        QCOMPARE(image.pixelColor(5, 5), QColor(10, 120, 200));
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("accountPath");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("onOther");
        QTest::addColumn<bool>("withCredentials");
        QTest::addColumn<QString>("picture"); // the part of the path that names the picture's own request
        const auto avatar = u"/index.php/avatar/alice/64"_s;
        const auto icon = fileTypes + u"image.svg"_s;
        QTest::newRow("own server") << u"/"_s << u"own:"_s + avatar << false << true << avatar;
        QTest::newRow("second server") << u"/"_s << u"other:"_s + icon << true << false << icon;
        QTest::newRow("redirect to the second server") << u"/"_s << u"own:/moved/pic"_s << true << false << icon;
        // The account's own host, but out of its path: the hop there goes without the secret.
        QTest::newRow("redirect out of the account's path")
            << u"/index.php/apps/files/"_s << u"own:/index.php/apps/files/moved/pic"_s << false << false << icon;
        QTest::newRow("under the account's path") << u"/index.php/"_s << u"own:"_s + avatar << false << true << avatar;
        QTest::newRow("beside the account's path") << u"/remote.php/"_s << u"own:"_s + icon << false << false << icon;
        QTest::newRow("a longer name is no sub-path") << u"/index"_s << u"own:"_s + icon << false << false << icon;
    }

    // The account's secret goes only under its own URL; anywhere else the picture is still fetched, without it.
    void credentials()
    {
        QFETCH(QString, accountPath);
        QFETCH(QString, candidate);
        QFETCH(bool, onOther);
        QFETCH(bool, withCredentials);
        QFETCH(QString, picture);
        addAccount(_server->url(accountPath), u"0"_s);
        QVERIFY(_server->addFault(statusRule(u"GET"_s, u"^/moved/pic$"_s, 302, {},
            { { u"Location"_s, otherUrl(fileTypes + u"image.svg"_s) } })));
        QVERIFY(_server->addFault(statusRule(u"GET"_s, u"^/index.php/apps/files/moved/pic$"_s, 302, {},
            { { u"Location"_s, serverUrl(fileTypes + u"image.svg"_s) } })));
        const auto url = candidate.startsWith(u"own:"_s) ? serverUrl(candidate.mid(4)) : otherUrl(candidate.mid(6));
        QVERIFY(!load(_tray, url).isNull());
        if (candidate.contains(u"/apps/files/moved/"_s)) {
            // The first hop is under the account's URL and goes with its credentials.
            const auto hop = requestsTo(*_server, u"/apps/files/moved/"_s);
            QCOMPARE(hop.size(), 1);
            QVERIFY(header(hop.at(0), u"Authorization"_s).startsWith("Basic "));
        }
        const auto requests = requestsTo(onOther ? *_other : *_server, picture);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(header(requests.at(0), u"Authorization"_s).startsWith("Basic "), withCredentials);
        // Nor does the second server ever get the account's cookies.
        QVERIFY(header(requests.at(0), u"Cookie"_s).isNull() || !onOther);
    }

    // A response destroyed while its request is under way takes its request along and is never called again.
    void destroyedWhileLoading()
    {
        addAccount(_server->url(), u"0"_s);
        QVERIFY(_server->addFault({ { u"method"_s, u"GET"_s }, { u"path"_s, u"^/slow/pic$"_s }, { u"count"_s, 1 },
            { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 300 } }));
        auto *response = _tray.requestImageResponse(serverUrl(u"/slow/pic"_s), QSize(16, 16));
        QSignalSpy finished(response, &QQuickImageResponse::finished);
        QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(*_server, u"/slow/pic"_s).isEmpty(), waitMs);
        QVERIFY(finished.isEmpty());
        delete response;
        // The server ends the request; nothing of the response is touched when its answer would have come.
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo(*_server, u"/slow/pic"_s).at(0).contains(u"end"_s), waitMs);
        QCoreApplication::processEvents();
        QVERIFY(finished.isEmpty());
    }

    // As the engine does it: asked on its image thread, listened to there, delivered there.
    void askedFromAnotherThread()
    {
        addAccount(_server->url(), u"0"_s);
        QThread thread;
        thread.start();
        QObject listener;
        listener.moveToThread(&thread);
        std::atomic<bool> delivered = false;
        std::atomic<QThread *> deliveredOn = nullptr;
        QQuickImageResponse *response = nullptr;
        QMetaObject::invokeMethod(
            &listener,
            [&] {
                response = _tray.requestImageResponse(serverUrl(fileTypes + u"video.svg"_s) + u"/#0000ff"_s, QSize(16, 16));
                QObject::connect(response, &QQuickImageResponse::finished, &listener, [&] {
                    deliveredOn = QThread::currentThread();
                    delivered = true;
                });
            },
            Qt::BlockingQueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(delivered, waitMs);
        QCOMPARE(deliveredOn.load(), &thread);
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        QVERIFY(factory && drawnOnlyIn(factory->image(), QColor(0, 0, 255)));
        delete response;
        thread.quit();
        thread.wait();
    }

    void avatars_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("request");
        // The plain user picture in its colour, whatever size is asked for.
        QTest::newRow("white fallback") << u"fallbackWhite"_s << QSize(32, 32) << QSize(128, 128) << QString();
        QTest::newRow("black fallback") << u"fallbackBlack"_s << QSize() << QSize(128, 128) << QString();
        QTest::newRow("account id") << u"7"_s << QSize(32, 32) << QSize(48, 48) << QString();
        QTest::newRow("server user") << u"user-id=bob/local-account:%1"_s << QSize(32, 32) << QSize(32, 32)
                                     << u"/index.php/avatar/bob/32"_s;
        QTest::newRow("no width asked") << u"user-id=bob/local-account:%1"_s << QSize() << QSize(64, 64)
                                        << u"/index.php/avatar/bob/64"_s;
        // A user id holding "/" or "=" is one user, one path segment.
        QTest::newRow("slash in the user id") << u"user-id=a%2Fb/local-account:%1"_s << QSize(16, 16) << QSize(16, 16)
                                              << u"/index.php/avatar/a%2Fb/16"_s;
        QTest::newRow("equals sign in the user id") << u"user-id=x%3Dy/local-account:%1"_s << QSize(16, 16)
                                                    << QSize(16, 16) << u"/index.php/avatar/x%3Dy/16"_s;
    }

    // The fallback pictures, an account's own avatar, and server users' avatars through the named account, every
    // one but the fallbacks cut to a circle.
    void avatars()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        QFETCH(QString, request);
        const auto account = addAccountWithAvatar(_server->url(), u"7"_s);
        makeUserModel();
        const auto image
            = load(_avatars, id.replace(u"%1"_s, QString::fromLatin1(QUrl::toPercentEncoding(account->displayName()))), requested);
        QCOMPARE(image.size(), size);
        if (id.startsWith(u"fallback"_s)) {
            QVERIFY(drawnOnlyIn(image, id == u"fallbackWhite"_s ? QColor(Qt::white) : QColor(Qt::black)));
        } else {
            // Cut to a circle: the corners are gone, the middle is the picture.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 255);
        }
        const auto asked = requestsTo(*_server, u"/avatar/"_s);
        QCOMPARE(asked.size(), request.isEmpty() ? 0 : 1);
        if (!request.isEmpty()) {
            QCOMPARE(asked.at(0).value(u"path"_s).toString(), request);
        }
    }

    void accountAvatarsAtOnce_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("size");
        QTest::newRow("white fallback") << u"fallbackWhite"_s << QSize(128, 128);
        QTest::newRow("black fallback") << u"fallbackBlack"_s << QSize(128, 128);
        QTest::newRow("account id") << u"7"_s << QSize(48, 48);
        QTest::newRow("unknown account id") << u"999"_s << QSize(0, 0);
        QTest::newRow("not a number") << u"FallbackWhite"_s << QSize(0, 0);
        // Server users' avatars are downloaded, through "avatars".
        QTest::newRow("server user") << u"user-id=bob/local-account:%1"_s << QSize(0, 0);
    }

    // The pictures the program holds come at once, from any thread, the same as through "avatars", and the
    // server is asked for nothing.
    void accountAvatarsAtOnce()
    {
        QFETCH(QString, id);
        QFETCH(QSize, size);
        const auto account = addAccountWithAvatar(_server->url(), u"7"_s);
        makeUserModel();
        id.replace(u"%1"_s, QString::fromLatin1(QUrl::toPercentEncoding(account->displayName())));
        AccountAvatarImageProvider provider;
        QCOMPARE(provider.imageType(), QQuickImageProvider::Image);
        QVERIFY(!(provider.flags() & QQuickImageProvider::ForceAsynchronousImageLoading));
        QSize reported;
        QImage image;
        QThread thread;
        QObject worker;
        worker.moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(
            &worker, [&] { image = provider.requestImage(id, &reported, QSize(32, 32)); },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        QCOMPARE(image.size(), size);
        QCOMPARE(reported, size);
        if (!size.isEmpty()) {
            QCOMPARE(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), load(_avatars, id, QSize(32, 32)));
        }
        if (id == u"7"_s) {
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(24, 24)), 255);
        }
        QCOMPARE(AccountAvatarImageProvider::source(id), u"image://account-avatars/"_s + id);
        QVERIFY(requestsTo(*_server, u"/avatar"_s).isEmpty());
    }

    void noAvatar_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("unknown account id") << u"999"_s;
        QTest::newRow("not a number") << u"FallbackWhite"_s;
        QTest::newRow("no such account") << u"user-id=bob/local-account:nobody%40nowhere"_s;
        QTest::newRow("no user") << u"user-id=/local-account:%1"_s;
    }

    // An id that names no account, or no user, gives no picture and asks the server for nothing.
    void noAvatar()
    {
        QFETCH(QString, id);
        const auto account = addAccount(_server->url(), u"0"_s);
        QImage own(8, 8, QImage::Format_ARGB32);
        own.fill(Qt::red);
        account->setAvatar(own);
        makeUserModel();
        QVERIFY(load(_avatars, id.replace(u"%1"_s, QString::fromLatin1(QUrl::toPercentEncoding(account->displayName()))))
                    .isNull());
        QVERIFY(requestsTo(*_server, u"/avatar"_s).isEmpty());
    }
};

QTEST_MAIN(TestTrayImages)
#include "testtrayimages.moc"
