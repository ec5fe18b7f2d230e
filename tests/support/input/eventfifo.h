#pragma once

// A stand-in for an evdev device: a FIFO in a temporary directory of its own
// that carries packed `struct input_event` records of this platform, written
// by the test. The code under test opens `path()` as it would the device.
//
//     TestSupport::EventFifo fifo;
//     InputReader reader(fifo.path());
//     fifo.tap({KEY_LEFTSHIFT, KEY_A, KEY_1, KEY_ENTER});  // press and release each key
//     fifo.event(EV_KEY, KEY_B, 2);                        // any one record: an auto-repeat
//     fifo.raw(fifo.record(EV_KEY, KEY_C, 1).left(5));      // bytes of a record cut short
//     QTRY_COMPARE(fifo.unread(), 0);                      // the reader has taken everything
//
// The write end is opened read-write, so neither side ever sees end of file
// or blocks on open. Header-only; everything runs on the test's thread.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <initializer_list>
#include <linux/input.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

class EventFifo
{
public:
    EventFifo()
    {
        m_path = m_dir.filePath(QStringLiteral("event-kbd"));
        if (!m_dir.isValid() || ::mkfifo(QFile::encodeName(m_path).constData(), 0600) != 0)
            throw std::runtime_error("cannot make the event FIFO");
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NONBLOCK);
        if (m_fd < 0)
            throw std::runtime_error("cannot open the event FIFO");
    }
    ~EventFifo() { ::close(m_fd); }
    EventFifo(const EventFifo&) = delete;
    EventFifo& operator=(const EventFifo&) = delete;

    QString path() const { return m_path; }

    // One packed record; the time stamp stays zero.
    static QByteArray record(int type, int code, int value)
    {
        input_event event{};
        event.type = static_cast<decltype(event.type)>(type);
        event.code = static_cast<decltype(event.code)>(code);
        event.value = value;
        return QByteArray(reinterpret_cast<const char*>(&event), int(sizeof event));
    }

    // Writes the bytes as they are; false when the FIFO took fewer.
    bool raw(const QByteArray& bytes)
    {
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    bool event(int type, int code, int value) { return raw(record(type, code, value)); }

    // A press, a release and a report for each key, as a keyboard sends them.
    bool tap(std::initializer_list<int> keys)
    {
        QByteArray bytes;
        for (int key : keys)
            bytes += record(EV_KEY, key, 1) + record(EV_SYN, SYN_REPORT, 0) + record(EV_KEY, key, 0) +
                     record(EV_SYN, SYN_REPORT, 0);
        return raw(bytes);
    }

    // Bytes written and not yet read by the code under test.
    int unread() const
    {
        int bytes = 0;
        return ::ioctl(m_fd, FIONREAD, &bytes) == 0 ? bytes : -1;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
};

} // namespace TestSupport
