#pragma once

// What every harness needs before its first input: a Qt application object
// (timers and queued calls need one) and a message handler that keeps the
// thousands of logged rejections per second off the terminal. A fatal
// message still ends the run, so that the fuzzer reports it.

#include <QCoreApplication>
#include <QtGlobal>

#include <cstdlib>

namespace FuzzSupport {

inline void quietHandler(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtFatalMsg)
        std::abort();
}

inline void initialise()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qInstallMessageHandler(&quietHandler);
        // The plain event dispatcher: each input runs the event loop once,
        // and GLib's costs more per pass.
        qputenv("QT_NO_GLIB", "1");
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
}

} // namespace FuzzSupport
