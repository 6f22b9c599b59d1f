/*
 * Turns the command line into ServiceOptions and hands them to run_service, whose return value
 * becomes the exit code; a command line that does not parse ends with 2.
 */
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/startup.hpp"
#include "core/version.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Zelko backend: the local analysis and rendering service"};
  app.name("zelko-backend");
  zelko::ServiceOptions options;
  app.add_option("--port", options.port, "TCP port to listen on")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  app.add_option("--host", options.host, "address to bind")->capture_default_str();
  app.add_flag("--dev", options.development,
               "also answer the interface's development server (http://localhost:5173)");
  app.set_version_flag("--version", zelko::kVersion);
  // Arguments are checked before anything else happens: a malformed command
  // line creates no folder.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // CLI11 reports --help and --version as CLI::Success, so exit prints their text and returns 0.
    // Success derives from ParseError, so this catch has to come first.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "zelko-backend: " << e.what() << "\n\n" << app.help();
    return 2;
  }
  return zelko::run_service(options);
}
