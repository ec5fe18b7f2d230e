#pragma once

// A FIFO that no one writes, where the code under test expects a file: code
// that opens it and waits for its end would hang the suite. A stand-in
// writer releases any such reader after a bound: it opens the FIFO (which
// succeeds only while a reader waits), writes one line and closes it. The
// test then sees the fault as wasReleased() and as that line read.
//
//     TestSupport::UnwrittenFifo fifo(dir.filePath("debug_rules.txt"));
//     manager.reload_debug_rules(fifo.path());   // must not open and wait
//     QVERIFY(!fifo.wasReleased());
//
// Header-only; the writer runs on a thread of its own.

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace TestSupport {

class UnwrittenFifo
{
public:
    static constexpr char kLine[] = "*\n";

    explicit UnwrittenFifo(const QString& path, std::chrono::milliseconds bound = std::chrono::seconds(5))
        : m_path(path)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            throw std::runtime_error("cannot make the FIFO");
        m_writer = std::thread([this, bound] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Until the bound, or until the test is over; from then on every
            // reader that waits is released, until the test is over.
            m_wake.wait_for(lock, bound, [this] { return m_done; });
            while (!m_done) {
                // The open succeeds only while a reader has the FIFO open.
                const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_released = true;
                    const ssize_t written = ::write(fd, kLine, sizeof kLine - 1);
                    (void)written;
                    ::close(fd);
                }
                m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; });
            }
        });
    }

    ~UnwrittenFifo()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_writer.join();
        QFile::remove(m_path);
    }

    UnwrittenFifo(const UnwrittenFifo&) = delete;
    UnwrittenFifo& operator=(const UnwrittenFifo&) = delete;

    QString path() const { return m_path; }
    // Whether a reader had to be released from the FIFO.
    bool wasReleased() const { return m_released; }

private:
    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_released{false};
    std::thread m_writer;
};

} // namespace TestSupport
