// The image pull alone, for measuring it against skopeo: pull-images MANIFEST REGISTRY_DIR.
#include <cstdio>

#include "manifest/pull.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pull-images MANIFEST REGISTRY_DIR\n");
    return 2;
  }
  drovo::Error err = drovo::manifest::PullImages(drovo::Context::Background(), argv[1], argv[2]);
  if (err) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
