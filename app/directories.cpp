/*
 * Turns the environment into the program's five directories. Each recognised variable contributes
 * its value up to the first ':', a later entry overwrites an earlier one, and a variable never
 * seen falls back to a fixed system path.
 */
#include "app/directories.h"

extern char** environ;

QStringList processEnvironment()
{
    QStringList entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries << QString::fromLocal8Bit(*entry);
    return entries;
}

ApplicationDirectories directoriesFromEnvironment(const QStringList& environment)
{
    ApplicationDirectories directories;
    // Pointers to members let one loop fill any of the five fields from the matching prefix.
    const struct
    {
        QLatin1String prefix;
        QString ApplicationDirectories::*directory;
    } variables[] = {
        {QLatin1String("RUNTIME_DIRECTORY="), &ApplicationDirectories::runtime},
        {QLatin1String("STATE_DIRECTORY="), &ApplicationDirectories::state},
        {QLatin1String("CACHE_DIRECTORY="), &ApplicationDirectories::cache},
        {QLatin1String("LOGS_DIRECTORY="), &ApplicationDirectories::logs},
        {QLatin1String("CONFIGURATION_DIRECTORY="), &ApplicationDirectories::configuration},
    };
    for (const QString& entry : environment) {
        for (const auto& variable : variables) {
            if (!entry.startsWith(variable.prefix))
                continue;
            // Present but empty gives an empty text, not a null one: no default.
            const QString value = entry.mid(variable.prefix.size());
            // section(':', 0, 0) keeps the text before the first colon. "/run/a:/run/b" gives
            // "/run/a", and a value without a colon is kept whole.
            directories.*variable.directory = value.section(QLatin1Char(':'), 0, 0);
            // No prefix is the start of another, so at most one variable can match an entry.
            break;
        }
    }

    const struct
    {
        QString ApplicationDirectories::*directory;
        const char* fallback;
    } defaults[] = {
        {&ApplicationDirectories::runtime, "/run/Velquor"},
        {&ApplicationDirectories::state, "/var/lib/Velquor"},
        {&ApplicationDirectories::cache, "/var/cache/Velquor"},
        {&ApplicationDirectories::logs, "/var/log/Velquor"},
        {&ApplicationDirectories::configuration, "/etc/Velquor"},
    };
    for (const auto& entry : defaults) {
        if ((directories.*entry.directory).isNull())
            directories.*entry.directory = QString::fromLatin1(entry.fallback);
    }
    return directories;
}
