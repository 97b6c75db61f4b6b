// The object-store upload: sends a published folder to an S3-compatible
// bucket (see app/publisher/upload.hpp). The bucket and its credentials come
// from the QUORVANT_S3_* variables.
//
//   upload mirror/ --prefix history/
#include "app/publisher/upload.hpp"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  return tolmar::upload::cli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
