#pragma once

// Ends the event loop on SIGTERM and SIGINT, so that a service manager's stop
// or Ctrl-C tears the program down in order (the front end, then the
// application and its device drivers) instead of killing it in the middle.
// The handler only writes a byte to a pipe; the event loop reads it and quits.
//
// The handler stays for the rest of the process: a second signal that comes
// while the program goes down (Ctrl-C reaches a program and the script that
// started it, which passes it on) is absorbed rather than killing it half way.

#include <QObject>

#include <memory>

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
};
