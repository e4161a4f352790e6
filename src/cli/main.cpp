// timbrelpro-gis-cli: the process entry hands the arguments to the front end.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "cli/cli.hpp"
#include "data/mysql/address.hpp"
#include "data/postgis/settings.hpp"

int main(int argc, char** argv) {
    orvella::data::postgres::isolate_environment();
    orvella::data::mysql::isolate_environment();
    // Results go to standard output; when its reader has gone away (a pipe
    // into `head`), the failed write is ignored instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Children run in process groups of their own, out of the terminal's
    // reach: Ctrl-C or SIGTERM stops their trees before the program ends.
    orvella::base::install_child_cleanup();
    orvella::cli::start_process();
    // Background fetchers and layer readers are stopped and joined before the
    // process's data is torn down, whichever way the front end ends.
    struct StopBackground {
        ~StopBackground() { orvella::cli::stop_background_work(); }
    } stop_background;
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        return orvella::cli::cli_main(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "timbrelpro-gis-cli: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "timbrelpro-gis-cli: internal error\n");
    }
    return 1;
}
