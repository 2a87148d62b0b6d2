// The server's generic file-type icon of a MIME type.
#include "filetypeicon.h"

#include <QMimeDatabase>
#include <QTest>

using namespace Quarn;

// Checks which icon path serverFileTypeIconPath() gives for a MIME type. Each data row names a
// type and the expected icon file; the test looks the type up in the MIME database and compares
// the result with the server's icon folder plus that name. An invalid type is checked on its own.
class TestFileTypeIcon : public QObject
{
    Q_OBJECT

private slots:
    void serverFileTypeIconPath_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");

        // The database does not know this name and returns an invalid type, so the row expects the
        // same generic icon as invalidType().
        QTest::newRow("unknown type") << "application/x-vorlan-nothing-known"
                                      << "file.svg";
        QTest::newRow("plain text") << "text/plain"
                                    << "text.svg";
        QTest::newRow("csv derives from text before any office group") << "text/csv"
                                                                       << "text.svg";
        QTest::newRow("markup derives from text") << "text/html"
                                                  << "text.svg";
        QTest::newRow("image") << "image/png"
                               << "image.svg";
        QTest::newRow("audio") << "audio/mpeg"
                               << "audio.svg";
        QTest::newRow("video") << "video/mp4"
                               << "video.svg";
        QTest::newRow("word processing") << "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
                                         << "x-office-document.svg";
        QTest::newRow("open document text") << "application/vnd.oasis.opendocument.text"
                                            << "x-office-document.svg";
        QTest::newRow("drawing") << "application/vnd.oasis.opendocument.graphics"
                                 << "x-office-drawing.svg";
        QTest::newRow("presentation") << "application/vnd.ms-powerpoint"
                                      << "x-office-presentation.svg";
        QTest::newRow("spreadsheet shows the document icon")
            << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
            << "x-office-document.svg";
        QTest::newRow("pdf") << "application/pdf"
                             << "application-pdf.svg";
        // The type for arbitrary bytes is valid, unlike the unknown one above, yet gets the
        // generic icon too.
        QTest::newRow("bytes") << "application/octet-stream"
                               << "file.svg";
    }

    void serverFileTypeIconPath()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);

        const auto type = QMimeDatabase().mimeTypeForName(mimeType);
        // The rows hold only the file name; the folder part is the same for all and is added here.
        QCOMPARE(
            Quarn::serverFileTypeIconPath(type), QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon);
    }

    void invalidType()
    {
        // A default-constructed QMimeType is invalid, so this reaches the fallback without
        // depending on the contents of the database.
        QCOMPARE(Quarn::serverFileTypeIconPath(QMimeType()),
            QStringLiteral("/index.php/apps/theming/img/core/filetypes/file.svg"));
    }
};

QTEST_GUILESS_MAIN(TestFileTypeIcon)
#include "testfiletypeicon.moc"
