/*
 * Turns the backend's dashboard reply into a ProfileView and renders that view back to ordered
 * JSON for the caller. refresh_dashboard checks the shared AccountState for a backend and a
 * signed-in user, fetches the document through call_with_fresh_token, then parses it with
 * read_profile. The parsers are lenient: wrong types, missing fields and bad list entries become
 * empty options, defaults or dropped items instead of failing the reply. mark_achievements_seen
 * posts a flag to the profile function and keeps only success or the error.
 */
#include "account/dashboard.hpp"

#include "account/auth.hpp"
#include "account/text.hpp"

namespace va::account {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Absent text becomes an explicit null, so every key is always present in the output.
ojson optional_text(const std::optional<std::string>& t) { return t ? ojson(*t) : ojson(nullptr); }

// Each language of the name becomes a key holding its text.
ojson name_json(const LocalizedName& n) {
  ojson o = ojson::object();
  for (const auto& [lang, text] : n) o[lang] = text;
  return o;
}

// Yields null both for a missing key and for a non-object, so callers can pass any element
// straight in; the pointer lives only as long as obj.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// An empty string counts as absent, like a missing or non-string value.
std::optional<std::string> non_empty_text(const json* v) {
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// A whole number from 0 up; none for anything else (negative, fraction, text).
std::optional<uint64_t> non_negative_integer(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  // Signed integers are accepted when not negative; floats such as 3.0 fail both checks and give
  // none.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

}  // namespace

// Key order follows insertion; unset optionals are written as null rather than left out.
ojson ProfileView::to_json() const {
  ojson o;
  o["username"] = optional_text(username);
  o["display_name"] = optional_text(display_name);
  o["badge"] = optional_text(badge);
  o["tester"] = tester;
  ojson list = ojson::array();
  for (const auto& a : achievements) {
    ojson e;
    e["id"] = a.id;
    e["slug"] = optional_text(a.slug);
    e["name"] = name_json(a.name);
    e["earned_at"] = a.earned_at;
    e["seen"] = a.seen;
    list.push_back(std::move(e));
  }
  o["achievements"] = std::move(list);
  if (level) {
    ojson l;
    l["level"] = level->level;
    l["xp"] = level->xp;
    l["xp_next"] = level->xp_next ? ojson(*level->xp_next) : ojson(nullptr);
    o["level"] = std::move(l);
  } else {
    o["level"] = nullptr;
  }
  if (weekly) {
    ojson goals = ojson::array();
    for (const auto& g : *weekly) {
      ojson e;
      e["id"] = g.id;
      e["name"] = name_json(g.name);
      e["progress"] = g.progress;
      e["target"] = g.target;
      e["done"] = g.done;
      goals.push_back(std::move(e));
    }
    ojson w;
    w["goals"] = std::move(goals);
    o["weekly"] = std::move(w);
  } else {
    o["weekly"] = nullptr;
  }
  o["deletion_after"] = optional_text(deletion_after);
  return o;
}

// A non-array gives an empty list; entries without a non-empty id and earned_at are skipped, not
// failing the rest.
std::vector<Achievement> parse_achievements(const json& array) {
  std::vector<Achievement> out;
  if (!array.is_array()) return out;
  for (const auto& e : array) {
    auto id = non_empty_text(member(e, "id"));
    auto earned = non_empty_text(member(e, "earned_at"));
    if (!e.is_object() || !id || !earned) continue;
    Achievement a;
    a.id = std::move(*id);
    a.earned_at = std::move(*earned);
    a.slug = non_empty_text(member(e, "slug"));
    const json* seen = member(e, "seen");
    // Only an explicit false marks an achievement unseen; a missing or non-boolean value counts as
    // seen.
    a.seen = seen && seen->is_boolean() ? seen->get<bool>() : true;
    a.name = parse_localized_name(member(e, "name"));
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<WeeklyGoal> parse_weekly_goal(const json& e) {
  if (!e.is_object()) return std::nullopt;
  auto target = non_negative_integer(member(e, "target"));
  auto id = non_empty_text(member(e, "id"));
  // A target of 0, a negative, a fraction or a missing id drops the goal.
  if (!target || *target < 1 || !id) return std::nullopt;
  WeeklyGoal g;
  g.id = std::move(*id);
  g.target = *target;
  // Progress is clamped to the target: progress 7 with target 5 becomes 5.
  g.progress = std::min(non_negative_integer(member(e, "progress")).value_or(0), g.target);
  const json* done = member(e, "done");
  // Without a boolean "done", it is derived: progress 5 of target 5 gives true.
  g.done = done && done->is_boolean() ? done->get<bool>() : g.progress >= g.target;
  g.name = parse_localized_name(member(e, "name"));
  return g;
}

// None means no weekly section (null in the JSON); an empty list means goals existed but none were
// valid.
std::optional<std::vector<WeeklyGoal>> parse_weekly(const json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const json* goals = member(*value, "goals");
  if (!goals || !goals->is_array()) return std::nullopt;
  std::vector<WeeklyGoal> out;
  for (const auto& e : *goals) {
    if (auto g = parse_weekly_goal(e)) out.push_back(std::move(*g));
    // Stops at three valid goals; skipped invalid entries do not count toward the three.
    if (out.size() == 3) break;
  }
  return out;
}

ProfileView read_profile(const json& doc) {
  ProfileView v;
  const json* profile = member(doc, "profile");
  // A non-object profile is treated as absent, while achievements, level and weekly are still
  // read.
  if (profile && !profile->is_object()) profile = nullptr;
  if (const json* a = member(doc, "achievements")) v.achievements = parse_achievements(*a);
  if (profile) {
    const json* badge = member(*profile, "badge");
    if (badge && badge->is_string()) {
      const auto& b = badge->get_ref<const std::string&>();
      // Any badge other than these three is ignored.
      if (b == "tester" || b == "owner" || b == "staff") v.badge = b;
    }
    v.tester = v.badge == "tester";
    // A "tester" role sets the flag but only fills the badge when none is set, so an owner badge
    // stays with tester true.
    if (!v.tester) {
      const json* role = member(*profile, "role");
      if (role && role->is_string() && role->get_ref<const std::string&>() == "tester") {
        v.tester = true;
        if (!v.badge) v.badge = "tester";
      }
    }
    const json* name = member(*profile, "display_name");
    if (name && name->is_string()) {
      auto n = count_code_points(name->get_ref<const std::string&>());
      // The name is kept only at 2 to 32 code points; one character, or no count at all, leaves it
      // unset.
      if (n && *n >= 2 && *n <= 32) v.display_name = name->get<std::string>();
    }
    v.username = non_empty_text(member(*profile, "username"));
    const json* deletion = member(*profile, "deletion");
    if (deletion && deletion->is_object()) {
      const json* status = member(*deletion, "status");
      // The deletion date is shown only while the status is "pending".
      if (status && status->is_string() && status->get_ref<const std::string&>() == "pending") {
        v.deletion_after = non_empty_text(member(*deletion, "delete_after"));
      }
    }
  }
  const json* level = member(doc, "level");
  if (level && level->is_object()) {
    auto l = non_negative_integer(member(*level, "level"));
    // A level outside 1..10000 drops the whole level section; xp then defaults to 0 only for
    // accepted levels.
    if (l && *l >= 1 && *l <= 10000) {
      ProfileLevel pl;
      pl.level = static_cast<uint32_t>(*l);
      pl.xp = non_negative_integer(member(*level, "xp")).value_or(0);
      pl.xp_next = non_negative_integer(member(*level, "xp_next"));
      v.level = pl;
    }
  }
  v.weekly = parse_weekly(member(doc, "weekly"));
  return v;
}

asio::awaitable<ApiResult<json>> fetch_dashboard(BackendConfig backend, std::string access_token) {
  auto op = call_backend_function(std::move(backend), "me-dashboard", std::move(access_token), json::object());
  ApiResult<json> r = co_await std::move(op);
  co_return r;
}

asio::awaitable<ApiResult<void>> mark_achievements_seen(BackendConfig backend, std::string access_token) {
  auto op = call_backend_function(std::move(backend), "me-profile", std::move(access_token),
                                  json{{"achievements_seen", true}});
  ApiResult<json> r = co_await std::move(op);
  // The reply body is discarded; only success or the error is passed on.
  if (!r) co_return tl::unexpected(r.error());
  co_return ApiResult<void>();
}

asio::awaitable<ApiResult<DashboardReply>> refresh_dashboard(std::shared_ptr<AccountState> state) {
  // The backend check comes first, so an unconfigured backend reports that even when signed out.
  if (!state->backend) co_return api_fail("backend_unconfigured");
  if (auto signed_in = require_signed_in(*state); !signed_in) co_return api_fail(signed_in.error());
  BackendConfig backend = *state->backend;
  // The lambda holds its own copy of the backend config and receives the token from
  // call_with_fresh_token.
  TokenCall<json> call = [backend](std::string token) { return fetch_dashboard(backend, std::move(token)); };
  auto op = call_with_fresh_token<json>(state, std::move(call));
  ApiResult<json> doc = co_await std::move(op);
  if (!doc) co_return tl::unexpected(doc.error());
  ProfileView view = read_profile(*doc);
  // The raw document travels with the parsed view.
  co_return DashboardReply{std::move(view), std::move(*doc)};
}

}  // namespace va::account
