/*
 * Collects Qt messages into the innermost live MessageCapture of the calling thread. The
 * constructor makes itself current and installs a static handler, remembering the previous handler
 * and the capture it shadows; the destructor restores both. Captures must therefore end in the
 * reverse order of their creation.
 */
#include "messagecapture.h"

namespace TestSupport {

namespace {
thread_local MessageCapture* t_current = nullptr;
} // namespace

MessageCapture::MessageCapture() : m_outer(t_current)
{
    t_current = this;
    m_previous = qInstallMessageHandler(&MessageCapture::handle);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    t_current = m_outer;
}

QStringList MessageCapture::messages(QtMsgType type) const
{
    QStringList texts;
    for (const Entry& entry : m_entries) {
        if (entry.type == type)
            texts << entry.text;
    }
    return texts;
}

void MessageCapture::clear()
{
    m_entries.clear();
}

void MessageCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    MessageCapture* capture = t_current;
    // A message logged on a thread with no current capture is dropped and not forwarded.
    if (!capture)
        return;
    capture->m_entries.append(Entry{type, message});
    if (capture->m_forward && capture->m_previous)
        capture->m_previous(type, context, message);
}

} // namespace TestSupport
