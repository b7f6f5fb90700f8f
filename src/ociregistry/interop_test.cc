// Interoperability with real peers: skopeo as the client, and the reference registry
// (docker-registry) serving and writing the same directory as ours.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "ociregistry/digest.h"
#include "ociregistry/manifest.h"
#include "test_client.h"

namespace drovo::ociregistry {
namespace {

using nlohmann::json;

// Runs a command with stdout and stderr piped and returns its standard output. A command that
// cannot start or exits unsuccessfully records a test failure, with the command line and stderr in
// the message. When the process could not be run at all it returns an empty string, so the
// caller's later expectations fail rather than the test crashing.
std::string RunTool(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.stdout_mode = Stdio::kPipe;
  options.stderr_mode = Stdio::kPipe;
  Result<RunResult> result = RunProgram(Context::Background(), options);
  EXPECT_TRUE(result.ok()) << result.error().message();
  if (!result.ok()) return "";
  std::string cmd;
  // argv was moved into options, so the command line for the failure message is rebuilt from
  // options.argv.
  for (const std::string& a : options.argv) cmd += a + " ";
  EXPECT_TRUE(result->status.success()) << cmd << "\n" << result->stderr_text;
  return result->stdout_text;
}

// A port free right now (docker-registry must be given a port, not a socket).
int FreePort() {
  Result<UniqueFd> fd = ListenTcp("127.0.0.1:0");
  std::string address = *LocalAddress(fd->get());
  return std::stoi(address.substr(address.rfind(':') + 1));
}

// The reference registry over `root`, stopped when destroyed.
class ReferenceRegistry {
 public:
  ReferenceRegistry(const std::string& root, const std::string& config_dir) {
    // Up to five attempts, each on a fresh port; the loop ends as soon as one attempt answers.
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      address_ = "127.0.0.1:" + std::to_string(FreePort());
      std::string config = config_dir + "/docker-registry.yml";
      // Each attempt rewrites the same config. It keeps logging to errors, turns the access log
      // off, points filesystem storage at root, disables deletes and listens on address_.
      fs::WriteFile(config,
                    "version: 0.1\nlog:\n  level: error\n  accesslog:\n    disabled: true\n"
                    "storage:\n  filesystem:\n    rootdirectory: " +
                        root + "\n  delete:\n    enabled: false\nhttp:\n  addr: " + address_ +
                        "\n");
      ProcessOptions options;
      options.argv = {"/usr/bin/docker-registry", "serve", config};
      options.stdout_mode = Stdio::kNull;
      options.stderr_mode = Stdio::kNull;
      Result<Process> process = Process::Start(Context::Background(), options);
      EXPECT_TRUE(process.ok()) << process.error().message();
      // If the process cannot start, the constructor returns with ready_ false and the test goes
      // on to fail its expectations.
      if (!process.ok()) return;
      process_.emplace(std::move(*process));
      // Polls /v2/ every 50 ms up to 200 times, about ten seconds in all. Until the server
      // listens, Fetch throws and the exception is ignored.
      for (int i = 0; i < 200 && !ready_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        try {
          ready_ = testing::Fetch(address_, "GET", "/v2/").status == 200;
        } catch (const std::exception&) {
        }
      }
      // An attempt that never answered (for instance because its port was taken in the meantime)
      // is stopped before the next one, so process_ holds at most one process.
      if (!ready_) Stop();
    }
    EXPECT_TRUE(ready_) << "docker-registry did not start";
  }
  ~ReferenceRegistry() { Stop(); }
  const std::string& address() const { return address_; }

 private:
  // SIGTERM and then a wait, so that no registry process outlives its scope or keeps writing the
  // shared directory; does nothing when no process is held.
  void Stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    (void)process_->Wait();
    process_.reset();
  }
  std::string address_;
  std::optional<Process> process_;
  bool ready_ = false;
};

// Writes OCI image layouts by hand.
class LayoutWriter {
 public:
  explicit LayoutWriter(std::string dir) : dir_(std::move(dir)) {
    fs::MkdirAll(dir_ + "/blobs/sha256");
    fs::WriteFile(dir_ + "/oci-layout", R"({"imageLayoutVersion":"1.0.0"})");
  }
  // Blobs are stored under their sha256 hex, so identical data written twice lands in the same
  // file. Returns the descriptor JSON that refers to the blob.
  json Blob(const std::string& media_type, const std::string& data) {
    Digest d = Sha256(data);
    fs::WriteFile(dir_ + "/blobs/sha256/" + d.hex, data);
    return {{"mediaType", media_type}, {"digest", d.String()}, {"size", data.size()}};
  }
  // An uncompressed layer tar holding one file.
  json Layer(const std::string& name, const std::string& content) {
    // The source directory and the tar sit beside the layout directory, not inside it, so Blobs()
    // of the layout sees only real blobs.
    std::string work = dir_ + "-layer-src-" + name;
    fs::MkdirAll(work);
    fs::WriteFile(work + "/" + name, content);
    std::string tar = dir_ + "-layer-" + name + ".tar";
    // Sorted names, a zero mtime and a fixed owner and group make the same name and content always
    // give the same tar bytes, and therefore the same digest.
    RunTool({"tar", "--sort=name", "--mtime=@0", "--owner=0", "--group=0", "-C", work, "-cf", tar,
             name});
    return Blob("application/vnd.oci.image.layer.v1.tar", *fs::ReadFile(tar));
  }
  json Image(const std::string& arch, int layers) {
    json layer_list = json::array();
    json diff_ids = json::array();
    for (int i = 0; i < layers; ++i) {
      // Layer names join arch and index ("amd64" and 0 give "amd640"), which keeps work
      // directories distinct across images in one layout. Because the layers are uncompressed,
      // each diff_id is the layer's own digest.
      json l = Layer(arch + std::to_string(i), "content of layer " + std::to_string(i) + arch);
      layer_list.push_back(l);
      diff_ids.push_back(l["digest"]);
    }
    json config = {{"architecture", arch},
                   {"os", "linux"},
                   {"rootfs", {{"type", "layers"}, {"diff_ids", diff_ids}}}};
    json manifest = {{"schemaVersion", 2},
                     {"mediaType", kOciManifest},
                     {"config", Blob("application/vnd.oci.image.config.v1+json", config.dump())},
                     {"layers", layer_list}};
    // The manifest is itself a blob. Its descriptor carries a platform so it can serve as an index
    // entry; Tag removes that again.
    json d = Blob(std::string(kOciManifest), manifest.dump());
    d["platform"] = {{"architecture", arch}, {"os", "linux"}};
    return d;
  }
  // A manifest whose config and layer media types are not image types, to check that the registry
  // accepts content other than container images.
  json Artifact() {
    json manifest = {
        {"schemaVersion", 2},
        {"mediaType", kOciManifest},
        {"config", Blob("application/vnd.cncf.helm.config.v1+json", R"({"name":"chart"})")},
        {"layers", {Blob("application/vnd.cncf.helm.chart.content.v1.tar+gzip", "chart bytes")}}};
    return Blob(std::string(kOciManifest), manifest.dump());
  }
  json Index(const std::vector<json>& manifests) {
    json index = {{"schemaVersion", 2}, {"mediaType", kOciIndex}, {"manifests", manifests}};
    return Blob(std::string(kOciIndex), index.dump());
  }
  // Each call replaces index.json with a single entry annotated with the ref name, so that
  // skopeo's "oci:<dir>:v1" resolves v1 to this descriptor.
  void Tag(json descriptor, const std::string& tag) {
    descriptor["annotations"] = {{"org.opencontainers.image.ref.name", tag}};
    descriptor.erase("platform");
    json index = {{"schemaVersion", 2}, {"manifests", {descriptor}}};
    fs::WriteFile(dir_ + "/index.json", index.dump());
  }

 private:
  std::string dir_;
};

// The blobs of an OCI layout, by name.
std::map<std::string, std::string> Blobs(const std::string& layout) {
  // Maps hex name to content. A missing blobs directory gives an empty map.
  std::map<std::string, std::string> blobs;
  Result<std::vector<std::string>> names = fs::ReadDirNames(layout + "/blobs/sha256");
  if (!names.ok()) return blobs;
  for (const std::string& name : *names) {
    blobs[name] = *fs::ReadFile(layout + "/blobs/sha256/" + name);
  }
  return blobs;
}

std::string TaggedDigest(const std::string& layout) {
  Result<std::string> text = fs::ReadFile(layout + "/index.json");
  // The placeholder makes a later comparison fail with a readable value instead of throwing.
  if (!text.ok()) return "<no index.json>";
  json index = json::parse(*text);
  return index["manifests"][0]["digest"];
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own fresh temporary directory.
    tmp_ = std::make_unique<fs::TempDir>(std::move(*fs::TempDir::Make("ociregistry-interop")));
  }
  std::string Path(const std::string& rest) { return tmp_->path() + "/" + rest; }

  std::unique_ptr<testing::ServedEngine> Ours(const std::string& root) {
    EngineConfig config;
    config.root = root;
    return std::make_unique<testing::ServedEngine>(config);
  }

  void Copy(const std::string& from, const std::string& to) {
    // --all copies every manifest an index lists, and --preserve-digests makes skopeo fail rather
    // than alter any digest. TLS verification is off at both ends. Zero retries make a failure
    // show on the first try.
    RunTool({"skopeo", "--insecure-policy", "copy", "--all", "--preserve-digests",
             "--src-tls-verify=false", "--dest-tls-verify=false", "--retry-times", "0", from, to});
  }

  // The layout round-tripped through the registries must come back byte for byte.
  void ExpectRoundTrip(const std::string& src, const std::string& pushed_to,
                       const std::string& pulled_from, const std::string& dst) {
    Copy("oci:" + src + ":v1", "docker://" + pushed_to);
    Copy("docker://" + pulled_from, "oci:" + dst + ":v1");
    // Blob names are their digests, so equal tag digests and equal maps mean the layout came back
    // byte for byte.
    EXPECT_EQ(TaggedDigest(dst), TaggedDigest(src));
    std::map<std::string, std::string> want = Blobs(src), got = Blobs(dst);
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [name, data] : want) {
      EXPECT_TRUE(got.count(name) && got[name] == data) << "blob " << name;
    }
  }

  std::unique_ptr<fs::TempDir> tmp_;
};

TEST_F(InteropTest, SkopeoRoundTripsImagesIndexesAndArtifacts) {
  auto ours = Ours(Path("store"));
  {
    LayoutWriter w(Path("single"));
    w.Tag(w.Image("amd64", 3), "v1");
  }
  {
    LayoutWriter w(Path("multi"));
    w.Tag(w.Index({w.Image("amd64", 2), w.Image("arm64", 2)}), "v1");
  }
  {
    LayoutWriter w(Path("artifact"));
    w.Tag(w.Artifact(), "v1");
  }
  for (const std::string name : {"single", "multi", "artifact"}) {
    SCOPED_TRACE(name);
    std::string ref = ours->address() + "/test/" + name + ":v1";
    ExpectRoundTrip(Path(name), ref, ref, Path(name + "-back"));
  }
  // Only v1 was pushed to test/multi, so the list holds exactly that tag.
  json tags = json::parse(testing::Fetch(ours->address(), "GET", "/v2/test/multi/tags/list").body);
  EXPECT_EQ(tags["tags"], json({"v1"}));
}

TEST_F(InteropTest, ReferenceRegistrySharesTheLayout) {
  {
    LayoutWriter w(Path("multi"));
    w.Tag(w.Index({w.Image("amd64", 2), w.Image("arm64", 1)}), "v1");
  }
  // Ours writes, the reference registry serves.
  {
    // Our engine is constructed first, so the reference registry is destroyed, and thereby
    // stopped, first.
    auto ours = Ours(Path("a"));
    ReferenceRegistry reference(Path("a"), tmp_->path());
    ExpectRoundTrip(Path("multi"), ours->address() + "/x/y:v1", reference.address() + "/x/y:v1",
                    Path("via-reference"));
  }
  // The reference registry writes, ours serves (and mounts across repositories).
  {
    ReferenceRegistry reference(Path("b"), tmp_->path());
    auto ours = Ours(Path("b"));
    ExpectRoundTrip(Path("multi"), reference.address() + "/x/y:v1", ours->address() + "/x/y:v1",
                    Path("via-ours"));
    // Copies within our registry from x/y to z, where the blobs already exist, so skopeo can mount
    // them across repositories. The reference registry then pulls z, showing it reads the links
    // our engine wrote.
    Copy("docker://" + ours->address() + "/x/y:v1", "docker://" + ours->address() + "/z:v1");
    Copy("docker://" + reference.address() + "/z:v1", "oci:" + Path("z-back") + ":v1");
    EXPECT_EQ(TaggedDigest(Path("z-back")), TaggedDigest(Path("multi")));
  }
}

}  // namespace
}  // namespace drovo::ociregistry
