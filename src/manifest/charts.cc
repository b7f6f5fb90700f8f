// Pulling the charts of a chart manifest into a registry directory through helm.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "base/process.h"
#include "cluster/bootstrap.h"
#include "manifest/manifest.h"
#include "manifest/pull.h"
#include "parse.h"
#include "registryclient/registryclient.h"
#include "serve.h"
#include "yaml/yaml.h"

namespace drovo::manifest {

// The two keys of a chart's own Chart.yaml that the pull needs; the rest is left alone.
struct ChartMetadata {
  std::string Name;
  // Replaces the manifest's version when that version is not strict semver.
  std::string Version;
};
// Registers the record with the reflection layer so yaml::Unmarshal can fill it; DescribeRt below
// gives its type name and the YAML key of each field.
DROVO_RT_RECORD(ChartMetadata)

void DescribeRt(rt::RecordDescriber<ChartMetadata>& d) {
  d.Named(kPackagePath, "chartMetadata");
  d.Field("Name", &ChartMetadata::Name, R"t(yaml:"name")t");
  d.Field("Version", &ChartMetadata::Version, R"t(yaml:"version")t");
}

namespace {

using Clock = std::chrono::steady_clock;

// Flushes after each line so progress shows while long helm and tar runs are still going.
void Progress(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string Elapsed(Clock::time_point start) {
  // Whole milliseconds shown as seconds with one decimal: 1234 ms gives "1.2s".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return Sprintf("%.1fs", static_cast<double>(ms) / 1000.0);
}

// "<error>: error output:\n<stderr>", the form every failed outside program is reported in.
Error ProgramFailure(const Error& err, const std::string& stderr_text) {
  return Errorf("%w: error output:\n%s", err, stderr_text);
}

// Runs `argv` in `dir` with `input` on its standard input; a start failure or a non-zero exit is
// reported with the program's standard error.
Error RunTool(const Context& ctx, std::vector<std::string> argv, const std::string& dir,
              std::string_view input = {}) {
  // Standard output is discarded and standard error kept for the message; a start failure has no
  // stderr, so its message ends with an empty "error output:" section.
  ProcessOptions options;
  options.argv = std::move(argv);
  options.dir = dir;
  options.stdin_mode = Stdio::kPipe;
  options.stdout_mode = Stdio::kNull;
  options.stderr_mode = Stdio::kPipe;
  Result<RunResult> ran = RunProgram(ctx, std::move(options), input);
  if (!ran.ok()) return ProgramFailure(ran.error(), "");
  if (!ran->status.success()) {
    return ProgramFailure(Error::New(ran->status.String()), ran->stderr_text);
  }
  return Error();
}

// The patch commands are the manifest's own shell commands: running them is the feature.
Error RunSedCommand(const Context& ctx, const std::string& command, const std::string& dir) {
  return RunTool(ctx, {"sh", "-c", command}, dir);
}

// Logs helm in to every registry of the manifest; the password goes to helm's standard input,
// never onto a command line that other users of the machine can read.
Error RegistryAuthentication(const Context& ctx, const ChartManifest& manifest,
                             const std::string& dir) {
  // Stops at the first failing login; --insecure is added only for registries marked insecure.
  for (const auto& [host, auth] : manifest.Authentication) {
    std::vector<std::string> argv = {"helm",       "registry",         "login",           host,
                                     "--username", auth.GetUsername(), "--password-stdin"};
    if (auth.GetInsecure()) argv.push_back("--insecure");
    if (Error err = RunTool(ctx, std::move(argv), dir, auth.GetPassword())) return err;
  }
  return Error();
}

bool IsAlnumOrHyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool IsNumeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when asked.
bool AreIdentifiers(std::string_view s, bool numeric_without_leading_zero) {
  // Each pass checks the part before the next dot, and an empty part, as in "1..2" or after a
  // trailing dot, fails. With the flag set, "01" fails but "0" and "0a" pass, since only all-digit
  // parts are checked for a leading zero.
  for (;;) {
    size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), IsAlnumOrHyphen)) return false;
    if (numeric_without_leading_zero && IsNumeric(part) && part.size() > 1 && part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// Semantic Versioning 2.0.0, strictly: MAJOR.MINOR.PATCH without leading zeros, then optional
// pre-release and build parts.
bool IsStrictSemver(std::string_view version) {
  // Build metadata is cut off first, at the first '+', because it may itself contain '-':
  // "1.0.0-rc.1+b-5" gives build "b-5", and then pre-release "rc.1" at the first '-'.
  size_t plus = version.find('+');
  if (plus != std::string_view::npos) {
    if (!AreIdentifiers(version.substr(plus + 1), false)) return false;
    version = version.substr(0, plus);
  }
  size_t minus = version.find('-');
  if (minus != std::string_view::npos) {
    if (!AreIdentifiers(version.substr(minus + 1), true)) return false;
    version = version.substr(0, minus);
  }
  for (int i = 0; i < 3; ++i) {
    size_t dot = version.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return false;
    std::string_view number = version.substr(0, dot);
    if (!IsNumeric(number) || (number.size() > 1 && number[0] == '0')) return false;
    if (i < 2) version.remove_prefix(dot + 1);
  }
  return true;
}

Result<ChartMetadata> LoadChartMetadata(const std::string& chart_dir) {
  std::string file = path::Join(chart_dir, "Chart.yaml");
  // A path that is not a directory is reported as a stat ENOENT error before Chart.yaml is read.
  if (!fs::IsDir(chart_dir)) {
    return Errorf("while creating chart loader: %w", Error::PathError("stat", chart_dir, ENOENT));
  }
  Result<std::string> text = fs::ReadFile(file);
  if (!text.ok()) return Errorf("while loading chart %s: %w", chart_dir, text.error());
  ChartMetadata metadata;
  if (Error err = yaml::Unmarshal(*text, metadata)) {
    return Errorf("while loading chart %s: %w", chart_dir, err);
  }
  return metadata;
}

// A link in an extracted archive may only point inside the directory it was extracted to:
// helm would otherwise package files from anywhere on the machine.
Error CheckLinksStayInside(const std::string& root, const std::string& dir) {
  // Walks the tree depth first with lstat, so a link to a directory is checked as a link and never
  // followed.
  Result<std::vector<std::string>> names = fs::ReadDirNames(dir);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    std::string entry = path::Join(dir, name);
    Result<struct stat> st = fs::Lstat(entry);
    if (!st.ok()) return st.error();
    if (S_ISLNK(st->st_mode)) {
      // readlink does not terminate the buffer, so the returned length trims it to the target.
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlink(entry.c_str(), target.data(), target.size());
      if (n < 0) return Error::PathError("readlink", entry, errno);
      target.resize(static_cast<size_t>(n));
      // An absolute target is judged as it stands, a relative one from the link's own directory.
      // With root /tmp/charts-x/app, a link to /etc/passwd is neither root nor below root + "/",
      // so it is refused; the "/" also keeps /tmp/charts-x/app2 from counting as inside.
      std::string resolved =
          path::IsAbs(target) ? path::Clean(target) : path::Join(path::Dir(entry), target);
      if (resolved != root && !resolved.starts_with(root + "/")) {
        return Errorf("archive member %s links to %s, outside the chart directory",
                      entry.substr(root.size() + 1), target);
      }
    } else if (S_ISDIR(st->st_mode)) {
      if (Error err = CheckLinksStayInside(root, entry)) return err;
    }
  }
  return Error();
}

// Streams the archive at `url` into tar, which extracts the chart (the members below
// `archive_dir` when set) into `chart_dir`.
Error FetchArchive(const Context& ctx, const std::string& url, const std::string& archive_dir,
                   const std::string& chart_dir) {
  if (Error err = fs::MkdirAll(chart_dir, 0755)) {
    return Errorf("while creating repository directory %s: %w", chart_dir, err);
  }
  // The mode given to MkdirAll is reduced by the umask, so chmod sets 0755 exactly.
  if (::chmod(chart_dir.c_str(), 0755) != 0) {
    return Errorf("while setting permissions on %s: %w", chart_dir, Error::FromErrno(errno));
  }
  size_t strip = 1;
  ProcessOptions options;
  options.argv = {"tar", "xzf", "-", "--directory", chart_dir};
  if (!archive_dir.empty()) {
    options.argv.insert(options.argv.end(), {"--wildcards", "*/" + archive_dir});
    strip += 1 + static_cast<size_t>(std::count(archive_dir.begin(), archive_dir.end(), '/'));
  }
  options.argv.insert(options.argv.end(), {"--strip", std::to_string(strip)});
  // tar's warnings are read below: they must be in its own words.
  options.env = Environ();
  options.env->push_back("LC_ALL=C");
  options.stdin_mode = Stdio::kPipe;
  options.stdout_mode = Stdio::kNull;
  options.stderr_mode = Stdio::kPipe;
  Result<Process> tar = Process::Start(ctx, std::move(options));
  if (!tar.ok()) return Errorf("while executing tar command: %w", tar.error());

  std::string tar_stderr;
  // stderr is drained on its own thread while this thread feeds stdin, so tar never stalls on a
  // full stderr pipe while a write to it blocks.
  std::thread stderr_reader([&tar_stderr, fd = tar->stderr_pipe().get()] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      tar_stderr.append(buffer, static_cast<size_t>(n));
    }
  });

  int in = tar->stdin_pipe().get();
  Error stream_error;
  bool received = false;
  // Each chunk is written in full, retrying on EINTR and partial writes; a write error is kept in
  // stream_error, and returning false stops the download.
  Result<long> status = registryclient::Download(ctx, url, [&](std::string_view chunk) {
    received = true;
    while (!chunk.empty()) {
      ssize_t n = ::write(in, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        stream_error = Error::FromErrno(errno);
        return false;
      }
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  });
  // Closing stdin gives tar its end of input, so the Wait below can return.
  tar->stdin_pipe().reset();
  // When the download failed before any byte reached tar, tar is killed and the download error
  // reported. Once bytes were written, tar is left to finish, and its own failure, if any, is
  // reported first.
  if (!status.ok() && !received && !stream_error) {
    tar->Signal(SIGKILL);
    Result<ExitStatus> ignored = tar->Wait();
    (void)ignored;
    stderr_reader.join();
    return Errorf("while downloading %s: %w", url, status.error());
  }
  // A download that broke mid-stream counts as a stream error, which is reported only if tar
  // itself exited cleanly.
  if (!status.ok() && !stream_error) stream_error = status.error();
  Result<ExitStatus> exit = tar->Wait();
  stderr_reader.join();
  if (!exit.ok()) return ProgramFailure(exit.error(), tar_stderr);
  if (!exit->success()) return ProgramFailure(Error::New(exit->String()), tar_stderr);
  if (stream_error)
    return Errorf("while streaming %s content to tar command: %w", url, stream_error);
  // GNU tar strips a leading "/" (and refuses ".." members) but only warns about the former.
  if (tar_stderr.find("Removing leading") != std::string::npos) {
    // LC_ALL=C, set above, keeps this warning text in English so the match holds.
    return Errorf("refusing archive %s: it has members with absolute or parent paths:\n%s", url,
                  tar_stderr);
  }
  // Runs last, on the extracted tree, with chart_dir as both the root and the starting point.
  return CheckLinksStayInside(chart_dir, chart_dir);
}

// Fetches, patches, packages and pushes one chart, and records where it now lives.
Error PullChart(const Context& ctx, Chart& chart, const std::string& work_dir,
                const std::string& registry_addr) {
  // Copies taken before the chart's fields are overwritten at the end.
  const std::string url = chart.GetURL();
  const std::string app = chart.GetApp();
  const std::string version = chart.GetVersion();
  Progress(Sprintf("Pulling %s chart\n", app));
  Clock::time_point start = Clock::now();
  std::string chart_dir = path::Join(work_dir, app);
  bool patched = false;
  // The archive flag wins over the URL scheme; otherwise the scheme picks a helm repository, a
  // helm OCI pull or a local directory.
  if (chart.GetArchive()) {
    if (Error err = FetchArchive(ctx, url, chart.GetArchiveDir(), chart_dir)) return err;
  } else if (url.starts_with("https://") || url.starts_with("http://")) {
    // Adds the repository under the app's name, then pulls chart <app> from it; --untar unpacks
    // into a directory named after the chart, which chart_dir expects to be the app name.
    for (std::vector<std::string> argv : {
             std::vector<std::string>{"helm", "repo", "add", app, url},
             std::vector<std::string>{"helm", "repo", "update"},
             std::vector<std::string>{"helm", "pull", app + "/" + app, "--version", version,
                                      "--untar"},
         }) {
      if (Error err = RunTool(ctx, std::move(argv), work_dir)) return err;
    }
  } else if (url.starts_with("oci://")) {
    if (Error err = RunTool(ctx, {"helm", "pull", url + "/" + app, "--version", version, "--untar"},
                            work_dir)) {
      return err;
    }
  } else if (url.starts_with("file://")) {
    chart_dir = url.substr(std::string_view("file://").size());
    for (const std::string& command : chart.GetSedCommands()) {
      if (Error err = RunSedCommand(ctx, command, chart_dir)) return err;
    }
    patched = true;
  } else {
    return Errorf("unknown chart scheme for %s", url);
  }
  if (!patched) {
    for (const std::string& command : chart.GetSedCommands()) {
      if (Error err = RunSedCommand(ctx, command, chart_dir)) return err;
    }
  }

  std::string used_version = version;
  std::string_view unprefixed = version;
  // The leading 'v' is dropped only for the check, so "v1.2.3" passes and is used with its 'v'.
  // Anything else, such as a range like "^1.2" or an empty version, is replaced by the version in
  // Chart.yaml.
  if (unprefixed.starts_with('v')) unprefixed.remove_prefix(1);
  if (!IsStrictSemver(unprefixed)) {
    Result<ChartMetadata> metadata = LoadChartMetadata(chart_dir);
    if (!metadata.ok()) return metadata.error();
    used_version = metadata->Version;
  }

  if (Error err =
          RunTool(ctx, {"helm", "package", chart_dir, "--version", used_version, "-u"}, work_dir)) {
    return err;
  }
  std::string package = app + "-" + used_version + ".tgz";
  if (Error err = RunTool(ctx, {"helm", "push", package, "oci://" + registry_addr + "/helm-charts"},
                          work_dir)) {
    return err;
  }
  ::unlink(path::Join(work_dir, package).c_str());  // a leftover package file does no harm

  // The chart now points at the cluster's registry hostname rather than the local address used for
  // the push.
  chart.URL = std::string("oci://") + cluster::DrovoRegistryHostname + "/helm-charts/" + app;
  chart.Version = used_version;
  chart.App = app;
  Progress(Sprintf("Pulled %s chart %s from %s in %s\n", app, used_version, url, Elapsed(start)));
  return Error();
}

// The chart work directory: made in the system's temporary directory, named in CHARTS_TMPDIR
// for the manifests, removed with everything in it when the pull ends.
class WorkDir {
 public:
  static Result<WorkDir> Make() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the XXXXXX in place, so
    // pattern becomes the path it made.
    std::string pattern = path::Join(tmp && *tmp ? tmp : "/tmp", "charts-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Errorf("while creating temporary directory: %w",
                    Error::PathError("mkdirtemp", pattern, errno));
    }
    return WorkDir(std::move(pattern));
  }
  // The moved-from object gets an empty path, so only one destructor removes the directory.
  WorkDir(WorkDir&& other) noexcept : path_(std::exchange(other.path_, "")) {}
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir() {
    if (!path_.empty()) (void)fs::RemoveAll(path_);
  }
  const std::string& path() const { return path_; }

 private:
  explicit WorkDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

Error PullCharts(const Context& ctx, const std::string& manifest_path,
                 const std::string& registry_dir, const std::string& /*repository*/) {
  // Order matters: the work directory and CHARTS_TMPDIR exist before the manifest is parsed, paths
  // are made absolute before chdir, and the registry directory is served before any chart is
  // pushed.
  Result<WorkDir> work = WorkDir::Make();
  if (!work.ok()) return work.error();
  ::setenv("CHARTS_TMPDIR", work->path().c_str(), 1);
  if (!fs::Exists(registry_dir)) {
    if (Error err = fs::MkdirAll(registry_dir, 0755)) {
      return Errorf("while creating chart directory %s: %w", registry_dir, err);
    }
    if (::chmod(registry_dir.c_str(), 0755) != 0) {
      return Errorf("while setting permissions on %s: %w", registry_dir, Error::FromErrno(errno));
    }
  }
  // Both paths may be relative to where the command started, which the next step leaves.
  Result<std::string> manifest_file = path::Abs(manifest_path);
  if (!manifest_file.ok()) return manifest_file.error();
  Result<std::string> registry_path = path::Abs(registry_dir);
  if (!registry_path.ok()) return registry_path.error();
  if (::chdir(work->path().c_str()) != 0) {
    return Errorf("while changing directory to %s: %w", work->path(),
                  Error::PathError("chdir", work->path(), errno));
  }
  auto served = detail::ServedDirectory::Start(ctx, *registry_path);
  if (!served.ok()) return served.error();

  drovofs::File file =
      drovofs::FromPath(path::Dir(*manifest_file)).File(path::Base(*manifest_file));
  if (!file.Exist()) return Errorf("image manifest %s doesn't exist", manifest_path);
  Result<ChartManifest> manifest = ParseChartManifest(file);
  if (!manifest.ok()) {
    return Errorf("while parsing chart manifest %s: %w", manifest_path, manifest.error());
  }
  // Every login happens before the first pull, in the work directory.
  if (Error err = RegistryAuthentication(ctx, *manifest, work->path())) {
    return Errorf("while authenticating to registry: %w", err);
  }
  // Charts are pulled one by one against the served registry, stopping at the first failure; the
  // manifest is then left unsaved, though the charts pulled before it are already pushed.
  Error err = (*served)->RunAgainstServer(ctx, [&](const Context& work_ctx) {
    for (Chart& chart : manifest->Charts) {
      if (Error failed = PullChart(work_ctx, chart, work->path(), (*served)->address())) {
        return Errorf("while pulling chart %s: %w", chart.GetApp(), failed);
      }
    }
    return Error();
  });
  if (err) return err;

  // Credentials are dropped so the rewritten manifest never stores passwords.
  manifest->Authentication.clear();
  Result<std::string> text = Encode(*manifest);
  if (!text.ok()) return Errorf("while encoding chart manifest: %w", text.error());
  // Overwrites the manifest file so it holds the charts' new URLs and versions.
  if (Error save = file.Create(*text)) return Errorf("while saving chart manifest: %w", save);
  return Error();
}

}  // namespace drovo::manifest
