// What a flood of "$" without "#" costs the receive path: 256 KiB and 1 MiB
// of starts, then one end and a good frame. Three set-ups:
//  - buffer: the frame scanner alone, the flood handed over in one read (as
//    a reader that drains the line at once does) and in reads of 4 KiB;
//  - pty: the locker's serial transport on a pseudo-terminal, the flood
//    written by a thread on the other end; main-thread CPU time until the
//    good frame arrives;
//  - tool: the board-simulator program on its own pseudo-terminal; wall time
//    until it answers the board-information request sent after the flood.
// Prints the figures; asserts nothing about them.

#include "hardware/hmi/serialframetransport.h"
#include "support/childprocess.h"
#include "support/hardware/ptypeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <thread>
#include <unistd.h>

using KV::HardwareInterface::HMI::FrameBuffer;
using KV::HardwareInterface::HMI::ITransport;
using KV::HardwareInterface::HMI::Transport::RS232;

namespace {

const QByteArray GoodFrame = "$0,1,5,0#";

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

QByteArray flood(int size)
{
    return QByteArray(size, '$') + '#' + GoodFrame;
}

QString sizeName(int size)
{
    return size >= 1024 * 1024 ? QString("%1 MiB").arg(size / (1024 * 1024))
                               : QString("%1 KiB").arg(size / 1024);
}

void report(const QString& setUp, int size, const QString& figures)
{
    QTextStream(stdout) << setUp << ", " << sizeName(size) << " of starts: " << figures << "\n";
}

int runBuffer(int size, int readSize)
{
    const QByteArray bytes = flood(size);
    FrameBuffer buffer;
    int frames = 0;
    bool good = false;
    const double start = threadCpuMs();
    for (int at = 0; at < bytes.size();) {
        const int read = std::min(readSize, bytes.size() - at);
        buffer.append(bytes.mid(at, read));
        at += read;
        while (std::optional<QByteArray> frame = buffer.takeFrame()) {
            ++frames;
            good = *frame == "0,1,5,0";
        }
    }
    const double cpu = threadCpuMs() - start;
    if (frames != 2 || !good) {
        QTextStream(stderr) << "buffer: wrong frames\n";
        return 1;
    }
    report(readSize >= bytes.size() ? "buffer, one read"
                                    : QString("buffer, reads of %1").arg(sizeName(readSize)),
           size, QString("%1 ms CPU").arg(cpu, 0, 'f', 2));
    return 0;
}

int runPty(int size)
{
    TestSupport::PtyPair pty;
    RS232 transport(pty.slavePath(), QSerialPort::Baud115200, QSerialPort::Data8, QSerialPort::NoFlowControl,
                    QSerialPort::OneStop, QSerialPort::NoParity);
    bool good = false;
    QObject::connect(&transport, &ITransport::nextMessage,
                     [&good](const QByteArray& payload) { good = good || payload == "0,1,5,0"; });

    const int master = pty.masterFd();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) & ~O_NONBLOCK);
    const QByteArray bytes = flood(size);
    std::atomic<bool> failed{false};
    QElapsedTimer wall;
    wall.start();
    const double start = threadCpuMs();
    std::thread writer([&] {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::write(master, bytes.constData() + at, size_t(bytes.size() - at));
            if (n < 0) {
                failed = true;
                return;
            }
            at += n;
        }
    });
    while (!good && !failed && wall.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double cpu = threadCpuMs() - start;
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    writer.join();
    if (!good) {
        QTextStream(stderr) << "pty: the good frame never came\n";
        return 1;
    }
    report("pty, serial transport", size,
           QString("%1 ms CPU of the main thread, %2 ms wall").arg(cpu, 0, 'f', 1).arg(wallMs, 0, 'f', 1));
    return 0;
}

int runTool(int size)
{
    TestSupport::ChildProcess tool;
    tool.start(BOARD_SIMULATOR, QStringList());
    if (!tool.waitForStarted(5000) || !tool.waitForReadyRead(10000)) {
        QTextStream(stderr) << "tool: did not start\n";
        return 1;
    }
    QSerialPort line(QString::fromLocal8Bit(tool.readLine()).trimmed());
    if (!line.open(QIODevice::ReadWrite)) {
        QTextStream(stderr) << "tool: cannot open its line\n";
        return 1;
    }
    QElapsedTimer wall;
    wall.start();
    line.write(QByteArray(size, '$') + "#$0,4,1,0#");
    QByteArray answer;
    while (!answer.contains("$0,4,1,0,0.0.0#") && wall.elapsed() < 300000) {
        line.waitForReadyRead(100);
        answer += line.readAll();
    }
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    tool.end(5000);
    if (!answer.contains("$0,4,1,0,0.0.0#")) {
        QTextStream(stderr) << "tool: no answer after the flood\n";
        return 1;
    }
    report("tool, board-simulator", size, QString("%1 ms wall until the answer").arg(wallMs, 0, 'f', 1));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const int size : {256 * 1024, 1024 * 1024}) {
        failures += runBuffer(size, std::numeric_limits<int>::max());
        failures += runBuffer(size, 4096);
        failures += runPty(size);
        failures += runTool(size);
    }
    return failures == 0 ? 0 : 1;
}
