#include "gui/uithemespec.h"

#include <QDebug>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSettings>
#include <QStringList>

#include <stdexcept>

UIThemeSpec::UIThemeSpec(QObject* parent) : QObject(parent) {}

void UIThemeSpec::load(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // Reading a FIFO or a device would block the interface or never end.
    if (!info.isFile()) {
        qCritical() << "[Theme] failed to parse theme file" << path << "(not a regular file)";
        return;
    }

    QSettings settings(path, QSettings::IniFormat);
    // Theme files are written on the same Linux systems that read them.
    settings.setIniCodec("UTF-8");
    if (settings.status() != QSettings::NoError) {
        qCritical() << "[Theme] failed to parse theme file" << path;
        return;
    }

    settings.beginGroup(QStringLiteral("Theme"));
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys) {
        // A value with an unquoted comma reads as a list, which converts to
        // no property type and is refused below.
        const QVariant value = settings.value(key);
        const QString text = value.toStringList().join(QLatin1String(", "));
        try {
            qCritical() << "[Theme] changing property " << key << ", value: " << text;
            // Only the theme's own properties: objectName is no theme value.
            const QMetaObject* meta = metaObject();
            const int index = meta->indexOfProperty(key.toLatin1().constData());
            const bool written =
                index >= staticMetaObject.propertyOffset() && meta->property(index).write(this, value);
            if (!written)
                qCritical() << "[Theme] warning: failed to set property" << key << ", value:" << text;
        } catch (const std::invalid_argument& e) {
            qCritical() << "failed to use setting" << key << "from theme definition:" << e.what();
        }
    }
    settings.endGroup();
}
