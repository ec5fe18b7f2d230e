#pragma once

#include <QGuiApplication>

// The program's Qt application object. Its event dispatch is the last safety
// net: an exception of the standard family that escapes an event handler is
// logged and the event counts as not handled, and the event loop goes on.
class App : public QGuiApplication
{
    Q_OBJECT
public:
    App(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
