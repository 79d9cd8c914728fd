/*
 * Carries calls from a page to native code and events back to the pages. A page message reaches
 * on_script_message, is parsed into a command name and arguments, checked against the permission
 * table and the nesting limit, and then goes to handle_shell_command for names starting with
 * "shell:" or to the registered invoke handler. Every path answers through one Resolver, which
 * posts a JSON envelope holding "ok" or "err" to the main thread. deliver sends events to the
 * windows that subscribed through shell:listen, and run_script calls a function in a window's page
 * and passes its result on.
 */
#include "shell/gtk_shell_impl.hpp"

namespace va::shell {

// ---------------------------------------------------------------------------------------------
// The page bridge.

void GtkShell::on_script_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The holder is shared by every copy of the resolver; when the last copy goes, its destructor
  // answers with an error unless an answer was already sent.
  auto holder = std::make_shared<ReplyHolder>(reply);
  // The resolver may run on any thread: it only builds the envelope text here and posts the actual
  // reply to the main thread, under a reference of its own so the reply outlives the holder.
  Resolver resolver([holder](CommandReply rep) {
    std::string text;
    if (rep && is_raw_json(*rep)) {
      // A reply already written as JSON text (the large data lists) goes out as it stands.
      text = "{\"ok\":" + reply_text(*rep) + "}";
    } else {
      nlohmann::ordered_json env;
      if (rep) env["ok"] = std::move(*rep);
      else env["err"] = rep.error();
      text = json_text(env);
    }
    // Marking the call answered before posting keeps the holder's destructor from sending a
    // second, error answer.
    holder->answered = true;
    WebKitScriptMessageReply* r = webkit_script_message_reply_ref(holder->reply);
    post_to_main([r, text] {
      ReplyHolder::send(r, text);
      webkit_script_message_reply_unref(r);
    });
  });

  // The calling window is the one whose view delivered the message; it must show a page of the
  // app origin. The bridge itself only exists in the top frame.
  const char* current = webkit_web_view_get_uri(w->view);
  bool local = current && is_app_uri(current);

  // Text that is not JSON parses to a discarded value, because exceptions are off, and a null text
  // becomes a null value; neither is an object, so both end as "invalid message".
  char* text = jsc_value_to_json(value, 0);
  nlohmann::json body = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
  g_free(text);
  if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
    resolver.err("invalid message");
    return;
  }
  std::string cmd = body["cmd"].get<std::string>();
  // Moved, not copied: a copy walks the value once per nesting level.
  nlohmann::json args =
      body.contains("args") && !body["args"].is_null() ? std::move(body["args"]) : nlohmann::json::object();

  // Permission depends on the command, the calling window's label and whether that window shows an
  // app-origin page; without a context every call is refused.
  if (!ctx_ || !ctx_->allows(cmd, w->label, local)) {
    resolver.err(not_allowed_text(cmd));
    return;
  }
  // The depth check runs before any handler sees the arguments.
  if (auto too_deep = too_deep_argument_text(cmd, args)) {
    resolver.err(*too_deep);
    return;
  }
  // For example "shell:listen" stays in the shell; every other name goes to invoke_, and a missing
  // handler or one that returns false answers not found.
  if (cmd.rfind("shell:", 0) == 0) {
    handle_shell_command(w, cmd, args, resolver);
    return;
  }
  Invocation call{cmd, std::move(args), w->label, resolver};
  if (!invoke_ || !invoke_(app_, call)) resolver.err(not_found_text(cmd));
}

namespace {

// Accepts 1 to 100 characters of letters, digits, '-', '_', ':' and '/': "price:update/1" passes,
// "a b" and "" fail.
bool valid_event_name(const std::string& e) {
  if (e.empty() || e.size() > 100) return false;
  for (unsigned char c : e) {
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/')) return false;
  }
  return true;
}

}  // namespace

void GtkShell::handle_shell_command(Window* w, const std::string& cmd, const nlohmann::json& args,
                                    const Resolver& r) {
  // Drops the six characters of "shell:", which the caller has already matched.
  const std::string name = cmd.substr(6);
  if (name == "app_version") return r.ok(ctx_->version);
  if (name == "shell_version") {
    return r.ok(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                std::to_string(webkit_get_micro_version()));
  }
  if (name == "listen" || name == "unlisten") {
    auto event = required_arg<std::string>(cmd, args, "event");
    if (!event) return r.err(event.error());
    if (!valid_event_name(*event)) return r.err(invalid_args_text(cmd, "event", "not an event name"));
    // Subscriptions belong to the window; deliver only reaches windows whose set holds the event.
    // Listening twice keeps one entry, and dropping an absent name does nothing.
    if (name == "listen") w->subscriptions.insert(*event);
    else w->subscriptions.erase(*event);
    return r.ok(nullptr);
  }
  if (name == "dialog_open" || name == "dialog_save") {
    if (!dialogs_) return r.err(not_found_text(cmd));
    return open_dialog(w, name == "dialog_save", args, r);
  }
  GtkWindow* gw = GTK_WINDOW(w->window);
  if (name == "window_inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    int scale = gtk_widget_get_scale_factor(w->window);
    // GTK reports logical size; the integer scale turns it into physical pixels, e.g. 800x600 at
    // scale 2 answers 1600x1200.
    return r.ok(nlohmann::ordered_json{{"width", width * scale}, {"height", height * scale}});
  }
  if (name == "window_scale_factor") return r.ok(gtk_widget_get_scale_factor(w->window));
  if (name == "window_start_dragging" || name == "window_start_resize_dragging") {
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    // The drag starts from the pointer's root position with button 1; without a pointer device it
    // starts from 0,0.
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    if (name == "window_start_dragging") {
      gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
      return r.ok(nullptr);
    }
    static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
        {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    auto dir = required_arg<std::string>(cmd, args, "direction");
    if (!dir) return r.err(dir.error());
    // Directions match exactly and by case, so "north" is an unknown direction.
    for (const auto& [n, edge] : kEdges) {
      if (*dir == n) {
        gtk_window_begin_resize_drag(gw, edge, 1, x, y, GDK_CURRENT_TIME);
        return r.ok(nullptr);
      }
    }
    return r.err(invalid_args_text(cmd, "direction", "unknown direction " + *dir));
  }
  if (name == "window_toggle_maximize") {
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    else gtk_window_maximize(gw);
    return r.ok(nullptr);
  }
  r.err(not_found_text(cmd));
}


bool GtkShell::deliver(std::optional<std::string> label, std::string event, std::string_view payload_json) {
  // The payload text goes into the call as it stands, so the page sees its keys in their order.
  std::string script = "__vaBridgeDeliver({\"event\":" + json_text(event) + ",\"payload\":";
  // An empty payload becomes null so the script stays valid JavaScript.
  if (payload_json.empty()) script += "null";
  else script.append(payload_json);
  script += "})";
  // Windows are filtered on the main thread, where windows_ is used; no label means every
  // subscribed window. The method answers true whether or not any window receives the event.
  post_to_main([this, label = std::move(label), event = std::move(event), script = std::move(script)] {
    for (auto& [l, w] : windows_) {
      if (label && *label != l) continue;
      if (!w->subscriptions.count(event)) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
  return true;
}

// Unlike with_window, this reads windows_ directly instead of posting to the main thread first; an
// unknown label answers at once with an error result.
void GtkShell::run_script(const std::string& label, const std::string& body, std::function<void(ScriptResult)> done) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return done(ScriptResult{false, "no window " + label});
  // The callback moves to the heap because the C completion receives only a pointer; the
  // unique_ptr there takes it back and frees it on both the error and the success path.
  auto* heap = new std::function<void(ScriptResult)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      it->second->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(ScriptResult)>> fn(static_cast<std::function<void(ScriptResult)>*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          ScriptResult r{false, err ? err->message : "script failed"};
          if (err) g_error_free(err);
          return (*fn)(r);
        }
        // undefined has no JSON form, so it becomes the text "null"; a function returning 3 gives
        // "3".
        char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
        ScriptResult r{true, json ? json : "null"};
        g_free(json);
        g_object_unref(v);
        (*fn)(r);
      },
      heap);
}

void run_page_script(GtkShell& shell, const std::string& label, const std::string& body,
                     std::function<void(ScriptResult)> done) {
  shell.run_script(label, body, std::move(done));
}

}  // namespace va::shell
