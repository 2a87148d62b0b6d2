#include "updateinfo.h"

#include "updater.h"
#include "utility.h"

#include <QDomDocument>
#include <QLoggingCategory>

namespace Quarn {

UpdateInfo UpdateInfo::parseString(const QString &xml, bool *ok)
{
    QDomDocument document;
    QString errorMessage;
    int line = 0;
    int column = 0;
    if (!document.setContent(xml, &errorMessage, &line, &column)) {
        const QStringList lines = xml.split(QLatin1Char('\n'));
        const QString lineText = line >= 1 && line <= lines.size() ? lines.at(line - 1) : QString();
        qCWarning(lcUpdater).noquote().nospace()
            << Utility::visibleControlCharacters(errorMessage) << " at " << line << "," << column << "\n"
            << Utility::visibleControlCharacters(lineText) << "\n"
            << QString(qMax(column - 1, 0), QLatin1Char(' ')) << "^\n"
            << "->" << Utility::visibleControlCharacters(xml) << "<-";
        if (ok) {
            *ok = false;
        }
        return {};
    }
    return parseElement(document.documentElement(), ok);
}

UpdateInfo UpdateInfo::parseElement(const QDomElement &element, bool *ok)
{
    if (element.tagName() != QLatin1String("corvelclient")) {
        qCCritical(lcUpdater).noquote() << QStringLiteral("Expected 'corvelclient', got '%1'.").arg(element.tagName());
        if (ok) {
            *ok = false;
        }
        return {};
    }

    UpdateInfo info;
    for (auto child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("version")) {
            info.setVersion(child.text());
        } else if (tag == QLatin1String("versionstring")) {
            info.setVersionString(child.text());
        } else if (tag == QLatin1String("web")) {
            info.setWeb(child.text());
        } else if (tag == QLatin1String("downloadurl")) {
            info.setDownloadUrl(child.text());
        }
    }
    if (ok) {
        *ok = true;
    }
    return info;
}

} // namespace Quarn
