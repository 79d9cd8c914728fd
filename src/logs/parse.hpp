#pragma once
// Line parsers of the game's application and notifications logs, and the time-stamp rules of a
// log line. Pure functions apart from the notification payload that the caller keeps per
// notifications log. Every rule tests a plain substring before it runs its regular expression, so
// the many lines that match nothing cost a few substring searches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/events.hpp"

namespace va {

// Longest text a half-collected notification may reach before it is dropped.
inline constexpr size_t kNotificationPayloadLimit = 262144;

// The JSON text of a notification being collected; none when no notification is open.
using NotificationPayload = std::optional<std::string>;

// The line's time-stamp text: what stands before the first "|", trimmed, when it is at least 10
// bytes long and begins with a digit.
std::optional<std::string_view> log_line_timestamp(std::string_view line);

// Milliseconds since 1970-01-01 UTC of a stamp "YYYY-MM-DD hh:mm:ss[.f] [+hh:mm]"; without an
// offset the stamp is local time (a skipped local time gives none, a repeated one the earlier).
std::optional<int64_t> parse_log_timestamp(std::string_view stamp);

std::optional<LogEvent> parse_application_line(std::string_view line);

// Up to two events: one from the payload that this line closed, then a match end.
std::vector<LogEvent> parse_notifications_line(NotificationPayload& payload, std::string_view line);

// Takes the payload out (it becomes none) and reads it; a quest notice or nothing.
std::optional<LogEvent> flush_notification_payload(NotificationPayload& payload);

// Reads the JSON text of one notification; the quest notice it announces, or nothing.
std::optional<QuestNotice> parse_notification_payload(std::string_view json);

}  // namespace va
