#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// How data goes into the event log: a piece of up to HeadBytes bytes whole, a longer one as its
// first HeadBytes characters followed by "... (N bytes)". Server data is untrusted and a play
// list line may be huge; either way one log line stays short and still says how much there was.
namespace LoggedData {

constexpr qsizetype HeadBytes = 256;

// `text` is the data's text, or at least its first HeadBytes characters; `bytes` its length.
QString headAndLength(QStringView text, qint64 bytes);

// Received bytes in the 8-bit code page; only the head is decoded, and its control characters
// are escaped ("\x0d" style) so that untrusted bytes stay data in the log.
QString ofReceived(const QByteArray &bytes);

// A command, its length counted as the wire counts it (one byte per character, a character
// outside the BMP included), without encoding it.
QString ofCommand(const QString &command);

} // namespace LoggedData
