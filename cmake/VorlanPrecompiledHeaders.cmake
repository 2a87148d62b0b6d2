# Precompiled headers: the Qt and standard headers that nearly every file of a target includes, parsed once per
# target (libraries) or once per kind of test (tests share one set per kind). Only system headers go in, so that
# editing a project header never rebuilds them. The compiler cache serves them and their users when
# CCACHE_SLOPPINESS holds pch_defines and time_macros (the Makefile sets it).

option(VORLAN_PRECOMPILED_HEADERS "Precompile the Qt and standard headers of the libraries and tests" ON)

set(VORLAN_PCH_CORE_HEADERS
    <algorithm> <functional> <memory> <optional> <utility> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QList> <QLoggingCategory> <QMap> <QObject> <QPointer> <QRegularExpression>
    <QScopeGuard> <QSet> <QSharedPointer> <QString> <QStringList> <QTimer> <QUrl> <QUrlQuery> <QVariant>)
set(VORLAN_PCH_NETWORK_HEADERS <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest>)
set(VORLAN_PCH_WIDGETS_HEADERS
    <QApplication> <QBoxLayout> <QDialog> <QDialogButtonBox> <QIcon> <QLabel> <QPixmap> <QPushButton> <QWidget>
    <QQmlEngine> <QQuickItem> <QQuickWindow>)
set(VORLAN_PCH_TEST_HEADERS <QTest> <QSignalSpy> <QTemporaryDir> <QProcess> <QSettings>)

# vorlan_precompile_headers(<target> <header>...). Clang writes no time stamp into them: the one of the header
# CMake writes anew in every new build folder would keep the compiler cache from serving them and everything
# compiled with them.
function(vorlan_precompile_headers target)
    if(VORLAN_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} PRIVATE ${ARGN})
        target_compile_options(${target} PRIVATE "$<$<COMPILE_LANG_AND_ID:CXX,Clang>:SHELL:-Xclang -fno-pch-timestamp>")
    endif()
endfunction()

# vorlan_reuse_precompiled_headers(<target> <host target>): <target> compiles with the headers of <host>. GCC takes
# them only where the flags that shape them agree (QT_GUI_LIB and QT_WIDGETS_LIB among the definitions); where they
# do not, it warns (-Winvalid-pch) and reads the headers as usual. Clang takes them where no definition they were
# made with is missing or different (a definition they lack is taken from them), and refuses to compile otherwise.
function(vorlan_reuse_precompiled_headers target host)
    if(VORLAN_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} REUSE_FROM ${host})
    endif()
endfunction()
