// Floating-point rules shared by every tool that measures or places elements: one total order
// for sorting coordinates, minimum and maximum that pass over NaN, rounding with halves away from
// zero, and the JSON number written for a computed coordinate.
#pragma once

#include "foundation/json.h"

namespace numbers {

// The IEEE total order: −NaN first, then −∞ … −0, +0 … +∞, then NaN. Negative zero sorts before
// positive zero, and a NaN after every number, so a sort over coordinates is always well defined.
// Negative when a sorts before b, 0 when they are the same, positive otherwise.
int total_compare(double a, double b);
inline bool total_less(double a, double b)
{
    return total_compare(a, b) < 0;
}

// The smaller and the larger of two numbers where a NaN counts as absent: the other number, and
// NaN only when both are NaN.
double min_ignoring_nan(double a, double b);
double max_ignoring_nan(double a, double b);

// The nearest integer, halves rounded away from zero (2.5 to 3, −2.5 to −3).
double round_half_away(double value);

// A computed coordinate as a JSON number: a whole number within ±2^53 is written as an integer
// (so 15.0 stays "15" in the document and −0 becomes 0), any other finite number as a float.
// The value must be finite: a caller refuses non-finite results before they reach a document.
json::Value number_value(double value);

}
