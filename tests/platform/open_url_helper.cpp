// A process for the opener tests: hands one address to the product's opener,
// so GIO reads the XDG folders the test gave this process.
//   open_url_helper URL   exit 0 once handed over; else the error on stderr, exit 1
#include <cstdio>

#include "platform/opener.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_url_helper URL\n");
        return 2;
    }
    auto opened = tavrin::platform::Opener::create().value()->open_url(argv[1]);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        return 1;
    }
    return 0;
}
