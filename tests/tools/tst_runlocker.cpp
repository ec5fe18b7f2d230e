// The run command as a user runs it, on the test build: it makes the run
// folder, the database with the demo data and the cabinet layout, prints the
// codes and starts the locker on the board simulator; a TERM ends both. What
// it makes is the user's alone, and it touches nothing else: a folder the
// user names keeps its mode and its other files, and a folder that holds
// other files but no locker database is refused.

#include "support/childprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <signal.h>
#include <sys/stat.h>

namespace {

// The processes a process started itself, with their program names.
QMap<qint64, QString> childrenOf(qint64 pid)
{
    QMap<qint64, QString> children;
    QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!list.open(QIODevice::ReadOnly))
        return children;
    for (const QByteArray& child : list.readAll().split(' ')) {
        if (child.trimmed().isEmpty())
            continue;
        QFile name(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child.trimmed())));
        children.insert(child.trimmed().toLongLong(),
                        name.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(name.readAll().trimmed()) : QString());
    }
    return children;
}

// Whether the process has ended: gone, or a zombie, whose files are closed.
bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int name = line.lastIndexOf(')');
    return name < 0 || line.mid(name + 2, 1) == "Z";
}

// A folder or file that others may read, write or enter; empty when none.
QStringList openToOthers(const QString& folder)
{
    QStringList found;
    const auto check = [&](const QString& path) {
        struct stat status{};
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && (status.st_mode & 077) != 0)
            found << QStringLiteral("%1 %2").arg(status.st_mode & 0777, 3, 8, QLatin1Char('0')).arg(path);
    };
    check(folder);
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        check(entries.next());
    return found;
}

// The permission bits of a path itself (a link is not followed); -1 when
// there is nothing.
int modeOf(const QString& path)
{
    struct stat status{};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 0777);
}

bool setMode(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

bool writeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("mine\n") == 5;
}

// The command with the run folder given, never on a display or the
// machine's bus.
void prepare(QProcess& command, const QString& run, const QString& scratch)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOCKER_RUN_DIR", run);
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + scratch + "/no-bus");
    command.setProcessEnvironment(environment);
    command.setProcessChannelMode(QProcess::MergedChannels);
}

struct Run
{
    int status = -1;
    QString output;
};

// The command run to its end; the locker it starts answers --version and
// ends at once, so that what the command does to the folder is all there is.
Run runToTheEnd(const QString& run, const QString& scratch)
{
    TestSupport::ChildProcess command;
    prepare(command, run, scratch);
    command.start("bash", {RUN_LOCKER, LOCKER_BUILD_DIR, "--version"});
    Run result;
    if (!command.waitForFinished(120000) || command.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = command.exitCode();
    result.output = QString::fromLocal8Bit(command.readAll());
    return result;
}

// Each entry of the folder, depth first, with its mode.
QStringList listing(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << QStringLiteral("%1 %2").arg(modeOf(path), 3, 8, QLatin1Char('0')).arg(path);
    }
    entries.sort();
    return entries;
}

} // namespace

class TestRunLocker : public QObject
{
    Q_OBJECT

private slots:
    void runFolderIsTheUsersAlone();
    void touchesOnlyItsOwnFiles();
    void takesAnEmptyFolderAsItIs();
    void aLaterRunSaysItSeededNothing_data();
    void aLaterRunSaysItSeededNothing();
    void refusesAFolderOfOtherFiles_data();
    void refusesAFolderOfOtherFiles();
    void refusesASecondRunOnItsFolder();
    void aSimulatorLeftBehindHoldsNoFolder();
};

// The command left running, as a user starts it.
class Running
{
public:
    Running(const QString& run, const QString& scratch)
    {
        prepare(m_command, run, scratch);
        m_command.start("bash", {RUN_LOCKER, LOCKER_BUILD_DIR});
    }
    ~Running()
    {
        if (m_command.state() != QProcess::NotRunning)
            end();
    }

    // The locker is up once it logs its serial code.
    bool waitUntilUp()
    {
        if (!m_command.waitForStart(30000)) {
            m_output += m_command.startError();
            return false;
        }
        return QTest::qWaitFor([&] { return said("run-locker: starting the locker"); }, 120000) &&
               QTest::qWaitFor([&] { return said(":: serial code:"); }, 120000);
    }
    bool isRunning() const { return m_command.state() == QProcess::Running; }
    qint64 processId() const { return m_command.processId(); }
    // Ends the command at once, as kill -9 does, leaving what it started.
    bool kill() { return m_command.sendSignal(SIGKILL) && m_command.waitForFinished(30000); }
    // Ends the command as Ctrl-C does; false when it did not end, or was
    // not running to be ended (nothing is signalled then).
    bool end()
    {
        const bool ended = m_command.sendSignal(SIGTERM) && m_command.waitForFinished(120000);
        said(QString());
        return ended;
    }
    const QString& output() const { return m_output; }

private:
    bool said(const QString& text)
    {
        m_output += QString::fromLocal8Bit(m_command.readAll());
        return m_output.contains(text);
    }

    TestSupport::ChildProcess m_command;
    QString m_output;
};

void TestRunLocker::runFolderIsTheUsersAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder the command makes, under a folder open to all.
    QVERIFY(setMode(dir.path(), 0755));
    const QString run = dir.filePath("run");

    Running command(run, dir.path());
    QVERIFY2(command.waitUntilUp(), qPrintable(command.output()));
    QVERIFY(command.end());
    const QString& output = command.output();
    QVERIFY2(output.contains("run-locker: the locker ended with status 0"), qPrintable(output));

    QVERIFY2(output.contains("pickup code:      135792"), qPrintable(output));
    QVERIFY(QFileInfo(run + "/locker-controller.sqlite3").isFile());
    QFile codes(run + "/demo-codes.txt");
    QVERIFY(codes.open(QIODevice::ReadOnly));
    QVERIFY(codes.readAll().contains("135792"));
    QFile layout(run + "/layout-spec.json");
    QVERIFY(layout.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(layout.readAll()).object().value("lockerSpec").toArray().size(), 3);

    const QStringList open = openToOthers(run);
    QVERIFY2(open.isEmpty(), qPrintable(open.join('\n')));
}

// A folder of an earlier run, made before the command kept its files to the
// user, in which the user keeps files of their own: the run's own files are
// made private again, everything else keeps its mode, and a link is not
// followed.
void TestRunLocker::touchesOnlyItsOwnFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString run = dir.filePath("run");
    const Run first = runToTheEnd(run, dir.path());
    QVERIFY2(first.status == 0, qPrintable(first.output));

    const QStringList own{run + "/locker-controller.sqlite3", run + "/demo-codes.txt",
                          run + "/layout-spec.json"};
    const QStringList ownFolders{run + "/runtime", run + "/state", run + "/logs", run + "/configuration"};
    for (const QString& file : own)
        QVERIFY2(setMode(file, 0644), qPrintable(file));
    for (const QString& folder : ownFolders)
        QVERIFY2(setMode(folder, 0755), qPrintable(folder));
    QVERIFY(writeFile(run + "/logs/earlier.log"));
    QVERIFY(setMode(run + "/logs/earlier.log", 0644));
    // The user's own, beside the run's.
    QVERIFY(setMode(run, 0755));
    QVERIFY(writeFile(run + "/notes.txt"));
    QVERIFY(setMode(run + "/notes.txt", 0644));
    QVERIFY(QDir(run).mkdir("mine"));
    QVERIFY(writeFile(run + "/mine/draft.txt"));
    QVERIFY(setMode(run + "/mine", 0755));
    QVERIFY(setMode(run + "/mine/draft.txt", 0664));
    // The cache kept elsewhere, in a folder open to all.
    const QString elsewhere = dir.filePath("shared-cache");
    QVERIFY(QDir(run).rmdir("cache"));
    QVERIFY(QDir().mkdir(elsewhere));
    QVERIFY(setMode(elsewhere, 0777));
    QVERIFY(QFile::link(elsewhere, run + "/cache"));
    const QStringList before = listing(run);

    const Run second = runToTheEnd(run, dir.path());
    QVERIFY2(second.status == 0, qPrintable(second.output));
    QVERIFY2(second.output.contains("the database of an earlier run is used"), qPrintable(second.output));
    for (const QString& path : own + ownFolders)
        QVERIFY2((modeOf(path) & 077) == 0, qPrintable(QString::number(modeOf(path), 8) + " " + path));
    QCOMPARE(modeOf(run), 0755);
    QCOMPARE(modeOf(run + "/notes.txt"), 0644);
    QCOMPARE(modeOf(run + "/mine"), 0755);
    QCOMPARE(modeOf(run + "/mine/draft.txt"), 0664);
    QCOMPARE(modeOf(elsewhere), 0777);
    // Nothing is made or removed.
    const auto paths = [](QStringList entries) {
        for (QString& entry : entries)
            entry = entry.section(QLatin1Char(' '), 1);
        entries.sort();
        return entries;
    };
    QCOMPARE(paths(listing(run)), paths(before));
}

// An empty folder the user made for the run keeps its mode; what the
// command makes in it is the user's alone.
void TestRunLocker::takesAnEmptyFolderAsItIs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString run = dir.filePath("for-the-locker");
    QVERIFY(QDir().mkdir(run));
    QVERIFY(setMode(run, 0755));
    const Run taken = runToTheEnd(run, dir.path());
    QVERIFY2(taken.status == 0, qPrintable(taken.output));
    QVERIFY2(taken.output.contains("starting the locker"), qPrintable(taken.output));
    QCOMPARE(modeOf(run), 0755);
    QVERIFY(QFileInfo(run + "/locker-controller.sqlite3").isFile());
    QStringList open = openToOthers(run);
    open.removeOne(QStringLiteral("755 ") + run);
    QVERIFY2(open.isEmpty(), qPrintable(open.join('\n')));
}

// A later run on the folder of an earlier one seeds nothing and says so; it
// shows the earlier codes, and nothing that reads as though they had just
// been written, also from a codes file that an earlier version of the
// command kept with the seeding tool's own first line.
void TestRunLocker::aLaterRunSaysItSeededNothing_data()
{
    QTest::addColumn<QByteArray>("keptBefore");
    QTest::newRow("codes as this command keeps them") << QByteArray();
    QTest::newRow("codes kept with the seeding line")
        << QByteArray("seed-demo: demo data written to earlier.sqlite3\n");
}

void TestRunLocker::aLaterRunSaysItSeededNothing()
{
    QFETCH(QByteArray, keptBefore);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString run = dir.filePath("run");
    const Run first = runToTheEnd(run, dir.path());
    QVERIFY2(first.status == 0, qPrintable(first.output));
    QVERIFY2(first.output.contains("seed-demo: demo data written to " + run + "/locker-controller.sqlite3"),
             qPrintable(first.output));
    QFile codes(run + "/demo-codes.txt");
    QVERIFY(codes.open(QIODevice::ReadWrite));
    QByteArray kept = codes.readAll();
    QVERIFY2(kept.contains("pickup code:      135792"), kept.constData());
    QVERIFY2(!kept.contains("written"), kept.constData());
    if (!keptBefore.isEmpty()) {
        kept.prepend(keptBefore);
        QVERIFY(codes.seek(0));
        QCOMPARE(codes.write(kept), qint64(kept.size()));
    }
    codes.close();

    const Run second = runToTheEnd(run, dir.path());
    QVERIFY2(second.status == 0, qPrintable(second.output));
    QVERIFY2(second.output.contains("run-locker: the database of an earlier run is used"),
             qPrintable(second.output));
    QVERIFY2(second.output.contains("pickup code:      135792"), qPrintable(second.output));
    QVERIFY2(!second.output.contains("written"), qPrintable(second.output));
}

// Named folders the command does not take: it ends at once and leaves them
// as they were.
void TestRunLocker::refusesAFolderOfOtherFiles_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("isFolder");
    QTest::newRow("a file") << "notes.txt" << false;
    QTest::newRow("a hidden file") << ".profile" << false;
    QTest::newRow("a folder") << "projects" << true;
}

void TestRunLocker::refusesAFolderOfOtherFiles()
{
    QFETCH(QString, entry);
    QFETCH(bool, isFolder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath("home");
    QVERIFY(QDir().mkdir(home));
    QVERIFY(setMode(home, 0755));
    const QString path = home + "/" + entry;
    QVERIFY(isFolder ? QDir().mkdir(path) : writeFile(path));
    QVERIFY(setMode(path, isFolder ? 0755 : 0644));
    const QStringList before = listing(home);

    const Run refused = runToTheEnd(home, dir.path());
    QCOMPARE(refused.status, 1);
    QVERIFY2(refused.output.contains("holds files but no locker database"), qPrintable(refused.output));
    QVERIFY2(!refused.output.contains("starting the locker"), qPrintable(refused.output));
    QCOMPARE(listing(home), before);
    QCOMPARE(modeOf(home), 0755);
}

// Two lockers on one database: the second run ends at once with the reason,
// and the first runs on undisturbed.
void TestRunLocker::refusesASecondRunOnItsFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString run = dir.filePath("run");
    Running first(run, dir.path());
    QVERIFY2(first.waitUntilUp(), qPrintable(first.output()));

    const Run second = runToTheEnd(run, dir.path());
    QCOMPARE(second.status, 1);
    QVERIFY2(second.output.contains("another run is using " + QFileInfo(run).canonicalFilePath()),
             qPrintable(second.output));
    QVERIFY2(!second.output.contains("starting the locker"), qPrintable(second.output));

    QVERIFY(first.isRunning());
    QVERIFY(first.end());
    QVERIFY2(first.output().contains("run-locker: the locker ended with status 0"),
             qPrintable(first.output()));
}

// A run killed outright, the command and its locker, leaves its board
// simulator behind: that holds the folder no longer, and the next run takes
// it.
void TestRunLocker::aSimulatorLeftBehindHoldsNoFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString run = dir.filePath("run");
    Running first(run, dir.path());
    QVERIFY2(first.waitUntilUp(), qPrintable(first.output()));
    const QMap<qint64, QString> started = childrenOf(first.processId());
    const qint64 simulator = started.key(QStringLiteral("board-simulator"), 0);
    QVERIFY2(simulator != 0, qPrintable(QStringList(started.values()).join(' ')));
    QVERIFY(first.kill());
    for (auto child = started.cbegin(); child != started.cend(); ++child) {
        if (child.key() != simulator)
            TestSupport::signalProcess(child.key(), SIGKILL);
    }
    // A killed process holds the run's lock until it has ended, which a
    // loaded machine takes a while to get to.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(started.keyBegin(), started.keyEnd(),
                               [&](qint64 pid) { return pid == simulator || ended(pid); });
        },
        30000));

    const Run second = runToTheEnd(run, dir.path());
    TestSupport::signalProcess(simulator, SIGTERM);
    QVERIFY2(second.status == 0, qPrintable(second.output));
    QVERIFY2(second.output.contains("starting the locker"), qPrintable(second.output));
}

QTEST_GUILESS_MAIN(TestRunLocker)
#include "tst_runlocker.moc"
