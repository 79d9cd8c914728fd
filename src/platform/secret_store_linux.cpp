/*
 * Keeps secrets as Secret Service items through libsecret's synchronous calls, finding each item
 * by the attributes service and entry under one fixed schema. Every public call opens its own
 * Session and searches the entry's items. Before reading, changing or deleting an item it unlocks
 * it, which may show the desktop's prompt, and then acts. RAII owners hold every handle, so each
 * early return frees them. error_code reduces failures to short codes: keyring_unavailable when
 * the store cannot be reached, refuses or stays locked; keyring_failure when the service answered
 * with an error; keyring_error otherwise.
 */
#include "platform/secret_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

namespace va::platform {

namespace {

// RAII owners of the C handles used here.
struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Releases each item and then the list; a null list frees nothing.
struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

struct HashUnref {
  void operator()(GHashTable* t) const {
    if (t) g_hash_table_unref(t);
  }
};

struct ValueUnref {
  void operator()(SecretValue* v) const {
    if (v) secret_value_unref(v);
  }
};

// Static, so the one schema object outlives every call. Its two string attributes match the keys
// that attributes puts into the table, and the null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "zud.ivaviveredo.davodud.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The store's failure codes for a failed call. A store that cannot be reached, refuses access or
// stays locked is unavailable; an error the service itself answered is its failure.
std::string error_code(const GError* e) {
  // A call that failed without handing back a GError.
  if (!e) return "keyring_error";
  // Bus errors for a missing, unstartable or refusing service mean unavailable; any other bus
  // error is the service's failure.
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return "keyring_unavailable";
      default:
        return "keyring_failure";
    }
  }
  // Among libsecret's own errors, only a locked store counts as unavailable.
  if (e->domain == SECRET_ERROR) {
    if (e->code == SECRET_ERROR_IS_LOCKED) return "keyring_unavailable";
    return "keyring_failure";
  }
  // I/O codes for an unreachable, closed or cancelled connection mean unavailable; other I/O codes
  // fall through to the remote check below.
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_CANCELLED:  // a dismissed unlock prompt
      case G_IO_ERROR_PERMISSION_DENIED:
      case G_IO_ERROR_NOT_FOUND:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_BROKEN_PIPE:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_INVALID_ARGUMENT:  // an unusable bus address
        return "keyring_unavailable";
      default:
        break;
    }
  }
  // Other errors that came back from the service over the bus.
  if (g_dbus_error_is_remote_error(e)) return "keyring_failure";
  return "keyring_error";
}

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  // Only the first item found is read. No items means no entry, which is an empty optional, not an
  // error.
  SecretResult<std::optional<std::string>> secret_get(std::string_view entry) override {
    Session s;
    if (auto opened = open(s); !opened) return tl::unexpected(opened.error());
    ItemList items;
    if (auto found = search(s, entry, items); !found) return tl::unexpected(found.error());
    if (!items.list) return std::optional<std::string>();
    auto* item = SECRET_ITEM(items.list->data);
    if (auto unlocked = unlock(s, item); !unlocked) return tl::unexpected(unlocked.error());
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
      ErrorPtr err(raw);
      return tl::unexpected(error_code(err.get()));
    }
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    // A value the store does not hand out while the item is locked.
    if (!value) return tl::unexpected(std::string("keyring_unavailable"));
    gsize len = 0;
    const gchar* bytes = secret_value_get(value.get(), &len);
    // The value is returned as text, so bytes that are not valid UTF-8 give keyring_bad_encoding
    // instead of a damaged string.
    if (!g_utf8_validate(bytes, static_cast<gssize>(len), nullptr)) {
      return tl::unexpected(std::string("keyring_bad_encoding"));
    }
    // The length comes from len, not from a terminating NUL, so embedded NULs are kept.
    return std::optional<std::string>(std::string(bytes, len));
  }

  SecretResult<void> secret_set(std::string_view entry, std::string_view value) override {
    // The size check comes before any bus call, so an oversized value fails without touching the
    // store.
    if (value.size() > kMaxSecretBytes) return tl::unexpected(std::string("secret_too_large"));
    Session s;
    if (auto opened = open(s); !opened) return tl::unexpected(opened.error());
    ItemList items;
    if (auto found = search(s, entry, items); !found) return tl::unexpected(found.error());
    std::unique_ptr<SecretValue, ValueUnref> secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* raw = nullptr;
    // An existing item (the first one found) gets its secret replaced in place and keeps its label
    // and attributes.
    if (items.list) {
      auto* item = SECRET_ITEM(items.list->data);
      if (auto unlocked = unlock(s, item); !unlocked) return tl::unexpected(unlocked.error());
      if (!secret_item_set_secret_sync(item, secret.get(), nullptr, &raw)) {
        ErrorPtr err(raw);
        return tl::unexpected(error_code(err.get()));
      }
      return {};
    }
    // With no item yet, the new one goes into the default collection.
    GPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(s.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    if (!collection) {
      ErrorPtr err(raw);
      // No default collection at all: the store cannot take the entry.
      return tl::unexpected(err ? error_code(err.get()) : std::string("keyring_failure"));
    }
    if (secret_collection_get_locked(collection.get())) {
      // A one-element GList on the stack, which unlock_objects only reads; it owns no reference.
      GList one{collection.get(), nullptr, nullptr};
      if (!unlock_objects(s, &one)) return tl::unexpected(std::string("keyring_unavailable"));
    }
    auto attrs = attributes(entry);
    // The item's visible label is service_ and the entry joined by a space: service "app" and
    // entry "token" give "app token".
    std::string label = service_ + " " + std::string(entry);
    // SECRET_ITEM_CREATE_REPLACE replaces an item with the same attributes instead of adding a
    // second one.
    GPtr<SecretItem> created(secret_item_create_sync(collection.get(), schema(), attrs.get(), label.c_str(),
                                                     secret.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
    if (!created) {
      ErrorPtr err(raw);
      return tl::unexpected(error_code(err.get()));
    }
    return {};
  }

  // Deletes every matching item, not only the first, and stops at the first failure, leaving later
  // items in place. No items is success.
  SecretResult<void> secret_delete(std::string_view entry) override {
    Session s;
    if (auto opened = open(s); !opened) return tl::unexpected(opened.error());
    ItemList items;
    if (auto found = search(s, entry, items); !found) return tl::unexpected(found.error());
    for (GList* l = items.list; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      if (auto unlocked = unlock(s, item); !unlocked) return tl::unexpected(unlocked.error());
      GError* raw = nullptr;
      if (!secret_item_delete_sync(item, nullptr, &raw)) {
        ErrorPtr err(raw);
        return tl::unexpected(error_code(err.get()));
      }
    }
    return {};
  }

  // Locked items count as existing; nothing is unlocked or read.
  SecretResult<bool> secret_exists(std::string_view entry) override {
    Session s;
    if (auto opened = open(s); !opened) return tl::unexpected(opened.error());
    ItemList items;
    if (auto found = search(s, entry, items); !found) return tl::unexpected(found.error());
    return items.list != nullptr;
  }

 private:
  // Holds the service connection for one public call; it is released when that call returns.
  struct Session {
    GPtr<SecretService> service;
  };

  // The table owns copies of keys and values (g_free on both). The entry is copied by length
  // because a string_view need not end in NUL.
  std::unique_ptr<GHashTable, HashUnref> attributes(std::string_view entry) const {
    std::unique_ptr<GHashTable, HashUnref> t(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(t.get(), g_strdup("service"), g_strdup(service_.c_str()));
    g_hash_table_insert(t.get(), g_strdup("entry"), g_strndup(entry.data(), entry.size()));
    return t;
  }

  // Opens the Secret Service on the session bus with an encrypted session for the values. A new
  // service object each time (not libsecret's shared one), so a service that went away and came
  // back is found again.
  SecretResult<void> open(Session& s) const {
    GError* raw = nullptr;
    s.service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (!s.service) {
      ErrorPtr err(raw);
      return tl::unexpected(err ? error_code(err.get()) : std::string("keyring_unavailable"));
    }
    return {};
  }

  // Every item of the entry, locked ones included; nothing is unlocked or read here.
  SecretResult<void> search(Session& s, std::string_view entry, ItemList& out) const {
    auto attrs = attributes(entry);
    GError* raw = nullptr;
    // A search that finds nothing leaves a null list and no error, which callers read as no entry.
    out.list = secret_service_search_sync(s.service.get(), schema(), attrs.get(), SECRET_SEARCH_ALL, nullptr, &raw);
    if (raw) {
      ErrorPtr err(raw);
      return tl::unexpected(error_code(err.get()));
    }
    return {};
  }

  // True when every object of the list is unlocked afterwards. The desktop may show its unlock
  // prompt; one that is dismissed or cannot be shown leaves the store locked.
  static bool unlock_objects(Session& s, GList* objects) {
    GList* unlocked = nullptr;
    GError* raw = nullptr;
    // Returns how many objects were unlocked. Comparing that count with the list length makes the
    // result all or nothing.
    gint n = secret_service_unlock_sync(s.service.get(), objects, nullptr, &unlocked, &raw);
    ErrorPtr err(raw);
    // Only the count is used, so the list of unlocked objects is freed at once.
    g_list_free_full(unlocked, g_object_unref);
    return !err && n == static_cast<gint>(g_list_length(objects));
  }

  // A locked item is unlocked first; one that stays locked makes the store unavailable (never
  // "no entry": that would read as a signed-out user).
  static SecretResult<void> unlock(Session& s, SecretItem* item) {
    // An item that is already unlocked needs no bus call or prompt.
    if (!secret_item_get_locked(item)) return {};
    GList one{item, nullptr, nullptr};
    if (!unlock_objects(s, &one)) return tl::unexpected(std::string("keyring_unavailable"));
    return {};
  }

  // Used both as the service attribute of every item and as the prefix of new items' labels.
  std::string service_;
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store(std::string service_name) {
  return std::make_shared<SecretServiceStore>(std::move(service_name));
}

}  // namespace va::platform
