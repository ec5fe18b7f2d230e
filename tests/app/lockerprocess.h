#pragma once

// The built locker-controller program as a child process, in a temporary
// folder of its own: the folder is its working directory, its systemd-style
// directories lie under it, the window is offscreen and, unless the test
// gives a bus, the system bus address leads nowhere (never the machine's).
//
//     LockerProcess locker;
//     locker.start({"--serial-code", "TEST-1", "--database", database.path(), ...});
//     QVERIFY2(locker.waitForLine("board controller started"), qPrintable(locker.log()));
//     QCOMPARE(locker.terminate(), 0);               // SIGTERM: a clean, sanitizer-checked exit
//
// Log lines are read from standard error as they come; waits are bounded.
// A start that fails is told as the first line of the log; signals reach
// the program only while it has a process id of its own.

#include "support/childprocess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

class LockerProcess
{
public:
    LockerProcess();
    ~LockerProcess();
    LockerProcess(const LockerProcess&) = delete;
    LockerProcess& operator=(const LockerProcess&) = delete;

    // The working directory, and a path inside it.
    QString directory() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Replaces or removes (null value) one variable of the child's environment.
    void setEnvironment(const QString& name, const QString& value);
    QProcessEnvironment environment() const { return m_environment; }

    // From the next start on, the program runs without root's power to
    // read and write whatever the file modes say (when the test runs as
    // root), so that a file's mode counts for it as for a service user.
    void dropFileAccessOverride() { m_dropFileAccessOverride = true; }

    void start(const QStringList& arguments);
    // Runs to the end (help, version, a refused start); false when it did not
    // end within the bound.
    bool runToEnd(const QStringList& arguments, int timeoutMs = 120000);

    // Waits until a line of the log matches (a plain text matches as a part of a line).
    bool waitForLine(const QString& text, int timeoutMs = 60000);
    bool waitForLine(const QRegularExpression& pattern, int timeoutMs = 60000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process.processId(); }

    // The log lines so far (standard error), and what the program printed on standard output.
    QStringList lines();
    QString log();
    QString standardOutput();
    // The index of the first line containing text, from `from` on; -1 when none.
    int indexOf(const QString& text, int from = 0);

    // Sends a signal while the program runs; false when it does not.
    bool sendSignal(int signal);
    // Sends the signal (SIGTERM by default), then waits for the end: the exit
    // code, or -1 when the program crashed or did not end within the bound.
    int terminate(int signal = SIGTERM, int timeoutMs = 120000);
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    int exitCode() const { return m_process.exitCode(); }

    // True when the log holds a report of AddressSanitizer, LeakSanitizer or
    // UndefinedBehaviorSanitizer.
    bool sanitizerReported();

private:
    void readLog();

    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    TestSupport::ChildProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
    QString m_stdout;
    bool m_dropFileAccessOverride = false;
};
