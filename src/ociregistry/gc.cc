/*
 * Collects garbage in a registry storage laid out under docker/registry/v2. It finds every
 * repository, marks each manifest reachable from that repository's roots, the blobs those
 * manifests list and the child manifests an index names, then deletes unreachable manifests and
 * finally removes every blob directory whose digest was never marked. With remove_untagged only
 * tagged manifests are roots and unreached revisions are deleted; otherwise every revision is a
 * root and no manifest is removed. Marking finishes for all repositories before anything is
 * deleted, so a read or parse failure returns before any removal. The marked set is shared, so a
 * blob referenced by any repository survives.
 */
#include "ociregistry/gc.h"

#include <sys/stat.h>

#include <set>
#include <vector>

#include "base/fs.h"
#include "base/gofmt.h"
#include "ociregistry/manifest.h"

namespace drovo::ociregistry {
namespace {

// Entries of a directory; a missing directory is empty, any other failure an error.
Result<std::vector<std::string>> List(const std::string& dir) {
  Result<std::vector<std::string>> names = fs::ReadDirNames(dir);
  // An absent directory gives an empty list, so a storage with no repositories, tags or blobs yet
  // is collected as empty instead of failing.
  if (!names.ok() && IsAbsent(names.error())) return std::vector<std::string>{};
  return names;
}

// Every repository below `top` (a directory holding _manifests), by name.
Error FindRepositories(const std::string& dir, const std::string& prefix, int depth,
                       std::vector<std::string>& out) {
  // Caps recursion at 64 directory levels; a deeper tree fails the whole collection rather than
  // exhausting the stack.
  if (depth > 64) return Error::New("repository tree too deep at " + dir);
  Result<std::vector<std::string>> entries = List(dir);
  if (!entries.ok()) return entries.error();
  for (const std::string& entry : *entries) {
    // Names starting with '_' (such as _manifests) hold a repository's own data, not nested
    // repository names; empty names are skipped too.
    if (entry.empty() || entry[0] == '_') continue;
    std::string child = dir + "/" + entry;
    if (!fs::IsDir(child)) continue;
    std::string name = prefix.empty() ? entry : prefix + "/" + entry;
    // A directory can be a repository and also contain others, so it is recorded and still
    // descended into: entries "a" and "a/b" both come out, the prefix building the slash-joined
    // names.
    if (fs::IsDir(child + "/_manifests")) out.push_back(name);
    if (Error err = FindRepositories(child, name, depth + 1, out)) return err;
  }
  return {};
}

Result<Digest> ReadLinkFile(const std::string& path) {
  Result<std::string> text = fs::ReadFile(path);
  if (!text.ok()) return text.error();
  std::string t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  Result<Digest> d = ParseDigest(t);
  if (!d.ok()) return Errorf("damaged link %s: %s", path, d.error());
  return d;
}

// The digests a repository's revision links name.
Result<std::vector<Digest>> Revisions(const std::string& repo_dir) {
  std::vector<Digest> out;
  std::string top = repo_dir + "/_manifests/revisions";
  Result<std::vector<std::string>> algorithms = List(top);
  if (!algorithms.ok()) return algorithms.error();
  for (const std::string& alg : *algorithms) {
    // Revision links live at revisions/<algorithm>/<hex>/link.
    Result<std::vector<std::string>> hexes = List(top + "/" + alg);
    if (!hexes.ok()) return hexes.error();
    for (const std::string& hex : *hexes) {
      std::string link = top + "/" + alg + "/" + hex + "/link";
      if (!fs::Exists(link)) continue;  // a half-deleted revision: nothing to keep
      Result<Digest> d = ReadLinkFile(link);
      if (!d.ok()) return d.error();
      out.push_back(*d);
    }
  }
  return out;
}

Result<std::vector<Digest>> TaggedDigests(const std::string& repo_dir) {
  std::vector<Digest> out;
  std::string top = repo_dir + "/_manifests/tags";
  Result<std::vector<std::string>> tags = List(top);
  if (!tags.ok()) return tags.error();
  for (const std::string& tag : *tags) {
    // Each tag's digest is read from tags/<tag>/current/link; a tag without that file is ignored.
    std::string link = top + "/" + tag + "/current/link";
    if (!fs::Exists(link)) continue;
    Result<Digest> d = ReadLinkFile(link);
    if (!d.ok()) return d.error();
    out.push_back(*d);
  }
  return out;
}

}  // namespace

Result<GcStats> CollectGarbage(Storage& storage, const GcOptions& options) {
  auto log = [&](const std::string& line) {
    if (options.log) options.log(line);
  };
  const std::string base = storage.root() + "/docker/registry/v2";
  std::vector<std::string> repositories;
  if (Error err = FindRepositories(base + "/repositories", "", 0, repositories)) return err;

  // Mark: every manifest kept, its blobs, and the manifests its index lists.
  std::set<std::string> marked;
  struct Removal {
    std::string repository;
    Digest digest;
  };
  std::vector<Removal> removals;
  for (const std::string& repo : repositories) {
    std::string dir = storage.RepositoryPath(repo);
    Result<std::vector<Digest>> revisions = Revisions(dir);
    if (!revisions.ok()) return revisions.error();
    Result<std::vector<Digest>> tagged = TaggedDigests(dir);
    if (!tagged.ok()) return tagged.error();
    std::set<std::string> present;
    for (const Digest& d : *revisions) present.insert(d.String());
    // Roots: with untagged removal only the tagged manifests, otherwise every revision.
    std::vector<Digest> pending = options.remove_untagged ? *tagged : *revisions;
    std::set<std::string> kept;
    while (!pending.empty()) {
      Digest d = pending.back();
      pending.pop_back();
      // The kept set makes a manifest reached twice, by two tags or two indexes, be read only
      // once, and ends the walk on cycles.
      if (!kept.insert(d.String()).second) continue;
      // Marking the manifest's own digest keeps its blob directory from being swept.
      marked.insert(d.String());
      Result<std::string> content = storage.ReadBlob(d);
      if (!content.ok()) {
        // A tag or index naming content that is gone: nothing below it to keep.
        if (IsAbsent(content.error())) continue;
        return Errorf("reading manifest %s of %s: %s", d.String(), repo, content.error());
      }
      Result<ParsedManifest> parsed = ParseManifest("", *content);
      if (!parsed.ok()) {
        return Errorf("parsing manifest %s of %s: %s", d.String(), repo, parsed.error());
      }
      for (const Descriptor& blob : parsed->blobs) marked.insert(blob.digest.String());
      // Child manifests of an index are walked as roots of the same repository, so an index keeps
      // its platform manifests and their layers.
      for (const Descriptor& child : parsed->manifests) pending.push_back(child.digest);
    }
    if (options.remove_untagged) {
      for (const Digest& d : *revisions) {
        // A revision not reached from any tag, directly or through an index, is scheduled for
        // deletion.
        if (!kept.count(d.String())) removals.push_back({repo, d});
      }
    }
  }

  GcStats stats;
  for (const Removal& r : removals) {
    log(Sprintf("%s: manifest eligible for deletion: %s", r.repository, r.digest.String()));
    // The first failed deletion returns its error; manifests already deleted stay deleted and the
    // counts are not returned.
    if (Error err = storage.DeleteManifest(r.repository, r.digest)) return err;
    ++stats.manifests_deleted;
  }

  // Sweep: blob directories no kept manifest references.
  std::string blobs = base + "/blobs";
  Result<std::vector<std::string>> algorithms = List(blobs);
  if (!algorithms.ok()) return algorithms.error();
  for (const std::string& alg : *algorithms) {
    Result<std::vector<std::string>> prefixes = List(blobs + "/" + alg);
    if (!prefixes.ok()) return prefixes.error();
    for (const std::string& prefix : *prefixes) {
      Result<std::vector<std::string>> hexes = List(blobs + "/" + alg + "/" + prefix);
      if (!hexes.ok()) return hexes.error();
      for (const std::string& hex : *hexes) {
        // Blob directories sit at blobs/<alg>/<prefix>/<hex>; the key alg + ":" + hex is compared
        // with the Digest::String() values marked above.
        if (marked.count(alg + ":" + hex)) continue;
        std::string dir = blobs + "/" + alg + "/" + prefix + "/" + hex;
        struct stat st;
        // Freed bytes come from the data file's size; a directory without a readable data file is
        // still removed and counted but adds nothing.
        if (::stat((dir + "/data").c_str(), &st) == 0) stats.bytes_freed += st.st_size;
        log(Sprintf("blob eligible for deletion: %s:%s", alg, hex));
        if (Error err = fs::RemoveAll(dir)) return err;
        ++stats.blobs_deleted;
      }
    }
  }
  return stats;
}

}  // namespace drovo::ociregistry
