// The wall clock, read in one place so that every time stamp the system stores (checkpoints,
// change summaries, receipts) has the same unit and the same answer for a clock before 1970.
#pragma once

#include <cstdint>

namespace clock_time {

// Milliseconds since the Unix epoch; 0 when the clock is before it or cannot be read.
uint64_t now();

}
