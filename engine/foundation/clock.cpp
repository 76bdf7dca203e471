/*
 * Turns the system's real-time clock into whole milliseconds, rounding down: 1.9996 seconds gives
 * 1999.
 */
#include "foundation/clock.h"

#include <ctime>

namespace clock_time {

uint64_t now()
{
    timespec time {};
    if (clock_gettime(CLOCK_REALTIME, &time) != 0 || time.tv_sec < 0)
        return 0;
    return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1'000'000;
}

}
