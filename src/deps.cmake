# Libraries behind the platform layer and the network modules.
find_package(sdbus-c++ REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)

target_link_libraries(tolvin_player_lib PUBLIC
  SDBusCpp::sdbus-c++
  Boost::headers
  CURL::libcurl
  OpenSSL::Crypto
  PkgConfig::GTK3
  PkgConfig::WEBKIT
  PkgConfig::APPINDICATOR
  PkgConfig::BROTLI)
