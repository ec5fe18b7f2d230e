#pragma once

// The board line of boardline.h on a thread of its own, as a cabinet's
// boards are machines of their own: a program held up (a loaded machine, a
// slow disk) finds the boards' answers waiting on the line when it goes on,
// rather than boards held up with it. Each call runs on the line's thread
// and returns once it has run there:
//
//     BoardThread line(dir.filePath("hmi"));   // the port's name, known before the application
//     line.bringBack();                        // once the Qt application exists
//     QCOMPARE(line.pulses(1), 1);

#include "boardline.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <memory>
#include <type_traits>
#include <utility>

class BoardThread
{
public:
    explicit BoardThread(QString portPath) : m_path(std::move(portPath))
    {
        m_thread.setObjectName(QStringLiteral("board line"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
        run([this] { m_line = std::make_unique<BoardLine>(m_path); });
    }
    ~BoardThread()
    {
        run([this] { m_line.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    BoardThread(const BoardThread&) = delete;
    BoardThread& operator=(const BoardThread&) = delete;

    QString path() const { return m_path; }

    // ---- the line
    void hangUp() { run([this] { m_line->hangUp(); }); }
    void bringBack() { run([this] { m_line->bringBack(); }); }
    void releaseKilledHold() { run([this] { m_line->releaseKilledHold(); }); }
    bool isUp() { return run([this] { return m_line->isUp(); }); }
    void answerBusy(int board, std::chrono::milliseconds during)
    {
        run([=] { m_line->answerBusy(board, during); });
    }
    void dropReplies(bool drop) { run([=] { m_line->dropReplies(drop); }); }
    void silence(int board, bool silent) { run([=] { m_line->silence(board, silent); }); }
    void holdReplies(bool hold) { run([=] { m_line->holdReplies(hold); }); }
    void firmwareReset() { run([this] { m_line->firmwareReset(); }); }
    void slowLock(int board, std::chrono::milliseconds answerAfter, std::chrono::milliseconds openAfter)
    {
        run([=] { m_line->slowLock(board, answerAfter, openAfter); });
    }

    // ---- the doors
    void openByHand(int board) { run([=] { m_line->openByHand(board); }); }
    void closeByHand(int board) { run([=] { m_line->closeByHand(board); }); }
    void keepClosed(int board, bool stuck = true) { run([=] { m_line->keepClosed(board, stuck); }); }
    bool isOpen(int board) { return run([=] { return m_line->isOpen(board); }); }

    // ---- what went over the line
    QList<BoardLine::Frame> frames() { return run([this] { return m_line->frames(); }); }
    int frameCount() { return run([this] { return m_line->frameCount(); }); }
    int pulses(int board) { return run([=] { return m_line->pulses(board); }); }
    QList<qint64> pulseTimes(int board) { return run([=] { return m_line->pulseTimes(board); }); }
    int allPulses() { return run([this] { return m_line->allPulses(); }); }
    qint64 now() { return run([this] { return m_line->now(); }); }
    QList<BoardLine::Reed> reedTrail(int board) { return run([=] { return m_line->reedTrail(board); }); }
    bool lostBetween(qint64 from, qint64 to) { return run([=] { return m_line->lostBetween(from, to); }); }
    QList<qint64> resets() { return run([this] { return m_line->resets(); }); }

private:
    template <typename Call> auto run(Call call) -> decltype(call())
    {
        using Result = decltype(call());
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(&m_context, std::move(call), Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(
                &m_context, [&] { result = call(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    const QString m_path;
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<BoardLine> m_line;
};
