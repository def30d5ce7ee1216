// talvo-clients: creates and edits the suite's clients and chooses protocol
// classes and screen layouts, on the install tree the export tool uses.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <iostream>

#include "clients/gui/clients_window.h"
#include "export/settings.h"

namespace {
constexpr int kNoSettings = 4;
}

int main(int argc, char** argv) {
  CLI::App cli{
      "Creates and edits the clients of the suite's client data folder and lets the operator choose protocol "
      "classes and screen layouts. The folders come from the install settings (" +
      std::string(talvo::study::kInstallSettings) + "). Exit status 4 when those cannot be read."};
  cli.name("talvo-clients");
  // Options of the windowing toolkit (-platform, -display) pass through.
  cli.allow_extras();
  CLI11_PARSE(cli, argc, argv);

  // Before any window, so a missing installation ends quietly even without a display.
  auto env = talvo::study::get_env();
  if (!env) {
    std::cerr << "talvo-clients: cannot read the install settings " << talvo::study::kInstallSettings << "\n";
    return kNoSettings;
  }

  QApplication app(argc, argv);
  talvo::clients::gui::ClientsWindow window(*env);
  window.show();
  return QApplication::exec();
}
