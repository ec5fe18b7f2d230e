/*
 * Lists the "debug_*.log" files of a directory, each with the date read from its name, and sorts
 * them newest first. It then removes those without a readable date or older than the age cut-off,
 * and finally removes the oldest of the rest until their total size is below the cap.
 */
#include "diagnostics/logretention.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

namespace DebugEngine {

namespace {

constexpr int prefix_length = 6; // "debug_"
constexpr int suffix_length = 4; // ".log"

struct LogFile
{
    QString name;
    QDateTime date;
    qint64 size = 0;
};

} // namespace

QDateTime date_from_log_name(const QString& file_name)
{
    static const char* const formats[] = {"yyyyMMdd", "yyyyMMdd_hhmmss", "yyyyMMdd_hhmm", "yyyyMMdd_hh"};
    // For a 23-character name the middle is 23 - 6 - 4 = 13 characters, the length of
    // "yyyyMMdd_hhmm". A name no longer than the prefix and suffix together gives no date.
    const int middle_length = file_name.size() - prefix_length - suffix_length;
    if (middle_length <= 0)
        return QDateTime();
    const QString middle = file_name.mid(prefix_length, middle_length);
    for (const char* format : formats) {
        const QDateTime date = QDateTime::fromString(middle, QLatin1String(format));
        if (date.isValid())
            return date;
    }
    return QDateTime();
}

void clean_up_log_files(const QString& directory, const QDateTime& now, qint64 size_cap)
{
    QDir dir(directory);
    const QDateTime cutoff = now.addDays(-log_max_age_days);

    // Newest first; among equal dates the one listed later stands first.
    std::vector<LogFile> files;
    const QFileInfoList listing =
        dir.entryInfoList({QStringLiteral("debug_*.log")}, QDir::Files, QDir::Unsorted);
    for (const QFileInfo& info : listing) {
        LogFile file{info.fileName(), date_from_log_name(info.fileName()), info.size()};
        auto place = files.begin();
        while (place != files.end() && place->date > file.date)
            ++place;
        files.insert(place, std::move(file));
    }

    for (auto it = files.begin(); it != files.end();) {
        // A name that no format reads gives a null date, and that file goes like an expired one.
        if (it->date.isNull() || it->date < cutoff) {
            dir.remove(it->name);
            it = files.erase(it);
        } else {
            ++it;
        }
    }

    qint64 total = 0;
    for (const LogFile& file : files)
        total += file.size;
    // Files come off the back, oldest first; a total exactly at the cap still removes one more.
    while (total >= size_cap && !files.empty()) {
        dir.remove(files.back().name);
        total -= files.back().size;
        files.pop_back();
    }
}

} // namespace DebugEngine
