#pragma once
// The loopback servers of the whole-process benchmark tools: a cpp-httplib
// server on a free port of 127.0.0.1, its port written to a file for the
// script, running until the script closes the tool's standard input.
#include <httplib.h>

#include <fstream>
#include <iostream>
#include <thread>

namespace orvella::bench {

// Serves `server`'s routes until standard input closes; 1 when no port
// could be bound or the server could not listen on it.
inline int serve_until_stdin_closes(httplib::Server& server, const char* port_file) {
    server.set_tcp_nodelay(true);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::ofstream(port_file) << port << "\n";
    std::thread stopper([&] {
        while (std::cin.get() != EOF) {
        }
        server.stop();
    });
    const bool served = server.listen_after_bind();
    stopper.join();
    return served ? 0 : 1;
}

}  // namespace orvella::bench
