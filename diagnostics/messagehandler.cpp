#include "diagnostics/debugengine_p.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace DebugEngine::Internal {

void message_handler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray text = message.toUtf8();

    // A message under a published category prints only with bit 0; one logged
    // outside any category (Qt's own, ordinary warnings) always prints.
    const bool print = t_state.bits.test(0) || t_state.context.category == nullptr;
    if (print) {
        // One fprintf per message keeps lines of different threads whole.
        if (isatty(fileno(stderr))) {
            const QByteArray stamp = QDateTime::currentDateTimeUtc()
                                         .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                                         .toLatin1();
            std::fprintf(stderr, "[%s] %s\n", stamp.constData(), text.constData());
        } else {
            std::fprintf(stderr, "%s\n", text.constData());
        }
    }

    if (type == QtFatalMsg)
        std::terminate();
}

} // namespace DebugEngine::Internal
