// Standard input, output and error kept open from the start of the process.
#pragma once

namespace tavrin {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Started
// with one of them closed, the first file the process opens would take its
// number: the log file as standard output gets every console line a second
// time. Call first thing in main, before anything opens a file.
void occupy_standard_descriptors();

}  // namespace tavrin
