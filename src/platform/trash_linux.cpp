/*
 * Moves a file to the freedesktop trash through GIO's g_file_trash, reporting "trash_failed" with
 * GIO's message when that fails.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace va {

namespace {

class GioTrash final : public Trash {
 public:
  Result<void> move_to_trash(const std::filesystem::path& file) override {
    std::unique_ptr<GFile, decltype(&g_object_unref)> f(g_file_new_for_path(file.c_str()), g_object_unref);
    GError* raw_error = nullptr;
    gboolean ok = g_file_trash(f.get(), nullptr, &raw_error);
    // The wrapper frees any error on both paths, after its message is read.
    std::unique_ptr<GError, decltype(&g_error_free)> error(raw_error, g_error_free);
    if (ok) return {};
    return fail("trash_failed", error ? error->message : "unknown");
  }
};

}  // namespace

std::shared_ptr<Trash> make_gio_trash() { return std::make_shared<GioTrash>(); }

}  // namespace va
