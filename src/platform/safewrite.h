#pragma once

#include <QByteArray>
#include <QString>

// Replaces fileName with bytes, or leaves the old file byte for byte as it was. Every write,
// flush and rename is checked; on failure errorString (when given) says why.
bool writeFileSafely(const QString &fileName, const QByteArray &bytes,
                     QString *errorString = nullptr);
