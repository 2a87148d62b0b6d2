// One instance per user: the lock and the private socket folder, messages between two instances, and the
// messages that are refused.

#include "singleinstance.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

using namespace Quarn;

namespace {
using Kind = SingleInstance::MessageKind;

// Most significant byte first, so 5 becomes 00 00 00 05. The explicit size keeps the zero bytes,
// at which a plain C string would end.
QByteArray be32(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// The length counts bytes, not characters: "x" becomes 00 00 00 01 78.
QByteArray field(const QByteArray &text)
{
    return be32(quint32(text.size())) + text;
}

// The outer length covers all that follows it but not itself. A frame around the field "x" starts
// with 5 and is 9 bytes long. These helpers build the layout by hand, so that broken frames can be
// made which encode() would not produce.
QByteArray frame(const QByteArray &fields)
{
    return be32(quint32(fields.size())) + fields;
}

// Gives the permission bits with the set-id and sticky bits but without the file type. A failed
// call gives -1, which equals no mode. Links are followed, so the mode is that of the target.
int folderMode(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return int(info.st_mode & 07777);
}
} // namespace

// The instances of a test share one process and one thread. Whatever waits for an answer must
// therefore let events run, or the other side could not reply.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Only a path: the folder does not exist until an instance or the test itself creates it.
    QString folder() const { return _dir->filePath(QStringLiteral("instance")); }

    // Sends raw bytes as a peer would and reports whether the instance answered that it took them.
    static bool sendRaw(const QString &socketPath, const QByteArray &bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (!socket.waitForConnected(5000)) {
            return false;
        }
        socket.write(bytes);
        socket.flush();
        // the instance lives on this thread: let it run while waiting
        (void)QTest::qWaitFor(
            [&socket] { return socket.bytesAvailable() > 0 || socket.state() == QLocalSocket::UnconnectedState; },
            20000);
        // Only the single byte 1 counts as taken. A connection closed without an answer, or no
        // answer within the time, gives false.
        return socket.readAll() == QByteArray(1, '\x01');
    }

private slots:
    // Runs before each test and each data row, so no lock, socket or folder is carried over.
    // Replacing the pointer deletes the previous folder.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void codec_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("options with | and other scripts")
            << int(Kind::ParseOptions)
            << QStringList { QStringLiteral("/usr/bin/vorlan"), QStringLiteral("--logdir"), QStringLiteral("/tmp/a|b"),
                   QStringLiteral("/home/ü/文件.txt.Vorlan_virtual"), QString(), QStringLiteral("😀") };
        // This row and the next have no arguments, so only the kind tells the two messages apart.
        QTest::newRow("show request") << int(Kind::ShowMainDialog) << QStringList();
        QTest::newRow("options, none given") << int(Kind::ParseOptions) << QStringList();
    }
    void codec()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, arguments);
        const auto message = SingleInstance::decode(SingleInstance::encode({ Kind(kind), arguments }));
        // Must come before the message is dereferenced, as decode() gives an empty result for
        // bytes it refuses.
        QVERIFY(message);
        QCOMPARE(int(message->kind), kind);
        QCOMPARE(message->arguments, arguments);
    }

    // Each row breaks one rule of the format, and decode() has to refuse it as a whole rather than
    // return the part that was readable.
    void malformedFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray options = field("MSG_PARSEOPTIONS");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no fields") << frame({});
        // The field takes 20 bytes, 4 for its length and 16 for the text, but the frame announces
        // 40.
        QTest::newRow("length larger than the frame") << be32(40) + options;
        QTest::newRow("bytes after the frame") << frame(options) + "x";
        QTest::newRow("field longer than the frame") << frame(options + be32(100) + "abc");
        // Two of the four length bytes. The size is given because the literal starts with a zero
        // byte.
        QTest::newRow("cut field length") << frame(options + QByteArray("\x00\x00", 2));
        QTest::newRow("invalid UTF-8") << frame(options + field("\xff\xfe"));
        // Read as a frame, the first four letters would be a length of more than a billion bytes.
        QTest::newRow("old text form") << QByteArray("MSG_PARSEOPTIONS:/usr/bin/vorlan|--quit");
        QTest::newRow("unknown kind") << frame(field("MSG_QUIT"));
        QTest::newRow("kind in other case") << frame(field("msg_showmaindialog"));
        QTest::newRow("show request with arguments") << frame(field("MSG_SHOWMAINDIALOG") + field("x"));
        // The last field's text alone has the maximum size, so the lengths and the kind push the
        // message over it.
        QTest::newRow("too long") << frame(options + field(QByteArray(SingleInstance::maxMessageSize, 'a')));
    }
    void malformedFrames()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!SingleInstance::decode(bytes));

        // and the running instance drops them, with a log line and no answer
        SingleInstance primary(QStringLiteral("vorlan"), folder());
        QVERIFY(primary.isPrimaryInstance());
        // Rows that send fewer bytes than announced, or none, leave the instance waiting for the
        // rest. The short limit ends that wait quickly.
        primary.setReadTimeout(200);
        QSignalSpy received(&primary, &SingleInstance::messageReceived);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Dropping a message from another instance")));
        QVERIFY(!sendRaw(primary.socketPath(), bytes));
        QCOMPARE(received.count(), 0);
    }

    void twoInstances()
    {
        SingleInstance primary(QStringLiteral("vorlan"), folder());
        QVERIFY(primary.isPrimaryInstance());
        QCOMPARE(folderMode(folder()), 0700);
        QVERIFY(QFileInfo::exists(primary.socketPath()));
        QSignalSpy received(&primary, &SingleInstance::messageReceived);

        // Same name and folder, so it finds the lock held by the first one, which must outlive it
        // here.
        SingleInstance second(QStringLiteral("vorlan"), folder());
        QVERIFY(!second.isPrimaryInstance());
        // A bar, a space, other scripts and an empty last argument: all of it must arrive
        // unchanged and in order.
        const QStringList arguments { QStringLiteral("/usr/bin/vorlan"), QStringLiteral("--logdir"),
            QStringLiteral("/tmp/x|y"), QStringLiteral("Grüße 文件"), QString() };
        QVERIFY(second.sendMessage(Kind::ParseOptions, arguments));
        // The signal may come only after the sender has its answer, so the test waits for it.
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).value<Kind>(), Kind::ParseOptions);
        QCOMPARE(received.at(0).at(1).toStringList(), arguments);

        QVERIFY(second.sendMessage(Kind::ShowMainDialog));
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(1).at(0).value<Kind>(), Kind::ShowMainDialog);
        QVERIFY(received.at(1).at(1).toStringList().isEmpty());
    }

    void peerOfAnotherUserIsRefused()
    {
        SingleInstance primary(QStringLiteral("vorlan"), folder());
        QSignalSpy received(&primary, &SingleInstance::messageReceived);
        std::optional<uint> seen;
        // Replaces the check of the peer's user. It records the real answer for the comparison
        // below but reports a different user, so the refusal can be tested without a second
        // account.
        primary.setPeerUidCheck([&seen](qintptr descriptor) {
            seen = SingleInstance::peerUid(descriptor);
            return std::optional<uint>(SingleInstance::currentUid() + 1);
        });
        SingleInstance second(QStringLiteral("vorlan"), folder());
        // One warning comes from the instance that refuses, the other from the sender. Each
        // announcement covers one message, so both are repeated for the second attempt.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Dropping a connection from another user")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The running instance did not take")));
        QVERIFY(!second.sendMessage(Kind::ParseOptions, { QStringLiteral("vorlan"), QStringLiteral("--quit") }));
        QCOMPARE(received.count(), 0);
        // the operating system's answer for a peer of this process is this user
        QCOMPARE(seen, std::optional<uint>(SingleInstance::currentUid()));

        // a peer whose user cannot be told is refused too
        primary.setPeerUidCheck([](qintptr) { return std::optional<uint>(); });
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Dropping a connection from another user")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The running instance did not take")));
        QVERIFY(!second.sendMessage(Kind::ShowMainDialog));
        QCOMPARE(received.count(), 0);
    }

    void messageCutShortIsDropped()
    {
        SingleInstance primary(QStringLiteral("vorlan"), folder());
        primary.setReadTimeout(100);
        QSignalSpy received(&primary, &SingleInstance::messageReceived);
        const QByteArray whole = SingleInstance::encode({ Kind::ShowMainDialog, {} });
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Dropping a message from another instance")));
        // One byte is missing and the peer keeps the connection open, so only the read timeout
        // ends the wait.
        QVERIFY(!sendRaw(primary.socketPath(), whole.left(whole.size() - 1)));
        QCOMPARE(received.count(), 0);
    }

    void privateFolder()
    {
        // an existing folder of this user is made private
        QVERIFY(QDir().mkpath(folder()));
        // Set explicitly, because the mode of a newly made folder depends on the process's umask.
        QVERIFY(QFile::setPermissions(folder(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
        // Makes sure that the folder starts out open to others; otherwise the 0700 below would
        // prove nothing.
        QCOMPARE(folderMode(folder()), 0755);
        {
            SingleInstance primary(QStringLiteral("vorlan"), folder());
            QVERIFY(primary.isPrimaryInstance());
            QCOMPARE(folderMode(folder()), 0700);
        }

        // a link in its place is not taken for the folder: the instance runs alone, reachable by nobody
        const QString link = _dir->filePath(QStringLiteral("link"));
        // The link leads to a valid folder of this user, so it is refused for being a link and not
        // for its target.
        QVERIFY(QFile::link(_dir->path(), link));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is no folder of this user")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^No private folder")));
        SingleInstance alone(QStringLiteral("vorlan"), link);
        // Without a usable folder there is no lock to ask, and the instance counts as the primary
        // one so that the program still starts.
        QVERIFY(alone.isPrimaryInstance());
        QVERIFY(!QFileInfo::exists(alone.socketPath()));

        QVERIFY(SingleInstance::defaultFolder().endsWith(QStringLiteral("/vorlan")));
    }

    void nextStartAfterTheFirstEnded()
    {
        {
            // The block ends the first instance, which releases the lock for the next one.
            SingleInstance first(QStringLiteral("vorlan"), folder());
            QVERIFY(first.isPrimaryInstance());
        }
        // a socket file left behind by a dead instance
        QFile stale(folder() + QStringLiteral("/vorlan.socket"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();

        SingleInstance next(QStringLiteral("vorlan"), folder());
        QVERIFY(next.isPrimaryInstance());
        QSignalSpy received(&next, &SingleInstance::messageReceived);
        SingleInstance second(QStringLiteral("vorlan"), folder());
        // Being primary shows only that the lock was taken. A delivered message shows that the
        // instance listens as well.
        QVERIFY(second.sendMessage(Kind::ShowMainDialog));
        QTRY_COMPARE(received.count(), 1);
    }

    void nobodyToReach()
    {
        // the lock is held, but nobody listens
        QVERIFY(QDir().mkpath(folder()));
        // Stands in for an instance that has the lock but not yet a socket. The folder has to
        // exist first, or the lock file could not be created.
        QLockFile lock(folder() + QStringLiteral("/vorlan.lock"));
        QVERIFY(lock.tryLock(0));
        SingleInstance second(QStringLiteral("vorlan"), folder());
        QVERIFY(!second.isPrimaryInstance());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not reach the running instance")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The running instance did not take")));
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!second.sendMessage(Kind::ShowMainDialog, {}, 20000));
        // The sender has to give up before its 20 seconds are used up, and not wait out the whole
        // limit when there is nobody to connect to.
        QVERIFY(elapsed.elapsed() < 20000);
    }
};

// Sockets and timers need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "testsingleinstance.moc"
