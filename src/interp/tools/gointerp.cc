// gointerp: a development runner for the Go interpreter
// ("gointerp run [-tags list] FILE.go|DIR [args]").
#include <sys/stat.h>
#include <unistd.h>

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

int Usage() {
  std::fprintf(stderr, "usage: gointerp run [-tags tag,list] FILE.go|DIR [arguments...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Anything but "run" followed by a target prints the usage text and exits with status 2.
  if (argc < 3 || std::string(argv[1]) != "run") return Usage();
  drovo::interp::RunOptions options;
  int next = 2;
  if (std::string(argv[next]) == "-tags") {
    if (argc < 5) return Usage();
    std::string list = argv[next + 1];
    // Commas and spaces both separate tags, and empty pieces are dropped; looping while start <=
    // size takes the last piece, so "a,,b c" yields a, b and c.
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find_first_of(", ", start);
      if (end == std::string::npos) end = list.size();
      if (end > start) options.tags.insert(list.substr(start, end - start));
      start = end + 1;
    }
    next += 2;
  }
  std::string target = argv[next];
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    std::fprintf(stderr, "gointerp: %s: no such file or directory\n", target.c_str());
    return 1;
  }
  // The program's first argument is the target with a trailing .go removed, so main.go becomes
  // main; a directory path or a bare ".go" is kept as given.
  options.args.push_back(target.substr(
      0, target.size() -
             (target.size() > 3 && target.compare(target.size() - 3, 3, ".go") == 0 ? 3 : 0)));
  for (int i = next + 1; i < argc; ++i) options.args.push_back(argv[i]);
  int status;
  if (S_ISDIR(st.st_mode)) {
    status = drovo::interp::RunPackage(target, options);
  } else {
    drovo::interp::SourceFile f;
    f.name = target;
    if (!ReadFile(target, &f.text)) {
      std::fprintf(stderr, "gointerp: cannot read %s\n", target.c_str());
      return 1;
    }
    status = drovo::interp::RunMain({f}, options);
  }
  // _exit skips the exit-time flushing of stdio, so buffered program output is flushed by hand
  // first.
  std::fflush(nullptr);
  _exit(status);
}
