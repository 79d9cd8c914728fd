#pragma once
// How the refresh talks to the network: the request every data-side call starts from, the
// judgement of a response into a body or a short error code, and the header helpers around it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/service.hpp"
#include "http/fetch.hpp"

namespace va {

// A GET with ("User-Agent", the service's agent), ("Accept", "application/json") and the extra
// header when given, in that order; no body and no time-out of its own.
DataRequest build_data_request(const DataService& svc, std::string url,
                               std::optional<std::pair<std::string, std::string>> extra = std::nullopt);

// The body of a 200 answer, or the short code: the fetch error's code, "html_response" for an
// HTML content type, "http_<status>" for any other status (304 included).
tl::expected<std::string, std::string> check_data_response(FetchResult outcome);

// The value of the first header with this name, compared without regard to ASCII case.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

// Validators travel back to the servers as header values; a value with control characters (a
// line break could add a header of its own) is refused and no condition is sent instead.
bool safe_header_value(std::string_view value);

// The HTTP date form of Last-Modified ("Wed, 21 Oct 2015 07:28:00 GMT", also with a numeric zone
// or without the weekday) in milliseconds since 1970; none when it does not read.
std::optional<int64_t> parse_http_date_ms(std::string_view text);

// Skips blanks, tabs, line feeds, form feeds and carriage returns and tells whether the first other
// byte opens an HTML tag.
bool starts_like_html(std::string_view body);

}  // namespace va
