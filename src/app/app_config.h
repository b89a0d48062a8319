#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/assets.h"

namespace kestrino {

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Kestrino";
  int width = 1280;
  int height = 820;
  int min_width = 960;
  int min_height = 620;
  bool centered = true;
  bool transparent = true;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool drag_drop = true;
};

struct ApplicationConfig {
  std::string product_name = "Kestrino";
  std::string version = "1.0.0";
  std::string identifier = "com.kestrino.app";
  std::vector<WindowSettings> windows;
};

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

struct PackageInformation {
  std::string name = "Kestrino";
  SemanticVersion version;
  std::string authors = "Kestrino";
  std::string description = "Frame-accurate video player with timestamped notes";
  std::string package_name = "kestrino";
};

// Which shell and player operations the page of a window may call. The program's own commands
// need no grant.
struct PagePermissions {
  std::string window_pattern = "main";
  std::vector<std::string> granted;  // operation keys such as "libmpv|init"

  bool allows(std::string_view window_label, std::string_view operation) const;
};

struct ApplicationContext {
  ApplicationConfig config;
  PackageInformation package;
  PagePermissions permissions;
  std::string icon_name;  // looked up in the icon theme
  AssetTable assets;
};

SemanticVersion parse_version(std::string_view text);
ApplicationContext build_application_context(AssetTable assets);

}  // namespace kestrino
