// The shell module (libkorvel-shell.so).
#include "app/modules/entry_points.hpp"
#include "app/shell/gtk_shell.hpp"
#include "platform/program_version.hpp"

extern "C" bool korvel_module_open_display() { return korvel_ru::app::open_gtk_display(); }

extern "C" void korvel_module_run_shell(korvel_ru::app::AppState* app, korvel_ru::app::AppContext* context,
                                        std::function<void(int)>* end_process, korvel_core::Status* result) {
  *result = korvel_ru::app::run_gtk_shell(std::move(*app), std::move(*context), std::move(*end_process));
}

// The version this module was built as; the executable reads it from the file before loading it.
extern "C" [[gnu::used]] const char korvel_module_version[] = KORVEL_VERSION_MARKER;
