#pragma once

// Runs this very test executable again as a child process, with a scenario
// named in the environment, so that a test can capture what the child writes
// to standard error or see it terminate.

#include "support/childprocess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace ChildRun {

inline const char* scenarioVariable()
{
    return "LOCKER_TEST_SCENARIO";
}

// The scenario this process should play, or empty when it is the test runner.
inline QByteArray scenario()
{
    return qgetenv(scenarioVariable());
}

struct Result
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError; // empty when standard error went to a terminal
};

// A child whose standard error is the given descriptor instead of a pipe,
// signalled only while it has a process id of its own.
class RedirectedProcess : public TestSupport::ChildProcess
{
public:
    explicit RedirectedProcess(int stderrFd) : m_stderrFd(stderrFd) {}

protected:
    void setupChildProcess() override
    {
        if (m_stderrFd >= 0)
            ::dup2(m_stderrFd, STDERR_FILENO);
    }

private:
    int m_stderrFd;
};

inline Result run(const QByteArray& scenario, const QMap<QString, QString>& environment = {},
                  int stderrFd = -1, const QStringList& removedVariables = {})
{
    RedirectedProcess process(stderrFd);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : removedVariables)
        env.remove(name);
    env.insert(QString::fromLatin1(scenarioVariable()), QString::fromLatin1(scenario));
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QCoreApplication::applicationFilePath(), QStringList());

    Result result;
    if (!process.waitForStart(30000))
        return result;
    process.closeWriteChannel();
    result.finished = process.waitForFinished(60000);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(10000);
        return result;
    }
    result.status = process.exitStatus();
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

// A pseudo-terminal pair in raw mode, so that what the child writes arrives
// byte for byte (no CR inserted before LF).
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
            m_master = m_slave = -1;
            return;
        }
        termios attributes{};
        ::tcgetattr(m_slave, &attributes);
        ::cfmakeraw(&attributes);
        ::tcsetattr(m_slave, TCSANOW, &attributes);
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isOpen() const { return m_master >= 0; }
    int slave() const { return m_slave; }

    // What was written to the terminal, once it holds `lines` line feeds or
    // the time is up. The slave stays open here, so buffered output survives
    // the writer's exit; the kernel hands it to the master side a little later.
    QByteArray readLines(int lines, int timeoutMs = 10000)
    {
        QByteArray data;
        QElapsedTimer clock;
        clock.start();
        while (data.count('\n') < lines && !clock.hasExpired(timeoutMs)) {
            pollfd ready{m_master, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                data.append(buffer, static_cast<int>(n));
        }
        return data;
    }

private:
    int m_master = -1;
    int m_slave = -1;
};

} // namespace ChildRun
