/*
 * Maps import paths to directories of Go source and loads each directory once. Import tries, in
 * order: a relative import next to the importer, a host or standard package from the shared
 * standard loader, the module named by go.mod with its vendor tree, and a GOPATH tree whose vendor
 * directories are searched upward from the importer. Every directory lookup goes through TryDir,
 * which reads the files, filters them with the BuildContext and caches the result in by_dir_;
 * dir_of_path_ records which directory first claimed each path. New reads go.mod once, and
 * Resolver passes each import to Import together with the importer's directory.
 */
#include "load/package_loader.h"

#include "load/std_loader.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

// An empty side gives the other side unchanged. So Join("", "go.mod") is "go.mod", and no leading
// or doubled slash appears.
std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "/" + b;
}

// "a/b/c" gives "a/b"; a path with no slash gives "".
std::string Parent(const std::string& dir) {
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? "" : dir.substr(0, slash);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Standard import paths have no dot in their first element.
bool LooksStandard(const std::string& path) {
  // "net/http" is standard and "example.com/m" is not. Only the first element is tested, so
  // "a/b.c" still looks standard.
  return path.substr(0, path.find('/')).find('.') == std::string::npos;
}

// Go's quoted string forms in go.mod: a back-quoted raw string, or a double-quoted one with the
// common escapes. An invalid form gives "".
std::string Unquote(std::string_view s) {
  // Example: "a\tb" in double quotes gives a, a tab, then b. An unescaped quote inside, a trailing
  // backslash or an unknown escape gives "", which cannot be told apart from an empty path.
  if (s.size() < 2 || s.back() != s.front()) return "";
  std::string_view body = s.substr(1, s.size() - 2);
  if (s.front() == '`') return body.find('`') == std::string_view::npos ? std::string(body) : "";
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '"') return "";
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return "";
    switch (body[i]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      default:
        return "";
    }
  }
  return out;
}

}  // namespace

// The first line of the form "module <path>" supplies the path, after // comments are cut and
// blanks trimmed. For "module example.com/m // main" the result is "example.com/m". When no such
// line exists the result is "".
std::string ModulePath(std::string_view go_mod) {
  while (!go_mod.empty()) {
    size_t nl = go_mod.find('\n');
    std::string_view line = go_mod.substr(0, nl);
    go_mod = nl == std::string_view::npos ? std::string_view() : go_mod.substr(nl + 1);
    if (size_t c = line.find("//"); c != std::string_view::npos) line = line.substr(0, c);
    line = Trim(line);
    if (line.size() < 7 || line.substr(0, 6) != "module" || (line[6] != ' ' && line[6] != '\t'))
      continue;
    std::string_view rest = Trim(line.substr(7));
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '`')) return Unquote(rest);
    return std::string(rest);
  }
  return "";
}

// Every non-blank line that does not start with # is taken as a package path; lines starting with
// # are skipped.
std::set<std::string> VendoredPackages(std::string_view modules_txt) {
  std::set<std::string> out;
  while (!modules_txt.empty()) {
    size_t nl = modules_txt.find('\n');
    std::string_view line = Trim(modules_txt.substr(0, nl));
    modules_txt = nl == std::string_view::npos ? std::string_view() : modules_txt.substr(nl + 1);
    if (!line.empty() && line.front() != '#') out.emplace(line);
  }
  return out;
}

PackageLoader::PackageLoader(Options options) : options_(std::move(options)) {
  build_.tags = options_.tags;
}

Result<std::unique_ptr<PackageLoader>> PackageLoader::New(Options options) {
  std::unique_ptr<PackageLoader> l(new PackageLoader(std::move(options)));
  const Options& o = l->options_;
  // A module when there is a go.mod; otherwise only standard packages can be imported.
  std::string go_mod = Join(o.module_root, "go.mod");
  // A set GOPATH turns module mode off: go.mod is not read at all, and module_path_ stays empty.
  std::optional<std::string> text = o.gopath ? std::nullopt : o.fs->ReadFile(go_mod);
  if (text) {
    l->module_path_ = ModulePath(*text);
    // A go.mod without a module line is an error; the loader does not fall back to running without
    // a module.
    if (l->module_path_.empty())
      return Error::New(o.fs->DisplayName(go_mod) + ":1: no module declaration in go.mod");
    std::string vendor = Join(o.module_root, "vendor");
    // has_vendor_ needs only that the vendor directory exists. vendored_ is filled only when
    // vendor/modules.txt can be read.
    l->has_vendor_ = o.fs->GoFiles(vendor).has_value();
    if (std::optional<std::string> mt = o.fs->ReadFile(Join(vendor, "modules.txt")))
      l->vendored_ = VendoredPackages(*mt);
  }
  return l;
}

std::string PackageLoader::Display(const std::string& dir) const {
  return options_.fs->DisplayName(dir);
}

// nullopt means nothing is here, either no directory or no .go names, so the caller can try the
// next place. A returned import with an error means the directory exists but cannot be used.
std::optional<ResolvedImport> PackageLoader::TryDir(const std::string& dir,
                                                    const std::string& path) {
  ResolvedImport r;
  r.path = path;
  auto it = by_dir_.find(dir);
  // Only a directory that loaded successfully is cached. A failing directory is read again on
  // every import of it.
  if (it == by_dir_.end()) {
    std::optional<std::vector<std::string>> names = options_.fs->GoFiles(dir);
    if (!names || names->empty()) return std::nullopt;
    auto src = std::make_unique<PackageSource>();
    src->dir = dir;
    src->import_path = path;
    std::string bad;
    for (const std::string& name : *names) {
      std::optional<std::string> text = options_.fs->ReadFile(Join(dir, name));
      // A single unreadable file fails the whole directory at once.
      if (!text) {
        r.error = "open " + options_.fs->DisplayName(Join(dir, name)) + ": cannot read file";
        return r;
      }
      std::string constraint_error;
      if (build_.Includes(name, *text, &constraint_error)) {
        src->files.emplace_back(options_.fs->DisplayName(Join(dir, name)), std::move(*text));
      } else if (!constraint_error.empty() && bad.empty()) {
        bad = options_.fs->DisplayName(Join(dir, name)) + ": " + constraint_error;
      }
    }
    if (!bad.empty()) {
      r.error = bad;
      return r;
    }
    if (src->files.empty()) {
      bool only_tests = true;
      // If every .go name is a test file, the message says so; otherwise the build constraints
      // excluded everything.
      for (const std::string& name : *names) only_tests &= name.ends_with("_test.go");
      r.error = only_tests ? "no non-test Go files in " + Display(dir)
                           : "build constraints exclude all Go files in " + Display(dir);
      return r;
    }
    it = by_dir_.emplace(dir, std::move(src)).first;
  }
  // One package path names one directory; a second copy (another vendor tree) is told apart
  // by its directory.
  auto [known, inserted] = dir_of_path_.emplace(path, dir);
  // A path first seen with a different directory is renamed so the two packages stay distinct. In
  // GOPATH mode /g/src/a/vendor/x becomes a/vendor/x; otherwise the path becomes the directory
  // itself. The first directory keeps the plain path.
  if (!inserted && known->second != dir) {
    std::string src_root = Join(options_.gopath.value_or(""), "src");
    r.path =
        options_.gopath && dir.starts_with(src_root + "/") ? dir.substr(src_root.size() + 1) : dir;
  }
  r.src = it->second.get();
  return r;
}

ResolvedImport PackageLoader::Dir(const std::string& dir, const std::string& path) {
  if (std::optional<ResolvedImport> r = TryDir(dir, path)) return *r;
  ResolvedImport r;
  r.error = "no Go files in " + Display(dir);
  return r;
}

ResolvedImport PackageLoader::ImportModule(const std::string& path) {
  const std::string& m = module_path_;
  ResolvedImport r;
  std::string dir;
  // A path inside the module maps under module_root. With module example.com/m, example.com/m/sub
  // gives <root>/sub, and example.com/m itself gives module_root.
  if (path == m || path.starts_with(m + "/")) {
    dir = Join(options_.module_root, path.substr(std::min(path.size(), m.size() + 1)));
  } else if (has_vendor_) {
    dir = Join(Join(options_.module_root, "vendor"), path);
    // When modules.txt is present, a package it does not list is refused, even if its vendor
    // directory exists.
    if (vendored_ && !vendored_->count(path) && options_.fs->GoFiles(dir)) {
      r.error = "cannot find module providing package " + path +
                ": import lookup disabled by -mod=vendor";
      return r;
    }
  } else if (LooksStandard(path)) {
    r.error = "package " + path + " is not in GOROOT ($GOROOT/src/" + path + ")";
    return r;
  } else {
    r.error = "no required module provides package " + path + "; to add it:\n\tgo get " + path;
    return r;
  }
  if (std::optional<ResolvedImport> found = TryDir(dir, path)) return *found;
  r.error = "cannot find package \".\" in:\n\t" + Display(dir);
  return r;
}

ResolvedImport PackageLoader::ImportGopath(const std::string& path, const std::string& from_dir) {
  // Vendor trees are searched from the importer's directory up to $GOPATH/src, nearest first. From
  // /g/src/p/q it tries /g/src/p/q/vendor, then /g/src/p/vendor, then /g/src/vendor. An importer
  // outside src searches no vendor trees.
  std::string src_root = Join(*options_.gopath, "src");
  std::vector<std::string> vendor_trees;
  for (std::string d = from_dir; d == src_root || d.starts_with(src_root + "/"); d = Parent(d)) {
    std::string vendor = Join(d, "vendor");
    // A vendor directory that does not exist is skipped and left out of the error list.
    if (!options_.fs->GoFiles(vendor)) continue;
    vendor_trees.push_back(Join(vendor, path));
    if (std::optional<ResolvedImport> r = TryDir(vendor_trees.back(), path)) return *r;
  }
  std::string dir = Join(src_root, path);
  if (std::optional<ResolvedImport> r = TryDir(dir, path)) return *r;
  ResolvedImport r;
  r.error = "cannot find package \"" + path + "\" in any of:";
  for (const std::string& v : vendor_trees) r.error += "\n\t" + Display(v) + " (vendor tree)";
  r.error += "\n\t$GOROOT/src/" + path + " (from $GOROOT)";
  r.error += "\n\t" + Display(dir) + " (from $GOPATH)";
  return r;
}

bool PackageLoader::IsLocalImport(const std::string& path) {
  return path == "." || path == ".." || path.starts_with("./") || path.starts_with("../");
}

// import "./exp": the directory next to the importer's, as the go command allows for a program
// outside any module or GOPATH tree. Its package path is "_" and the directory, as Go names it.
ResolvedImport PackageLoader::ImportLocal(const std::string& path, const std::string& from_dir) {
  ResolvedImport r;
  // Relative imports are allowed only outside both module mode and GOPATH mode.
  if (!module_path_.empty()) {
    r.error =
        "\"" + path + "\" is relative, but relative import paths are not supported in module mode";
    return r;
  }
  if (options_.gopath) {
    r.error = "local import \"" + path + "\" in non-local package";
    return r;
  }
  std::vector<std::string> parts;
  // The importer's directory and the relative path are split into one list, so ".." can climb out
  // of from_dir. From "prog", "../lib" gives "lib". Empty and "." parts drop out, and this also
  // drops a leading slash.
  for (const std::string& p : {from_dir, path}) {
    for (size_t start = 0; start <= p.size();) {
      size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      std::string part = p.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part != "..") {
        parts.push_back(part);
      } else if (parts.empty()) {
        r.error = "import \"" + path + "\": leaves the program's directory";
        return r;
      } else {
        parts.pop_back();
      }
    }
  }
  std::string dir;
  for (const std::string& p : parts) dir = Join(dir, p);
  std::string shown = Display(dir);
  // A display name "/home/p/lib" gives the package path "_/home/p/lib"; a relative display name
  // gets "_/" prefixed.
  std::string pkg_path = shown.starts_with("/") ? "_" + shown : "_/" + shown;
  if (std::optional<ResolvedImport> found = TryDir(dir, pkg_path)) return *found;
  r.error = "cannot find package \"" + path + "\" in:\n\t" + shown;
  return r;
}

ResolvedImport PackageLoader::Import(const std::string& path, const std::string& from_dir) {
  if (IsLocalImport(path)) return ImportLocal(path, from_dir);
  // Host packages are served under their own import paths, ahead of any tree.
  if (LooksStandard(path) || FindNativePackage(path)) {
    if (const PackageSource* src = SharedStdLoader().Resolve(path)) return {path, src, ""};
  }
  // Module mode is tried before GOPATH mode, though New leaves module_path_ empty whenever GOPATH
  // is set.
  if (!module_path_.empty()) return ImportModule(path);
  if (options_.gopath) return ImportGopath(path, from_dir);
  ResolvedImport r;
  r.error = "package " + path + " is not in GOROOT ($GOROOT/src/" + path + ")";
  return r;
}

ResolvedImport PackageLoader::Root(const std::string& path) {
  // The root package is imported as if from $GOPATH/src/main, so the vendor trees from there up to
  // src apply. In module mode it is imported from the module root.
  return Import(
      path, options_.gopath ? Join(Join(*options_.gopath, "src"), "main") : options_.module_root);
}

PackageResolver PackageLoader::Resolver() {
  // The lambda captures this, so the loader must outlive the resolver it returns.
  return [this](const std::string& path, const Package& importer) {
    // The standard library's own imports of golang.org/x/... name its vendored copies.
    if (!LooksStandard(path) && importer.dir.empty() && LooksStandard(importer.path) &&
        importer.path != "main") {
      // An empty importer dir marks a package served by the standard loader. Its non-standard
      // imports, such as golang.org/x/y, are first looked up as vendor/golang.org/x/y in that
      // loader, before normal resolution.
      std::string vendored = "vendor/" + path;
      if (const PackageSource* src = SharedStdLoader().Resolve(vendored))
        return ResolvedImport{vendored, src, ""};
    }
    return Import(path, importer.dir);
  };
}

}  // namespace drovo::interp
