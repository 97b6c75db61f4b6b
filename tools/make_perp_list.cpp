// Writes the table of every USD-margined perpetual the exchange's public data
// archive carries (perp_pairs.json), from a listing of the archive.
#include "tools/listing.hpp"

int main(int argc, char** argv) { return tolmar::tools::run_generator(argc, argv, false); }
