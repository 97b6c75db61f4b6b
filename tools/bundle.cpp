// The bundle tool: history moved between machines in one file, and the
// folder of pieces a history server offers (see app/publisher/bundle_tool.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "app/publisher/bundle_tool.hpp"
#include "app/store/catalog.hpp"

int main(int argc, char** argv) {
  tolmar::catalog::load_steps();
  return tolmar::portable::bundle_cli(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                      std::cerr);
}
