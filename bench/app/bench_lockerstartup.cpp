// Start-up of the locker program until its window shows its first page, and
// its resident memory after 10 s of idling, against a bare Qt Quick program
// that shows one page (bench/app/bare-quick), measured the same way. Both run
// as child processes, offscreen with the software renderer; the locker on a
// database made from the schema, with the board simulator on a
// pseudo-terminal served by this process and no master (its port refuses).
//
// The clock runs from the start of the child to the line it prints when its
// first frame has been swapped (the locker prints it when
// LOCKER_ANNOUNCE_FIRST_FRAME is set); the locker's first page is its
// greeting page.
//
// Goals: start-up at most twice the bare program's, idle RSS at most 80 MB.
// Prints the figures; asserts nothing about them.
//
//     build-bench/bench/app/bench_lockerstartup [timed runs of each, default 5]

#include "app/simulatedboard.h"
#include "support/childprocess.h"
#include "support/testdatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kStartTimeoutMs = 60000;
constexpr int kIdleMs = 10000;
const QByteArray kLockerFirstFrame = "locker-controller: first frame shown";
const QByteArray kBareFirstFrame = "bare-quick: first frame shown";

struct Run
{
    double startMs = -1;
    double rssMb = -1;
    QString failure;
};

// The resident set of a process, in MB; -1 when it cannot be read.
double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

QProcessEnvironment offscreenEnvironment(const QTemporaryDir& dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Offscreen there is no OpenGL; the software renderer draws everywhere.
    environment.insert("QT_QUICK_BACKEND", "software");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("XDG_RUNTIME_DIR", dir.path());
    return environment;
}

// Starts the program, waits for `shown` on standard output, then idles for
// idleMs and reads its RSS.
Run measure(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
            const QString& directory, const QByteArray& shown, int idleMs)
{
    Run run;
    TestSupport::ChildProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(directory);
    QByteArray out;
    QByteArray err;
    QElapsedTimer clock;
    QEventLoop loop;
    const auto check = [&] {
        if (run.startMs >= 0 || !out.contains(shown))
            return;
        run.startMs = double(clock.nsecsElapsed()) / 1e6;
        loop.quit();
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        out += process.readAllStandardOutput();
        check();
    });
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { err += process.readAllStandardError(); });
    QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

    deadline.start(kStartTimeoutMs);
    clock.start();
    process.start(program, arguments);
    loop.exec();
    if (run.startMs >= 0 && idleMs > 0 && process.state() == QProcess::Running) {
        deadline.start(idleMs);
        loop.exec();
        if (process.state() == QProcess::Running)
            run.rssMb = residentMb(process.processId());
    }
    if (process.state() != QProcess::Running)
        run.failure = QStringLiteral("ended early:\n") + QString::fromLocal8Bit(err.right(4000));
    else if (run.startMs < 0)
        run.failure = QStringLiteral("no first page within %1 ms:\n").arg(kStartTimeoutMs) +
                      QString::fromLocal8Bit(err.right(4000));
    process.end(30000);
    return run;
}

Run runBare(int idleMs)
{
    QTemporaryDir dir;
    return measure(QStringLiteral(BARE_QUICK_PROGRAM), {}, offscreenEnvironment(dir), dir.path(),
                   kBareFirstFrame, idleMs);
}

Run runLocker(int idleMs)
{
    QTemporaryDir dir;
    const QString database = dir.filePath("locker.sqlite3");
    Run failed;
    if (!TestSupport::createDatabaseFile(database, &failed.failure))
        return failed;
    SimulatedBoard board;
    // No master: a port that was just free refuses the connection.
    quint16 masterPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        masterPort = probe.serverPort();
    }

    QProcessEnvironment environment = offscreenEnvironment(dir);
    environment.insert("LOCKER_ANNOUNCE_FIRST_FRAME", "1");
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
    for (const char* name : {"RUNTIME", "STATE", "CACHE", "LOGS", "CONFIGURATION"})
        environment.insert(QStringLiteral("%1_DIRECTORY").arg(QLatin1String(name)), dir.path());
    const QStringList arguments{"--serial-code", "BENCH-LOCKER-1",
                                "--database",    database,
                                "--hmi-port",    board.path(),
                                "--master-host", "127.0.0.1",
                                "--master-port", QString::number(masterPort),
                                "--master-ssl",  "n"};
    return measure(QStringLiteral(LOCKER_PROGRAM), arguments, environment, dir.path(), kLockerFirstFrame,
                   idleMs);
}

struct Series
{
    std::vector<double> starts;
    double rssMb = -1;

    bool add(const Run& run, const char* name)
    {
        if (!run.failure.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", name, qPrintable(run.failure));
            return false;
        }
        starts.push_back(run.startMs);
        if (run.rssMb >= 0)
            rssMb = run.rssMb;
        return true;
    }
    double median() const
    {
        std::vector<double> sorted = starts;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    void print(const char* name) const
    {
        std::printf("%-14s %4zu %10.1f %10.1f %10.1f %12.1f\n", name, starts.size(), median(),
                    *std::min_element(starts.begin(), starts.end()),
                    *std::max_element(starts.begin(), starts.end()), rssMb);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;

    // One untimed start of each fills the page cache.
    Series bare;
    Series locker;
    if (!Series().add(runBare(0), "bare-quick") || !Series().add(runLocker(0), "locker-controller"))
        return 1;
    // Interleaved, so that a change in the machine's load falls on both; the
    // last run of each idles and is measured.
    for (int i = 0; i < runs; ++i) {
        const int idle = i + 1 == runs ? kIdleMs : 0;
        if (!bare.add(runBare(idle), "bare-quick") || !locker.add(runLocker(idle), "locker-controller"))
            return 1;
    }

    std::printf("start-up to the first page shown (ms), offscreen, software renderer; RSS after %d s idle\n",
                kIdleMs / 1000);
    std::printf("%-14s %4s %10s %10s %10s %12s\n", "program", "runs", "median", "min", "max", "RSS (MB)");
    bare.print("bare Qt Quick");
    locker.print("locker");
    const double ratio = locker.median() / bare.median();
    std::printf("locker / bare start-up: %.2fx (goal <= 2x): %s\n", ratio, ratio <= 2.0 ? "met" : "NOT met");
    std::printf("locker idle RSS: %.1f MB (goal <= 80 MB): %s\n", locker.rssMb,
                locker.rssMb >= 0 && locker.rssMb <= 80.0 ? "met" : "NOT met");
    return 0;
}
