/*
 * Names the main thread and hands the command line to run, which ends the process itself.
 */
#include "app/run.h"
#include "lib/log/panic.h"

int main(int argc, char** argv) {
    tavrin::set_thread_name("main");
    tavrin::app::run(argc, argv);
}
