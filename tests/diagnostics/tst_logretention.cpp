/*
 * Tests log-file retention. `date_from_log_name` reads a local time from names like
 * "debug_yyyyMMdd[_hh[mm[ss]]].log", and `clean_up_log_files` removes matching files by an age
 * rule and a size rule, judged against a `now` passed in. Files are made sparse, so gigabyte sizes
 * cost no disk. The timer tests check that a `Manager` schedules no cleanup until
 * `install_message_handler` runs, then a first run and a repeating period. Each timer test saves
 * the process's message handler and restores it after the manager is gone.
 */
#include "diagnostics/debugengine.h"
#include "diagnostics/debugengine_p.h"
#include "diagnostics/logretention.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Sizes are qint64 so that sums of several gigabytes do not overflow.
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;

QDateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

// Sparse: the size is recorded, no blocks are written.
bool makeFile(const QDir& dir, const QString& name, qint64 size = 0)
{
    QFile file(dir.filePath(name));
    // `resize` sets the recorded length without writing data, so a 1 GiB file is cheap.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

QStringList remaining(const QDir& dir)
{
    // Lists directories too, so a directory that was removed or left behind shows up in the
    // comparison.
    QStringList names = dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

// A file name dated `days` days before `now`, with the time of day.
QString datedName(const QDateTime& now, int days)
{
    // For example, with `now` at 2024-07-10 12:00 and `days` 3 this gives
    // "debug_20240707_120000.log".
    return "debug_" + now.addDays(-days).toString("yyyyMMdd_hhmmss") + ".log";
}

} // namespace

class TestLogRetention : public QObject
{
    Q_OBJECT

private slots:
    void dateFromName_data();
    void dateFromName();
    void ageRule_data();
    void ageRule();
    void nonMatchingNamesUntouched();
    void sizeRule_data();
    void sizeRule();
    void missingDirectoryIsNoError();
    void timerRunsAfterInstallAndRepeats();
    void runRestartsTheSchedule();
    void defaultScheduleIsTenMinutesThenSevenHours();
};

void TestLogRetention::dateFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDateTime>("date");

    // Trailing time fields are optional and each one narrows the time; any other text between
    // "debug_" and ".log" gives a null date.
    QTest::newRow("date only") << "debug_20240305.log" << local(2024, 3, 5);
    QTest::newRow("with seconds") << "debug_20240305_140709.log" << local(2024, 3, 5, 14, 7, 9);
    QTest::newRow("with minutes") << "debug_20240305_1407.log" << local(2024, 3, 5, 14, 7);
    QTest::newRow("with hour") << "debug_20240305_14.log" << local(2024, 3, 5, 14);
    QTest::newRow("upper-case name") << "DEBUG_20240305.LOG" << local(2024, 3, 5);
    QTest::newRow("empty middle") << "debug_.log" << QDateTime();
    QTest::newRow("word") << "debug_latest.log" << QDateTime();
    QTest::newRow("impossible month") << "debug_20241305.log" << QDateTime();
    QTest::newRow("extra text after the date") << "debug_20240305_x.log" << QDateTime();
    QTest::newRow("date with suffix word") << "debug_20240305-old.log" << QDateTime();
}

void TestLogRetention::dateFromName()
{
    QFETCH(QString, name);
    QFETCH(QDateTime, date);

    const QDateTime parsed = DebugEngine::date_from_log_name(name);
    // Nullness is compared first, so that rows expecting no date never compare values.
    QCOMPARE(parsed.isNull(), date.isNull());
    if (!date.isNull()) {
        QCOMPARE(parsed, date);
        QCOMPARE(parsed.timeSpec(), Qt::LocalTime);
    }
}

void TestLogRetention::ageRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("kept");

    // The date-only name means 2024-03-05 00:00; at 03-19 00:00 it is exactly 14 days old and
    // stays, and one second more removes it.
    QTest::newRow("exactly 14 days old stays") << "debug_20240305.log" << local(2024, 3, 19) << true;
    QTest::newRow("a second past 14 days goes")
        << "debug_20240305.log" << local(2024, 3, 19, 0, 0, 1) << false;
    QTest::newRow("hour 12 goes at 12:00:01")
        << "debug_20240305_12.log" << local(2024, 3, 19, 12, 0, 1) << false;
    QTest::newRow("hour 23 stays at 12:00:01")
        << "debug_20240305_23.log" << local(2024, 3, 19, 12, 0, 1) << true;
    QTest::newRow("hour 23 stays at 23:00") << "debug_20240305_23.log" << local(2024, 3, 19, 23) << true;
    QTest::newRow("hour 23 goes at 23:00:01")
        << "debug_20240305_23.log" << local(2024, 3, 19, 23, 0, 1) << false;
    // 12:30 on 03-05 against 12:29 on 03-19 is one minute short of 14 days, so the file stays; the
    // next row is one second past, so that file goes.
    QTest::newRow("minutes count") << "debug_20240305_1230.log" << local(2024, 3, 19, 12, 29) << true;
    QTest::newRow("seconds count") << "debug_20240305_123005.log" << local(2024, 3, 19, 12, 30, 6) << false;
    QTest::newRow("recent stays") << "debug_20240318.log" << local(2024, 3, 19) << true;
    QTest::newRow("future date stays") << "debug_20250101.log" << local(2024, 3, 19) << true;
    // Names that match the filter but carry no date are removed whatever `now` is.
    QTest::newRow("no date goes") << "debug_.log" << local(2024, 3, 19) << false;
    QTest::newRow("word instead of date goes") << "debug_latest.log" << local(2024, 3, 19) << false;
    // The filter ignores case, so this undated upper-case name is removed too.
    QTest::newRow("upper-case name matches the filter") << "DEBUG_LATEST.LOG" << local(2024, 3, 19) << false;
}

void TestLogRetention::ageRule()
{
    QFETCH(QString, name);
    QFETCH(QDateTime, now);
    QFETCH(bool, kept);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir dir(tmp.path());
    QVERIFY(makeFile(dir, name, 10));

    DebugEngine::clean_up_log_files(dir.path(), now);
    QCOMPARE(dir.exists(name), kept);
}

void TestLogRetention::nonMatchingNamesUntouched()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir dir(tmp.path());
    // None of these fit the log-name filter, and each is 1 GiB, so any of them being counted would
    // set off the size rule.
    const QStringList others{"debug.log", "other.log", "debug_latest.txt", "xdebug_.log", "debug_.log.1"};
    for (const QString& name : others)
        QVERIFY(makeFile(dir, name, GiB));    // big enough to trip the size rule if counted
    QVERIFY(dir.mkdir("debug_20000101.log")); // a directory is not a log file
    // This file sits inside a directory that is itself named like an old log; it must survive
    // because cleanup does not descend into subdirectories.
    QVERIFY(makeFile(dir, "debug_20000101.log/debug_.log"));

    DebugEngine::clean_up_log_files(dir.path(), local(2024, 3, 19));

    QStringList expected = others;
    expected << "debug_20000101.log";
    expected.sort();
    QCOMPARE(remaining(dir), expected);
    QVERIFY(dir.exists("debug_20000101.log/debug_.log")); // nothing below the logs directory
}

void TestLogRetention::sizeRule_data()
{
    // Files given as (days old, size); the survivors by days old.
    QTest::addColumn<QList<int>>("daysOld");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QList<int>>("kept");

    // The cap is strict: a total of exactly 1 GiB is too much.
    QTest::newRow("exactly 1 GiB goes") << QList<int>{1} << QList<qint64>{GiB} << QList<int>{};
    QTest::newRow("one byte below stays") << QList<int>{1} << QList<qint64>{GiB - 1} << QList<int>{1};
    // 4 × 300 MiB = 1200 MiB; removing the oldest file (4 days) leaves 900 MiB, which is below
    // 1024 MiB.
    QTest::newRow("oldest goes until below the cap")
        << QList<int>{3, 1, 4, 2} << QList<qint64>{300 * MiB, 300 * MiB, 300 * MiB, 300 * MiB}
        << QList<int>{1, 2, 3};
    // 1800 MiB drops to 1200 MiB and then to 600 MiB, so the files aged 3 and 2 days both go.
    QTest::newRow("several oldest go")
        << QList<int>{1, 2, 3} << QList<qint64>{600 * MiB, 600 * MiB, 600 * MiB} << QList<int>{1};
    QTest::newRow("together exactly 1 GiB")
        << QList<int>{1, 2} << QList<qint64>{GiB / 2, GiB / 2} << QList<int>{1};
    // The 20-day file goes by the age rule, leaving 600 MiB.
    QTest::newRow("files past the age rule do not count")
        << QList<int>{20, 1} << QList<qint64>{GiB, 600 * MiB} << QList<int>{1};
    // Removing the 1-byte older file still leaves 2 GiB, so the newest file goes as well.
    QTest::newRow("newest alone too big goes too")
        << QList<int>{1, 2} << QList<qint64>{2 * GiB, 1} << QList<int>{};
}

void TestLogRetention::sizeRule()
{
    QFETCH(QList<int>, daysOld);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QList<int>, kept);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir dir(tmp.path());
    // Noon keeps every dated name's age a whole number of days, far from the 14-day boundary
    // except for the 20-day row.
    const QDateTime now = local(2024, 7, 10, 12);
    for (int i = 0; i < daysOld.size(); ++i)
        QVERIFY(makeFile(dir, datedName(now, daysOld.at(i)), sizes.at(i)));

    DebugEngine::clean_up_log_files(dir.path(), now);

    QStringList expected;
    for (int days : kept)
        expected << datedName(now, days);
    expected.sort();
    QCOMPARE(remaining(dir), expected);
}

void TestLogRetention::missingDirectoryIsNoError()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    DebugEngine::clean_up_log_files(tmp.filePath("no-such-dir"), local(2024, 3, 19));
    // Cleanup of an absent directory must not create it.
    QVERIFY(!QDir(tmp.filePath("no-such-dir")).exists());
}

void TestLogRetention::timerRunsAfterInstallAndRepeats()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir dir(tmp.path());
    QVERIFY(makeFile(dir, "debug_.log"));

    // Installing null returns the current handler, which is then put straight back; it is restored
    // again after the manager is gone, since `install_message_handler` replaces it.
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(previous);
    {
        DebugEngine::Manager manager;
        manager.set_logs_directory(dir.path());
        manager.set_log_cleanup_intervals(20ms, 20ms);
        QVERIFY(dir.exists("debug_.log")); // nothing runs before the handler is installed
        manager.install_message_handler();
        // "debug_.log" has no date, so any cleanup run removes it; QTRY polls for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(!dir.exists("debug_.log"), 10000);

        // A second file that disappears shows the period repeating after the first run.
        QVERIFY(makeFile(dir, "debug_latest.log"));
        QTRY_VERIFY_WITH_TIMEOUT(!dir.exists("debug_latest.log"), 10000);
    }
    qInstallMessageHandler(previous);
}

void TestLogRetention::runRestartsTheSchedule()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir dir(tmp.path());

    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(previous);
    {
        DebugEngine::Manager manager;
        manager.set_logs_directory(dir.path());
        // The first run would come an hour from now; the run below reschedules
        // with the short period.
        manager.set_log_cleanup_intervals(1h, 20ms);
        manager.install_message_handler();
        QVERIFY(makeFile(dir, "debug_20240305.log"));
        // On 2024-03-10 the file is 5 days old, so this run keeps it.
        manager.run_log_cleanup(local(2024, 3, 10));
        QVERIFY(dir.exists("debug_20240305.log"));

        QVERIFY(makeFile(dir, "debug_.log"));
        // Only the 20 ms period can remove this file within the timeout, because the first run was
        // an hour away.
        QTRY_VERIFY_WITH_TIMEOUT(!dir.exists("debug_.log"), 10000);
    }
    qInstallMessageHandler(previous);
}

void TestLogRetention::defaultScheduleIsTenMinutesThenSevenHours()
{
    // 600000 ms is 10 minutes and 25200000 ms is 7 hours.
    QCOMPARE(DebugEngine::Manager::default_first_log_cleanup, std::chrono::milliseconds(600000));
    QCOMPARE(DebugEngine::Manager::default_log_cleanup_period, std::chrono::milliseconds(25200000));

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(previous);
    {
        DebugEngine::Manager manager;
        manager.set_logs_directory(tmp.path());
        // Reads the manager's internal timer, so that the schedule can be checked without waiting
        // for it.
        const QTimer& timer = DebugEngine::Internal::g_state->log_cleanup_timer;
        QVERIFY(!timer.isActive());
        manager.install_message_handler();
        QVERIFY(timer.isActive());
        QVERIFY(timer.isSingleShot());
        QCOMPARE(timer.interval(), 600000);
        manager.run_log_cleanup(local(2024, 3, 10));
        QVERIFY(timer.isActive());
        // After a run, the timer is re-armed with the period in place of the first delay.
        QCOMPARE(timer.interval(), 25200000);
    }
    qInstallMessageHandler(previous);
}

QTEST_GUILESS_MAIN(TestLogRetention)

#include "tst_logretention.moc"
