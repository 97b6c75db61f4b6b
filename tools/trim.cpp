// The trim tool: keeps only the recent part of instruments' history and
// frees the rest (see app/downloads/trim.hpp).
//
//   trim EURUSD --years 2      trim one instrument
//   trim all --years 5         every downloaded instrument
//   trim --list                list the downloaded instruments
#include "app/downloads/trim.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "app/store/catalog.hpp"

int main(int argc, char** argv) {
  tolmar::catalog::load_steps();
  return tolmar::trim::cli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
