#pragma once

// Whether the program can keep its state in a database file, checked before
// it opens the file: SQLite would create a missing file (a mistyped path
// leaves an empty file behind, with no table in it) and open a read-only
// one for reading only, so that every later save fails.

#include <QString>

// Why the file cannot be used, or an empty text when it can: it must exist
// as a regular file that this process may read and write, in a folder where
// it may create files (SQLite writes its journal beside the database).
QString databaseFileProblem(const QString& path);
