#pragma once

// The cabinet as the user sees it, for the maintenance pages that draw it:
// read from a JSON file that the program never writes.

#include <QObject>
#include <QString>
#include <QVariantMap>

// Reads the layout file anew at every call: an edited file counts from the
// next call on. Only a regular file of a bounded size is read (a FIFO of
// that name would block the program). The content passes through
// unchecked; what the cells mean is the drawing's business.
class LockerLayoutSpecification : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)

public:
    // A relative path is taken from the working directory.
    explicit LockerLayoutSpecification(QString path, QObject* parent = nullptr);
    ~LockerLayoutSpecification() override;

    // Whether the file reads as a JSON document whose top level is an object.
    bool valid() const;

signals:
    // Nothing watches the file, so nothing emits this.
    void validChanged();

public slots:
    // The file's top-level object as a map (nested objects as maps, arrays as
    // lists, numbers as doubles); an empty map when the file cannot be read
    // or holds no such object.
    QVariantMap specification() const;

private:
    const QString m_path;
};
