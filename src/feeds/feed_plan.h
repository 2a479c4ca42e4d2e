#pragma once

#include "platform/text_lines.h"

#include <QString>
#include <QtGlobal>
#include <memory>

class LineSchedule;

// What every feed of a multi-feed run plays and how: the list as Play loaded it, or a recorded
// run's schedule for a replay, the settings as they were when Play was pressed (the feeds beyond
// the first do not follow later changes), and where each feed starts.
struct FeedPlan
{
    // The most feeds one run may open: each holds a socket (a descriptor) and about 10 KiB.
    static constexpr int MaxFeeds = 2000;

    TextLines lines;
    // A replay's commands and their dues, shared read-only by every feed (and by no other
    // thread while the feeds play); null when the list is played.
    std::shared_ptr<const LineSchedule> schedule;
    QString address;
    int port = 0;
    int intervalMs = 3000;
    bool waitForAcknowledgement = false;
    qint64 acknowledgementTimeoutMs = 0; // 0: a wait for "*" lasts for good
    int firstTickMs = 1000;              // from Play to the first feed's first line
    int startIndex = 0;                  // 0-based, as --start-line gives it
    int feeds = 1;

    // When feed number feed (1-based) plays its first line, counted from Play: the feeds are
    // spread evenly over one interval, feed k (k from 0) k * interval / N after the first. A
    // replay's feeds start the same way and each keeps the recorded gaps from its own start.
    qint64 startOffsetMs(int feed) const;
    // From one line's slot (or its "*", when waiting) to the next line's.
    qint64 nextDelayMs() const { return intervalMs; }
};
