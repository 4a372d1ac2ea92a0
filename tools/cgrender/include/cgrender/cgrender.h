// The reference renderer: loads one operator plug-in, drives it over a clip
// of fields like the host does and writes the rendered fields and a trace.
#ifndef CGRENDER_CGRENDER_H
#define CGRENDER_CGRENDER_H

#include <ostream>
#include <string>
#include <vector>

namespace cgrender {

// Exit statuses.
enum {
    ExitOk = 0,
    ExitUsage = 2,        // bad usage or bad input
    ExitCommandFailed = 3,  // some command returned -1
    ExitImagesAlive = 4,  // images still alive after cleanup
    ExitOutputFailed = 5  // an output could not be written (nothing left under its name)
};

// Runs the renderer with the arguments after the program name. `out` takes
// --describe and "--trace -", `err` the messages; `progress` draws a progress
// bar on `err`.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool progress = false);

}  // namespace cgrender

// The program's main: run() with std::cout / std::cerr, the progress bar when
// stderr is a terminal.
int cgrender_main(int argc, char** argv);

#endif  // CGRENDER_CGRENDER_H
