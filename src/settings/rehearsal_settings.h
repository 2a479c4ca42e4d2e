#pragma once

#include <QString>

// The program's own section of Brevanto_DI.ini, for rehearsals: keys that Save/Apply neither
// reads nor writes (it rewrites only its five keys and keeps every other byte), so they stay
// as the operator typed them. Read once at start-up; a missing file, section or key, or a value
// that is no number of seconds, leaves the feature off. GUI thread; it cannot fail.
namespace RehearsalSettings {

inline const QString Section = QStringLiteral("Rehearsal");
// Seconds (fractions allowed) a wait for "*" may last before the list plays on.
inline const QString AckTimeoutKey = QStringLiteral("AckTimeoutSeconds");

// The longest timeout the timer can hold, in whole seconds.
constexpr qint64 MaxSeconds = 2147483;

// Milliseconds for a text of seconds from 0.001 to MaxSeconds; 0 for anything else.
qint64 secondsToMs(const QString &text);

// The acknowledgement timeout the settings file iniFileName holds, in milliseconds; 0 for none.
qint64 acknowledgementTimeoutMs(const QString &iniFileName);

} // namespace RehearsalSettings
