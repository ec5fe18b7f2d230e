// Hand-written members of DB::SyncJournal: the queue of callers waiting for
// the stored journal id to reach theirs.

#include "db/records/syncjournal.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace DB {

namespace {

// The row the journal synchronisation keeps its last applied id in.
constexpr long long kSyncJournalRow = 1;

class JournalIdWaiters
{
public:
    using Clock = std::chrono::steady_clock;

    static JournalIdWaiters& instance()
    {
        static JournalIdWaiters waiters;
        return waiters;
    }

    void add(long long journalId, std::chrono::milliseconds timeout, std::function<void(bool)> callback)
    {
        ensureWatchingCommits();
        const Clock::time_point deadline = deadlineAfter(timeout);
        // After every waiter due no later: equal deadlines keep the order of
        // registration.
        const auto place = std::upper_bound(m_waiters.begin(), m_waiters.end(), deadline,
                                            [](Clock::time_point value, const Waiter& waiter) {
                                                return value < waiter.deadline;
                                            });
        m_waiters.insert(place, Waiter{std::move(callback), journalId, deadline});
        // Never answered inside the registering call: the next turn of the
        // event loop looks at the stored id and the deadlines.
        timer().start(0);
    }

private:
    struct Waiter
    {
        std::function<void(bool)> callback;
        long long journalId;
        Clock::time_point deadline;
    };

    JournalIdWaiters() = default;

    // Now plus the time-out, held within a century either way so that no
    // time-out can overflow the clock.
    static Clock::time_point deadlineAfter(std::chrono::milliseconds timeout)
    {
        constexpr std::chrono::milliseconds century = std::chrono::hours(24 * 36525);
        const std::chrono::milliseconds bounded = std::clamp(timeout, -century, century);
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(bounded);
    }

    QTimer& timer()
    {
        if (!m_timer) {
            m_timer = std::make_unique<QTimer>();
            m_timer->setSingleShot(true);
            QObject::connect(m_timer.get(), &QTimer::timeout, [this] { run(); });
        }
        return *m_timer;
    }

    // A stored id that moves on may answer waiters before their deadlines.
    void ensureWatchingCommits()
    {
        if (m_watchingCommits)
            return;
        m_watchingCommits = true;
        SyncJournal::add_callback_after_commit([this](const SyncJournal::CommitCallbackInfo&) {
            if (!m_waiters.empty())
                timer().start(0);
        });
    }

    // The stored last journal id, or none when it cannot be read.
    static optional<long long> storedJournalId()
    {
        try {
            auto row = SyncJournal::findByPk(kSyncJournalRow);
            return row ? row->getLastJournalId() : -1LL;
        } catch (const std::exception& error) {
            qCritical() << "[DB::SyncJournal::wait_for_journal_id] Cannot read the stored journal id:"
                        << error.what();
            return {};
        }
    }

    // Answers, in deadline order, every waiter whose id the stored one has
    // reached (true) and every waiter whose deadline has passed (false); then
    // waits for the next deadline.
    void run()
    {
        const optional<long long> stored = storedJournalId();
        const Clock::time_point now = Clock::now();
        std::vector<Waiter> answered;
        std::vector<bool> results;
        for (auto it = m_waiters.begin(); it != m_waiters.end();) {
            const bool reached = stored && *stored >= it->journalId;
            if (reached || it->deadline <= now) {
                results.push_back(reached);
                answered.push_back(std::move(*it));
                it = m_waiters.erase(it);
            } else {
                ++it;
            }
        }
        for (std::size_t i = 0; i < answered.size(); ++i)
            post(std::move(answered[i].callback), results[i]);
        if (!m_waiters.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_waiters.front().deadline - now);
            const long long interval = std::max<long long>(
                0, std::min<long long>(wait.count() + 1, std::numeric_limits<int>::max()));
            timer().start(static_cast<int>(interval));
        }
    }

    // The answer runs at a later turn of the event loop; whatever it throws
    // ends there and is logged, never unwinding through Qt.
    static void post(std::function<void(bool)> callback, bool result)
    {
        QTimer::singleShot(0, [callback = std::move(callback), result] {
            try {
                callback(result);
            } catch (const std::exception& error) {
                qCritical() << "[DB::SyncJournal::wait_for_journal_id] The waiter failed:" << error.what();
            }
        });
    }

    std::vector<Waiter> m_waiters;
    std::unique_ptr<QTimer> m_timer;
    bool m_watchingCommits = false;
};

} // namespace

void SyncJournal::wait_for_journal_id(long long journalId, std::chrono::milliseconds timeout,
                                      std::function<void(bool)> callback)
{
    JournalIdWaiters::instance().add(journalId, timeout, std::move(callback));
}

} // namespace DB
