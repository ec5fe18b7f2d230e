#pragma once

// Keeps the logs directory from growing without bound: "debug_*.log" files
// are removed by the date in their name and then by their total size.

#include <QDateTime>
#include <QString>

namespace DebugEngine {

// The total size the "debug_*.log" files may reach (1 GiB).
constexpr qint32 log_size_cap = 0x40000000;
// Files dated more than this many days before the run are removed.
constexpr int log_max_age_days = 14;

// The local date-time carried by a "debug_*.log" file name, or a null
// QDateTime when the name carries none.
QDateTime date_from_log_name(const QString& file_name);

// One clean-up of `directory` as of `now` (local time). Reports nothing: a
// file that cannot be removed is simply no longer counted.
void clean_up_log_files(const QString& directory, const QDateTime& now, qint64 size_cap = log_size_cap);

} // namespace DebugEngine
