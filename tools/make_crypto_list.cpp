// Writes the table of every spot pair the exchange's public data archive
// carries (crypto_pairs.json), from a listing of the archive.
#include "tools/listing.hpp"

int main(int argc, char** argv) { return tolmar::tools::run_generator(argc, argv, true); }
