#pragma once

// The statements the record layer runs, as the statement log writes them
// ("[<tag>] SQL: <text with its values>"), in the order they ran.
//
//     RecordTest::StatementLog::enable();        // once, in initTestCase
//     RecordTest::StatementLog log;              // collects from here on
//     pickup->save();
//     QCOMPARE(log.matching("INSERT INTO"), ...);
//
// enable() keeps one diagnostics manager for the process whose evaluator
// composes the statement log only while a StatementLog lives; nothing
// installs the program's handler, so the capture sees every composed line.
// While it lives, the log also takes every other message from Qt Test's
// handler (ignoreMessage sees none of them): read them with others().

#include "diagnostics/debugengine.h"
#include "support/messagecapture.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>

namespace RecordTest {

class StatementLog
{
public:
    static void enable()
    {
        static std::unique_ptr<DebugEngine::Manager> diagnostics;
        if (diagnostics)
            return;
        diagnostics = std::make_unique<DebugEngine::Manager>();
        diagnostics->set_default_enable_eval_function([](const DebugEngine::Manager::Context& context) {
            const bool wanted = living() > 0 && qstrcmp(context.category, "DB::SqlQuery::stmt") == 0;
            return DebugEngine::Bits(wanted ? 2 : 0);
        });
    }

    StatementLog()
    {
        m_capture.setForwarding(false);
        ++living();
    }
    ~StatementLog() { --living(); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    // Every statement, "<tag>: <text>", in the order run.
    QStringList statements() const
    {
        QStringList result;
        for (const QString& message : m_capture.messages()) {
            const auto match = statementLine().match(message);
            if (match.hasMatch())
                result << match.captured(1) + QStringLiteral(": ") + match.captured(2);
        }
        return result;
    }

    // The texts (without tag, outer blanks trimmed) that start with prefix.
    QStringList matching(const QString& prefix) const
    {
        QStringList result;
        for (const QString& statement : statements()) {
            const QString text = statement.mid(statement.indexOf(QStringLiteral(": ")) + 2).trimmed();
            if (text.startsWith(prefix))
                result << text;
        }
        return result;
    }

    // The critical messages that are not statements.
    QStringList others() const
    {
        QStringList result;
        for (const QString& message : m_capture.messages()) {
            if (!statementLine().match(message).hasMatch())
                result << message;
        }
        return result;
    }

    void clear() { m_capture.clear(); }

private:
    static int& living()
    {
        static int count = 0;
        return count;
    }

    static const QRegularExpression& statementLine()
    {
        static const QRegularExpression line(QStringLiteral("^\\[(.*)\\] SQL: (.*)$"),
                                             QRegularExpression::DotMatchesEverythingOption);
        return line;
    }

    TestSupport::MessageCapture m_capture;
};

} // namespace RecordTest
