#pragma once
// A small RFC 3339 date-time reader: "2026-12-04T18:02:12Z", "2026-12-04T21:02:12.5+03:00".
#include <cstdint>
#include <optional>
#include <string_view>

namespace va {

// Milliseconds since 1970-01-01 UTC (negative before it), fractions of a millisecond dropped;
// none when the text is not a full RFC 3339 date-time with an offset. The text is not trimmed.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);

}  // namespace va
