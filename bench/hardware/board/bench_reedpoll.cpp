// CPU time of one reed-poll sweep over 20 locker-aux boards that answer at
// once. Two set-ups:
//  - pty: the real serial transport on a pseudo-terminal, the boards played
//    by a peer thread; the figure is the main thread's CPU time alone, which
//    is what the program itself spends per sweep.
//  - simulator: the in-process board simulator answering on the next pass of
//    the event loop; the figure includes the simulator's own work.
// Prints the figures; asserts nothing about them.

#include "hardware/board/boardcontroller.h"
#include "hardware/hmi/boardsimulator.h"
#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/serialframetransport.h"
#include "support/hardware/ptypeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace HW = KV::HardwareInterface;

namespace {

constexpr int Boards = 20;
constexpr int Sweeps = 300;

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The HMI board and its 20 locker-aux boards, answering every frame at once
// from a thread of its own on the master side of a pty.
class PtyBoards
{
public:
    PtyBoards()
    {
        // The peer thread waits in poll() for frames and writes its answers
        // whole, so its end of the line blocks.
        const int master = m_pty.masterFd();
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) & ~O_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~PtyBoards()
    {
        m_stop = true;
        m_thread.join();
    }
    QString path() const { return m_pty.slavePath(); }

private:
    void run()
    {
        const int master = m_pty.masterFd();
        QByteArray pending;
        char chunk[4096];
        while (!m_stop) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0)
                continue;
            pending.append(chunk, int(n));
            for (;;) {
                const int start = pending.indexOf('$');
                const int end = start < 0 ? -1 : pending.indexOf('#', start);
                if (end < 0)
                    break;
                const QByteArray reply = answer(pending.mid(start + 1, end - start - 1));
                pending.remove(0, end + 1);
                if (!reply.isEmpty() && ::write(master, reply.constData(), size_t(reply.size())) < 0)
                    return;
            }
        }
    }

    static QByteArray answer(const QByteArray& payload)
    {
        const QList<QByteArray> f = payload.split(',');
        const QByteArray type = f.value(1);
        const QByteArray seq = f.value(2);
        if (type == "4")
            return "$0,4," + seq + ",0,1.0.0#";
        if (type != "2")
            return "$0," + type + "," + seq + ",0#";
        const QByteArray reg = f.value(4);
        QByteArray data;
        if (f.value(3) == "0" && reg == "9") {
            data = QByteArray::number(Boards);
        } else if (f.value(3) == "0" && reg == "10") {
            for (int i = 1; i <= Boards; ++i)
                data += (i > 1 ? "," : "") + QByteArray::number(i);
        } else if (reg == "8") {
            data = "2.1";
        } else if (reg == "11") {
            data = "9001";
        } else {
            data = "0";
        }
        return "$0,2," + seq + ",0," + reg + "," + data + "#";
    }

    TestSupport::PtyPair m_pty;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

HW::BoardTimings benchTimings()
{
    HW::BoardTimings timings;
    // Sweeps are started by hand.
    timings.reedPollStartDelay = std::chrono::hours(1);
    return timings;
}

bool discover(HW::BoardController& controller)
{
    QSignalSpy started(&controller, &HW::BoardController::started);
    controller.reloadDevices();
    QElapsedTimer clock;
    clock.start();
    while ((started.isEmpty() || !controller.processor()->isIdle()) && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !started.isEmpty() && controller.getDevicesCount() == unsigned(Boards);
}

// One sweep: the poll cycle and the event loop until every read is back.
void sweep()
{
    HW::PollingTask& poller = HW::g_board->reedPoller;
    emit poller.make_poll();
    while (poller.outstanding() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The continuations that count the reads down are posted; let the last
    // ones run so the next sweep starts clean.
    QCoreApplication::processEvents();
}

void report(const char* name, double cpuMs, double wallMs)
{
    QTextStream(stdout) << name << ": " << Sweeps << " sweeps of " << Boards << " boards, "
                        << QString::number(cpuMs / Sweeps * 1000.0, 'f', 1) << " us CPU per sweep, "
                        << QString::number(wallMs / Sweeps, 'f', 2) << " ms wall per sweep\n";
}

int runPty()
{
    PtyBoards boards;
    auto transport = std::make_unique<HW::HMI::Transport::RS232>(
        boards.path(), QSerialPort::Baud115200, QSerialPort::Data8, QSerialPort::NoFlowControl,
        QSerialPort::OneStop, QSerialPort::NoParity);
    auto controller = std::make_unique<HW::BoardController>(std::move(transport), nullptr, benchTimings());
    if (!discover(*controller)) {
        QTextStream(stderr) << "pty: discovery failed\n";
        return 1;
    }
    for (int i = 0; i < 10; ++i)
        sweep();
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuMs();
    for (int i = 0; i < Sweeps; ++i)
        sweep();
    report("pty, main thread", threadCpuMs() - cpuStart, double(wall.nsecsElapsed()) / 1e6);
    controller.reset();
    HW::g_board.reset();
    return 0;
}

int runSimulator()
{
    HW::HMI::CommandProcessorSimulator simulator;
    simulator.setAnswerDelay(0ms);
    auto controller =
        std::make_unique<HW::BoardController>(simulator.get_transport(), nullptr, benchTimings());
    if (!discover(*controller)) {
        QTextStream(stderr) << "simulator: discovery failed\n";
        return 1;
    }
    for (int i = 0; i < 10; ++i)
        sweep();
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = processCpuMs();
    for (int i = 0; i < Sweeps; ++i)
        sweep();
    report("simulator, whole process", processCpuMs() - cpuStart, double(wall.nsecsElapsed()) / 1e6);
    controller.reset();
    HW::g_board.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The drivers log their creation at critical level; keep the figures readable.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int status = runPty();
    status |= runSimulator();
    return status;
}
