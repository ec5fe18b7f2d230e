#pragma once

// Ends the event loop on SIGTERM and SIGINT, so that a service manager's stop
// or Ctrl-C tears the program down in order (the front end, then the
// application and its device drivers) instead of killing it in the middle.
// The handler only writes a byte to a pipe; the event loop reads it and quits.
// One per process; the previous handlers come back when it is destroyed.

#include <QObject>

#include <memory>
#include <signal.h>

class QSocketNotifier;

class QuitOnSignal : public QObject
{
    Q_OBJECT
public:
    QuitOnSignal();
    ~QuitOnSignal() override;

    bool isValid() const { return m_notifier != nullptr; }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previousTerm = {};
    struct sigaction m_previousInt = {};
};
