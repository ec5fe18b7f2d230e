#pragma once

// Child processes of the tests: the test binary run again as a child, marked
// by one environment variable, for behaviour that ends the program (the
// child's main() checks the variable and runs the scenario instead of the
// tests); the build's programs started as CTest starts the test; and
// signals sent to a child only while it has a process id of its own.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

namespace TestSupport {

// A running child has a positive process id. QProcess reads 0 before the
// start and after the end, and -1 after a start it reported although no
// child was made: its clone refused, as qemu refuses Qt's
// (tools/run-emulated). Its own kill(), terminate() and destructor then
// signal -1, which reaches every process the test may signal, and ::kill()
// of 0 reaches the test's whole process group, CTest included. Test support
// signals a child only through these: a start that left no positive id is
// a failed start, reported as one and set down as not running, so that
// neither these nor QProcess signal it.
//
//     QProcess daemon;
//     daemon.start(...);
//     QString error;
//     QVERIFY2(TestSupport::waitForStart(daemon, 30000, &error), qPrintable(error));
//     TestSupport::signalChild(daemon, SIGHUP);    // false, nothing sent, once it has no id
//     QVERIFY(TestSupport::endChild(daemon));      // SIGTERM, then SIGKILL after the bound

// Waits for the start; false when it failed, with the reason in *error.
bool waitForStart(QProcess& process, int timeoutMs = 30000, QString* error = nullptr);
// Sends the signal to the running child; false, and nothing sent, when the
// process has no positive id (not started, ended, or a failed start).
bool signalChild(QProcess& process, int signal);
// Ends a child that still runs: the signal, then SIGKILL when it has not
// ended within waitMs. True when no child runs any more.
bool endChild(QProcess& process, int waitMs = 10000, int signal = SIGTERM);
// Sends the signal to the process pid (one read from /proc, say); false, and
// nothing sent, for a pid that is not positive.
bool signalProcess(qint64 pid, int signal);

// A QProcess whose kill(), terminate() and destructor go through the
// functions above. They hide QProcess's own: call them on a ChildProcess,
// not through a QProcess. (Qt 5.15 starts the child of a QProcess subclass
// with fork(), which qemu emulates, never with the clone qemu refuses.)
class ChildProcess : public QProcess
{
public:
    using QProcess::QProcess;
    // A child still running is killed (SIGKILL), as QProcess does.
    ~ChildProcess() override;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the start; false when it failed, with the reason in startError().
    bool waitForStart(int timeoutMs = 30000);
    QString startError() const { return m_startError; }

    bool sendSignal(int signal) { return signalChild(*this, signal); }
    void terminate() { signalChild(*this, SIGTERM); }
    void kill() { signalChild(*this, SIGKILL); }
    bool end(int waitMs = 10000, int signal = SIGTERM) { return endChild(*this, waitMs, signal); }

private:
    QString m_startError;
};

struct ChildResult
{
    // False when the child did not end within the (generous) bound.
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray standardError;
    // Why it did not start; empty when it did.
    QString startError;
};

ChildResult runSelfAsChild(const char* environmentName, const QByteArray& scenario);

// Starts a program of this build (the test itself, a tool): a cross-built
// program runs under the build's emulator, as CTest runs the test.
void startBuiltProgram(QProcess& process, const QString& program, const QStringList& arguments = {});
// Whether the build's programs run under an emulator (a cross build).
bool builtProgramsEmulated();

} // namespace TestSupport
