/*
 * Runs the built locker-controller program as a child in a temporary folder, with an environment
 * cut off from the session's display and the system bus, and gathers its standard error as lines.
 * Lines arrive through readyReadStandardError, which needs a running event loop. Every reader also
 * drains the pipe through readLog, so lines(), indexOf and the qWaitFor-based waits see output
 * between notifications too. terminate and runToEnd read the last output after the process ends.
 */
#include "lockerprocess.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

#ifndef LOCKER_PROGRAM
#error "LOCKER_PROGRAM must name the built locker-controller program"
#endif

// m_dir is declared before m_environment and m_process, so the temporary folder already exists
// when path() is used here.
LockerProcess::LockerProcess() : m_environment(QProcessEnvironment::systemEnvironment())
{
    for (const char* name : {"runtime", "state", "cache", "logs", "configuration", "xdg"})
        QDir(m_dir.path()).mkpath(QString::fromLatin1(name));
    // Qt wants the runtime folder to be the user's alone.
    QFile::setPermissions(path(QStringLiteral("xdg")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Offscreen there is no OpenGL; the software renderer draws the pages.
    m_environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // These are removed so the child inherits no display from the test's session.
    m_environment.remove(QStringLiteral("DISPLAY"));
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("xdg")));
    m_environment.insert(QStringLiteral("RUNTIME_DIRECTORY"), path(QStringLiteral("runtime")));
    m_environment.insert(QStringLiteral("STATE_DIRECTORY"), path(QStringLiteral("state")));
    m_environment.insert(QStringLiteral("CACHE_DIRECTORY"), path(QStringLiteral("cache")));
    m_environment.insert(QStringLiteral("LOGS_DIRECTORY"), path(QStringLiteral("logs")));
    m_environment.insert(QStringLiteral("CONFIGURATION_DIRECTORY"), path(QStringLiteral("configuration")));
    // no-bus is never created, so the system bus address names a socket that does not exist.
    m_environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                         QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));
    m_environment.remove(QStringLiteral("DEBUG_SQL"));
    m_environment.remove(QStringLiteral("DEBUG_SQL_OBJECT"));

    m_process.setWorkingDirectory(m_dir.path());
    // This fires only while an event loop runs, so lines() also reads on demand.
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { readLog(); });
}

LockerProcess::~LockerProcess()
{
    m_process.kill();
    m_process.waitForFinished(10000);
}

void LockerProcess::setEnvironment(const QString& name, const QString& value)
{
    // A null QString removes the variable; an empty one sets it to an empty value.
    if (value.isNull())
        m_environment.remove(name);
    else
        m_environment.insert(name, value);
}

void LockerProcess::start(const QStringList& arguments)
{
    // The environment is copied at each start, so setEnvironment after a start counts only from
    // the next one.
    m_process.setProcessEnvironment(m_environment);
    if (m_dropFileAccessOverride && ::geteuid() == 0) {
        // setpriv (util-linux) takes the capabilities out of the bounding
        // set, so the program never gets them.
        m_process.start(QStringLiteral("setpriv"),
                        QStringList{"--bounding-set", "-dac_override,-dac_read_search", "--",
                                    QStringLiteral(LOCKER_PROGRAM)} +
                            arguments);
    } else {
        m_process.start(QStringLiteral(LOCKER_PROGRAM), arguments);
    }
    // The failure text joins the log, so log() and waitForLine show why the start failed.
    if (!m_process.waitForStart(30000))
        m_lines << QStringLiteral("LockerProcess: ") + m_process.startError();
}

bool LockerProcess::runToEnd(const QStringList& arguments, int timeoutMs)
{
    start(arguments);
    const bool ended = m_process.waitForFinished(timeoutMs);
    // This is read after the end, so output written just before the exit is kept.
    readLog();
    m_stdout += QString::fromLocal8Bit(m_process.readAllStandardOutput());
    return ended;
}

void LockerProcess::readLog()
{
    m_pending += m_process.readAllStandardError();
    int end;
    // A tail without a newline stays in m_pending until its newline comes: "abc\nde" gives the
    // line abc and keeps de.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        m_lines << QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
    }
}

bool LockerProcess::waitForLine(const QString& text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return indexOf(text) >= 0; }, timeoutMs);
}

bool LockerProcess::waitForLine(const QRegularExpression& pattern, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            for (const QString& line : lines()) {
                if (pattern.match(line).hasMatch())
                    return true;
            }
            return false;
        },
        timeoutMs);
}

QStringList LockerProcess::lines()
{
    readLog();
    return m_lines;
}

QString LockerProcess::log()
{
    return lines().join(QLatin1Char('\n'));
}

QString LockerProcess::standardOutput()
{
    m_stdout += QString::fromLocal8Bit(m_process.readAllStandardOutput());
    return m_stdout;
}

int LockerProcess::indexOf(const QString& text, int from)
{
    const QStringList all = lines();
    for (int i = from; i < all.size(); ++i) {
        if (all.at(i).contains(text))
            return i;
    }
    return -1;
}

bool LockerProcess::sendSignal(int signal)
{
    return m_process.sendSignal(signal);
}

int LockerProcess::terminate(int signal, int timeoutMs)
{
    // When the signal cannot be sent, the wait is skipped and the exit status of the last run is
    // reported.
    if (sendSignal(signal) && !m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(10000);
        readLog();
        return -1;
    }
    readLog();
    // A crash reads as -1, whatever exit code it left.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

bool LockerProcess::sanitizerReported()
{
    const QString all = log();
    return all.contains(QLatin1String("ERROR: AddressSanitizer")) ||
           all.contains(QLatin1String("ERROR: LeakSanitizer")) ||
           all.contains(QLatin1String("runtime error:"));
}
