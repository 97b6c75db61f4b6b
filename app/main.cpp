// The launcher's entry.
#include "app/launcher/launcher.hpp"

int main(int argc, char** argv) { return tolmar::launcher::run(argc, argv); }
