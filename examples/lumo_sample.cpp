// lumo_sample STORE_DIR MANIFEST: writes the sample image store and its description.
// The build runs it to prepare the sample installation; it never writes elsewhere.
#include <exception>
#include <iostream>

#include "examples/sample_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: lumo_sample STORE_DIR MANIFEST\n";
    return 2;
  }
  try {
    lumo::sample::WriteSampleStore(argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::cerr << "lumo_sample: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
