#pragma once

#include "eventlog/event_log_phrases.h"

#include <QString>
#include <QStringView>

// The play session's own status lines: each is written here once, and the session and the
// tests take it from here.
namespace SessionPhrases {

inline constexpr QStringView SamplePlayListHead = u"STATUS - A sample play list is ";

// Where the operator finds a play list to start from, when none is in the application folder.
inline QString samplePlayList(QStringView sample, QStringView playList)
{
    return phraseLine({SamplePlayListHead, sample, u": copy it to ", playList});
}

} // namespace SessionPhrases
