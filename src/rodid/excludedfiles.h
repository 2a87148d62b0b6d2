#pragma once

#include "rodid.h"
#include "rodid_exclude.h"
#include "rodidlib.h"

#include <QFile>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <tuple>

class TestExcludedFiles;

/**
 * The exclude patterns of one sync folder.
 *
 * List files are registered per folder (the base path); their patterns apply to the entries below that folder.
 * "sync-exclude.lst" applies to the whole sync folder wherever it lies.
 *
 * Not thread-safe: matching during traversal may reload the lists.
 */
class RODID_EXPORT ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    using Version = std::tuple<int, int, int>;

    // An absolute folder path ending in "/"; compared exactly.
    using BasePathString = QString;

    explicit ExcludedFiles(const QString &localPath);
    ~ExcludedFiles() override;

    // Registers a list file; nothing is read until reloadExcludeFiles().
    void addExcludeFilePath(const QString &path);

    void setExcludeConflictFiles(bool onoff);

    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const QString &basePath);
    void clearManualExcludes();

    // Whether "*" and "?" also match "/"; recompiles every list.
    void setWildcardsMatchSlash(bool onoff);

    // Directives "#!version" in lists loaded afterwards are compared with this version.
    void setClientVersion(Version version);

    // Every pattern in force, each once, in no particular order.
    QStringList activeExcludePatterns() const;

    // For callers that hold a path at any time. Paths outside basePath count as excluded.
    bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;

    // For the discovery walk, which visits each folder before its contents: also loads the
    // ".sync-exclude.lst" of every folder it is given.
    RODID_EXCLUDE_TYPE traversalPatternMatch(const QString &path, ROdidEnums::ItemType filetype);

public slots:
    // False when a registered file exists but cannot be opened.
    bool reloadExcludeFiles();

    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    RODID_EXCLUDE_TYPE fullPatternMatch(const QString &path, ROdidEnums::ItemType filetype) const;

    void prepare(const BasePathString &basePath);
    void prepare();
    // Drops the compiled expressions of every list.
    void clearExpressions();

    static QString convertToRegexpSyntax(QString exp, bool wildcardsMatchSlash);
    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);

    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;

    QString _localPath;

    QMap<BasePathString, QStringList> _excludeFilesByBase;
    QMap<BasePathString, QStringList> _manualExcludesByBase;
    QMap<BasePathString, QStringList> _patternsByBase;

    QMap<BasePathString, QRegularExpression> _traversalNameRegexFile;
    QMap<BasePathString, QRegularExpression> _traversalNameRegexDir;
    QMap<BasePathString, QRegularExpression> _traversalPathRegexFile;
    QMap<BasePathString, QRegularExpression> _traversalPathRegexDir;
    QMap<BasePathString, QRegularExpression> _fullMatchRegexFile;
    QMap<BasePathString, QRegularExpression> _fullMatchRegexDir;

    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = true;

    Version _clientVersion;

    friend class TestExcludedFiles;
};
