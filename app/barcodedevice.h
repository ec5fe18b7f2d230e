#pragma once

// Which input device the barcode reader listens to: the setting
// `bardcode-scanner` (so spelled), replaced by the option `barcode-scanner`
// when given, replaced in turn by any scanner of a known maker found among
// the USB keyboards of the by-id folder (the last one listed wins).

#include <QString>

// `optionValue` is null when the option was not given. `byIdDirectory` ends
// with a '/'; an entry found there is that folder followed by its name.
QString chooseBarcodeDevice(const QString& settingValue, const QString& optionValue,
                            const QString& byIdDirectory);
