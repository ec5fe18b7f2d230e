// The cluster node record: a key the caller always gives, the creation time
// filled in, and the master's database key written once.

#include "recordtestsupport.h"

#include "db/errors.h"
#include "db/records/clusternode.h"
#include "diagnostics/debugengine.h"
#include "support/messagecapture.h"

#include <QJsonObject>
#include <QtTest>

#include <memory>

using DB::ClusterNode;

// Each test gets a new test database. Some tests read the raw columns back, and one captures the
// SQL that the record logs.
class tst_ClusterNode : public QObject
{
    Q_OBJECT

private:
    // One query per column, always in this order. Tests index into the list, so index 1 is
    // DatabaseKey, index 3 is SessionBeginAt, and indexes 5 and 6 are the two flags.
    QVariantList row(int id)
    {
        QVariantList values;
        for (const char* column : {"Id", "DatabaseKey", "CreatedAt", "SessionBeginAt", "SessionEndAt",
                                   "SessionDisconnected", "SessionTimedOut"})
            values << m_database->scalar(QStringLiteral("SELECT `%1` FROM ClusterNode WHERE Id = %2")
                                             .arg(QLatin1String(column))
                                             .arg(id));
        return values;
    }

    // The statements the record ran while `work` ran, as logged.
    template <typename Work> QStringList statements(Work&& work)
    {
        TestSupport::MessageCapture capture;
        // Not forwarded, so the logged statements stay out of the test output.
        capture.setForwarding(false);
        // Turns on the statement log (answer 2) for the SQL category only while work runs, then
        // clears it so later statements are not logged.
        m_debug->set_default_enable_eval_function([](const DebugEngine::Manager::Context& context) {
            return DebugEngine::Bits(qstrcmp(context.category, "DB::SqlQuery::stmt") == 0 ? 2 : 0);
        });
        work();
        m_debug->set_default_enable_eval_function({});
        QStringList found;
        for (const QString& line : capture.messages()) {
            // Only the record's save statements are kept, with whitespace folded so each compares
            // as one line.
            if (line.startsWith("[DB::ClusterNode::save] SQL:"))
                found << line.simplified();
        }
        return found;
    }

private slots:
    // Kept for the whole run; statements() sets and clears its enable function on each call.
    void initTestCase() { m_debug = std::make_unique<DebugEngine::Manager>(); }

    void init()
    {
        m_database = std::make_unique<TestSupport::TestDatabase>();
        QVERIFY2(m_database->isValid(), qPrintable(m_database->errorString()));
    }
    void cleanup() { m_database.reset(); }

    void masterNodeCreatedWithDefaults()
    {
        // One second back because the stored creation time drops its milliseconds.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        auto node = ClusterNode::create();
        node->setId(1);
        node->save();
        QVERIFY(!node->dirty());
        QCOMPARE(node->getCreatedAt().time().msec(), 0);
        QVERIFY(node->getCreatedAt() >= before && node->getCreatedAt() <= QDateTime::currentDateTimeUtc());

        const QVariantList stored = row(1);
        QCOMPARE(stored.at(0).toInt(), 1);
        // A node saved with only its key has a NULL database key and NULL session times, and both
        // flags are stored as 0.
        QVERIFY(stored.at(1).isNull());
        QVERIFY(stored.at(3).isNull());
        QVERIFY(stored.at(4).isNull());
        QCOMPARE(stored.at(5).toInt(), 0);
        QCOMPARE(stored.at(6).toInt(), 0);
        auto loaded = ClusterNode::findByPk(1);
        QVERIFY(loaded);
        QCOMPARE(loaded->getCreatedAt(), node->getCreatedAt());
        QVERIFY(loaded->getDatabaseKey().isNull());
        QVERIFY(!ClusterNode::findByPk(2));
        QCOMPARE(ClusterNode::getRecordsCount(), 1LL);
    }

    // SQLite would happily number the row itself; a node without its id must
    // not become some other node.
    void keyIsNeverAssigned()
    {
        auto node = ClusterNode::create();
        try {
            // Saving without an id throws before any row is written, so the table stays empty.
            node->save();
            QFAIL("a node without its id was saved");
        } catch (const DB::BaseError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Missing primary key field values during save"));
        }
        QCOMPARE(RecordTest::count(*m_database, "ClusterNode"), 0LL);
        node->setId(7);
        node->save();
        QCOMPARE(RecordTest::count(*m_database, "ClusterNode"), 1LL);
        QVERIFY(ClusterNode::findByPk(7));
        // Once stored, the key cannot be set again, not even to the same value 7.
        QVERIFY_EXCEPTION_THROWN(node->setId(7), DB::PrimaryKeyModifiedError);
    }

    void givenCreationTimeIsKept()
    {
        auto node = ClusterNode::create();
        node->setId(1);
        node->setCreatedAt(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 999), Qt::UTC));
        node->save();
        // The 999 ms are dropped, not rounded: 23:59:58.999 is kept as 23:59:58, so the time stays
        // on 29 February.
        QCOMPARE(ClusterNode::findByPk(1)->getCreatedAt(), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC));
        QVERIFY_EXCEPTION_THROWN(node->setCreatedAt(QDateTime()), DB::NotNullPropertyError);
    }

    void insertOrIgnoreLeavesStoredRow()
    {
        auto first = ClusterNode::create();
        first->setId(1);
        first->setDatabaseKey("stored");
        first->save();

        auto second = ClusterNode::create();
        second->setId(1);
        second->setDatabaseKey("other");
        // The second insert with id 1 is ignored. The stored key stays "stored", and the object
        // counts as clean even though its value was never written.
        second->save(DB::SaveType::InsertOrIgnore);
        QVERIFY(!second->dirty());
        QCOMPARE(ClusterNode::findByPk(1)->getDatabaseKey(), QStringLiteral("stored"));

        auto third = ClusterNode::create();
        third->setId(1);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("\\[DB::ClusterNode::save\\] SQL Error:.*"));
        // A plain insert with the same key fails and stays dirty.
        QVERIFY_EXCEPTION_THROWN(third->save(), DB::SqlQueryError);
        QVERIFY(third->dirty());
    }

    void keyUpdateWritesThatColumnOnly()
    {
        auto created = ClusterNode::create();
        created->setId(1);
        created->save();

        auto node = ClusterNode::findByPk(1);
        // Setting NULL over a loaded NULL is no change, so nothing is marked dirty.
        node->setDatabaseKey(QString()); // NULL again: nothing to write
        QVERIFY(!node->dirty());
        node->setDatabaseKey("{master}");
        // The update names only the changed column and the key.
        const QStringList ran = statements([&] { node->save(); });
        QCOMPARE(ran.size(), 1);
        QCOMPARE(ran.first(), QStringLiteral(
                                  "[DB::ClusterNode::save] SQL: UPDATE `ClusterNode` SET `DatabaseKey` = '{master}' "
                                  "WHERE `Id` = 1"));
        QCOMPARE(ClusterNode::findByPk(1)->getDatabaseKey(), QStringLiteral("{master}"));
    }

    // An empty key is a stored key: it differs from NULL.
    void emptyKeyIsNotNull()
    {
        auto created = ClusterNode::create();
        created->setId(1);
        created->save();
        auto node = ClusterNode::findByPk(1);
        // The empty string differs from the loaded NULL, so it is marked dirty and stored. It
        // reads back as empty but not null.
        node->setDatabaseKey(QStringLiteral(""));
        QVERIFY(node->dirtyDatabaseKey());
        node->save();
        const QString stored = ClusterNode::findByPk(1)->getDatabaseKey();
        QVERIFY(!stored.isNull());
        QVERIFY(stored.isEmpty());
    }

    void nullSessionDates_data()
    {
        QTest::addColumn<bool>("persisted");
        QTest::addColumn<bool>("dirtyAfter");
        // Setting NULL marks a new object dirty but not one loaded with NULL. Either way the saved
        // column is NULL.
        QTest::newRow("new object") << false << true;
        QTest::newRow("loaded NULL") << true << false;
    }
    void nullSessionDates()
    {
        QFETCH(bool, persisted);
        QFETCH(bool, dirtyAfter);
        std::unique_ptr<ClusterNode> node = ClusterNode::create();
        node->setId(3);
        if (persisted) {
            node->save();
            node = ClusterNode::findByPk(3);
        }
        node->setSessionBeginAt(QDateTime());
        QCOMPARE(node->dirtySessionBeginAt(), dirtyAfter);
        node->save();
        QVERIFY(row(3).at(3).isNull());
    }

    void json()
    {
        // A fresh object's JSON has Id 0, nulls for the database key and the times, and false for
        // both flags.
        const QJsonObject fresh = ClusterNode::create()->getPropertiesAsJson();
        QCOMPARE(fresh.value("Id"), QJsonValue(0));
        for (const char* key : {"DatabaseKey", "CreatedAt", "SessionBeginAt", "SessionEndAt"})
            QVERIFY2(fresh.value(key).isNull(), key);
        QCOMPARE(fresh.value("SessionDisconnected"), QJsonValue(false));
        QCOMPARE(fresh.value("SessionTimedOut"), QJsonValue(false));

        auto node = ClusterNode::create();
        // Id 2.7 becomes 2. CreatedAt in "yyyy-MM-dd hh:mm:ss" text is read in and given back in
        // the same form.
        node->setPropertiesFromJson(QJsonObject{{"Id", 2.7},
                                                {"DatabaseKey", "k"},
                                                {"CreatedAt", "2025-01-02 03:04:05"},
                                                {"SessionTimedOut", true}});
        QCOMPARE(node->getId(), 2);
        node->save();
        const QJsonObject stored = ClusterNode::findByPk(2)->getPropertiesAsJson();
        QCOMPARE(stored.value("CreatedAt").toString(), QStringLiteral("2025-01-02 03:04:05"));
        QCOMPARE(stored.value("DatabaseKey").toString(), QStringLiteral("k"));
        QCOMPARE(stored.value("SessionTimedOut"), QJsonValue(true));
        QCOMPARE(node->getPkAsJson(), (QJsonObject{{"Id", 2}}));
        // A null creation time is refused, and so is a database key that is not a string.
        QVERIFY_EXCEPTION_THROWN(node->setCreatedAtFromJson(QJsonValue(QJsonValue::Null)), DB::NotNullPropertyError);
        QVERIFY_EXCEPTION_THROWN(node->setDatabaseKeyFromJson(QJsonValue(5)), std::invalid_argument);
    }

    void removalIsHardOnly()
    {
        auto node = ClusterNode::create();
        node->setId(1);
        node->save();
        // Soft removal throws. Hard removal deletes the row and writes no journal entry.
        QVERIFY_EXCEPTION_THROWN(node->remove(DB::RemoveMode::SOFT), DB::BaseError);
        node->remove();
        QCOMPARE(RecordTest::count(*m_database, "ClusterNode"), 0LL);
        QCOMPARE(RecordTest::count(*m_database, "MainJournal"), 0LL);
    }

private:
    std::unique_ptr<DebugEngine::Manager> m_debug;
    std::unique_ptr<TestSupport::TestDatabase> m_database;
};

QTEST_GUILESS_MAIN(tst_ClusterNode)
#include "tst_clusternode.moc"
