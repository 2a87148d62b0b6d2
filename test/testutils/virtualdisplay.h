#pragma once

// Pictures of windows for a person to look at: a private X display, a light and a dark palette, and where the
// pictures go (VORLAN_SCREENSHOT_DIR of the test target).

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QString>
#include <QTest>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

inline QPalette lightPalette()
{
    QPalette palette(QColor(239, 239, 239), QColor(246, 246, 246));
    palette.setColor(QPalette::Window, QColor(246, 246, 246));
    palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(20, 20, 20));
    palette.setColor(QPalette::ButtonText, QColor(20, 20, 20));
    palette.setColor(QPalette::Highlight, QColor(0, 103, 158));
    return palette;
}

inline QPalette darkPalette()
{
    QPalette palette(QColor(60, 60, 60), QColor(40, 40, 40));
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::Text, QColor(235, 235, 235));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::Dark, QColor(90, 90, 90));
    // A dark desktop's links are light, or they vanish into the window.
    palette.setColor(QPalette::Link, QColor(110, 170, 240));
    palette.setColor(QPalette::LinkVisited, QColor(170, 140, 230));
    return palette;
}

// The rows of a picture test: one picture in the light palette, one in the dark.
inline void addPaletteRows()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << lightPalette();
    QTest::newRow("dark") << darkPalette();
}

inline QString screenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(VORLAN_SCREENSHOT_DIR));
    return QStringLiteral(VORLAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// A picture of something: more than a handful of colours.
inline int distinctColors(const QImage &image)
{
    QSet<QRgb> colors;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            colors.insert(image.pixel(x, y));
        }
    }
    return colors.size();
}

// What the X screen shows of a window's own area (without the window manager's frame around it).
inline QImage screenPictureOf(const QWindow *window)
{
    const auto area = window->geometry();
    return window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// Where a window's picture has a light line along its bottom edge: each of its last rows whose most common colour is
// lighter than the colour most common just above them (the window's background there) by more than the threshold
// (in grey levels); empty when there is none.
inline QString lightBottomEdge(const QImage &picture, int rows = 3, int threshold = 24)
{
    const auto image = picture.convertToFormat(QImage::Format_RGB32);
    if (image.height() < rows + 12 || image.width() < 4) {
        return QStringLiteral("picture too small");
    }
    const auto mostCommon = [&image](int from, int to) {
        QHash<QRgb, int> counts;
        for (int y = from; y < to; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                ++counts[image.pixel(x, y)];
            }
        }
        QRgb best = 0;
        int bestCount = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > bestCount) {
                best = it.key();
                bestCount = it.value();
            }
        }
        return best;
    };
    const auto background = mostCommon(image.height() - rows - 10, image.height() - rows);
    QStringList lines;
    for (int y = image.height() - rows; y < image.height(); ++y) {
        const auto row = mostCommon(y, y + 1);
        if (qGray(row) > qGray(background) + threshold) {
            lines << QStringLiteral("row %1: %2 under %3").arg(y).arg(QColor(row).name(), QColor(background).name());
        }
    }
    return lines.join(QStringLiteral(", "));
}

// On the screen, once the window manager has framed the shown window: the window's own area keeps its colours down
// to its bottom edge. A picture of the whole screen, frames included, goes beside the other pictures as
// "screen-<name>".
inline void verifyBottomEdgeOnScreen(QWindow *window, const QString &name)
{
    // a loaded machine may take long to map a window the window manager frames
    QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(window->frameGeometry() != window->geometry(), 30000);
    window->raise();
    window->requestActivate();
    QImage picture;
    QString problem;
    QTRY_VERIFY2_WITH_TIMEOUT((picture = screenPictureOf(window),
                                  distinctColors(picture) > 10 && (problem = lightBottomEdge(picture)).isEmpty()),
        qPrintable(name + QStringLiteral(": ") + problem), 20000);
    QVERIFY(window->screen()->grabWindow(0).save(screenshotPath(QStringLiteral("screen-") + name)));
}

// A window manager on the private display, where Debian's openbox is installed; the windows get its frames, its
// placement and its sizes as on a desktop.
class WindowManager
{
public:
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty(); }

    bool start()
    {
        _pid = fork();
        if (_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
            _exit(127);
        }
        return _pid > 0;
    }

    ~WindowManager()
    {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            int status = 0;
            while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) { }
        }
    }

private:
    pid_t _pid = -1;
};

// The start of a picture case under a window manager: the case's "palette" for the application, and a window manager
// on the display. False where the case cannot go on: skipped where openbox is not installed, failed where it does not
// start.
[[nodiscard]] inline bool startUnderWindowManager(WindowManager &manager)
{
    if (!WindowManager::available()) {
        [] { QSKIP("openbox is not installed (make deps installs it): no window manager to frame the windows"); }();
        return false;
    }
    QFETCH(QPalette, palette);
    QApplication::setPalette(palette);
    QGuiApplication::setPalette(palette);
    [&manager] { QVERIFY(manager.start()); }();
    return !QTest::currentTestFailed();
}

// A private X server for this process: started with -displayfd, it writes its display number when it
// accepts connections.
class VirtualDisplay
{
public:
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        _pid = fork();
        if (_pid == 0) {
            // The display goes with the test, also when the test crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const auto fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (_pid < 0) {
            close(fds[0]);
            return false;
        }
        std::string number;
        pollfd waiting { fds[0], POLLIN, 0 };
        while (poll(&waiting, 1, 30000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            return false;
        }
        _display = ":" + number;
        return true;
    }

    void stop()
    {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            int status = 0;
            while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) { }
            _pid = -1;
        }
    }

    const std::string &display() const { return _display; }

private:
    pid_t _pid = -1;
    std::string _display;
};

// The main function of a picture test: runs the test object's cases on a private display. `beforeApplication`
// runs once the display is set and before the application exists (graphics back end, Qt Quick style);
// `afterApplication` once it exists (widget style).
template <typename Test>
int execOnVirtualDisplay(int argc, char **argv, const std::function<void()> &beforeApplication = {},
    const std::function<void()> &afterApplication = {})
{
    VirtualDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (beforeApplication) {
        beforeApplication();
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        if (afterApplication) {
            afterApplication();
        }
        Test test;
        result = QTest::qExec(&test, argc, argv);
    }
    display.stop();
    return result;
}
