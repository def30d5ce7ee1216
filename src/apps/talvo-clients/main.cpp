// talvo-clients: creates and edits the suite's clients and chooses protocol
// classes and screen layouts, on the install tree the export tool uses.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <iostream>

#include "clients/gui/clients_window.h"
#include "study/settings.h"
#include "ui/diagnostics.h"
#include "ui/failure_report.h"

namespace {
constexpr int kNoSettings = 4;
}

int main(int argc, char** argv) {
  CLI::App cli{
      "Creates and edits the clients of the suite's client data folder and lets the operator choose protocol "
      "classes and screen layouts. The folders come from the install settings (" +
      std::string(talvo::study::kInstallSettings) + "). Exit status 4 when those cannot be read."};
  cli.name("talvo-clients");
  bool script = false;
  cli.add_flag(
      "--script", script,
      "Script run mode (development runs): standard output and error stay as they are; otherwise they "
      "go to the diagnostic window and the error log");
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
  talvo::ui::install_failure_handlers();
  if (!script) talvo::ui::Take_all();
  int status = 0;
  {
    talvo::clients::gui::ClientsWindow window(*env);
    window.show();
    status = QApplication::exec();
  }
  // The operator reads what the diagnostic window shows before the end.
  talvo::ui::Goodbye();
  return status;
}
