#pragma once

// Counts failed attempts per key and locks a key for a while once they reach
// a limit. The limit and the length of a lock are asked of their functions
// at every failure, so a changed setting counts from the next failure on. A
// lock ends lazily, at the first attempt at or after its end. Entries are
// made at first use and kept.
//
// A fixed limiter locks for the same time at every lock, and the end of a
// lock starts the count afresh. A growing one (growing()) locks again at
// every failure past the limit, each time for twice as long up to a
// ceiling: a guesser meets an ever longer wait, a person who mistyped a few
// times none at all. Its count starts afresh on a success, or once no
// failure has come for longer than the ceiling: a guesser gains nothing by
// waiting that long, and a mistake long after a lock costs no one a
// doubled wait.
//
//     AttemptsLimiter<QString> limiter([] { return 3; }, [] { return 600; });
//     if (const auto wait = limiter.lockedFor(key)) return refuse(*wait);
//     if (check()) limiter.succeeded(key);
//     else if (const auto wait = limiter.failed(key)) tooManyRetries(*wait);

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

template <typename Key> class AttemptsLimiter
{
public:
    using Clock = std::function<QDateTime()>;
    using Setting = std::function<int()>;

    struct Entry
    {
        int attempts = 0;
        bool locked = false;
        // UTC; invalid until the first lock.
        QDateTime lockedUntil;
        // UTC; invalid until the first failure.
        QDateTime lastFailure;
    };

    AttemptsLimiter(Setting nTries, Setting timeoutSeconds, Clock now = Clock())
        : m_nTries(std::move(nTries)), m_timeoutSeconds(std::move(timeoutSeconds)),
          m_now(now ? std::move(now) : Clock(&QDateTime::currentDateTimeUtc))
    {}

    // The first lock lasts firstSeconds; each further failure doubles it,
    // up to maxSeconds (a ceiling below the first lock does not shorten it).
    static AttemptsLimiter growing(Setting nTries, Setting firstSeconds, Setting maxSeconds, Clock now = Clock())
    {
        AttemptsLimiter limiter(std::move(nTries), std::move(firstSeconds), std::move(now));
        limiter.m_maxSeconds = std::move(maxSeconds);
        return limiter;
    }

    // Unlocks the key when its lock is over; then the seconds left of a lock
    // still running, or none when an attempt may be checked.
    std::optional<qint64> lockedFor(const Key& key)
    {
        Entry& entry = m_entries[key];
        const QDateTime now = m_now();
        if (entry.locked && now >= entry.lockedUntil) {
            entry.locked = false;
            if (!isGrowing())
                entry.attempts = 0;
        }
        if (!entry.locked)
            return std::nullopt;
        return remaining(entry, now);
    }

    void succeeded(const Key& key)
    {
        Entry& entry = m_entries[key];
        entry.attempts = 0;
        entry.locked = false;
    }

    // Counts a failure; the seconds left when the key is locked after it.
    std::optional<qint64> failed(const Key& key)
    {
        Entry& entry = m_entries[key];
        const QDateTime now = m_now();
        forgetAfterQuiet(entry, now);
        ++entry.attempts;
        entry.lastFailure = now;
        const int nTries = m_nTries();
        if (entry.attempts >= nTries) {
            entry.locked = true;
            entry.lockedUntil = now.addSecs(lockSeconds(entry.attempts - std::max(nTries, 1)));
        }
        if (!entry.locked)
            return std::nullopt;
        return remaining(entry, now);
    }

    // The entry of the key as it stands; a fresh one for an unknown key.
    Entry entry(const Key& key) const { return m_entries.value(key); }

private:
    bool isGrowing() const { return bool(m_maxSeconds); }

    // The longest lock of a growing limiter; no first lock lifts it.
    qint64 ceilingSeconds(qint64 first) const { return std::max<qint64>(m_maxSeconds(), first); }

    // A growing limiter's count starts afresh once no failure has come for
    // longer than its longest lock, which is then over.
    void forgetAfterQuiet(Entry& entry, const QDateTime& now) const
    {
        if (!isGrowing())
            return;
        if (entry.lastFailure.msecsTo(now) > ceilingSeconds(m_timeoutSeconds()) * 1000) {
            entry.attempts = 0;
            entry.locked = false;
        }
    }

    // The length of a lock that `beyond` failures past the first locking
    // one have earned.
    qint64 lockSeconds(int beyond) const
    {
        const qint64 first = m_timeoutSeconds();
        if (!isGrowing() || first <= 0)
            return first;
        const qint64 ceiling = ceilingSeconds(first);
        qint64 seconds = first;
        for (int i = 0; i < beyond && seconds < ceiling; ++i)
            seconds *= 2;
        return std::min(seconds, ceiling);
    }

    // Both times in whole seconds since the epoch, each truncated.
    static qint64 remaining(const Entry& entry, const QDateTime& now)
    {
        return entry.lockedUntil.toMSecsSinceEpoch() / 1000 - now.toMSecsSinceEpoch() / 1000;
    }

    Setting m_nTries;
    Setting m_timeoutSeconds;
    // Set only for a growing limiter.
    Setting m_maxSeconds;
    Clock m_now;
    QHash<Key, Entry> m_entries;
};
