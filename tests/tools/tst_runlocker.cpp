// The run command as a user runs it, on the test build: it makes the run
// folder, the database with the demo data and the cabinet layout, prints the
// codes and starts the locker on the board simulator; a TERM ends both. What
// it leaves is the user's alone, an earlier run's folder included.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

namespace {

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

} // namespace

class TestRunLocker : public QObject
{
    Q_OBJECT

private slots:
    void runFolderIsTheUsersAlone();
};

void TestRunLocker::runFolderIsTheUsersAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString run = dir.filePath("run");
    // What an earlier run of the command left, readable by every user.
    QVERIFY(QDir(run).mkpath("logs"));
    QFile earlier(run + "/logs/earlier.log");
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    for (const QString& path : {run, run + "/logs"})
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(earlier.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ReadGroup | QFileDevice::ReadOther));

    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOCKER_RUN_DIR", run);
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // Never the machine's bus.
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
    command.setProcessEnvironment(environment);
    command.setProcessChannelMode(QProcess::MergedChannels);
    command.start("bash", {RUN_LOCKER, LOCKER_BUILD_DIR});
    QVERIFY(command.waitForStarted(30000));
    QString output;
    const auto said = [&](const QString& text) {
        output += QString::fromLocal8Bit(command.readAll());
        return output.contains(text);
    };
    QVERIFY2(QTest::qWaitFor([&] { return said("run-locker: starting the locker"); }, 120000), qPrintable(output));
    // The locker is up once it logs its serial code.
    QVERIFY2(QTest::qWaitFor([&] { return said(":: serial code:"); }, 120000), qPrintable(output));

    ::kill(pid_t(command.processId()), SIGTERM);
    QVERIFY(command.waitForFinished(120000));
    said(QString());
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

QTEST_GUILESS_MAIN(TestRunLocker)
#include "tst_runlocker.moc"
