#pragma once

// The object "/theme" on the system bus: lets root or the program's user load
// another theme file while the program runs. It registers itself a second
// (or the given delay) after construction; the program requests the service
// name elsewhere.

#include "gui/dbuscallercheck.h"

#include <QDBusContext>
#include <QObject>
#include <QString>

#include <chrono>

class UIThemeSpec;

class DbusThemeInterface : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "nordaxis.Velquor.manager1")

public:
    DbusThemeInterface(UIThemeSpec& theme, QObject* parent,
                       std::chrono::milliseconds registrationDelay = std::chrono::seconds(1));

    // Besides root, the one user whose calls are served (the process's
    // effective user by default).
    void setProgramUser(uint uid) { m_callers.setProgramUser(uid); }

public slots:
    // Loads a theme file into the theme; answers nothing but refusals.
    void load(QString path);

private:
    void registerOnBus();

    UIThemeSpec& m_theme;
    DbusCallerCheck m_callers;
};
