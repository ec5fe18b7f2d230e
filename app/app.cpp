/*
 * Wraps Qt's event delivery in a catch, so that a standard exception escaping an event handler is
 * logged with its readable type name and message, and the process does not end.
 */
#include "app/app.h"

#include <QDebug>

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

// "std::runtime_error" rather than the mangled "St13runtime_error".
QByteArray readable_type_name(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so std::free releases it. A non-zero status
    // or a null result falls back to the mangled name.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? QByteArray(demangled.get()) : QByteArray(type.name());
}

} // namespace

App::App(int& argc, char** argv) : QGuiApplication(argc, argv) {}

bool App::notify(QObject* receiver, QEvent* event)
{
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        qCritical() << "EXCEPTION Oops:" << readable_type_name(typeid(e)).constData() << "(" << e.what()
                    << ")";
    }
    // Reached only after a caught exception. False reports the event as not handled.
    return false;
}
