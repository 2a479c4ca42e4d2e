#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// An operation that cannot complete throws a Failure; the handler that catches it
// logs "ERROR - <operation>: " followed by message().
class Failure : public std::exception
{
public:
    explicit Failure(const QString &message) : m_message(message), m_utf8(message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
