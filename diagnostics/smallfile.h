#pragma once

// Reads one of the small files an operator puts beside the program (the
// debug rules, the cabinet layout, the serial code): a regular file only,
// and only up to a size. A FIFO or a device of that name would block the
// program on opening or reading and never end; a huge file would swamp it.
//
//     QString why;
//     const std::optional<QByteArray> content = readSmallFile("layout-spec.json", 256 * 1024, &why);
//     if (!content) qCritical() << "cannot read layout-spec.json:" << why;

#include <QByteArray>
#include <QString>

#include <optional>

namespace DebugEngine {

// The whole content, or none with the reason in `error` (when given): the
// file does not open, is no regular file, or holds more than maxBytes.
std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes, QString* error = nullptr);

} // namespace DebugEngine
