// What a debug question and a dropped debug message cost, the two things every
// database statement pays for whether or not anyone reads its output.

#include "diagnostics/debugengine.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using DebugEngine::Bits;
using DebugEngine::Manager;

namespace {

Bits quietDefault(const Manager::Context& context)
{
    return std::strcmp(context.category, "log") == 0 ? Bits(3) : Bits();
}

// A statement's question, asked as the database asks it: under a service's
// task label and the statement's tag, for a category nobody switched on.
void askAsTheDatabaseDoes()
{
    auto task = DebugEngine::add_label("DatabaseSynchronization::MainJournal::Task::Sync");
    auto statement = DebugEngine::add_label("DB::Door::save");
    bool any = false;
    QBENCHMARK
    {
        any |= bool(DebugEngine::is_debug_enabled_for("DB::SqlQuery::stmt"));
    }
    QVERIFY(!any);
}

} // namespace

class BenchDebugEngine : public QObject
{
    Q_OBJECT

private slots:
    void askDefaultEvaluator();
    void askThroughRules();
    void droppedMessage();
};

void BenchDebugEngine::askDefaultEvaluator()
{
    Manager manager;
    manager.set_default_enable_eval_function(&quietDefault);
    askAsTheDatabaseDoes();
}

void BenchDebugEngine::askThroughRules()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile rules(dir.filePath("debug_rules.txt"));
    QVERIFY(rules.open(QIODevice::WriteOnly));
    rules.write("hw_msg\nraw\n[Temperature]\n*\n[Sync]\nDB::Transaction\n[Cluster]\nrpc\n");
    rules.close();

    Manager manager;
    manager.set_default_enable_eval_function(&quietDefault);
    manager.reload_debug_rules(rules.fileName());
    askAsTheDatabaseDoes();
}

void BenchDebugEngine::droppedMessage()
{
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(previous);
    {
        Manager manager;
        manager.install_message_handler();
        const DebugEngine::LogInfo info("DB::SqlQuery::stmt", Bits(2));
        QBENCHMARK
        {
            auto context = info.set_context();
            qCritical() << "[DB::Door::save] SELECT `Id` FROM `Door` WHERE `Id` =" << 42;
        }
    }
    qInstallMessageHandler(previous);
}

QTEST_GUILESS_MAIN(BenchDebugEngine)

#include "bench_debugengine.moc"
