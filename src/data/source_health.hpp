#pragma once
// Circuit breakers of the two network sources (the product's data server and the community data
// service): after the third consecutive failure a source rests for a randomised, doubling time and
// is asked again by one probe at most every five minutes until it answers. The same back-off gives
// a single dataset its retry deadline after a failed refresh.
#include <cstdint>
#include <string_view>

#include "data/service.hpp"

namespace va {

enum class DataSourceId : uint8_t { Relay = 0, Upstream = 1 };

// The name of the source in the program log.
std::string_view source_label(DataSourceId source);

// 60,000 ms doubled per further failure up to 1,800,000 ms, spread by 0.8 + 0.4 r (r clamped to
// [0, 1]; a NaN counts as a factor of 1).
uint64_t backoff_delay_ms(uint32_t failures, double r);

// a + b without overflowing.
inline uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Whether a request to the source may go out now; a call that lets a probe through records it.
bool source_available(DataService& svc, DataSourceId source);
void record_source_failure(DataService& svc, DataSourceId source);
void record_source_success(DataService& svc, DataSourceId source);

}  // namespace va
