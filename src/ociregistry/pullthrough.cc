/*
 * Serves a registry as a cache in front of an upstream registry. Manifests and tag lists are
 * fetched on demand. Each blob is downloaded by one background worker per digest and streamed to
 * clients while it arrives. FetchBlob looks up or starts a BlobFetch in the shared digest map,
 * starts a thread running RunFetch, and hands out a FetchReader that follows the fetch's growing
 * file. RunFetch writes each piece with pwrite, raises the written count under the fetch's mutex
 * and wakes waiters, then checks length and digest, publishes and links the blob, and settles. The
 * destructor cancels the shared context and joins every worker before Impl is freed.
 */
#include "ociregistry/pullthrough.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/gofmt.h"
#include "ociregistry/manifest.h"
#include "ociregistry/storage.h"
#include "upstream_client.h"

namespace drovo::ociregistry {
namespace {

using detail::UpstreamClient;
using detail::UpstreamRequest;
using detail::UpstreamResponse;

// Sent with every manifest request so the upstream may answer with any of the OCI or Docker
// manifest and index types; the answer's content type is then handed to ParseManifest along with
// the body.
const char* const kManifestAccept =
    "Accept: application/vnd.oci.image.manifest.v1+json, "
    "application/vnd.oci.image.index.v1+json, "
    "application/vnd.docker.distribution.manifest.v2+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json";

// One blob on its way from the upstream into storage, shared by every request that wants it.
struct BlobFetch {
  // kStarting lasts until headers arrive and kArriving while the body is written; the last three
  // are the final states that Settled tests for.
  enum class State { kStarting, kArriving, kStored, kNotFound, kFailed };

  std::mutex mu;
  std::condition_variable changed;
  State state = State::kStarting;
  // Set only when the upstream gave a content-length without content-encoding; without it
  // FetchBlob hands out no reader and waits for the fetch to settle.
  bool size_known = false;
  uint64_t size = 0;
  // Bytes already on disk, so any offset below it can be read with pread; only the worker thread
  // raises it.
  uint64_t written = 0;
  // Reason for kFailed or kNotFound, read by FetchReader::Read and FetchBlob.
  std::string error;
  UniqueFd fd;  // the data as it arrives; stays readable after it is published

  bool Settled() const {
    return state == State::kStored || state == State::kNotFound || state == State::kFailed;
  }
};

// Reads a fetch's data as it grows; blocks for bytes not written yet.
class FetchReader : public BodySource {
 public:
  explicit FetchReader(std::shared_ptr<BlobFetch> fetch) : fetch_(std::move(fetch)) {}

  // Waits until a byte past offset_ may be shown or the fetch has settled. A failed or missing
  // fetch becomes an error on the read, which cuts the client off mid-body, and a stored fetch
  // with nothing left returns 0 as end of data. The file is read outside the lock because bytes
  // below written are not rewritten.
  Result<size_t> Read(char* buffer, size_t size) override {
    uint64_t available;
    {
      std::unique_lock lock(fetch_->mu);
      fetch_->changed.wait(lock, [&] { return Visible() > offset_ || fetch_->Settled(); });
      if (fetch_->state == BlobFetch::State::kFailed ||
          fetch_->state == BlobFetch::State::kNotFound) {
        return Error::New("fetching blob from upstream: " + fetch_->error);
      }
      available = Visible() - offset_;
    }
    if (available == 0) return size_t{0};
    // Capped by both the caller's buffer and the visible bytes: 100 visible bytes and a 64-byte
    // buffer give 64 now, and the next call reads the other 36.
    size_t want = static_cast<size_t>(std::min<uint64_t>(available, size));
    Result<size_t> n = fs::PreadFull(
        fetch_->fd.get(), std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer), want), offset_);
    if (!n.ok()) return n.error();
    offset_ += *n;
    return *n;
  }

 private:
  // Bytes a client may have: the last byte waits for the digest check, so that no client ever
  // holds a whole blob that turns out not to match (its connection is cut instead).
  uint64_t Visible() const {
    // For a 10-byte blob with all 10 bytes written but not yet stored, clients see 9; once kStored
    // they see all 10. Without a known size all written bytes count, but FetchBlob only hands out
    // a reader once the size is known.
    if (fetch_->state == BlobFetch::State::kStored) return fetch_->written;
    if (fetch_->size_known && fetch_->written >= fetch_->size) {
      // The zero check keeps an empty blob from wrapping below zero.
      return fetch_->written == 0 ? 0 : fetch_->written - 1;
    }
    return fetch_->written;
  }

  std::shared_ptr<BlobFetch> fetch_;
  uint64_t offset_ = 0;
};

}  // namespace

struct PullThrough::Impl {
  // The client gets the cancellable child context, so cancelling it in the destructor aborts
  // upstream requests still in flight.
  Impl(PullThroughOptions o, Context parent)
      : options(std::move(o)),
        ctx_and_cancel(WithCancel(parent)),
        client(options.remote_url, ctx_and_cancel.first) {
    client.SetCredentials(options.username, options.password);
  }

  PullThroughOptions options;
  std::pair<Context, std::function<void()>> ctx_and_cancel;
  UpstreamClient client;
  // Counts started fetches, one per new BlobFetch; requests that join a running fetch do not add
  // to it.
  std::atomic<uint64_t> blob_fetches{0};

  // Guards both fetches and workers.
  std::mutex fetches_mu;
  // Holds only fetches that have not settled, because settle erases the entry; a later request
  // then finds the blob in storage or starts a new fetch.
  std::map<std::string, std::shared_ptr<BlobFetch>> fetches;  // by digest
  struct Worker {
    std::thread thread;
    // Set by the worker thread as its last step and shared with this list, so FetchBlob can join
    // finished threads without blocking.
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Worker> workers;

  void Log(LogLevel level, const std::string& line) const {
    if (options.log) options.log(level, line);
  }

  void RunFetch(std::shared_ptr<BlobFetch> fetch, std::string root, std::string name,
                Digest digest);
  bool StoreManifest(Storage& storage, const std::string& name, const std::string& reference,
                     bool is_digest);
};

PullThrough::PullThrough(PullThroughOptions options, Context ctx)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(ctx))) {}

// Cancels first so workers blocked on the upstream return, then takes the list under the lock and
// joins outside it, because a finishing worker's settle needs fetches_mu. The worker lambdas hold
// a raw Impl pointer, which this join keeps valid.
PullThrough::~PullThrough() {
  impl_->ctx_and_cancel.second();
  std::list<Impl::Worker> workers;
  {
    std::lock_guard lock(impl_->fetches_mu);
    workers.swap(impl_->workers);
  }
  for (auto& w : workers) w.thread.join();
}

Error PullThrough::Ping() { return impl_->client.Ping(); }

void PullThrough::SetCredentials(std::string username, std::string password) {
  impl_->client.SetCredentials(std::move(username), std::move(password));
}

uint64_t PullThrough::blob_fetches() const { return impl_->blob_fetches.load(); }

// Returns true only when storage changed, meaning a manifest was written or a tag moved. A 404, a
// refused or mismatching manifest, an unchanged tag and an unreachable upstream all give false,
// leaving the caller to serve what storage already has.
bool PullThrough::Impl::StoreManifest(Storage& storage, const std::string& name,
                                      const std::string& reference, bool is_digest) {
  std::string path = "/v2/" + name + "/manifests/" + reference;
  UpstreamRequest request;
  request.path = path;
  request.repository = name;
  request.headers = {kManifestAccept};
  std::string where = client.base_url() + "/" + name + (is_digest ? "@" : ":") + reference;
  // Only picks the log level by whether storage can still serve the reference; it returns false in
  // every case.
  auto unavailable = [&](const std::string& why) {
    bool cached = false;
    if (is_digest) {
      Result<Digest> d = ParseDigest(reference);
      Result<bool> has = d.ok() ? storage.HasManifest(name, *d) : Result<bool>(false);
      cached = has.ok() && *has;
    } else {
      cached = storage.ResolveTag(name, reference).ok();
    }
    if (cached) {
      Log(LogLevel::kWarn, Sprintf("upstream unreachable, %s served from cache: %s", where, why));
    } else {
      Log(LogLevel::kError, Sprintf("upstream unreachable, %s not in cache: %s", where, why));
    }
    return false;
  };
  if (!is_digest) {
    // A tag that still names a manifest we hold only moves the tag: no download.
    request.method = "HEAD";
    Result<UpstreamResponse> head = client.Do(request);
    if (!head.ok()) return unavailable(head.error().message());
    if (head->status == 404) return false;
    // Server errors, auth refusals and rate limiting count as unreachable; any other non-404
    // status falls through to the GET, which decides.
    if (head->status >= 500 || head->status == 401 || head->status == 403 || head->status == 429) {
      return unavailable(Sprintf("HEAD answered %d", head->status));
    }
    Result<Digest> named = ParseDigest(head->Header("docker-content-digest"));
    if (head->status == 200 && named.ok()) {
      Result<bool> held = storage.HasManifest(name, *named);
      if (held.ok() && *held) {
        Result<Digest> current = storage.ResolveTag(name, reference);
        // The tag already names this digest, so nothing is stored.
        if (current.ok() && *current == *named) return false;
        Result<std::string> content = storage.ReadBlob(*named);
        // PutManifest's error converts to true, so the negation means the held copy was stored
        // again under the tag.
        if (content.ok() && !storage.PutManifest(name, *named, *content, reference)) {
          Log(LogLevel::kInfo, Sprintf("tag %s now names %s", where, named->String()));
          return true;
        }
      }
    }
    request.method = "GET";
  }
  Result<UpstreamResponse> answer = client.Do(request);
  if (!answer.ok()) return unavailable(answer.error().message());
  if (answer->status == 404) return false;
  if (answer->status != 200) return unavailable(Sprintf("GET answered %d", answer->status));
  Result<ParsedManifest> parsed = ParseManifest(answer->Header("content-type"), answer->body);
  if (!parsed.ok()) {
    Log(LogLevel::kError,
        Sprintf("upstream manifest %s refused: %s", where, parsed.error().message()));
    return false;
  }
  std::string algorithm = "sha256";
  // A tag has no digest to compare against, so its content is hashed with sha256; a digest
  // reference is hashed with its own algorithm and must match exactly.
  Result<Digest> wanted = is_digest ? ParseDigest(reference) : Result<Digest>(Digest{});
  if (!wanted.ok()) return false;
  if (is_digest) algorithm = wanted->algorithm;
  Result<Digester> digester = Digester::New(algorithm);
  digester->Update(answer->body);
  Digest digest = digester->Sum();
  if (is_digest && digest != *wanted) {
    Log(LogLevel::kError,
        Sprintf("upstream manifest %s refused: its content has digest %s", where, digest.String()));
    return false;
  }
  // Digest references pass an empty tag, so only the manifest itself is stored.
  if (Error err = storage.PutManifest(name, digest, answer->body, is_digest ? "" : reference)) {
    Log(LogLevel::kError, Sprintf("storing manifest %s: %s", where, err.message()));
    return false;
  }
  Log(LogLevel::kInfo, Sprintf("cached manifest %s (%s)", where, digest.String()));
  return true;
}

bool PullThrough::FetchManifest(Storage& storage, std::string_view name,
                                std::string_view reference) {
  // ValidTag allows only word characters, '.' and '-', so a colon can only mean a digest
  // reference.
  bool is_digest = reference.find(':') != std::string_view::npos;
  return impl_->StoreManifest(storage, std::string(name), std::string(reference), is_digest);
}

// Runs on a worker thread with its own Storage for root. Every path out ends in exactly one
// settle, and every failure after the directory is made removes it.
void PullThrough::Impl::RunFetch(std::shared_ptr<BlobFetch> fetch, std::string root,
                                 std::string name, Digest digest) {
  Storage storage(root);
  std::string where = client.base_url() + "/" + name + "@" + digest.String();
  auto settle = [&](BlobFetch::State state, std::string error) {
    {
      // Later requests find the blob in storage, or start afresh after a failure; the entry
      // goes first so that nobody who has seen the outcome can still join this fetch.
      std::lock_guard lock(fetches_mu);
      fetches.erase(digest.String());
    }
    {
      std::lock_guard lock(fetch->mu);
      fetch->state = state;
      fetch->error = std::move(error);
    }
    fetch->changed.notify_all();
  };
  // A fresh upload id gives this fetch its own directory for the data file.
  std::string dir = storage.UploadPath(name, NewUploadId());
  std::string data = dir + "/data";
  if (Error err = fs::MkdirAll(dir)) return settle(BlobFetch::State::kFailed, err.message());
  {
    int fd = ::open(data.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      (void)fs::RemoveAll(dir);
      return settle(BlobFetch::State::kFailed, Error::PathError("open", data, errno).message());
    }
    std::lock_guard lock(fetch->mu);
    // Set under the lock because readers use the descriptor after waking on the same mutex.
    fetch->fd = UniqueFd(fd);
  }
  Result<Digester> digester = Digester::New(digest.algorithm);
  std::string write_error;
  UpstreamRequest request;
  request.path = "/v2/" + name + "/blobs/" + digest.String();
  request.repository = name;
  request.on_headers = [&](const UpstreamResponse& r) {
    std::string length = r.Header("content-length");
    {
      std::lock_guard lock(fetch->mu);
      // An encoded body's length is not the stored blob's length, so the size is trusted only
      // without content-encoding.
      if (!length.empty() && r.Header("content-encoding").empty()) {
        fetch->size_known = true;
        fetch->size = std::strtoull(length.c_str(), nullptr, 10);
      }
      fetch->state = BlobFetch::State::kArriving;
    }
    fetch->changed.notify_all();
  };
  // Writes each piece at the current end of the file, retrying short and interrupted writes,
  // hashes it, and only then raises written, so no reader preads bytes not yet on disk. Returning
  // false reports the failure, with its reason kept in write_error.
  request.sink = [&](std::string_view piece) {
    uint64_t offset;
    {
      std::lock_guard lock(fetch->mu);
      // Read under the lock although only this thread changes it, because readers read it
      // concurrently.
      offset = fetch->written;
    }
    size_t done = 0;
    while (done < piece.size()) {
      ssize_t n = ::pwrite(fetch->fd.get(), piece.data() + done, piece.size() - done,
                           static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = Error::PathError("write", data, errno).message();
        return false;
      }
      done += static_cast<size_t>(n);
    }
    digester->Update(piece);
    {
      std::lock_guard lock(fetch->mu);
      fetch->written += piece.size();
    }
    fetch->changed.notify_all();
    return true;
  };
  Result<UpstreamResponse> answer = client.Do(request);
  auto fail = [&](BlobFetch::State state, std::string why) {
    (void)fs::RemoveAll(dir);
    if (state == BlobFetch::State::kFailed) {
      Log(LogLevel::kError, Sprintf("fetching blob %s: %s", where, why));
    }
    settle(state, std::move(why));
  };
  // A sink failure is reported in preference to the response's own outcome.
  if (!write_error.empty()) return fail(BlobFetch::State::kFailed, write_error);
  if (!answer.ok()) return fail(BlobFetch::State::kFailed, answer.error().message());
  // A missing blob is not logged as an error; the caller just reports not found.
  if (answer->status == 404) return fail(BlobFetch::State::kNotFound, "blob unknown upstream");
  if (answer->status != 200) {
    return fail(BlobFetch::State::kFailed, Sprintf("upstream answered %d", answer->status));
  }
  uint64_t written, size;
  bool size_known;
  {
    std::lock_guard lock(fetch->mu);
    written = fetch->written;
    size = fetch->size;
    size_known = fetch->size_known;
  }
  // Catches a body cut short or overlong, e.g. 3 MiB received against a declared 4 MiB.
  if (size_known && written != size) {
    return fail(BlobFetch::State::kFailed, Sprintf("received %d of %d bytes", written, size));
  }
  Digest got = digester->Sum();
  if (got != digest) {
    return fail(BlobFetch::State::kFailed, Sprintf("content has digest %s", got.String()));
  }
  // Flushed to disk before publishing, so the published blob is not left partly written.
  if (::fsync(fetch->fd.get()) != 0) {
    return fail(BlobFetch::State::kFailed, Error::PathError("fsync", data, errno).message());
  }
  // Publishes and then links; the upload directory is removed either way, while clients still
  // streaming keep reading through the open descriptor.
  Error err = storage.PublishBlob(data, digest);
  if (!err) err = storage.LinkLayer(name, digest);
  (void)fs::RemoveAll(dir);
  if (err) return fail(BlobFetch::State::kFailed, err.message());
  Log(LogLevel::kInfo, Sprintf("cached blob %s (%d bytes)", where, written));
  {
    std::lock_guard lock(fetch->mu);
    fetch->size_known = true;
    fetch->size = written;
  }
  // kStored makes FetchReader show the held-back last byte.
  settle(BlobFetch::State::kStored, "");
}

// Forwards the client's query unchanged and passes the Link header through for paging, with bodies
// capped at 16 MiB (16 << 20 bytes). Any failure or non-200 answer gives false so the caller lists
// tags from storage.
bool PullThrough::ListTags(std::string_view name, std::string_view query, Response& response) {
  UpstreamRequest request;
  request.path = "/v2/" + std::string(name) + "/tags/list";
  if (!query.empty()) request.path += "?" + std::string(query);
  request.repository = std::string(name);
  request.max_body = 16 << 20;
  Result<UpstreamResponse> answer = impl_->client.Do(request);
  if (!answer.ok() || answer->status != 200) {
    impl_->Log(LogLevel::kWarn,
               Sprintf("tags of %s/%s listed from cache: %s", impl_->client.base_url(), name,
                       answer.ok() ? Sprintf("upstream answered %d", answer->status)
                                   : answer.error().message()));
    return false;
  }
  response.SetHeader("Content-Type", "application/json; charset=utf-8");
  if (std::string link = answer->Header("link"); !link.empty()) response.SetHeader("Link", link);
  response.body = std::move(answer->body);
  return true;
}

// Returns kStored when the blob ends up in storage, whether it was already there, was fetched for
// another repository, or finished while waiting. Otherwise it returns kNotFound or kUnavailable as
// the fetch settles, or kArriving with the declared size and a reader following the download.
UpstreamBlob PullThrough::FetchBlob(Storage& storage, std::string_view name_view,
                                    const Digest& digest) {
  std::string name(name_view);
  UpstreamBlob result;
  // Data fetched for another repository of this upstream is shared: only the link is missing.
  auto link_existing = [&]() -> bool {
    Result<bool> has = storage.HasBlob(digest);
    return has.ok() && *has && !storage.LinkLayer(name, digest);
  };
  if (link_existing()) {
    result.state = UpstreamBlob::State::kStored;
    return result;
  }
  std::shared_ptr<BlobFetch> fetch;
  {
    std::lock_guard lock(impl_->fetches_mu);
    auto it = impl_->fetches.find(digest.String());
    if (it != impl_->fetches.end()) {
      fetch = it->second;
    } else {
      // Published between our look and the lock: a fetch finished just now.
      if (link_existing()) {
        result.state = UpstreamBlob::State::kStored;
        return result;
      }
      // Finished workers are joined here so their threads do not pile up.
      for (auto w = impl_->workers.begin(); w != impl_->workers.end();) {
        if (w->finished->load()) {
          w->thread.join();
          w = impl_->workers.erase(w);
        } else {
          ++w;
        }
      }
      fetch = std::make_shared<BlobFetch>();
      impl_->fetches.emplace(digest.String(), fetch);
      // Counted only here, where a new fetch begins.
      impl_->blob_fetches.fetch_add(1);
      auto finished = std::make_shared<std::atomic<bool>>(false);
      impl_->workers.push_back(
          {std::thread([impl = impl_.get(), fetch, root = storage.root(), name, digest, finished] {
             impl->RunFetch(fetch, root, name, digest);
             finished->store(true);
           }),
           finished});
    }
  }
  // Waits until the fetch settles or its length is known; a body with no known length is waited
  // out to the end and then served from storage.
  std::unique_lock lock(fetch->mu);
  fetch->changed.wait(lock, [&] {
    return fetch->Settled() || (fetch->state == BlobFetch::State::kArriving && fetch->size_known);
  });
  switch (fetch->state) {
    case BlobFetch::State::kStored:
      result.state = UpstreamBlob::State::kStored;
      return result;
    case BlobFetch::State::kNotFound:
      result.state = UpstreamBlob::State::kNotFound;
      return result;
    case BlobFetch::State::kFailed:
      result.state = UpstreamBlob::State::kUnavailable;
      result.detail = fetch->error;
      return result;
    default:
      break;
  }
  // Reached only for kArriving with a known size, so the size is the declared length.
  result.state = UpstreamBlob::State::kArriving;
  result.size = fetch->size;
  result.body = std::make_shared<FetchReader>(fetch);
  return result;
}

}  // namespace drovo::ociregistry
