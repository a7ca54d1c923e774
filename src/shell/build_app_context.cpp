#include "shell/app_context.h"

namespace tavrin::shell {

// Kept apart so that only the program links the generated asset table.
AppContext build_app_context() { return make_app_context(embedded_assets()); }

}  // namespace tavrin::shell
