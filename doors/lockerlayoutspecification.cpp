#include "doors/lockerlayoutspecification.h"

#include "diagnostics/smallfile.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A cabinet of hundreds of doors takes a few tens of kilobytes; a larger
// file is refused rather than parsed whole on the main thread.
constexpr qint64 kMaxLayoutBytes = 256 * 1024;

} // namespace

LockerLayoutSpecification::LockerLayoutSpecification(QString path, QObject* parent)
    : QObject(parent), m_path(std::move(path))
{}

LockerLayoutSpecification::~LockerLayoutSpecification() = default;

bool LockerLayoutSpecification::valid() const
{
    const std::optional<QByteArray> content = DebugEngine::readSmallFile(m_path, kMaxLayoutBytes);
    if (!content || content->isEmpty())
        return false;
    return QJsonDocument::fromJson(*content).isObject();
}

QVariantMap LockerLayoutSpecification::specification() const
{
    QString why;
    const std::optional<QByteArray> content = DebugEngine::readSmallFile(m_path, kMaxLayoutBytes, &why);
    if (!content) {
        qCritical().noquote() << "error loading locker layout specification," << m_path << why;
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(*content);
    if (!document.isObject())
        return {};
    return document.object().toVariantMap();
}
