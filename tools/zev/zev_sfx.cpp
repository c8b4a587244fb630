// Module + archive = self-extractor; volume sets renamed to follow it.
#include "tools/zev/zev_sfx.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <system_error>

#include "platform/endian.h"
#include "tools/zev/zev_module_options.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_volumes.h"
#include "tools/zev/zev_writer.h"

namespace zev {

namespace {

namespace fs = std::filesystem;

// A broken symbolic link counts as present, since symlink_status does not follow the link; a
// status that cannot be read counts as absent.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// What the main header says that the copying needs; `end` is where service blocks, and so a
// comment, may start.
struct MainInfo {
  bool volume = false;
  bool oldStyle = true;
  uint16_t flags = 0;
  uint64_t end = 0;  // offset of the first block after the main block
};

// The main header right after the signature at offset 0.
MainInfo ReadMainHeader(const fs::path& archive) {
  // Reads the signature and at most 14 header bytes. At least 20 must be there (the signature and
  // a 13-byte header) before any field is looked at.
  std::ifstream in(archive, std::ios::binary);
  if (!in) throw Error("cannot open archive '" + Shown(archive) + "'");
  uint8_t head[7 + 14] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const size_t got = static_cast<size_t>(in.gcount());
  if (got < 7 + 13 || std::memcmp(head, kSignature.data(), kSignature.size()) != 0) {
    throw Error("'" + Shown(archive) +
                "' does not start with an archive (is it a self-extractor already?)");
  }
  const uint8_t* main = head + 7;
  const uint16_t flags = LoadLittle16(main + 3);
  // The header is 14 bytes when kMainEncryptVersion is set and 13 otherwise, and the check covers
  // exactly that many bytes; a 14-byte header in a 20-byte file fails on `got`.
  const size_t size = (flags & kMainEncryptVersion) != 0 ? 14 : 13;
  const uint16_t stored = LoadLittle16(main);
  if (main[2] != kMainBlock || got < 7 + size || HeaderCheck(main, size) != stored) {
    throw Error("the main header of '" + Shown(archive) + "' is corrupt");
  }
  MainInfo info;
  info.volume = (flags & kMainVolume) != 0;
  info.oldStyle = (flags & kMainNewNumbering) == 0;
  info.flags = flags;
  // `end` takes the header's own size field rather than 13 or 14, so a longer main header is
  // stepped over whole: a size field of 13 gives 20.
  info.end = 7 + static_cast<uint64_t>(LoadLittle16(main + 5));
  return info;
}

// Whether another volume follows, from a plain end block at the file's end;
// nothing when the end is not readable that way (encrypted headers).
std::optional<bool> EndSaysMore(const fs::path& volume) {
  // Opened at the end so tellg gives the size; a file that did not open gives -1, which `!in`
  // catches.
  std::ifstream in(volume, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size < 7) return std::nullopt;
  uint8_t end[7];
  in.seekg(size - 7);
  in.read(reinterpret_cast<char*>(end), 7);
  if (!in) return std::nullopt;
  const uint16_t stored = LoadLittle16(end);
  const uint16_t headSize = LoadLittle16(end + 5);
  // Only a 7-byte end block whose check matches counts. Anything else at the end, such as an end
  // block with more fields or encrypted headers, gives nothing, and the caller then goes by
  // whether the next name exists.
  if (end[2] != kEndBlock || headSize != 7 || HeaderCheck(end, 7) != stored) return std::nullopt;
  return (end[3] & kEndNextVolume) != 0;
}

// Where a new comment goes: right after the main block, over the "CMT"
// blocks that stand there ([start, end), empty when there are none).
struct CommentSlot {
  uint64_t start = 0;
  uint64_t end = 0;
};

// Walks the service blocks after the main block until a block of another type or the file's end.
// Each header is at least 32 bytes, with its packed size as 32 bits at offset 7 (64 with
// kFileHighSizes, the name then at 40 instead of 32) and its name length at 26. The slot always
// starts at main.end, and each "CMT" block moves its end past its data: main.end 20 and one "CMT"
// with a 35-byte header and 100 bytes give [20, 155).
CommentSlot FindCommentSlot(const fs::path& archive, const MainInfo& main) {
  const std::string shown = Shown(archive);
  if ((main.flags & kMainHeadersEncrypted) != 0) {
    throw Error("cannot write a comment into '" + shown +
                "': its headers are encrypted; give the comment to 'zev a' instead");
  }
  // The old form inside the main header: the modules would not read a new one.
  constexpr uint16_t kMainOldComment = 0x0002;
  if ((main.flags & kMainOldComment) != 0) {
    throw Error("cannot write a comment into '" + shown + "': it has a comment of the old form");
  }
  std::ifstream in(archive, std::ios::binary);
  CommentSlot slot{main.end, main.end};
  uint64_t at = main.end;
  bool others = false;  // a service block other than "CMT" came first
  for (;;) {
    uint8_t base[7];
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(base), sizeof base);
    if (in.gcount() < 7 || base[2] != kServiceBlock) break;
    const uint16_t headSize = LoadLittle16(base + 5);
    // At least 32 bytes, so the fixed fields read below stay inside the buffer; a shorter header
    // is refused just after.
    std::vector<uint8_t> header(headSize < 32 ? 32 : headSize);
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(header.data()), headSize);
    if (headSize < 32 || in.gcount() < headSize ||
        HeaderCheck(header.data(), headSize) != LoadLittle16(header.data())) {
      throw Error("a header after the main block of '" + shown + "' is corrupt");
    }
    const uint16_t flags = LoadLittle16(&header[3]);
    uint64_t packSize = LoadLittle32(&header[7]);
    size_t nameAt = 32;
    if ((flags & kFileHighSizes) != 0) {
      if (headSize < 40) throw Error("a header after the main block of '" + shown + "' is corrupt");
      packSize |= static_cast<uint64_t>(LoadLittle32(&header[32])) << 32;
      nameAt = 40;
    }
    const uint16_t nameSize = LoadLittle16(&header[26]);
    const bool comment =
        nameSize == 3 && nameAt + 3 <= headSize && std::memcmp(&header[nameAt], "CMT", 3) == 0;
    // A block's data follows its header, so the next header starts after both.
    const uint64_t next = at + headSize + packSize;
    if (comment) {
      // The slot starts at main.end, so a "CMT" after another service block would take that block
      // with it when [start, end) is dropped. That case is refused, and so is a comment continued
      // into the next volume.
      if (others || (flags & kFileContinuedAfter) != 0) {
        throw Error("cannot replace the comment of '" + shown +
                    "': it is not where a comment is written");
      }
      slot.end = next;
    } else {
      others = true;
    }
    at = next;
  }
  return slot;
}

// The "CMT" block of `comment`, stored.
std::vector<uint8_t> CommentBlock(const SfxComment& comment) {
  // The text is stored as it is, with equal unpacked and packed sizes. The header also carries its
  // CRC-32, the kCommentUtf16 attribute for UTF-16 text, and the comment's time in DOS form.
  const std::vector<uint8_t>& data = comment.text.bytes;
  BlockFields f;
  f.type = kServiceBlock;
  f.flags = kLongBlock;
  f.unpSize = data.size();
  f.packSize = data.size();
  f.fileTime = ToDosTime(comment.time);
  f.attributes = comment.text.utf16 ? kCommentUtf16 : 0;
  f.name = {'C', 'M', 'T'};
  f.fileCrc = Crc32(data.data(), data.size());
  std::vector<uint8_t> block = EncodeFileHeader(f);
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

// Copies `count` bytes (all that is left when nothing) of `from`, from `offset` on.
void CopyInto(std::ofstream& out, const fs::path& from, const fs::path& shownTarget,
              const std::function<void(uint64_t)>& copied, uint64_t offset = 0,
              std::optional<uint64_t> count = std::nullopt) {
  // Copies in 1 MiB reads and tells `copied` about each one. A short last read sets fail and ends
  // the loop, but only after its bytes are written; bad marks a read error.
  std::ifstream in(from, std::ios::binary);
  if (!in) throw Error("cannot open '" + Shown(from) + "'");
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<char> buffer(1 << 20);
  while (in && (!count || *count > 0)) {
    size_t want = buffer.size();
    if (count && *count < want) want = static_cast<size_t>(*count);
    in.read(buffer.data(), static_cast<std::streamsize>(want));
    if (count) *count -= static_cast<uint64_t>(in.gcount());
    const std::streamsize got = in.gcount();
    if (in.bad()) throw Error("cannot read '" + Shown(from) + "'");
    out.write(buffer.data(), got);
    if (!out) throw Error("cannot write '" + Shown(shownTarget) + "'");
    copied(static_cast<uint64_t>(got));
  }
}

// Output files written under temporary names, renamed by Commit; the
// destructor removes whatever was not committed.
class PendingFiles {
 public:
  // Removes each temporary not yet renamed and each target a failed Commit already renamed, so an
  // error at any point leaves none of the outputs behind.
  ~PendingFiles() {
    std::error_code ec;
    for (const auto& [temp, target] : files_) fs::remove(temp, ec);
    for (const fs::path& placed : placed_) fs::remove(placed, ec);
  }

  // The temporary sits in its target's folder, so the final rename stays within one folder; it is
  // named like ".setup.exe.1a2b3c4d.zevtmp" from eight hex digits of random_device. It is recorded
  // only once it has opened.
  std::ofstream Create(const fs::path& target) {
    std::random_device random;
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    const fs::path temp =
        target.parent_path() / ("." + target.filename().string() + "." + tag + ".zevtmp");
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("cannot create '" + Shown(target) + "'");
    files_.emplace_back(temp, target);
    return out;
  }

  const fs::path& Temporary(size_t index) const { return files_[index].first; }

  // Every target is checked before any is renamed, so without `overwrite` a refusal moves nothing.
  // Each rename moves its pair from files_ to placed_, so the destructor can undo a Commit that
  // throws halfway. With `overwrite`, a failed rename is tried once more after removing the
  // target. placed_ is emptied at the end, which keeps the destructor away from finished outputs.
  void Commit(bool overwrite) {
    for (const auto& [temp, target] : files_) {
      if (!overwrite && Exists(target)) {
        throw Error("'" + Shown(target) + "' already exists (use -y to overwrite it)");
      }
    }
    while (!files_.empty()) {
      const auto [temp, target] = files_.front();
      std::error_code ec;
      fs::rename(temp, target, ec);
      if (ec && overwrite) {
        std::error_code removed;
        fs::remove(target, removed);
        ec.clear();
        fs::rename(temp, target, ec);
      }
      if (ec) throw Error("cannot rename to '" + Shown(target) + "': " + ec.message());
      files_.erase(files_.begin());
      placed_.push_back(target);
    }
    placed_.clear();
  }

 private:
  std::vector<std::pair<fs::path, fs::path>> files_;
  std::vector<fs::path> placed_;  // renamed in a Commit that has not finished
};

}  // namespace

// Every check that can refuse runs before the first byte is written: the module, the main header,
// the comment slot, a missing volume, an output over the archive and leftover volumes.
std::vector<fs::path> MakeSelfExtractor(const fs::path& module, const fs::path& archive,
                                        const fs::path& output, bool overwrite,
                                        const std::vector<uint8_t>& translation,
                                        uint32_t moduleFlags, const FinishFile& finish,
                                        const ModuleEdits& edits, const CopyProgress& progress,
                                        const std::optional<SfxComment>& comment) {
  std::vector<uint8_t> moduleBytes = ReadSfxModule(module);
  CheckSfxModule(moduleBytes, Shown(module));
  if (moduleFlags != 0) SetModuleOptionFlags(moduleBytes, moduleFlags, Shown(module));
  ApplyModuleEdits(moduleBytes, edits, Shown(output.filename()), Shown(module));
  if (!translation.empty()) AppendTranslation(moduleBytes, translation, Shown(module));
  const MainInfo info = ReadMainHeader(archive);
  CommentSlot slot;
  if (comment) {
    slot = FindCommentSlot(archive, info);
    // A slot that is not empty means the archive already has a comment of its own.
    if (slot.end > slot.start && !comment->replace) {
      throw Error("'" + Shown(archive) +
                  "' has a comment (its script) already, which the script options would " +
                  "replace: keep it with 'zev script show' into a file and give that with -z, " +
                  "or pack again with 'zev a'");
    }
  }

  // The set: sources stepped from the archive's name, targets from the output's.
  std::vector<fs::path> sources{archive};
  // Each volume steps to the next name while its end block says another follows. Where the end
  // block cannot be read, it steps while a file of the next name exists. An end block that asks
  // for a missing volume is an error, and more than 100000 volumes is taken as names that cycle.
  if (info.volume) {
    for (;;) {
      const fs::path next = NextVolumeName(sources.back(), info.oldStyle);
      const std::optional<bool> more = EndSaysMore(sources.back());
      if (more.has_value() ? !*more : !Exists(next)) break;
      if (!Exists(next)) throw Error("volume '" + Shown(next) + "' is missing");
      if (sources.size() > 100000)
        throw Error("the volume names of '" + Shown(archive) + "' repeat");
      sources.push_back(next);
    }
  }
  // A volume set's output starts from FirstVolumeName, so the first name carries the number the
  // reader steps from; each later target steps from the one before, one per source.
  std::vector<fs::path> targets{info.volume ? FirstVolumeName(output, info.oldStyle) : output};
  while (targets.size() < sources.size()) {
    targets.push_back(NextVolumeName(targets.back(), info.oldStyle));
  }
  std::error_code ec;
  // equivalent fails, giving false, when the target does not exist yet, so only an output that is
  // the archive itself is refused here.
  if (fs::equivalent(targets[0], archive, ec)) {
    throw Error("the output would overwrite the archive '" + Shown(archive) + "'");
  }
  // Later volumes of an earlier set under the output's names: refused before
  // anything is written, removed only once everything else is ready.
  std::vector<fs::path> leftovers;
  // These are volumes past the last target, as an earlier, longer set would leave them; with
  // `overwrite` they are removed just before Commit.
  if (info.volume) leftovers = LaterVolumesPresent(targets.back(), info.oldStyle);
  if (!leftovers.empty() && !overwrite) RefuseLaterVolume(leftovers.front());

  // The bytes to copy, known before the first is: the module and every
  // volume that moves.
  uint64_t total = moduleBytes.size();
  // The first volume is always written, since the module and comment go into it. Later volumes
  // that already have their name are skipped, as in the copy loop below. A size that cannot be
  // read is left out of the total.
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0 && fs::equivalent(sources[i], targets[i], ec)) continue;
    const uintmax_t size = fs::file_size(sources[i], ec);
    if (!ec) total += size;
  }
  uint64_t done = 0;
  const auto copied = [&](uint64_t bytes) {
    done += bytes;
    if (progress) progress(done, total);
  };

  // Declared before anything is written, so any throw below leaves its destructor to remove the
  // temporaries.
  PendingFiles pending;
  {
    std::ofstream out = pending.Create(targets[0]);
    out.write(reinterpret_cast<const char*>(moduleBytes.data()),
              static_cast<std::streamsize>(moduleBytes.size()));
    copied(moduleBytes.size());
    if (comment) {
      // The archive up to slot.start, then the new block, then everything from slot.end. With a
      // slot of [20, 155), bytes 0 to 19 are copied, the old comment blocks at 20 to 154 are
      // dropped, and copying resumes at 155.
      CopyInto(out, archive, targets[0], copied, 0, slot.start);
      const std::vector<uint8_t> block = CommentBlock(*comment);
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size()));
      CopyInto(out, archive, targets[0], copied, slot.end);
    } else {
      CopyInto(out, archive, targets[0], copied);
    }
    // Closing flushes the buffer, so a write that fails only then is still caught.
    out.close();
    if (out.fail()) throw Error("cannot write '" + Shown(targets[0]) + "'");
  }
  // Only the first file is handed over, still under its temporary name; a throw from it leaves the
  // destructor to remove all temporaries.
  if (finish) finish(pending.Temporary(0), targets[0]);
  for (size_t i = 1; i < sources.size(); ++i) {
    // A volume that already has its final name stays where it is.
    if (fs::equivalent(sources[i], targets[i], ec)) continue;
    std::ofstream out = pending.Create(targets[i]);
    CopyInto(out, sources[i], targets[i], copied);
    out.close();
    if (out.fail()) throw Error("cannot write '" + Shown(targets[i]) + "'");
  }
  RemoveLaterVolumes(leftovers);  // empty without overwrite
  pending.Commit(overwrite);
  // Marked executable under its final name. The returned list also holds the volumes that stayed
  // in place.
  MarkExecutable(targets[0]);
  return targets;
}

}  // namespace zev
