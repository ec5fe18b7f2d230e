#pragma once

// The directories a service manager hands the program in systemd's
// variables, each cut at its first ':' (the variables may list several).

#include <QString>
#include <QStringList>

struct ApplicationDirectories
{
    QString runtime;
    QString state;
    QString cache;
    QString logs;
    QString configuration;
};

// The process environment as "NAME=value" entries, in environment order.
QStringList processEnvironment();

// Reads RUNTIME_DIRECTORY, STATE_DIRECTORY, CACHE_DIRECTORY, LOGS_DIRECTORY
// and CONFIGURATION_DIRECTORY from the entries; a later entry of a variable
// wins. A variable that is present keeps what comes before its first ':',
// even nothing; an absent one gives the program's default
// (/run/Velquor, /var/lib/Velquor, /var/cache/Velquor, /var/log/Velquor,
// /etc/Velquor).
ApplicationDirectories directoriesFromEnvironment(const QStringList& environment);
