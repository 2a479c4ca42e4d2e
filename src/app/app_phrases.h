#pragma once

#include "eventlog/event_log_phrases.h"

#include <QString>
#include <QStringView>

// The windows' own status texts: each is written here once, and the windows and the tests take
// it from here. The indicator's two texts are specified, byte for byte.
namespace AppPhrases {

inline constexpr QStringView IndicatorConnected = u"Brevanto DI Server Connected";
inline constexpr QStringView IndicatorNotConnected = u"Brevanto DI Server NOT Connected";

// The Event Logs command's status line for a file the desktop could not open.
inline QString noViewer(QStringView path)
{
    return phraseLine({u"Event Logs: no viewer could be started for ", path});
}

} // namespace AppPhrases
