// A child process whose id is not positive is never signalled: one that was
// not started, one that failed to start, one that has ended, and one whose
// start QProcess reported although its clone was refused (process id -1, as
// under qemu). Each case runs in a child of the test, in a session of its
// own, so that a signal to process group 0 would reach only that child;
// where the system lets it, a seccomp filter there also ends the child at
// once should it call kill() with an id that is not positive, before any
// signal is sent, and refuses the clone that Qt asks for with CLONE_PIDFD
// as qemu does. The test reads what the child saw and how it ended.

#include "support/childprocess.h"

#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <type_traits>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char* const kChildEnv = "LOCKER_TST_CHILDPROCESS_CASE";

#if defined(__x86_64__)
constexpr __u32 kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture known for this machine"
#endif
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the filter reads the low half of an argument");
#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

// kill() with an id that is not positive ends the process before the call
// is made; with refuseClone a clone asking for a process descriptor fails
// with EINVAL, as qemu fails Qt's.
bool installFilter(bool refuseClone)
{
    constexpr __u32 arch = offsetof(seccomp_data, arch);
    constexpr __u32 nr = offsetof(seccomp_data, nr);
    constexpr __u32 arg0 = offsetof(seccomp_data, args);
    const __u32 cloneNr = refuseClone ? __NR_clone : ~0u;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arch),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_kill, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x80000000u, 0, 5),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, cloneNr, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg0),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_PIDFD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof *program), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

// Under the build's emulator the tests already run under a filter that
// keeps Qt from asking for a process descriptor, which their children
// inherit and nothing lifts: no clone is refused there, and qemu takes no
// filter from the programs it runs.
bool processDescriptorsFiltered()
{
    return TestSupport::builtProgramsEmulated();
}

void report(const char* name, qint64 value)
{
    std::fprintf(stderr, "%s=%lld\n", name, value);
}

// What one case saw of the child it started, or did not.
template <typename Process> void tryToSignal(Process& child, const QByteArray& name)
{
    if (name != "not started") {
        // A program of the build machine: no emulator needed for it.
        child.start(name == "failed to start" ? QStringLiteral("/nonexistent/program")
                                              : QStringLiteral("true"),
                    QStringList());
        QString error;
        const bool started = TestSupport::waitForStart(child, 30000, &error);
        report("started", started);
        report("start error", !error.isEmpty());
        if (started)
            report("finished", child.waitForFinished(30000));
    }
    report("process id", child.processId());
    report("signal sent", TestSupport::signalChild(child, SIGTERM));
    report("ended", TestSupport::endChild(child));
    if constexpr (std::is_same_v<Process, TestSupport::ChildProcess>) {
        report("signal sent", child.sendSignal(SIGTERM));
        child.terminate();
        child.kill();
        report("ended", child.end());
    }
    report("running", child.state() != QProcess::NotRunning);
    std::fflush(stderr);
    // Its destructor signals nothing either.
}

// Runs one case, "<QProcess|ChildProcess> <case>", in the child; what it saw
// goes to standard error, one name=value a line.
int runCase(const QByteArray& scenario)
{
    // Process group 0 is this child alone from here on.
    if (::setsid() < 0)
        return 10;
    const QByteArray name = scenario.mid(scenario.indexOf(' ') + 1);
    const bool filtered = installFilter(name == "clone refused");
    report("filtered", filtered);
    if (name == "clone refused" && !filtered)
        return 11;
    if (scenario.startsWith("ChildProcess ")) {
        TestSupport::ChildProcess child;
        tryToSignal(child, name);
    } else {
        QProcess child;
        tryToSignal(child, name);
    }
    report("process 0 signalled", TestSupport::signalProcess(0, SIGTERM));
    if (filtered)
        report("process -1 signalled", TestSupport::signalProcess(-1, SIGKILL));
    report("done", 1);
    return 0;
}

} // namespace

class TestChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void noPositiveIdIsNeverSignalled_data();
    void noPositiveIdIsNeverSignalled();
    void aRunningChildIsSignalled();
};

void TestChildProcess::noPositiveIdIsNeverSignalled_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("startTried");
    QTest::addColumn<bool>("started");
    QTest::addColumn<qint64>("processId");

    for (const char* kind : {"QProcess", "ChildProcess"}) {
        const auto row = [&](const char* name, bool startTried, bool started) {
            const QByteArray scenario = QByteArray(kind) + ' ' + name;
            QTest::newRow(scenario.constData()) << scenario << startTried << started << qint64(0);
        };
        row("not started", false, false);
        row("failed to start", true, false);
        row("ended", true, true);
    }
    // A subclass's child is forked, whose failure QProcess reports as one.
    if (!processDescriptorsFiltered())
        QTest::newRow("QProcess clone refused")
            << QByteArray("QProcess clone refused") << true << false << qint64(-1);
}

void TestChildProcess::noPositiveIdIsNeverSignalled()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, startTried);
    QFETCH(bool, started);
    QFETCH(qint64, processId);

    const TestSupport::ChildResult child = TestSupport::runSelfAsChild(kChildEnv, scenario);
    QVERIFY2(child.startError.isEmpty(), qPrintable(child.startError));
    QVERIFY(child.finished);
    const QByteArray& seen = child.standardError;
    // Ended by a signal (the filter's, or its own SIGTERM to group 0) or
    // before its report was whole: the child was signalled.
    QVERIFY2(child.exitStatus == QProcess::NormalExit && child.exitCode == 0, seen.constData());
    QVERIFY2(seen.contains("done=1\n"), seen.constData());

    if (startTried) {
        QVERIFY2(seen.contains("started=" + QByteArray::number(started) + "\n"), seen.constData());
        QVERIFY2(seen.contains("start error=" + QByteArray::number(!started) + "\n"), seen.constData());
    }
    if (started)
        QVERIFY2(seen.contains("finished=1\n"), seen.constData());
    // The case is the one it claims: for a refused clone, QProcess read -1.
    QVERIFY2(seen.contains("process id=" + QByteArray::number(processId) + "\n"), seen.constData());
    QVERIFY2(!seen.contains("signal sent=1\n"), seen.constData());
    QVERIFY2(!seen.contains("ended=0\n"), seen.constData());
    QVERIFY2(seen.contains("running=0\n"), seen.constData());
    QVERIFY2(seen.contains("process 0 signalled=0\n"), seen.constData());
    if (seen.contains("filtered=1\n"))
        QVERIFY2(seen.contains("process -1 signalled=0\n"), seen.constData());
    if (processId < 0)
        QVERIFY2(seen.contains("taken for a failed start, never signalled"), seen.constData());
}

// The guard lets through what it should: a running child gets the signal,
// and endChild() ends it.
void TestChildProcess::aRunningChildIsSignalled()
{
    TestSupport::ChildProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY2(child.waitForStart(), qPrintable(child.startError()));
    QVERIFY(child.processId() > 0);
    QVERIFY(child.sendSignal(SIGTERM));
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(!child.sendSignal(SIGTERM));

    QProcess plain;
    plain.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QString error;
    QVERIFY2(TestSupport::waitForStart(plain, 30000, &error), qPrintable(error));
    QVERIFY(TestSupport::endChild(plain));
    QCOMPARE(plain.state(), QProcess::NotRunning);
    QCOMPARE(plain.exitStatus(), QProcess::CrashExit);
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(kChildEnv))
        return runCase(qgetenv(kChildEnv));
    TestChildProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_childprocess.moc"
