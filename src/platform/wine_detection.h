#pragma once

// True when this Windows program runs under Wine rather than Windows (ntdll exports
// wine_get_version there); always false on Linux. For tests that meet a gap in Wine's imitation
// of Windows: they skip under Wine with the reason instead of passing or failing on Wine's
// behaviour; and for the desktop session, whose windows Wine shows on the host's display.
bool runsUnderWine();
