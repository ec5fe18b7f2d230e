#pragma once

// Counts failed attempts per key and locks a key for a while once they reach
// a limit. The limit and the length of a lock are asked of their functions
// at every failure, so a changed setting counts from the next failure on. A
// lock ends lazily: the first attempt at or after its end unlocks the key
// with its count back at 0. Entries are made at first use and kept.
//
//     AttemptsLimiter<QString> limiter([] { return 3; }, [] { return 600; });
//     if (const auto wait = limiter.lockedFor(key)) return refuse(*wait);
//     if (check()) limiter.succeeded(key);
//     else if (const auto wait = limiter.failed(key)) tooManyRetries(*wait);

#include <QDateTime>
#include <QHash>

#include <functional>
#include <optional>
#include <utility>

template <typename Key> class AttemptsLimiter
{
public:
    using Clock = std::function<QDateTime()>;

    struct Entry
    {
        int attempts = 0;
        bool locked = false;
        // UTC; invalid until the first lock.
        QDateTime lockedUntil;
    };

    AttemptsLimiter(std::function<int()> nTries, std::function<int()> timeoutSeconds, Clock now = Clock())
        : m_nTries(std::move(nTries)), m_timeoutSeconds(std::move(timeoutSeconds)),
          m_now(now ? std::move(now) : Clock(&QDateTime::currentDateTimeUtc))
    {}

    // Unlocks the key when its lock is over; then the seconds left of a lock
    // still running, or none when an attempt may be checked.
    std::optional<qint64> lockedFor(const Key& key)
    {
        Entry& entry = m_entries[key];
        const QDateTime now = m_now();
        if (entry.locked && now >= entry.lockedUntil) {
            entry.attempts = 0;
            entry.locked = false;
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
        ++entry.attempts;
        if (entry.attempts >= m_nTries()) {
            entry.locked = true;
            entry.lockedUntil = m_now().addSecs(m_timeoutSeconds());
        }
        if (!entry.locked)
            return std::nullopt;
        return remaining(entry, m_now());
    }

    // The entry of the key as it stands; a fresh one for an unknown key.
    Entry entry(const Key& key) const { return m_entries.value(key); }

private:
    // Both times in whole seconds since the epoch, each truncated.
    static qint64 remaining(const Entry& entry, const QDateTime& now)
    {
        return entry.lockedUntil.toMSecsSinceEpoch() / 1000 - now.toMSecsSinceEpoch() / 1000;
    }

    std::function<int()> m_nTries;
    std::function<int()> m_timeoutSeconds;
    Clock m_now;
    QHash<Key, Entry> m_entries;
};
