// The download tool: fetches instruments' history on a console (see
// app/downloads/cli.hpp).
//
//   download --list                      the catalogue
//   download forex --years 2 --minutes 50
//   download EURUSD BTCUSD --from 2024-01-01
#include <iostream>
#include <string>
#include <vector>

#include "app/downloads/cli.hpp"
#include "app/store/catalog.hpp"

int main(int argc, char** argv) {
  tolmar::catalog::load_steps();
  return tolmar::fetch::cli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
