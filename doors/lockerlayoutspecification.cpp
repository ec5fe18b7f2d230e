#include "doors/lockerlayoutspecification.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

LockerLayoutSpecification::LockerLayoutSpecification(QString path, QObject* parent)
    : QObject(parent), m_path(std::move(path))
{}

LockerLayoutSpecification::~LockerLayoutSpecification() = default;

bool LockerLayoutSpecification::valid() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    if (content.isEmpty())
        return false;
    return QJsonDocument::fromJson(content).isObject();
}

QVariantMap LockerLayoutSpecification::specification() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << "error loading locker layout specification," << m_path << file.errorString();
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return {};
    return document.object().toVariantMap();
}
