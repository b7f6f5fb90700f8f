/*
 * Builds the singularity command line that runs drovo again inside the environment's image, then
 * hands it to Exec. ExecArguments first checks that the config file and config directory exist,
 * maps the config directory as the container home, and binds the requested images and mounts. When
 * run as root it also binds a generated passwd file over /etc/passwd. It forwards a working SSH
 * agent socket, or else prefixes the inner command with an ssh-agent listening on AgentSocket. It
 * also sets ContainerEnv in this process, which InsideContainer reads so that Containerize does
 * nothing once inside.
 */
#include "container/container.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fd.h"
#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "base/process.h"
#include "drovofs/layout.h"

namespace drovo::container {
namespace {

// One passwd entry; a null home is replaced by the container home directory when rendered.
struct PasswdRow {
  const char* name;
  int uid;
  int gid;
  const char* comment;
  const char* home;  // nullptr: the container home directory
  const char* shell;
};

// Rendered in order by PasswdText, one line per row.
constexpr PasswdRow kPasswdRows[] = {
    {"root", 0, 0, "root", nullptr, "/bin/ash"},
    {"bin", 1, 1, "bin", "/bin", "/sbin/nologin"},
    {"daemon", 2, 2, "daemon", "/sbin", "/sbin/nologin"},
    {"adm", 3, 4, "adm", "/var/adm", "/sbin/nologin"},
    {"lp", 4, 7, "lp", "/var/spool/lpd", "/sbin/nologin"},
    {"sync", 5, 0, "sync", "/sbin", "/bin/sync"},
    {"shutdown", 6, 0, "shutdown", "/sbin", "/sbin/shutdown"},
    {"halt", 7, 0, "halt", "/sbin", "/sbin/halt"},
    {"mail", 8, 12, "mail", "/var/mail", "/sbin/nologin"},
    {"news", 9, 13, "news", "/usr/lib/news", "/sbin/nologin"},
    {"uucp", 10, 14, "uucp", "/var/spool/uucppublic", "/sbin/nologin"},
    {"operator", 11, 0, "operator", "/root", "/sbin/nologin"},
    {"man", 13, 15, "man", "/usr/man", "/sbin/nologin"},
    {"postmaster", 14, 12, "postmaster", "/var/mail", "/sbin/nologin"},
    {"cron", 16, 16, "cron", "/var/spool/cron", "/sbin/nologin"},
    {"ftp", 21, 21, "", "/var/lib/ftp", "/sbin/nologin"},
    {"sshd", 22, 22, "sshd", "/dev/null", "/sbin/nologin"},
    {"at", 25, 25, "at", "/var/spool/cron/atjobs", "/sbin/nologin"},
    {"squid", 31, 31, "Squid", "/var/cache/squid", "/sbin/nologin"},
    {"xfs", 33, 33, "X Font Server", "/etc/X11/fs", "/sbin/nologin"},
    {"games", 35, 35, "games", "/usr/games", "/sbin/nologin"},
    {"cyrus", 85, 12, "", "/usr/cyrus", "/sbin/nologin"},
    {"vpopmail", 89, 89, "", "/var/vpopmail", "/sbin/nologin"},
    {"ntp", 123, 123, "NTP", "/var/empty", "/sbin/nologin"},
    {"smmsp", 209, 209, "smmsp", "/var/spool/mqueue", "/sbin/nologin"},
    {"guest", 405, 100, "guest", "/dev/null", "/sbin/nologin"},
    {"nobody", 65534, 65534, "nobody", "/", "/sbin/nologin"},
};

// True when something accepts connections on the Unix socket `path`.
bool AgentAnswers(const std::string& path) {
  // addr is zero-filled, so the path needs no explicit terminator.
  sockaddr_un addr{};
  // The path must be shorter than sun_path so that a zero byte remains after it; longer paths
  // count as no agent.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // A successful connect is the only proof that a listener exists; a stale socket file fails here.
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// The passwd file in the environment's .drovo directory, made once and then used as it is.
Result<std::string> PasswdFile() {
  std::string file = path::Join(drovofs::DrovoDir().Path(), "passwd");
  // An existing file is reused as it is, even if its content differs from PasswdText.
  if (fs::Exists(file)) return file;
  if (Error err = fs::WriteFile(file, PasswdText(), 0644)) {
    // The write error is wrapped with %w and names the file.
    return Errorf("while creating %s: %w", file, err);
  }
  return file;
}

}  // namespace

bool InsideContainer() {
  const char* value = std::getenv(ContainerEnv);
  // An empty value counts as not inside, the same as an unset one.
  return value != nullptr && *value != '\0';
}

Result<std::string> GetSingularityPath() {
  Result<std::string> found = LookPath("singularity");
  // The lookup's own error is replaced by a fixed message.
  if (!found.ok()) return Error::New("singularity must be installed");
  return found;
}

std::string PasswdText() {
  std::string text;
  for (const PasswdRow& row : kPasswdRows) {
    // For example the bin row becomes "bin:x:1:1:bin:/bin:/sbin/nologin"; only root's home comes
    // from ContainerHomeDir.
    text += Sprintf("%s:x:%d:%d:%s:%s:%s\n", row.name, row.uid, row.gid, row.comment,
                    row.home ? row.home : drovofs::ContainerHomeDir, row.shell);
  }
  return text;
}

Result<std::vector<std::string>> ExecArguments(const std::vector<std::string>& args,
                                               const std::vector<config::ContainerMounts>& mounts,
                                               const std::vector<BindImage>& images) {
  const std::string& config_dir = drovofs::ConfigDir().Path();
  // Both the config file and the config directory must exist; the message names the directory
  // above the config directory.
  if (!fs::IsRegular(drovofs::DrovoConfigFile().Path()) || !fs::IsDir(config_dir)) {
    return Errorf("%s hasn't been initialized, run init first", path::Dir(config_dir));
  }
  const std::string& image = drovofs::ImageFile().Path();
  Result<std::string> singularity = GetSingularityPath();
  if (!singularity.ok()) return singularity.error();

  ::setenv(ContainerEnv, "1", 1);
  ::setenv(DrovoConfigDirEnv, config_dir.c_str(), 1);
  std::vector<std::string> inner = {"drovo"};
  inner.insert(inner.end(), args.begin(), args.end());

  // The config directory is bound as the container's home directory.
  std::vector<std::string> argv = {
      *singularity, "-s", "exec", "-H", config_dir + ":" + drovofs::ContainerHomeDir, "-c", "-p"};
  // The generated passwd is bound only for root; other users get no passwd bind.
  if (::getuid() == 0) {
    Result<std::string> passwd = PasswdFile();
    if (!passwd.ok()) return passwd.error();
    argv.insert(argv.end(), {"-B", *passwd + ":/etc/passwd"});
  }
  for (const BindImage& bind : images) {
    // Without ImageSrc the whole image from "/" is bound, e.g. Source "/a.img", Destination "/mnt"
    // gives "/a.img:/mnt:image-src=/".
    std::string image_src = bind.ImageSrc.empty() ? "/" : bind.ImageSrc;
    std::string argument = Sprintf("%s:%s:image-src=%s", bind.Source, bind.Destination, image_src);
    Result<struct stat> st = fs::Stat(bind.Source);
    if (!st.ok()) return Errorf("while loading bind image %s: %w", bind.Source, st.error());
    // A directory source cannot take image-src, so the subpath is joined onto the source and bound
    // plainly.
    if (S_ISDIR(st->st_mode))
      argument = path::Join(bind.Source, image_src) + ":" + bind.Destination;
    argv.insert(argv.end(), {"-B", argument});
  }
  for (const config::ContainerMounts& mount : mounts) {
    // A missing source aborts the build, so no command runs with a partial mount list.
    if (mount.Source.empty()) return Error::New("no mount source provided");
    // Without a destination the mount appears at the same path inside.
    const std::string& destination = mount.Destination.empty() ? mount.Source : mount.Destination;
    argv.insert(argv.end(), {"-B", mount.Source + ":" + destination});
  }
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  // Only an answering agent socket is bound; otherwise SSH_AUTH_SOCK is pointed at AgentSocket and
  // ssh-agent is started in front of drovo to serve it.
  if (agent && AgentAnswers(agent)) {
    argv.insert(argv.end(), {"-B", agent});
  } else {
    ::setenv("SSH_AUTH_SOCK", AgentSocket, 1);
    inner.insert(inner.begin(), {"ssh-agent", "-a", AgentSocket});
  }
  // The options end here; the image comes next and every later word is the inner command.
  argv.insert(argv.end(), {"--env", Prompt, image});
  argv.insert(argv.end(), inner.begin(), inner.end());
  return argv;
}

Error Containerize(const std::vector<std::string>& args,
                   const std::vector<config::ContainerMounts>& mounts,
                   const std::vector<BindImage>& images) {
  // Inside the container nothing is executed and no error is returned, so callers continue in the
  // current process.
  if (InsideContainer()) return Error();
  Result<std::vector<std::string>> argv = ExecArguments(args, mounts, images);
  if (!argv.ok()) return argv.error();
  // The built argument list goes to Exec with the current environment, including the variables
  // ExecArguments set.
  return Exec(*argv, Environ());
}

}  // namespace drovo::container
