#include "logged_data.h"

#include "platform/code_page.h"
#include "platform/escaped_text.h"

namespace LoggedData {

QString headAndLength(QStringView text, qint64 bytes)
{
    if (bytes <= HeadBytes)
        return text.toString();
    return text.left(HeadBytes).toString() + QStringLiteral("... (%1 bytes)").arg(bytes);
}

QString ofReceived(const QByteArray &bytes)
{
    // The server's bytes are untrusted: a CR LF must not start a forged line of the log, nor an
    // ESC or NUL act on the terminal of whoever reads it.
    return EscapedText::controlsEscaped(
        headAndLength(Windows1252::decode(bytes.left(HeadBytes)), bytes.size()));
}

QString ofCommand(const QString &command)
{
    if (command.size() <= HeadBytes)
        return command;
    qint64 bytes = command.size();
    for (qsizetype i = 0; i + 1 < command.size(); ++i) {
        if (command.at(i).isHighSurrogate() && command.at(i + 1).isLowSurrogate()) {
            --bytes;
            ++i;
        }
    }
    return headAndLength(command, bytes);
}

} // namespace LoggedData
