// Process entry of Velgan Atlas: answers "--version", otherwise hands over at once to the run function.
#include "account/secret_store.hpp"
#include "app/run.hpp"
#include "app/version_request.hpp"
#include "build_settings.hpp"
#include "ocr/worker.hpp"
#include "platform/file_watcher.hpp"
#include "platform/fullscreen_probe.hpp"
#include "platform/secret_store.hpp"
#include "platform/tesseract_ocr.hpp"
#include "platform/trash.hpp"
#include "platform/x11_screen.hpp"
#include "shell/gtk_shell.hpp"
#include "state/startup.hpp"

#include <cstdlib>

namespace va {

// The command line goes to the shell, which hands it to the single-instance guard and the deep
// links; process_main itself only answers "--version".
[[noreturn]] void process_main(int argc, char** argv) {
  // The updater asks a new build for its version before the build replaces the old one: the
  // answer comes before any platform service, window, log file or single-instance hand-over.
  if (auto code = answer_version_request(argc, argv)) std::exit(*code);
  // The live tracking's folder watcher and trash come from the platform layer.
  install_watcher_platform(inotify_folder_watcher_factory(), make_gio_trash());
  // The account's credential store is the desktop's Secret Service.
  install_secret_store(platform::make_secret_service_store(build::identifier));
  // The price tooltip's screen (its own X11 connection, opened on its thread) and text recognition.
  install_price_tip_platform([] {
    PriceTipDevices devices;
    std::shared_ptr<platform::X11Screen> screen = platform::X11Screen::open();
    devices.cursor = screen;
    devices.capture = screen;
    devices.recognizer = std::make_shared<platform::TesseractRecognizer>();
    return devices;
  });
  auto shell = shell::make_gtk_shell(argc, argv);
  // The overlay controller's fullscreen test.
  shell::app_of(*shell).registry().manage<FullscreenProbe>(platform::make_x11_fullscreen_probe());
  run(shell::as_builder(*shell));
}

}  // namespace va

int main(int argc, char** argv) { va::process_main(argc, argv); }
