#pragma once
// Reading one document of the community service: the envelope around `data`, the one-member
// wrappers (`items`, `tasks`, `maps`) and objects of entries. Shared by all branches.
#include <string>
#include <string_view>

#include <simdjson.h>

#include "data/velgan_json/json_cursor.hpp"
#include "data/velgan_json/normaliser.hpp"

namespace va::velgan_json::detail {

inline tl::unexpected<Error> document_failed(std::string_view path) {
  return fail(kFormat, std::string(path));
}

// A wrapper object whose member `name` is required once (others skipped), or an array holding only
// that member's value. `read_inner` consumes the value.
template <class F>
void read_wrapper(Cursor& c, std::string_view name, F&& read_inner) {
  std::string scratch;
  char first = c.peek();
  if (first == '{') {
    c.open('{');
    bool seen = false;
    if (!c.close_if_empty('}')) {
      do {
        if (c.key(scratch) == name) {
          if (seen) Cursor::fail();
          seen = true;
          read_inner(c);
        } else {
          c.skip_value();
        }
      } while (c.next('}'));
    }
    if (!seen) Cursor::fail();
  } else if (first == '[') {
    c.open('[');
    if (c.close_if_empty(']')) Cursor::fail();
    read_inner(c);
    if (c.next(']')) Cursor::fail();
  } else {
    Cursor::fail();
  }
}

// Reads the document at `path` and hands the cursor, standing on the `data` value, to `read_data`,
// which must consume that value. The body is an object whose one `data` member is taken (other
// members are checked and skipped) or an array holding only the `data` value; nothing but white
// space may follow it.
template <class F>
Result<void> read_document(const DocumentTable& docs, std::string_view path, F&& read_data) {
  auto it = docs.find(std::string(path));
  if (it == docs.end() || !it->second) return document_failed(path);
  const std::string& body = *it->second;
  try {
    if (!simdjson::validate_utf8(body.data(), body.size())) Cursor::fail();
    Cursor c(body.data(), body.data() + body.size());
    read_wrapper(c, "data", read_data);
    if (!c.at_end()) Cursor::fail();
  } catch (const JsonFailure&) {
    return document_failed(path);
  }
  return {};
}

// An object of entries: its member values are the records, names unused. Each object value is read
// into `model` on its own and handed to `on_entry`, so only one entry's model exists at a time;
// other values are checked and skipped. A value that is not an object fails.
template <class F>
void read_entries(Cursor& c, EntryModel& model, const Shape& shape, F&& on_entry) {
  std::string scratch;
  c.open('{');
  if (c.close_if_empty('}')) return;
  do {
    (void)c.key(scratch);
    if (c.peek() == '{') {
      on_entry(model.read(c, &shape));
    } else {
      c.skip_value();
    }
  } while (c.next('}'));
}

}  // namespace va::velgan_json::detail
