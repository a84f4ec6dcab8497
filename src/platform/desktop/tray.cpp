/*
 * Builds a tray indicator whose menu forwards choices to a handler, and whose icon is a PNG
 * written to a private file in the runtime folder, then the cache folder. If neither write
 * succeeds, the icon falls back to a theme icon name. Each menu item carries its id as object
 * data, and on_item reads it back on activation and passes it to the handler together with the
 * app. build succeeds at most once, and remove_image deletes whichever file it wrote.
 */
#include "platform/desktop/tray.h"

#include <fmt/format.h>

#include <vector>

#include "common/log.h"
#include "platform/desktop/desktop_log.h"
#include "platform/desktop/tray_image.h"

namespace tolvin::platform {

// Called by GTK with the Tray as user data; when the config gave no handler, a menu choice does
// nothing.
void Tray::on_item(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tolvin-item-id"));
  if (tray->handler_ && id) tray->handler_(*tray->app_, id);
}

Status Tray::build(App& app, TrayConfig config, const std::string& theme_icon) {
  if (indicator_) return Status::err("the tray icon exists already");
  if (config.icon_png.empty()) return Status::err("the tray icon has no image");
  // The indicator takes its image from a file: written where only this user
  // reads, the runtime folder first. Without any such file the tray still
  // comes up, with the icon theme's application icon.
  std::vector<std::filesystem::path> folders = {
      std::filesystem::path(g_get_user_runtime_dir()) / "tolvin-player",
      std::filesystem::path(g_get_user_cache_dir()) / "tolvin-player"};
  // GLib's runtime folder can be the cache folder itself, and then a second attempt would only
  // repeat the first.
  if (folders[0] == folders[1]) folders.pop_back();
  // app_indicator_new takes either a theme icon name or a file path, so the path replaces the name
  // on the first successful write.
  std::string icon = theme_icon;
  for (const auto& folder : folders) {
    std::filesystem::path file = folder / (config.id + ".png");
    Status written = write_tray_image(file, config.icon_png);
    if (written) {
      image_ = file;
      icon = file.string();
      break;
    }
    TP_LOG_WARN(kDesktopTarget, "cannot write the tray image {}: {}", file.string(), written.error());
  }
  if (!image_) TP_LOG_WARN(kDesktopTarget, "the tray shows the icon theme's {} instead of its own image", icon);
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : config.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    if (!entry) return Status::err(fmt::format("cannot create menu item {}", item.id));
    // The widget owns a g_strdup copy of the id and frees it with g_free when it is destroyed;
    // on_item reads it back under the same key.
    g_object_set_data_full(G_OBJECT(entry), "tolvin-item-id", g_strdup(item.id.c_str()), g_free);
    // The Tray is the callback's user data, so it must outlive the menu.
    g_signal_connect(entry, "activate", G_CALLBACK(on_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  indicator_ = app_indicator_new(config.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return Status::err("cannot create the tray icon");
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // app_ and handler_ are stored only after the indicator exists, so a failed build leaves the
  // menu without a handler.
  app_ = &app;
  handler_ = std::move(config.on_menu_event);
  TP_LOG_DEBUG(kDesktopTarget, "tray icon {} built with {} items", config.id, config.items.size());
  return Status::ok();
}

void Tray::remove_image() {
  if (image_) remove_tray_image(*image_);
}

}  // namespace tolvin::platform
