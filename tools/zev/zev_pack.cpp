// The "a" command: plan the entries from the host's file system, then write.
//
// Planning runs to the end before the archive is created, so a missing input
// or an unnamable file fails the run before any byte is written.
#include "tools/zev/zev_pack.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "tools/zev/zev_host.h"
#include "tools/zev/zev_input.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_repro.h"

namespace zev {

namespace fs = std::filesystem;

namespace {

struct PlannedEntry {
  fs::path source;
  std::u16string name;
  HostEntry host;
};

// One name component as UTF-16; nothing when the host name is not valid
// UTF-8 or holds the separator readers split on.
std::optional<std::u16string> ComponentName(const fs::path& component) {
  std::optional<std::u16string> name = Utf8ToUtf16(Shown(component));
  if (!name || name->empty() || name->find(u'\\') != std::u16string::npos) return std::nullopt;
  return name;
}

class Planner {
 public:
  Planner(const PackOptions& options, const fs::path& archive, PackReport* report)
      : options_(options), report_(report) {
    std::error_code ec;
    if (fs::exists(archive, ec)) archive_ = archive;
  }

  void AddInput(const fs::path& input) {
    std::string error;
    std::optional<HostEntry> host = QueryHostEntry(input, &error);
    if (!host) throw Error(error);
    fs::path source = input;
    if (host->kind == HostKind::kLink) {
      std::error_code ec;
      source = fs::canonical(input, ec);
      if (ec) throw Error("cannot follow link '" + Shown(input) + "': " + ec.message());
      host = QueryHostEntry(source, &error);
      if (!host) throw Error(error);
    }
    if (host->kind != HostKind::kFile && host->kind != HostKind::kFolder) {
      throw Error("'" + Shown(input) + "' is neither a file nor a folder");
    }

    // The name the PATH itself is stored under: its last component, found on
    // the absolute form so that "dir/", "." and "sub/.." give a real name.
    fs::path absolute = fs::absolute(input).lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    const fs::path last = absolute.filename();
    const bool isRoot = last.empty();

    if (host->kind == HostKind::kFile) {
      if (isRoot) throw Error("'" + Shown(input) + "' has no file name");
      std::optional<std::u16string> name = ComponentName(last);
      if (!name) throw Error("cannot store the name of '" + Shown(input) + "'");
      Add(source, *name, *host);
      return;
    }
    std::u16string prefix;
    if (!options_.contents && !isRoot) {
      std::optional<std::u16string> name = ComponentName(last);
      if (!name) throw Error("cannot store the name of '" + Shown(input) + "'");
      Add(source, *name, *host);
      prefix = *name + u"\\";
    }
    // The walk goes by the form that takes paths of any length; messages
    // name what was given.
    Walk(LongPath(source), source, prefix);
  }

  std::vector<PlannedEntry> entries;

 private:
  void Add(const fs::path& source, std::u16string name, const HostEntry& host) {
    entries.push_back(PlannedEntry{source, std::move(name), host});
  }

  bool IsArchive(const fs::path& path) const {
    if (archive_.empty()) return false;
    std::error_code ec;
    return fs::equivalent(path, archive_, ec);
  }

  // `folder` is the path used, `shown` the same folder as messages name it.
  void Walk(const fs::path& folder, const fs::path& shown, const std::u16string& prefix) {
    std::vector<fs::path> children;
    std::string failure;
    if (!ListFolder(folder, &children, &failure)) {
      throw Error("cannot read folder '" + Shown(shown) + "': " + failure);
    }
    // By the names stored, not the host's: UTF-8 bytes and UTF-16 units
    // order characters beyond U+FFFF differently. Names that cannot be
    // stored (skipped below) go by their host form.
    std::vector<std::pair<std::u16string, fs::path>> sorted;
    for (fs::path& child : children) {
      std::optional<std::u16string> key = ComponentName(child.filename());
      sorted.emplace_back(key ? *key : std::u16string(), std::move(child));
    }
    std::sort(sorted.begin(), sorted.end());
    children.clear();
    for (auto& [key, child] : sorted) children.push_back(std::move(child));

    for (const fs::path& child : children) {
      if (options_.ntfs && IsStreamKeptAsFile(child)) continue;  // stored as its file's stream
      const fs::path shownChild = shown / child.filename();
      std::string error;
      std::optional<HostEntry> host = QueryHostEntry(child, &error);
      if (!host) throw Error(error);
      if (host->kind == HostKind::kLink || host->kind == HostKind::kOther) {
        report_->warnings.push_back("skipped '" + Shown(shownChild) +
                                    "': not a regular file or folder");
        continue;
      }
      std::optional<std::u16string> component = ComponentName(child.filename());
      if (!component) {
        report_->warnings.push_back("skipped '" + Shown(shownChild) +
                                    "': its name is not valid UTF-8 or contains '\\'");
        continue;
      }
      if (IsArchive(child)) continue;
      const std::u16string name = prefix + *component;
      Add(child, name, *host);
      if (host->kind == HostKind::kFolder) Walk(child, shownChild, name + u"\\");
    }
  }

  const PackOptions& options_;
  PackReport* report_;
  fs::path archive_;
};

LocalStamp LocalOrEarliest(const FileStamp& stamp) {
  std::optional<LocalStamp> local = ToLocal(stamp);
  return local ? *local : LocalStamp{};
}

// A host time as stored: local, or with a fixed time held to it in UTC.
LocalStamp StoredTime(const FileStamp& stamp, const PackOptions& options) {
  if (!options.fixedTime) return LocalOrEarliest(stamp);
  return UtcStamp(ClampTime(stamp, *options.fixedTime));
}

EntryInfo InfoFor(const PlannedEntry& planned, const PackOptions& options) {
  EntryInfo info;
  info.name = planned.name;
  info.folder = planned.host.kind == HostKind::kFolder;
  info.size = planned.host.size;
  info.attributes = planned.host.attributes;
  if (info.folder && options.fixedTime) info.attributes &= ~kAttrArchive;
  info.modified = StoredTime(planned.host.modified, options);
  if (options.storeCreated && planned.host.created) {
    info.created = StoredTime(*planned.host.created, options);
  }
  if (options.storeAccessed) info.accessed = StoredTime(planned.host.accessed, options);
  return info;
}

std::vector<uint8_t> LittleEndianUnits(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

// The comment's text, given or read from the -z file, in its stored form.
CommentText ReadComment(const PackOptions& options) {
  const std::string shown = options.commentFile ? Shown(*options.commentFile) : "the comment";
  if (options.commentText) return EncodeComment(*options.commentText, options.commentUtf16, shown);
  return EncodeComment(
      ReadLimitedFile(*options.commentFile, kMaxCommentFile, "comment file", ", the most -z takes"),
      options.commentUtf16, shown);
}

// The service blocks of an entry just written: its descriptor, then its
// streams in name order, so the same tree gives the same archive.
void AddNtfsBlocks(ArchiveWriter& writer, const PlannedEntry& planned, const LocalStamp& time,
                   PackReport& report) {
  std::string error;
  if (std::optional<std::vector<uint8_t>> descriptor =
          ReadSecurityDescriptor(planned.source, &error)) {
    writer.AddServiceBlock("ACL", {}, *descriptor, time);
    ++report.descriptors;
  } else {
    report.warnings.push_back(error + "; stored without it");
  }
  error.clear();
  const std::vector<std::u16string> streams = ListStreams(planned.source, &error);
  if (!error.empty()) report.warnings.push_back(error);
  for (const std::u16string& name : streams) {
    writer.AddServiceBlock("STM", LittleEndianUnits(name), ReadStream(planned.source, name), time);
    ++report.streams;
  }
}

}  // namespace

// The modules hand the comment on in the ANSI page, so text that fits the
// page is stored in it and any other text as UTF-16.
CommentText EncodeComment(const std::vector<uint8_t>& bytes, bool utf16, const std::string& shown) {
  std::optional<std::u16string> text = Utf8ToUtf16(std::string(bytes.begin(), bytes.end()));
  if (!utf16) {
    if (!text) return {bytes, false};
    if (std::optional<std::string> ansi = Utf16ToCp1252(*text)) {
      return {std::vector<uint8_t>(ansi->begin(), ansi->end()), false};
    }
    return {LittleEndianUnits(*text), true};
  }
  if (!text) throw Error("comment file '" + shown + "' is not valid UTF-8");
  return {LittleEndianUnits(*text), true};
}

PackReport PackArchive(const fs::path& archive, const std::vector<fs::path>& inputs,
                       const PackOptions& options) {
  if (inputs.empty()) throw Error("no files or folders to pack");
  if (options.ntfs && !HostHasNtfsData()) throw Error(kNoNtfsData);
  PackReport report;
  Planner planner(options, archive, &report);
  for (const fs::path& input : inputs) planner.AddInput(input);
  std::optional<CommentText> comment;
  if (options.commentFile || options.commentText) comment = ReadComment(options);

  uint64_t total = 0;
  for (const PlannedEntry& planned : planner.entries) {
    if (planned.host.kind == HostKind::kFile) total += planned.host.size;
  }
  uint64_t before = 0;  // bytes of the files already written
  WriterOptions writerOptions = options.writer;
  if (options.progress) {
    writerOptions.progress = [&](uint64_t done) { options.progress(before + done, total); };
  }
  ArchiveWriter writer(archive, writerOptions, options.overwrite);
  if (comment) {
    // The moment of packing, or the fixed time itself (a T in the future
    // must not let the clock back in).
    FileStamp now;
    now.seconds = static_cast<int64_t>(std::time(nullptr));
    writer.AddComment(comment->bytes, comment->utf16,
                      options.fixedTime ? UtcStamp(*options.fixedTime) : LocalOrEarliest(now));
  }
  for (const PlannedEntry& planned : planner.entries) {
    const EntryInfo info = InfoFor(planned, options);
    if (info.folder) {
      writer.AddFolder(info);
      ++report.folders;
    } else {
      FileDataSource source(planned.source);
      writer.AddFile(info, source);
      ++report.files;
      report.bytes += info.size;
      before += info.size;
    }
    if (options.ntfs) AddNtfsBlocks(writer, planned, info.modified, report);
  }
  writer.Commit();
  report.volumes = writer.volumes();
  report.moduleBytes = writer.moduleBytes();
  return report;
}

}  // namespace zev
