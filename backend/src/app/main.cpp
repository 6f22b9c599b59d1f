#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "core/version.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Zelko backend: the local analysis and rendering service"};
  int port = 8100;
  std::string host = "127.0.0.1";
  app.add_option("--port", port, "TCP port to listen on")->capture_default_str();
  app.add_option("--host", host, "address to bind")->capture_default_str();
  app.set_version_flag("--version", zelko::kVersion);
  CLI11_PARSE(app, argc, argv);
  std::cout << "zelko-backend " << zelko::kVersion << " (" << host << ":" << port << ")\n";
  return 0;
}
