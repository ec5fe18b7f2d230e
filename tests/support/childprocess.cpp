#include "childprocess.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <signal.h>
#include <sys/types.h>

namespace TestSupport {

namespace {

// QProcess::setProcessState() is for subclasses; named through one, it sets
// down any QProcess.
struct ProcessStateSetter : QProcess
{
    using QProcess::setProcessState;
};

// Whether the process has a child to signal: a process that claims to run
// with no positive id is set down as a failed start, and the reason told.
bool hasChild(QProcess& process, QString* error = nullptr)
{
    if (process.state() == QProcess::NotRunning)
        return false;
    const qint64 pid = process.processId();
    if (pid > 0)
        return true;
    const QString reason =
        QStringLiteral("%1 did not start: it was reported started with process id %2, which "
                       "names no child of its own")
            .arg(process.program())
            .arg(pid);
    qWarning("%s; taken for a failed start, never signalled", qPrintable(reason));
    (process.*&ProcessStateSetter::setProcessState)(QProcess::NotRunning);
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool waitForStart(QProcess& process, int timeoutMs, QString* error)
{
    QString reason;
    if (!process.waitForStarted(timeoutMs))
        reason = process.errorString();
    else
        hasChild(process, &reason);
    if (error)
        *error = reason;
    return reason.isEmpty();
}

bool signalChild(QProcess& process, int signal)
{
    return hasChild(process) && signalProcess(process.processId(), signal);
}

bool endChild(QProcess& process, int waitMs, int signal)
{
    if (!hasChild(process))
        return true;
    if (signalChild(process, signal) && process.waitForFinished(waitMs))
        return true;
    if (signalChild(process, SIGKILL))
        process.waitForFinished(10000);
    return !hasChild(process);
}

bool signalProcess(qint64 pid, int signal)
{
    return pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

ChildProcess::~ChildProcess()
{
    // QProcess's destructor kills what it takes for running: by then it is not.
    if (hasChild(*this)) {
        kill();
        waitForFinished(10000);
    }
}

bool ChildProcess::waitForStart(int timeoutMs)
{
    return TestSupport::waitForStart(*this, timeoutMs, &m_startError);
}

ChildResult runSelfAsChild(const char* environmentName, const QByteArray& scenario)
{
    ChildProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(environmentName), QString::fromLatin1(scenario));
    child.setProcessEnvironment(environment);
    startBuiltProgram(child, QCoreApplication::applicationFilePath());

    ChildResult result;
    // A sanitized child on a loaded machine may take a while to start.
    if (!child.waitForStart(60000)) {
        result.startError = child.startError();
        return result;
    }
    result.finished = child.waitForFinished(60000);
    if (!result.finished) {
        child.kill();
        child.waitForFinished(10000);
    }
    result.exitStatus = child.exitStatus();
    result.exitCode = child.exitCode();
    result.standardError = child.readAllStandardError();
    return result;
}

void startBuiltProgram(QProcess& process, const QString& program, const QStringList& arguments)
{
#ifdef LOCKER_TEST_EMULATOR
    const QStringList emulator{LOCKER_TEST_EMULATOR};
    process.start(emulator.first(), emulator.mid(1) + QStringList{program} + arguments);
#else
    process.start(program, arguments);
#endif
}

bool builtProgramsEmulated()
{
#ifdef LOCKER_TEST_EMULATOR
    return true;
#else
    return false;
#endif
}

} // namespace TestSupport
