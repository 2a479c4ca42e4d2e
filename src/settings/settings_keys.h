#pragma once

#include <QString>

// Sections, keys and defaults of Brevanto_DI.ini, in one place. "PlayList" and "Playlist"
// differ only in case on purpose: stored files carry both spellings, and names match without
// regard to case, so both keys live in one section.
namespace SettingsKeys {

inline const QString FileName = QStringLiteral("Brevanto_DI.ini");

inline const QString ServerSection = QStringLiteral("Brevanto_DI_Server");
inline const QString IpKey = QStringLiteral("IP");
inline const QString PortKey = QStringLiteral("Port");
inline const QString EnableKey = QStringLiteral("Enable");
inline const QString IntervalSection = QStringLiteral("PlayList");
inline const QString IntervalKey = QStringLiteral("Interval");
inline const QString WaitAckSection = QStringLiteral("Playlist");
inline const QString WaitAckKey = QStringLiteral("WaitACK");

inline const QString DefaultIp = QStringLiteral("127.0.0.1");
constexpr int DefaultPort = 8701;
constexpr bool DefaultEnable = true;
constexpr int DefaultInterval = 6;
constexpr bool DefaultWaitAck = true;

constexpr int MinPort = 0;
constexpr int MaxPort = 9999;
constexpr int MinInterval = 3;
constexpr int MaxInterval = 100;

} // namespace SettingsKeys
