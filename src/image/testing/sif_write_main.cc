// sif-write: writes a SIF file from SquashFS images and JSON files, for stand-in tools in tests.
//
//   sif-write -o OUT [--arch CODE] [--primary FILE] [--data NAME=FILE]... [--json NAME=FILE]...
//
// --primary adds a primary system partition, --data a data partition, --json a generic-JSON
// object; all partitions carry the architecture code given by --arch (default: "02", amd64).
#include <cstdio>
#include <string>

#include "image/testing/sif_writer.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: sif-write -o OUT [--arch CODE] [--primary FILE] [--data NAME=FILE]... "
               "[--json NAME=FILE]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using drovo::image::testing::SifObject;
  drovo::image::testing::SifLayout layout;
  std::string out;
  struct Pending {
    std::string flag, value;
  };
  std::vector<Pending> objects;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (flag == "-o") {
      out = value;
    } else if (flag == "--arch") {
      layout.arch = value;
    } else if (flag == "--primary" || flag == "--data" || flag == "--json") {
      objects.push_back({flag, value});
    } else {
      return Usage();
    }
  }
  if (out.empty()) return Usage();
  for (const Pending& p : objects) {
    SifObject o;
    std::string file = p.value;
    if (p.flag != "--primary") {
      size_t eq = p.value.find('=');
      if (eq == std::string::npos) return Usage();
      o.name = p.value.substr(0, eq);
      file = p.value.substr(eq + 1);
    }
    auto data = drovo::image::testing::ReadFileBytes(file);
    if (!data.ok()) {
      std::fprintf(stderr, "sif-write: %s\n", data.error().message().c_str());
      return 1;
    }
    o.data = std::move(*data);
    o.arch = layout.arch;
    if (p.flag == "--json") {
      o.datatype = 0x4006;
    } else {
      o.parttype = p.flag == "--primary" ? 2 : 3;
    }
    layout.objects.push_back(std::move(o));
  }
  if (auto err = drovo::image::testing::WriteSif(out, layout)) {
    std::fprintf(stderr, "sif-write: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
