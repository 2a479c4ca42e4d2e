#pragma once

#include "platform/text_lines.h"

#include <QString>
#include <QtGlobal>

// What every feed of a multi-feed run plays and how: the list as Play loaded it, the settings
// as they were when Play was pressed (the feeds beyond the first do not follow later changes),
// and where each feed starts. A schedule other than the list's fixed interval (a recording's
// gaps) would come in through nextDelayMs(); today it is the interval.
struct FeedPlan
{
    // The most feeds one run may open: each holds a socket (a descriptor) and about 10 KiB.
    static constexpr int MaxFeeds = 2000;

    TextLines lines;
    QString address;
    int port = 0;
    int intervalMs = 3000;
    bool waitForAcknowledgement = false;
    int firstTickMs = 1000; // from Play to the first feed's first line
    int startIndex = 0;     // 0-based, as --start-line gives it
    int feeds = 1;

    // When feed number feed (1-based) plays its first line, counted from Play: the feeds are
    // spread evenly over one interval, feed k (k from 0) k * interval / N after the first.
    qint64 startOffsetMs(int feed) const;
    // From one line's slot (or its "*", when waiting) to the next line's.
    qint64 nextDelayMs() const { return intervalMs; }
};
