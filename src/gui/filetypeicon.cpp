/*
 * Picks the icon that stands for a MIME type and returns its path on the server. The path is a
 * fixed folder plus a file name, which a chain of tests chooses: the first test that matches wins,
 * so the order of the tests decides for types that fit several. The office families are string
 * lists built once and matched through MIME inheritance, and whatever matches nothing gets the
 * plain file icon.
 */
#include "filetypeicon.h"

#include <QStringList>

#include <algorithm>

namespace Quarn {

namespace {
// The file name is appended as it is, so the trailing slash has to stay.
const auto fileTypeIconFolder = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");

// The list is built at the first call and handed out by reference afterwards, as are the three
// lists below.
const QStringList &documentTypes()
{
    static const QStringList types {
        QStringLiteral("application/vnd.oasis.opendocument.text"),
        QStringLiteral("application/msword"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.template"),
        QStringLiteral("application/vnd.ms-word.document.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-word.template.macroEnabled.12"),
        QStringLiteral("application/vnd.apple.pages"),
    };
    return types;
}

const QStringList &drawingTypes()
{
    static const QStringList types { QStringLiteral("application/vnd.oasis.opendocument.graphics") };
    return types;
}

const QStringList &presentationTypes()
{
    static const QStringList types {
        QStringLiteral("application/vnd.oasis.opendocument.presentation"),
        QStringLiteral("application/vnd.ms-powerpoint"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.template"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.slideshow"),
        QStringLiteral("application/vnd.ms-powerpoint.addin.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.presentation.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.template.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.slideshow.macroEnabled.12"),
        QStringLiteral("application/vnd.apple.keynote"),
    };
    return types;
}

const QStringList &spreadsheetTypes()
{
    static const QStringList types {
        QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"),
        QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.template"),
        QStringLiteral("application/vnd.ms-excel.sheet.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-excel.template.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-excel.addin.macroEnabled.12"),
        QStringLiteral("application/vnd.ms-excel.sheet.binary.macroEnabled.12"),
        QStringLiteral("application/vnd.apple.numbers"),
    };
    return types;
}

// Inheritance also matches the listed type itself and types derived from it, so a list needs the
// base types and not each descendant.
bool inheritsAnyOf(const QMimeType &mimeType, const QStringList &types)
{
    return std::any_of(
        types.cbegin(), types.cend(), [&mimeType](const QString &type) { return mimeType.inherits(type); });
}

QLatin1String iconFileName(const QMimeType &mimeType)
{
    // An invalid type has no name or parents to test and gets the fallback at once.
    if (!mimeType.isValid()) {
        return QLatin1String("file.svg");
    }
    // This test comes before the tests by name, so a type that derives from plain text gets the
    // text icon whatever its own name begins with.
    if (mimeType.inherits(QStringLiteral("text/plain"))) {
        return QLatin1String("text.svg");
    }
    // Media types are told by the first part of their name: "image/png" begins with "image" and
    // gets image.svg.
    const auto name = mimeType.name();
    if (name.startsWith(QLatin1String("image"))) {
        return QLatin1String("image.svg");
    }
    if (name.startsWith(QLatin1String("audio"))) {
        return QLatin1String("audio.svg");
    }
    if (name.startsWith(QLatin1String("video"))) {
        return QLatin1String("video.svg");
    }
    if (inheritsAnyOf(mimeType, documentTypes())) {
        return QLatin1String("x-office-document.svg");
    }
    if (inheritsAnyOf(mimeType, drawingTypes())) {
        return QLatin1String("x-office-drawing.svg");
    }
    if (inheritsAnyOf(mimeType, presentationTypes())) {
        return QLatin1String("x-office-presentation.svg");
    }
    // The server has no icon of its own for spreadsheets.
    if (inheritsAnyOf(mimeType, spreadsheetTypes())) {
        return QLatin1String("x-office-document.svg");
    }
    if (mimeType.inherits(QStringLiteral("application/pdf"))) {
        return QLatin1String("application-pdf.svg");
    }
    // Reached by valid types that match no test, archives for example, so the caller has a file
    // name in every case.
    return QLatin1String("file.svg");
}
} // namespace

QString serverFileTypeIconPath(const QMimeType &mimeType)
{
    return fileTypeIconFolder + iconFileName(mimeType);
}

} // namespace Quarn
