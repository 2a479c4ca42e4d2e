#pragma once

#include <QByteArray>
#include <QString>

// Small helpers shared by the tests.
namespace TestSupport {

inline QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("BREVANTO_SOURCE_DIR"));
}
inline QString binaryDir()
{
    return QString::fromLocal8Bit(qgetenv("BREVANTO_BINARY_DIR"));
}

} // namespace TestSupport
