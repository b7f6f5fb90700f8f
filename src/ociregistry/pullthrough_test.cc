// The pull-through mode against an upstream whose answers the test controls: a blob reaches the
// client while it is still arriving, becomes visible only once its digest is checked, and content
// that does not match its digest is never stored.
#include "ociregistry/pullthrough.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "ociregistry/engine.h"
#include "ociregistry/http.h"

namespace drovo::ociregistry {
namespace {

// Gives the first half of `data`, then waits until the gate opens before giving the rest.
class GatedBody : public BodySource {
 public:
  GatedBody(std::string data, std::shared_ptr<std::pair<std::mutex, std::condition_variable>> gate,
            const bool* open)
      : data_(std::move(data)), gate_(std::move(gate)), open_(open) {}
  // With 4 MiB of data, half is 2 MiB: reads return bytes up to offset 2097152, then the read
  // starting there blocks on the gate, and later reads run to the end.
  Result<size_t> Read(char* buffer, size_t size) override {
    size_t half = data_.size() / 2;
    if (offset_ == half) {
      std::unique_lock lock(gate_->first);
      gate_->second.wait(lock, [&] { return *open_; });
    }
    size_t limit = offset_ < half ? half : data_.size();
    size_t n = std::min(size, limit - offset_);
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t offset_ = 0;
  std::shared_ptr<std::pair<std::mutex, std::condition_variable>> gate_;
  // Points at the owner's flag, which is read and written only under the gate's mutex.
  const bool* open_;
};

// Test upstream on a loopback port. Every request except the base path counts as a blob request
// and gets a gated copy of served, so each body stalls at its midpoint until Open.
class StandInUpstream {
 public:
  // Serves `served` as the blob whatever digest is asked for.
  explicit StandInUpstream(std::string served) : served_(std::move(served)) {
    auto server = HttpServer::New(
        [this](Request& request, Response& response) {
          // The base path gets the default response with no body.
          if (request.target == "/v2/") return;
          ++blob_requests_;
          response.stream = std::make_shared<GatedBody>(served_, gate_, &open_);
          response.file_length = served_.size();
        },
        std::nullopt);
    server_ = std::move(*server);
    // Port 0 lets the system pick a free port, which LocalAddress then reports.
    auto listener = ListenTcp("127.0.0.1:0");
    url_ = "http://" + *LocalAddress(listener->get());
    thread_ = std::thread(
        [this, fd = std::move(*listener)]() mutable { (void)server_->Serve(std::move(fd)); });
  }
  // Opens the gate first so no body read stays blocked at its midpoint while the server shuts
  // down.
  ~StandInUpstream() {
    Open();
    (void)server_->Shutdown(Context::Background());
    thread_.join();
  }
  void Open() {
    {
      std::lock_guard lock(gate_->first);
      open_ = true;
    }
    gate_->second.notify_all();
  }
  const std::string& url() const { return url_; }
  int blob_requests() const { return blob_requests_.load(); }

 private:
  std::string served_;
  std::shared_ptr<std::pair<std::mutex, std::condition_variable>> gate_ =
      std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  bool open_ = false;
  std::atomic<int> blob_requests_{0};
  std::unique_ptr<HttpServer> server_;
  std::string url_;
  std::thread thread_;
};

// Reads up to size bytes, stopping early at end of data or at the first error, which is stored in
// err; the result holds only what was read.
std::string ReadAll(BodySource& body, size_t size, Error& err) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    Result<size_t> n = body.Read(out.data() + done, size - done);
    if (!n.ok()) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    done += *n;
  }
  out.resize(done);
  return out;
}

class PullThroughTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = fs::TempDir::Make("drovo-pullthrough-");
    ASSERT_TRUE(dir.ok());
    dir_.emplace(std::move(*dir));
  }
  // The engine is read-only, so blobs can only come in through the upstream.
  std::unique_ptr<Engine> MakeEngine(const std::string& url,
                                     std::shared_ptr<PullThrough>& upstream) {
    upstream =
        std::make_shared<PullThrough>(PullThroughOptions{.remote_url = url}, Context::Background());
    return std::make_unique<Engine>(
        EngineConfig{.root = dir_->path(), .read_only = true, .upstream = upstream});
  }
  Response Get(Engine& engine, const std::string& target) {
    StringBody none("");
    Request request{.method = "GET", .target = target, .body = &none};
    Response response;
    engine.Handle(request, response);
    return response;
  }
  std::optional<fs::TempDir> dir_;
};

TEST_F(PullThroughTest, ABlobIsServedWhileItArrivesAndStoredOnceVerified) {
  std::string data(4 << 20, '\0');
  // Varying bytes make a misplaced offset show up as a content mismatch.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);
  Digest digest = Sha256(data);
  StandInUpstream upstream(data);
  std::shared_ptr<PullThrough> pull;
  std::unique_ptr<Engine> engine = MakeEngine(upstream.url(), pull);

  Response response = Get(*engine, "/v2/repo/blobs/" + digest.String());
  ASSERT_EQ(response.status, 200) << response.body;
  ASSERT_TRUE(response.stream);
  ASSERT_EQ(response.file_length, data.size());
  Error err;
  // The first half arrives while the upstream holds back the rest.
  std::string first = ReadAll(*response.stream, data.size() / 2, err);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(first, data.substr(0, data.size() / 2));
  EXPECT_FALSE(*engine->storage().HasBlob(digest));  // not visible before it is checked

  // A second client joins the same fetch.
  Response joined = Get(*engine, "/v2/repo/blobs/" + digest.String());
  ASSERT_TRUE(joined.stream);
  upstream.Open();
  std::string rest = ReadAll(*response.stream, data.size() - first.size(), err);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(first + rest, data);
  EXPECT_EQ(ReadAll(*joined.stream, data.size(), err), data);
  // Both requests shared one fetch, so the upstream saw a single request.
  EXPECT_EQ(pull->blob_fetches(), 1u);
  EXPECT_EQ(upstream.blob_requests(), 1);

  // Polls up to 500 times at 10 ms, about five seconds in all.
  for (int i = 0; i < 500 && !*engine->storage().HasLayer("repo", digest); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(*engine->storage().HasLayer("repo", digest));
  Response cached = Get(*engine, "/v2/repo/blobs/" + digest.String());
  // A file rather than a stream means the blob now comes from storage.
  EXPECT_TRUE(cached.file);  // from storage now
  EXPECT_EQ(upstream.blob_requests(), 1);
}

TEST_F(PullThroughTest, ContentThatDoesNotMatchItsDigestIsNeverStored) {
  std::string data(1 << 20, 'x');
  Digest digest = Sha256("something else entirely");
  StandInUpstream upstream(data);
  upstream.Open();
  std::shared_ptr<PullThrough> pull;
  std::unique_ptr<Engine> engine = MakeEngine(upstream.url(), pull);
  Response response = Get(*engine, "/v2/repo/blobs/" + digest.String());
  // Either outcome passes: a stream must fail before its last byte, which stays hidden until the
  // digest is checked, or the request is refused outright.
  if (response.stream) {
    Error err;
    std::string got = ReadAll(*response.stream, response.file_length, err);
    EXPECT_TRUE(err) << "the whole mismatching blob was handed over";
    EXPECT_LT(got.size(), data.size());
  } else {
    EXPECT_NE(response.status, 200);
  }
  EXPECT_FALSE(*engine->storage().HasBlob(digest));
  EXPECT_FALSE(*engine->storage().HasLayer("repo", digest));
  // A later request asks again rather than remembering the failure.
  Response again = Get(*engine, "/v2/repo/blobs/" + digest.String());
  // The failed fetch left the map when it settled, so this request started a second one.
  EXPECT_EQ(pull->blob_fetches(), 2u);
}

}  // namespace
}  // namespace drovo::ociregistry
