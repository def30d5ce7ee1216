#pragma once
// The window version of the study export: the start-up after the cipher
// library is loaded, and the operator loop that lets the operator choose
// clients and sessions and then writes one archive per chosen client.
#include <QWidget>
#include <functional>
#include <optional>

#include "core/edict.h"
#include "study/cipher_loader.h"
#include "study/settings.h"

namespace talvo::study::gui {

inline constexpr int kStatusDone = 0;
inline constexpr int kStatusNothing = 4;  // no install settings, no key suffix, or nothing queued

inline constexpr int kRootWidth = 800;
inline constexpr int kRootHeight = 600;

// The title of the client dialog: "Export Study Client " and the version.
std::string client_dialog_title();

// The operator loop on `root`: choose clients and sessions until the client
// dialog is cancelled, then export the queue. Returns 0, or 4 when the
// environment record or the key suffix cannot be had (checked before any
// dialog) or nothing was queued. `environment` stands in for get_env.
int main_loop(QWidget* root, RunMode mode, const LoadedCipher& cipher,
              const std::function<std::optional<Edict>()>& environment = get_env);

// The program's start-up for the window version: the toolkit, failure
// reports, in installed mode the diagnostic window in place of standard
// output and error, the 800 by 600 root window, main_loop, and at the end the
// wait for an open diagnostic window. Returns the exit status.
int run_window_export(int argc, char** argv, RunMode mode, const LoadedCipher& cipher);

}  // namespace talvo::study::gui
