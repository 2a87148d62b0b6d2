#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace Quarn {

// Where the language of the interface comes from, and where its catalogues are.
struct TranslationSources
{
    // The client's catalogues ("client_<lang>.qm"), also the second place for Qt's and QtKeychain's.
    QString catalogueFolder;
    // Qt's own catalogues.
    QString qtFolder;
    // The system's preferred interface languages, most preferred first ("de-DE" or "de_DE").
    QStringList uiLanguages;
    // A language the user or the branding fixed; empty: the system decides.
    QString enforcedLanguage;

    // The running program's sources.
    static TranslationSources system();
};

// Chooses the language and installs the client's, Qt's and QtKeychain's catalogues into the application. The
// choice is published as the application's "ui_lang" property: the language, or "C" when no catalogue of a
// language other than English could be loaded; unset when the catalogue folder is missing.
void setupTranslations(QCoreApplication *application, const TranslationSources &sources);

// The folder of the client's catalogues next to the program (or in its build tree).
QString applicationTrPath();
// The "language" setting, else the branding's fixed language.
QString enforcedLanguage();

} // namespace Quarn
