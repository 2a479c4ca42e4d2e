/*
 * Staggers the starts: at 3000 ms, feed 3 of 4 waits 1500 ms more.
 */
#include "feed_plan.h"

qint64 FeedPlan::startOffsetMs(int feed) const
{
    if (feeds <= 1 || feed <= 1)
        return firstTickMs;
    return firstTickMs + qint64(feed - 1) * intervalMs / feeds;
}
