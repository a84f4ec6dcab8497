#pragma once

// The tray icon: an Ayatana AppIndicator with the configured menu, its image
// written out as a file (the indicator reads its image from one).

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/desktop/desktop_app.h"

namespace tolvin::platform {

class Tray {
 public:
  // Builds the icon once; menu choices go to the config's handler with
  // `app`. Without a place for the image file, the icon theme's icon named
  // `theme_icon` stands in. The error says what could not be made.
  Status build(App& app, TrayConfig config, const std::string& theme_icon);

  // Removes the image file; for the end of the process.
  void remove_image();

 private:
  static void on_item(GtkMenuItem* item, gpointer self);

  App* app_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::optional<std::filesystem::path> image_;
  std::function<void(App&, std::string_view)> handler_;
};

}  // namespace tolvin::platform
