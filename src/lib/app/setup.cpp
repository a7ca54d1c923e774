#include "lib/app/setup.h"

#include <memory>

#include "diag/runner.h"

namespace tavrin::app {

Status setup_app(shell::App& app) {
    // Diagnostics reporting starts off; the main window asks for its state.
    app.manage(std::make_shared<diag::DiagRunner>());
    return {};
}

}  // namespace tavrin::app
