/*
 * Runs a private Xvfb server for tests, drives it with synthetic pointer input through the XTEST
 * extension, and reduces its screenshots to coarse colour prints for comparison. start launches
 * the server, reads the display number it announces, and opens one Xlib connection that capture,
 * press, release and tap all share. Each of these does nothing or returns an empty image until
 * start succeeds. stop, also run by start and the destructor, closes that connection and ends the
 * server. ScreenPrint averages an image into a fixed grid of cells, so two prints can be compared
 * by counting changed cells, or checked for a uniform screen.
 */
#include "xscreen.h"

#include <QDeadlineTimer>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <cstring>

// Owns the Xlib display handle, so resetting m_connection closes it; a null display, left when
// XOpenDisplay fails, is skipped.
struct XScreen::Connection
{
    ::Display* display = nullptr;
    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }
};

XScreen::XScreen() = default;

XScreen::~XScreen()
{
    stop();
}

bool XScreen::start(QSize size, int timeoutMs)
{
    // Tears down any earlier server and connection so start can be called again.
    stop();
    m_size = size;
    m_error.clear();
    // -displayfd 1: the server takes the first display number nobody holds
    // and writes it on its standard output once it accepts connections.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start(QStringLiteral("Xvfb"),
                   {"-displayfd", "1", "-screen", "0",
                    QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()), "-nolisten", "tcp",
                    "-noreset"});
    if (!m_server.waitForStart(timeoutMs)) {
        m_error = QStringLiteral("Xvfb did not start: %1").arg(m_server.startError());
        return false;
    }
    QByteArray announced;
    const QDeadlineTimer deadline(timeoutMs);
    // Output may arrive in pieces, so this polls every 100 ms until the number and its newline are
    // in, or the server exits, or the deadline passes.
    while (!announced.contains('\n')) {
        if (m_server.state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_error = QStringLiteral("Xvfb named no display: %1")
                          .arg(QString::fromLocal8Bit(m_server.readAllStandardError()));
            stop();
            return false;
        }
        m_server.waitForReadyRead(100);
        announced += m_server.readAllStandardOutput();
    }
    // The announced number, e.g. "99\n", becomes the display name ":99".
    m_display = QLatin1Char(':') + QString::fromLatin1(announced.trimmed());
    // Captures are taken on another thread than touches (never both at once).
    static const bool threads = XInitThreads() != 0;
    Q_UNUSED(threads)
    m_connection = std::make_unique<Connection>();
    m_connection->display = XOpenDisplay(m_display.toLatin1().constData());
    int event = 0, error = 0, major = 0, minor = 0;
    // Without XTEST no touches could be injected, so such a server counts as a failed start.
    if (!m_connection->display ||
        !XTestQueryExtension(m_connection->display, &event, &error, &major, &minor)) {
        m_error = QStringLiteral("no X connection with XTEST on %1").arg(m_display);
        stop();
        return false;
    }
    return true;
}

void XScreen::stop()
{
    // The connection is closed first, while the server it talks to still exists.
    m_connection.reset();
    m_server.end();
    m_display.clear();
}

bool XScreen::isRunning() const
{
    // True only after a successful start and while the server process lives.
    return m_connection && m_server.state() == QProcess::Running;
}

QImage XScreen::capture() const
{
    if (!m_connection)
        return {};
    ::Display* display = m_connection->display;
    XImage* shot = XGetImage(display, DefaultRootWindow(display), 0, 0, unsigned(m_size.width()),
                             unsigned(m_size.height()), AllPlanes, ZPixmap);
    if (!shot)
        return {};
    QImage image(m_size, QImage::Format_RGB32);
    // 32-bit pixels are copied row by row, following the server's line stride; other depths go
    // through XGetPixel per pixel, with alpha forced opaque.
    if (shot->bits_per_pixel == 32) {
        for (int y = 0; y < m_size.height(); ++y)
            std::memcpy(image.scanLine(y), shot->data + y * shot->bytes_per_line, size_t(m_size.width()) * 4);
    } else {
        for (int y = 0; y < m_size.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < m_size.width(); ++x)
                line[x] = QRgb(XGetPixel(shot, x, y)) | 0xff000000u;
        }
    }
    XDestroyImage(shot);
    return image;
}

void XScreen::press(QPoint at)
{
    finger(at, true);
}

void XScreen::release(QPoint at)
{
    finger(at, false);
}

void XScreen::finger(QPoint at, bool down)
{
    if (!m_connection)
        return;
    // Screen -1 moves the pointer on the current screen; button 1 then goes down or up at that
    // spot.
    XTestFakeMotionEvent(m_connection->display, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(m_connection->display, 1, down ? True : False, CurrentTime);
    // Waits until the server has handled both events, so a capture taken next sees their effect.
    XSync(m_connection->display, False);
}

void XScreen::tap(QPoint at, int holdMs)
{
    press(at);
    // How long a finger rests on the glass: a person's pace, not a wait
    // for the program.
    QTest::qWait(holdMs);
    release(at);
}

// ---- prints -------------------------------------------------------------------

ScreenPrint::ScreenPrint(const QImage& image)
{
    // A null image leaves no cells, which isBlank treats as blank.
    if (image.isNull())
        return;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    m_cells.resize(kColumns * kRows);
    for (int row = 0; row < kRows; ++row) {
        const int top = row * rgb.height() / kRows;
        const int bottom = (row + 1) * rgb.height() / kRows;
        for (int column = 0; column < kColumns; ++column) {
            const int left = column * rgb.width() / kColumns;
            const int right = (column + 1) * rgb.width() / kColumns;
            // Every other pixel of every other line: a glyph's strokes are
            // wider than that, and a print is taken several times a second.
            qint64 r = 0, g = 0, b = 0, n = 0;
            for (int y = top; y < bottom; y += 2) {
                const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
                for (int x = left; x < right; x += 2) {
                    r += qRed(line[x]);
                    g += qGreen(line[x]);
                    b += qBlue(line[x]);
                    ++n;
                }
            }
            // A cell gets no samples when the image is narrower or shorter than the grid; this
            // avoids dividing by zero.
            n = std::max<qint64>(1, n);
            m_cells[row * kColumns + column] = qRgb(int(r / n), int(g / n), int(b / n));
        }
    }
}

int ScreenPrint::distance(const ScreenPrint& other) const
{
    // Prints of different size count as wholly different, scoring the larger cell count.
    if (m_cells.size() != other.m_cells.size())
        return std::max(m_cells.size(), other.m_cells.size());
    // A glyph's worth of change in a cell moves its mean by far more than
    // this; rendering the same page twice moves it by nothing.
    constexpr int kNoticeable = 6;
    int differing = 0;
    for (int i = 0; i < m_cells.size(); ++i) {
        const QRgb a = m_cells.at(i);
        const QRgb b = other.m_cells.at(i);
        // A cell counts once if any one channel moves by more than kNoticeable.
        if (std::abs(qRed(a) - qRed(b)) > kNoticeable || std::abs(qGreen(a) - qGreen(b)) > kNoticeable ||
            std::abs(qBlue(a) - qBlue(b)) > kNoticeable)
            ++differing;
    }
    return differing;
}

bool ScreenPrint::isBlank() const
{
    // True when every cell has the first cell's colour, and also when there are no cells.
    return std::all_of(m_cells.begin(), m_cells.end(), [this](QRgb cell) { return cell == m_cells.first(); });
}
