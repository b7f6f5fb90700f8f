// Local commands run by the bootstrap object: any program, kubectl and helm.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "base/process.h"
#include "cluster/bootstrap.h"
#include "yaml/yaml.h"

namespace drovo::cluster {

namespace {

// Feeds the reader into the child's standard input, then closes it. A child that stops reading
// early is no failure of ours (EPIPE is ignored), as Go's exec package ignores it.
Error PumpInput(const drovofs::Reader& reader, UniqueFd fd) {
  // The 32 KiB buffer sits on the input thread's stack and is refilled from the reader on each
  // pass; a read of zero bytes means the input has ended.
  std::array<char, 32 * 1024> buffer;
  for (;;) {
    auto n = reader(std::span<char>(buffer));
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    size_t off = 0;
    // Handles short writes: if the reader gave 32768 bytes and write accepted 8192, off becomes
    // 8192 and the other 24576 bytes go out on the next turn.
    while (off < *n) {
      ssize_t w = ::write(fd.get(), buffer.data() + off, *n - off);
      // An interrupted write is retried at the same offset, so no bytes are lost or sent twice.
      if (w < 0 && errno == EINTR) continue;
      // EPIPE shows up as an error here only because RunCommand blocks SIGPIPE on this thread;
      // otherwise the signal would end the process before errno could be checked. The rest of the
      // input is dropped.
      if (w < 0 && errno == EPIPE) return {};
      if (w < 0) return Error::FromErrno(errno);
      off += static_cast<size_t>(w);
    }
  }
}

// Copies the child's output streams to their writers until both end. A writer that fails stops
// its stream being copied (the rest is drained), and the first failure is returned.
Error PumpOutput(UniqueFd& out, Writer* out_writer, UniqueFd& err, Writer* err_writer) {
  // Holds the first failure only. The loop keeps going after a failure so that both pipes are
  // still emptied.
  Error failure;
  std::array<char, 32 * 1024> buffer;
  // An open UniqueFd converts to true. Each stream is reset at end of file or on a read error, so
  // the loop ends once both are closed.
  while (out || err) {
    pollfd fds[2];
    nfds_t n = 0;
    // The poll set is rebuilt on every round, so closed streams drop out and n is 0 to 2.
    if (out) fds[n++] = {out.get(), POLLIN, 0};
    if (err) fds[n++] = {err.get(), POLLIN, 0};
    // A timeout of -1 blocks until a stream is ready. An interrupted poll is simply tried again.
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno);
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A nonzero revents can also be POLLHUP or POLLERR. The read below then returns 0 or -1, and
      // that stream gets closed.
      if (fds[i].revents == 0) continue;
      // The `out &&` check matters because an earlier entry in this same round may already have
      // reset out.
      bool is_out = out && fds[i].fd == out.get();
      UniqueFd& fd = is_out ? out : err;
      Writer* writer = is_out ? out_writer : err_writer;
      // Each ready stream gets at most one 32 KiB read per round, so a busy stdout cannot starve
      // stderr.
      ssize_t r = ::read(fd.get(), buffer.data(), buffer.size());
      // An interrupted read skips this entry for now. The stream is polled again on the next
      // round.
      if (r < 0 && errno == EINTR) continue;
      // A return of 0 means end of file and -1 means a read error. Either way the stream is
      // closed, and an error is recorded only if nothing failed before it.
      if (r <= 0) {
        if (r < 0 && !failure) failure = Error::FromErrno(errno);
        fd.reset();
        continue;
      }
      // Once any failure is recorded, even a read error on the other stream, neither stream is
      // written any more. Data is still read and dropped, so the child is not left blocked on a
      // full pipe.
      if (writer && !failure) {
        if (Error werr = writer->Write(std::string_view(buffer.data(), static_cast<size_t>(r)))) {
          failure = werr;
        }
      }
    }
  }
  // Returns an empty Error when every read and write succeeded.
  return failure;
}

// Collects what a command writes.
class StringWriter : public Writer {
 public:
  // The mutex lets one writer serve as both stdout and stderr, as HelmAppList does, and lets it be
  // read from another thread.
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {};
  }
  // Moves the text out. A second Take gets a moved-from string, which is valid but unspecified.
  std::string Take() {
    std::lock_guard lock(mu_);
    return std::move(text_);
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// Every kubeconfig check uses this one message, and the tests compare it word for word.
Error NoKubeConfig() { return Error::New("kubeconfig file path is empty"); }

}  // namespace

drovo::Error Bootstrap::RunCommand(const drovofs::Reader& stdin_reader, Writer* stdout_writer,
                                   Writer* stderr_writer, const std::string& command,
                                   const std::vector<std::string>& args) {
  // The command name becomes argv[0], and args follow it in order.
  ProcessOptions options;
  options.argv.push_back(command);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // A stream with no reader or writer goes to the null device, so RunCommand has no pipe to
  // service for it.
  options.stdin_mode = stdin_reader ? Stdio::kPipe : Stdio::kNull;
  options.stdout_mode = stdout_writer ? Stdio::kPipe : Stdio::kNull;
  options.stderr_mode = stderr_writer ? Stdio::kPipe : Stdio::kNull;
  // Started under Context::Background rather than the bootstrap object's ctx_.
  auto process = Process::Start(Context::Background(), std::move(options));
  if (!process.ok()) return process.error();

  // Set by the input thread and read only after the join below.
  drovo::Error input_err;
  std::thread input;
  if (stdin_reader) {
    // Input is fed on its own thread. Feeding it on this thread could deadlock: we would block
    // writing the child's stdin while the child blocks on a full stdout pipe. The pipe fd is moved
    // into the lambda, so the thread owns it and closes it when PumpInput returns. The reference
    // captures are sound because the thread is joined before any return.
    input = std::thread([&, fd = std::move(process->stdin_pipe())]() mutable {
      // Writing to a child that has gone must fail with EPIPE, not end the process. SIGPIPE is
      // sent to the writing thread, so blocking it here changes nothing elsewhere.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      input_err = PumpInput(stdin_reader, std::move(fd));
    });
  }
  // Runs on the calling thread, alongside the input thread, and returns once both output streams
  // have ended.
  drovo::Error output_err =
      PumpOutput(process->stdout_pipe(), stdout_writer, process->stderr_pipe(), stderr_writer);
  // Wait comes after the output is drained, so the child cannot stay blocked writing while we wait
  // for it.
  auto status = process->Wait();
  // The join must happen before any return, because the thread refers to stdin_reader and
  // input_err.
  if (input.joinable()) input.join();
  // Errors take precedence in this order: a failed wait, then a non-zero exit, then an output
  // error, then an input error. For example, helm exiting with 1 while a writer also fails reports
  // "exit status 1".
  if (!status.ok()) return status.error();
  if (!status->success()) return drovo::Error::New(status->String());
  if (output_err) return output_err;
  return input_err;
}

drovo::Error Bootstrap::RunAttached(const std::string& command,
                                    const std::vector<std::string>& args) {
  // No stream modes are set and nothing is pumped. The call simply blocks in Wait until the child
  // exits.
  ProcessOptions options;
  options.argv.push_back(command);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto process = Process::Start(Context::Background(), std::move(options));
  if (!process.ok()) return process.error();
  auto status = process->Wait();
  if (!status.ok()) return status.error();
  if (!status->success()) return drovo::Error::New(status->String());
  return drovo::Error();
}

drovo::Error Bootstrap::RunKubectl(const drovofs::Reader& stdin_reader, Writer* stdout_writer,
                                   Writer* stderr_writer, const std::vector<std::string>& args) {
  // The path itself is not passed to kubectl. kubectl gets it through the KUBECONFIG variable, and
  // this check only refuses to run before SetKubeConfig.
  if (kube_config_.empty()) return NoKubeConfig();
  return RunCommand(stdin_reader, stdout_writer, stderr_writer, "kubectl", args);
}

// The scan walks the text once. At each position the first pattern that matches wins; otherwise
// one character is copied. Empty patterns are skipped, since they would match without moving i
// forward. For example, "name: a name: aa" with "name: a" → "name: ab" gives "name: ab name: aba".
std::string ReplaceAll(std::string_view text,
                       const std::vector<std::pair<std::string, std::string>>& replacements) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [from, to] : replacements) {
      // Near the end of the text, substr returns a shorter piece, which cannot equal a longer
      // pattern.
      if (!from.empty() && text.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

drovo::Error Bootstrap::CopySecret(const std::string& src, const std::string& src_namespace,
                                   const std::string& dst, const std::string& dst_namespace) {
  // Only stdout is captured. kubectl's stderr is discarded.
  StringWriter secret;
  if (drovo::Error err = RunKubectl({}, &secret, nullptr,
                                    {"get", "secret", src, "-n", src_namespace, "-o", "yaml"})) {
    return err;
  }
  // The YAML is edited as plain text, not by structure, so every "name: <src>" changes wherever it
  // appears. With src "a" and dst "b", "username: a" becomes "username: b" and "note: name: ab"
  // becomes "note: name: bb".
  std::string changed =
      ReplaceAll(secret.Take(), {{"name: " + src, "name: " + dst},
                                 {"namespace: " + src_namespace, "namespace: " + dst_namespace}});
  // The apply runs only if the get succeeded. It repeats the kubeconfig check, and changed stays
  // alive until the call returns.
  return RunKubectl(drovofs::StringReader(changed), nullptr, nullptr, {"apply", "-f", "-"});
}

// Helm.

HelmOption HelmSetValues(std::string format, std::vector<FmtValue> args) {
  // The format is filled in each time the option is called. It yields two argv entries, so a value
  // such as "ca=/c a.pem" stays one argument without any shell quoting.
  return [format = std::move(format), args = std::move(args)] {
    return std::vector<std::string>{"--set", SprintfValues(format, args)};
  };
}

HelmOption HelmSetFileValues(std::string format, std::vector<FmtValue> args) {
  return [format = std::move(format), args = std::move(args)] {
    return std::vector<std::string>{"--set-file", SprintfValues(format, args)};
  };
}

// ("web", true) gives --namespace web --create-namespace. ("default", true) gives only --namespace
// default.
HelmOption HelmNamespace(std::string ns, bool create) {
  return [ns = std::move(ns), create] {
    std::vector<std::string> out{"--namespace", ns};
    if (create && ns != "default") out.push_back("--create-namespace");
    return out;
  };
}

namespace {
// Returns a copy of the stored arguments on every call.
HelmOption Fixed(std::vector<std::string> args) {
  return [args = std::move(args)] { return args; };
}
}  // namespace

HelmOption HelmWait() { return Fixed({"--wait"}); }
HelmOption HelmTimeout(std::string duration) { return Fixed({"--timeout", std::move(duration)}); }
HelmOption HelmAtomic() { return Fixed({"--atomic"}); }
HelmOption HelmPostRenderer(std::string path) {
  return Fixed({"--post-renderer", std::move(path)});
}
HelmOption HelmValues(std::string file) { return Fixed({"--values", std::move(file)}); }
HelmOption HelmReuseValues() { return Fixed({"--reuse-values"}); }

// Maps the helm list keys to HelmApp fields. The test shows that a key with no field here, such as
// updated, does not fail the parse.
void DescribeRt(rt::RecordDescriber<HelmApp>& d) {
  d.Named("drovo/pkg/cluster", "HelmApp");
  d.Field("Version", &HelmApp::Version, R"(yaml:"app_version")");
  d.Field("Chart", &HelmApp::Chart, R"(yaml:"chart")");
  d.Field("Name", &HelmApp::Name, R"(yaml:"name")");
  d.Field("Namespace", &HelmApp::Namespace, R"(yaml:"namespace")");
  d.Field("Revision", &HelmApp::Revision, R"(yaml:"revision")");
  d.Field("Status", &HelmApp::Status, R"(yaml:"status")");
}

drovo::Error Bootstrap::RunHelm(Writer* stdout_writer, Writer* stderr_writer,
                                const std::vector<std::string>& args) {
  // helm gets no input (the null device). The kubeconfig check is left to the callers.
  return RunCommand({}, stdout_writer, stderr_writer, "helm", args);
}

drovo::Error Bootstrap::HelmRelease(const char* sub, Writer* stdout_writer, Writer* stderr_writer,
                                    const std::string& app, const std::string& version,
                                    const std::string& name,
                                    const std::vector<HelmOption>& options) {
  // The checks run in this order and the first failure wins. With a kubeconfig set,
  // HelmInstall("", "", "") reports the missing version.
  if (kube_config_.empty()) return NoKubeConfig();
  if (version.empty()) return drovo::Error::New("a chart version must be provided");
  if (name.empty()) return drovo::Error::New("a chart name must be provided");
  if (app.empty()) return drovo::Error::New("a chart app must be provided");
  std::vector<std::string> args{
      sub, name, std::string("oci://") + DrovoRegistryHostname + "/helm-charts/" + app};
  // Options expand in the order given, between the chart reference and the closing --version pair.
  for (const HelmOption& option : options) {
    std::vector<std::string> extra = option();
    args.insert(args.end(), extra.begin(), extra.end());
  }
  args.push_back("--version");
  args.push_back(version);
  return RunHelm(stdout_writer, stderr_writer, args);
}

drovo::Error Bootstrap::HelmInstall(Writer* stdout_writer, Writer* stderr_writer,
                                    const std::string& app, const std::string& version,
                                    const std::string& name,
                                    const std::vector<HelmOption>& options) {
  return HelmRelease("install", stdout_writer, stderr_writer, app, version, name, options);
}

drovo::Error Bootstrap::HelmUpgrade(Writer* stdout_writer, Writer* stderr_writer,
                                    const std::string& app, const std::string& version,
                                    const std::string& name,
                                    const std::vector<HelmOption>& options) {
  return HelmRelease("upgrade", stdout_writer, stderr_writer, app, version, name, options);
}

drovo::Error Bootstrap::HelmRollback(Writer* stdout_writer, Writer* stderr_writer,
                                     const std::string& name, const std::string& ns) {
  if (kube_config_.empty()) return NoKubeConfig();
  // Neither name nor ns is checked, so empty values reach helm as they are.
  return RunHelm(stdout_writer, stderr_writer, {"rollback", "-n", ns, name, "0"});
}

Result<std::vector<HelmApp>> Bootstrap::HelmAppList() {
  if (kube_config_.empty()) return NoKubeConfig();
  // Both streams into one text, as helm wrote them.
  StringWriter combined;
  // Because stderr is merged in, anything helm writes there becomes part of the text that
  // Unmarshal parses.
  if (drovo::Error err = RunHelm(&combined, &combined, {"list", "-A", "-o", "yaml"})) {
    // When helm exits with 1, the error reads "while listing helm applications: exit status 1".
    return Errorf("while listing helm applications: %s", err);
  }
  std::vector<HelmApp> apps;
  // A listing of "[]" gives an empty vector and no error.
  if (drovo::Error err = yaml::Unmarshal(combined.Take(), apps)) {
    return Errorf("while unmarshalling helm list output: %s", err);
  }
  return apps;
}

}  // namespace drovo::cluster
