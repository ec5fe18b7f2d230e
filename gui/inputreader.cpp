#include "gui/inputreader.h"

#include <QDebug>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kEnter = 28;
constexpr int kLeftShift = 42;
constexpr int kRightShift = 54;
constexpr int kFirstKey = 2;
constexpr int kLastKey = 55;
// Records taken by one read at most; more wait for the next one.
constexpr std::size_t kRecordsPerRead = 64;

// Characters by key code 0 to 55; '\0' is no character. Only letters, minus
// and equals change with shift on the scanners in use.
constexpr std::array<char, 56> kPlain = {
    0,   0,   '1',  '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 0,   '\t', 'q', 'w', 'e',
    'r', 't', 'y',  'u', 'i', 'o', 'p', '{', '}', 0,   0,   'a', 's', 'd', 'f', 'g',  'h', 'j', 'k',
    'l', ';', '\'', 0,   0,   0,   'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/',  0,   '*'};
constexpr std::array<char, 56> kShifted = {
    0,   0,   '1',  '2', '3', '4', '5', '6', '7', '8', '9', '0', '_', '+', 0,   '\t', 'Q', 'W', 'E',
    'R', 'T', 'Y',  'U', 'I', 'O', 'P', '{', '}', 0,   0,   'A', 'S', 'D', 'F', 'G',  'H', 'J', 'K',
    'L', ';', '\'', 0,   0,   0,   'Z', 'X', 'C', 'V', 'B', 'N', 'M', ',', '.', '/',  0,   '*'};

// One flag for every reader of the process: a shift on one device applies
// to the next key of any.
bool g_shift = false;

} // namespace

InputReader::InputReader(const QString& devicePath)
{
    m_fd = ::open(devicePath.toUtf8().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        qCritical() << "InputReader: open_port: Unable to open " << devicePath << "input device"
                    << std::strerror(errno);
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        try {
            onReadable();
        } catch (const std::exception& e) {
            qCritical() << "InputReader: failed to handle input:" << e.what();
        }
    });
}

InputReader::~InputReader()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_fd >= 0)
        ::close(m_fd);
}

void InputReader::onReadable()
{
    // Whatever is there, up to a buffer of whole records. An event device
    // returns whole records only; a pipe or terminal that feeds the reader
    // may pass on a record cut short.
    input_event events[kRecordsPerRead];
    const ssize_t n = ::read(m_fd, events, sizeof events);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            qCritical() << "InputReader:: Read failed " << std::strerror(errno) << ", reading on";
            return;
        }
        // A removed device stays readable with an error; reading on would
        // spin the event loop.
        qCritical() << "InputReader:: Read failed " << std::strerror(errno);
        m_notifier->setEnabled(false);
        return;
    }
    if (n == 0) {
        // End of file stays readable for ever: stop listening.
        qCritical() << "InputReader: No data on port";
        m_notifier->setEnabled(false);
        return;
    }
    if (std::size_t(n) % sizeof(input_event) != 0) {
        // Where the short record lies is unknown: every record read with it
        // may be out of step, and so is the code they belong to. Dropping
        // both brings the next read back in step with whole records.
        qCritical() << "InputReader: dropped" << n << "bytes read with an input record cut short, and the code"
                    << "read so far; reading on in step";
        m_collected = QString();
        return;
    }
    for (std::size_t i = 0; i < std::size_t(n) / sizeof(input_event); ++i) {
        // Only presses count: releases (0) and auto-repeats (2) add nothing.
        if (events[i].value == 1)
            onKeyPress(events[i].code);
    }
}

void InputReader::onKeyPress(int code)
{
    if (code < kFirstKey || code > kLastKey)
        return;
    if (code == kEnter) {
        const QString value = m_collected;
        m_collected = QString();
        g_shift = false;
        emit nextInput(value);
        return;
    }
    if (code == kLeftShift || code == kRightShift) {
        g_shift = true;
        return;
    }
    const char c = (g_shift ? kShifted : kPlain)[std::size_t(code)];
    if (c != 0)
        m_collected.append(QLatin1Char(c));
    g_shift = false;
}
