// A process for the opener tests: hands one address to the product's opener,
// so GIO reads the XDG folders the test gave this process, then runs the main
// loop until the handler has answered. The log goes to standard output.
//   open_url_helper URL   prints "handed over" once open_url returned and exits
//                         0 after the launch; else the error on stderr, exit 1
#include <glib.h>

#include <cstdio>

#include "lib/log/logger.h"
#include "platform/linux/opener_linux.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_url_helper URL\n");
        return 2;
    }
    tavrin::log::init_logging();
    tavrin::platform::LinuxOpener opener;
    auto opened = opener.open_url(argv[1]);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        return 1;
    }
    std::printf("handed over\n");
    std::fflush(stdout);
    // Wakes the loop now and then; the test bounds the whole run.
    g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (opener.launches_in_flight() > 0) g_main_context_iteration(nullptr, TRUE);
    std::printf("launch answered\n");
    return 0;
}
