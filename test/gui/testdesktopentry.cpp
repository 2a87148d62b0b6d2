// The desktop entry installed with the program: valid for the desktop's tools, the handler of "bm:" links and
// of placeholder files, whose MIME type shared-mime-info finds by their suffix.

#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The value of a key of the "[Desktop Entry]" group.
QString entryValue(const QString &text, const QString &key)
{
    for (const auto &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('='))) {
            return line.mid(key.size() + 1);
        }
    }
    return {};
}

struct Run
{
    int exitCode = -1;
    QString output;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    result.output = QString::fromUtf8(process.readAll());
    return result;
}
} // namespace

class TestDesktopEntry : public QObject
{
    Q_OBJECT

    const QString _desktopFile = QStringLiteral(VORLAN_DESKTOP_FILE);
    const QString _mimeFile = QStringLiteral(VORLAN_MIME_FILE);

    QString virtualFileMimeType() const
    {
        QDomDocument document;
        QFile file(_mimeFile);
        if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file, true)) {
            return {};
        }
        return document.documentElement()
            .firstChildElement(QStringLiteral("mime-type"))
            .attribute(QStringLiteral("type"));
    }

private slots:
    void passesTheValidator()
    {
        const auto result = run(QStringLiteral("desktop-file-validate"), { _desktopFile });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(result.output.trimmed().isEmpty(), qPrintable(result.output));
    }

    void claimsLinksAndPlaceholders()
    {
        const QString text = readText(_desktopFile);
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        const QStringList types
            = entryValue(text, QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        QVERIFY(types.contains(QStringLiteral("x-scheme-handler/bm")));
        QVERIFY(!virtualFileMimeType().isEmpty());
        QVERIFY(types.contains(virtualFileMimeType()));
        // one link or file per start, handed over as an argument
        QCOMPARE(entryValue(text, QStringLiteral("Exec")), QStringLiteral("vorlan %u"));
        QCOMPARE(QFileInfo(_desktopFile).fileName(), QStringLiteral("org.vorlan.vorlan.desktop"));
    }

    // shared-mime-info compiles the type: files ending in the suffix, in exactly that case, are placeholders.
    void mimeTypeByTheSuffix()
    {
        QTemporaryDir dataDir;
        QVERIFY(dataDir.isValid());
        const QString mimeDir = dataDir.filePath(QStringLiteral("mime"));
        QVERIFY(QDir().mkpath(mimeDir + QStringLiteral("/packages")));
        QVERIFY(QFile::copy(_mimeFile, mimeDir + QStringLiteral("/packages/") + QFileInfo(_mimeFile).fileName()));
        const auto result = run(QStringLiteral("update-mime-database"), { mimeDir });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(!result.output.contains(QStringLiteral("Error")), qPrintable(result.output));
        // weight:type:glob[:flags], "cs" for case-sensitive
        const QString globs = readText(mimeDir + QStringLiteral("/globs2"));
        QVERIFY2(
            globs.contains(QStringLiteral(":%1:*.Vorlan_virtual:cs\n").arg(virtualFileMimeType())), qPrintable(globs));
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "testdesktopentry.moc"
