#pragma once

// Collects the Qt messages logged while it lives, and hands them on to the
// handler that was installed before (Qt Test's), so ignoreMessage and the
// test log keep working.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace TestSupport {

class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    // The messages of the given type, in the order logged.
    QStringList messages(QtMsgType type = QtCriticalMsg) const;
    // Whether the capture forwards to the previous handler (default true).
    void setForwarding(bool forward) { m_forward = forward; }
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    struct Entry
    {
        QtMsgType type;
        QString text;
    };
    QList<Entry> m_entries;
    QtMessageHandler m_previous = nullptr;
    MessageCapture* m_outer = nullptr;
    bool m_forward = true;
};

} // namespace TestSupport
