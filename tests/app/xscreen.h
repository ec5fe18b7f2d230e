#pragma once

// A screen and a finger for a program run as a child process: an X server
// of its own (Xvfb) that the program draws on, seen only as a camera would
// see it (captures of the whole screen) and touched only as a finger would
// touch it (pointer presses and releases through the XTEST extension).
//
//     XScreen screen;
//     QVERIFY2(screen.start(QSize(800, 480)), qPrintable(screen.error()));
//     locker.setEnvironment("DISPLAY", screen.display());      // ":N", N chosen by the server
//     const QImage shown = screen.capture();
//     screen.tap(QPoint(400, 240));                            // press, a finger's moment, release
//
// The server picks the first free display number itself (-displayfd), so
// that any number of tests started side by side never share a display.
// Header and source; the X headers stay in the source, away from Qt's names.

#include <QImage>
#include <QPoint>
#include "support/childprocess.h"

#include <QProcess>
#include <QSize>
#include <QString>
#include <QVector>

#include <memory>

class XScreen
{
public:
    XScreen();
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    // Starts a server whose only screen has that size and connects to it;
    // false (and error()) when either failed within the bound.
    bool start(QSize size, int timeoutMs = 30000);
    void stop();
    bool isRunning() const;
    QString error() const { return m_error; }
    QString display() const { return m_display; }
    QSize size() const { return m_size; }

    // The whole screen as it shows now.
    QImage capture() const;

    // A finger on the glass: down, up, and both with a moment between.
    void press(QPoint at);
    void release(QPoint at);
    void tap(QPoint at, int holdMs = 90);

private:
    struct Connection;

    // The pointer moved there, its first button pressed or released.
    void finger(QPoint at, bool down);

    TestSupport::ChildProcess m_server;
    std::unique_ptr<Connection> m_connection;
    QString m_display;
    QSize m_size;
    QString m_error;
};

// What a screen shows, coarsely: the mean colour of each cell of a grid laid
// over it. Two prints of the same page differ only where the page's few
// changing parts lie (a clock, a typed digit, a number), and prints of
// different pages differ over much more of the screen.
class ScreenPrint
{
public:
    ScreenPrint() = default;
    explicit ScreenPrint(const QImage& image);

    bool isNull() const { return m_cells.isEmpty(); }
    // Nothing drawn: every cell of one colour.
    bool isBlank() const;
    // Cells whose colour differs noticeably between the two prints.
    int distance(const ScreenPrint& other) const;
    int cellCount() const { return m_cells.size(); }

    // Cells along each side of the grid: a cell of the large screen is
    // 16 pixels square, of the small one 10. Finer cells keep a page's
    // changing parts (a digit, a door kind greyed out) to a smaller share
    // of the screen than the lines and pictures that tell two pages apart:
    // a grid of half as many cells a side put the two most alike pages
    // only twice as far apart as two looks of one page.
    static constexpr int kColumns = 80;
    static constexpr int kRows = 50;

private:
    QVector<QRgb> m_cells;
};
