#pragma once

// A few facts about the program and the machine for the pages (sysInfo in
// QML): program and Qt versions, processor model, memory size, host name and
// the locker's serial code. The processor and memory are read once, at
// construction; the host name is asked of the system at every read.

#include <QObject>
#include <QString>

class SystemInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString version READ getVersion NOTIFY versionChanged)
    Q_PROPERTY(QString cpuModelName READ getCpuModel NOTIFY cpuModelChanged)
    Q_PROPERTY(QString qtVersion READ getQtVersion NOTIFY qtVersionChanged)
    Q_PROPERTY(QString hostname READ getHostname NOTIFY hostnameChanged)
    Q_PROPERTY(qint64 ramCapacity READ getRamCapacity NOTIFY ramCapacityChanged)
    Q_PROPERTY(QString serialCode READ getSerialCode NOTIFY serialCodeChanged)

public:
    // Reads /proc/cpuinfo and /proc/meminfo.
    explicit SystemInfo(QObject* parent = nullptr);
    // Reads the two files from the given paths instead.
    SystemInfo(const QString& cpuInfoPath, const QString& memInfoPath, QObject* parent = nullptr);

public slots:
    QString getVersion();
    // The Qt version the program was built for.
    QString getQtVersion();
    QString getCpuModel();
    QString getHostname();
    qint64 getRamCapacity();
    QString getSerialCode();
    // Stores the code; bindings are not told (the program sets it once,
    // before the pages load).
    void setSerialCode(QString serialCode);

signals:
    // Declared for QML's sake; nothing emits them.
    void versionChanged();
    void cpuModelChanged();
    void qtVersionChanged();
    void ramCapacityChanged();
    void hostnameChanged();
    void serialCodeChanged();

private:
    void readCpuInfo(const QString& path);
    void readMemInfo(const QString& path);

    QString m_cpuModel = QStringLiteral("Unknown");
    qint64 m_ramCapacity = 0; // bytes
    QString m_serialCode;
};
