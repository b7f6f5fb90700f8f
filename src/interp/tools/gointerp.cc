// gointerp: a development runner for the Go interpreter ("gointerp run FILE.go|DIR [args]").
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interp/interp.h"

namespace {

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// Files of a package directory: *.go without _test.go, in name order.
bool PackageFiles(const std::string& dir, std::vector<std::string>* files) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".go") == 0 &&
        (name.size() < 8 || name.compare(name.size() - 8, 8, "_test.go") != 0)) {
      files->push_back(dir + "/" + name);
    }
  }
  closedir(d);
  std::sort(files->begin(), files->end());
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: gointerp run FILE.go|DIR [arguments...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "run") return Usage();
  std::string target = argv[2];
  std::vector<std::string> paths;
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    std::fprintf(stderr, "gointerp: %s: no such file or directory\n", target.c_str());
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    if (!PackageFiles(target, &paths) || paths.empty()) {
      std::fprintf(stderr, "gointerp: no Go files in %s\n", target.c_str());
      return 1;
    }
  } else {
    paths.push_back(target);
  }
  std::vector<drovo::interp::SourceFile> files;
  for (const auto& p : paths) {
    drovo::interp::SourceFile f;
    f.name = p;
    if (!ReadFile(p, &f.text)) {
      std::fprintf(stderr, "gointerp: cannot read %s\n", p.c_str());
      return 1;
    }
    files.push_back(std::move(f));
  }
  drovo::interp::RunOptions options;
  options.args.push_back(target.substr(
      0, target.size() -
             (target.size() > 3 && target.compare(target.size() - 3, 3, ".go") == 0 ? 3 : 0)));
  for (int i = 3; i < argc; ++i) options.args.push_back(argv[i]);
  int status = drovo::interp::RunMain(files, options);
  std::fflush(nullptr);
  _exit(status);
}
