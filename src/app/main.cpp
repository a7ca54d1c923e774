#include "app/run.h"
#include "lib/core/standard_descriptors.h"
#include "lib/log/panic.h"

int main(int argc, char** argv) {
    tavrin::occupy_standard_descriptors();
    tavrin::set_thread_name("main");
    tavrin::app::run(argc, argv);
}
