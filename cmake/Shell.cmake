# The desktop shell's generated application context: the configuration document, the permission
# manifest generated from the command list, the resolved per-window permissions and the table of
# built-in front-end files (web/dist, Brotli-compressed into the executable).
add_executable(va_gen_context ${CMAKE_SOURCE_DIR}/tools/gen_app_context.cpp)
target_include_directories(va_gen_context PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(va_gen_context PRIVATE nlohmann_json::nlohmann_json PkgConfig::BROTLI PkgConfig::SODIUM)

set(VA_GEN_DIR ${CMAKE_BINARY_DIR}/generated/app_context)
file(GLOB_RECURSE VA_WEB_DIST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/dist/*)
file(GLOB VA_CONFIG_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*.json ${CMAKE_SOURCE_DIR}/config/capabilities/*.json)
set(VA_ICON ${CMAKE_SOURCE_DIR}/config/icons/128x128.png)
add_custom_command(
  OUTPUT ${VA_GEN_DIR}/app_context_data.cpp ${VA_GEN_DIR}/assets.bin
  COMMAND va_gen_context ${CMAKE_SOURCE_DIR}/config/app.json ${CMAKE_SOURCE_DIR}/config/capabilities ${VA_ICON}
          "${VA_UPDATES_BASE}" "${VA_UPDATER_PUBKEY}" ${VA_GEN_DIR}
  DEPENDS va_gen_context ${VA_WEB_DIST_FILES} ${VA_CONFIG_FILES} ${VA_ICON}
          ${CMAKE_SOURCE_DIR}/src/app/command_list.inc ${CMAKE_SOURCE_DIR}/src/shell/shell_commands.inc
  COMMENT "Generating the application context"
  VERBATIM)
set_source_files_properties(${VA_GEN_DIR}/app_context_data.cpp PROPERTIES
  OBJECT_DEPENDS "${VA_GEN_DIR}/assets.bin;${VA_ICON}")
target_sources(va_shell PRIVATE ${VA_GEN_DIR}/app_context_data.cpp)

# Installation: the program with its built-in maps and data in a folder of its own (it finds them
# beside its executable, which the self-updater replaces in place), a link to it on the search
# path, the desktop entry that registers the deep-link scheme, and the icons.
include(GNUInstallDirs)
set(VA_INSTALL_APPDIR lib/velgan-atlas)
install(TARGETS velgan-atlas RUNTIME DESTINATION ${VA_INSTALL_APPDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/maps ${CMAKE_SOURCE_DIR}/resources/data DESTINATION ${VA_INSTALL_APPDIR})
install(CODE "
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${_bin}\")
  file(REMOVE \"\${_bin}/velgan-atlas\")
  file(CREATE_LINK ../${VA_INSTALL_APPDIR}/velgan-atlas \"\${_bin}/velgan-atlas\" SYMBOLIC)
  message(STATUS \"Installing: \${_bin}/velgan-atlas -> ../${VA_INSTALL_APPDIR}/velgan-atlas\")
")
install(FILES ${CMAKE_SOURCE_DIR}/config/velgan-atlas.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/config/icons/32x32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME velgan-atlas.png)
install(FILES ${CMAKE_SOURCE_DIR}/config/icons/128x128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
        RENAME velgan-atlas.png)
install(FILES ${CMAKE_SOURCE_DIR}/config/icons/128x128@2x.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME velgan-atlas.png)

# The smallest WebKitGTK window showing the same page, the start-up benchmark's reference.
add_executable(minimal_webview ${CMAKE_SOURCE_DIR}/tools/minimal_webview.cpp)
target_link_libraries(minimal_webview PRIVATE va_shell_deps)
