// zev: the packer's command line. Parses arguments and hands the work to the
// writer library ("a", "sfx") or to the engine ("l" through its reader, "x"
// and "t" through its extraction driver); nothing else lives here.
//
// Exit codes of "a" and "sfx": 0 written, 1 written but some entries were
// skipped, 2 nothing written (usage error or failure), 3 nothing written
// because signing was asked for and osslsigncode cannot be run. "l", "x" and
// "t" exit with the engine's exit code (usage errors give 2, the engine's
// Fatal). The help (zev_usage.cpp) and the README list every one of them:
// keep the three together.
//
// Every message of zev itself has the form "zev: WHAT: REASON"; a usage
// error names the command as its WHAT and points at that command's help.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "frontend/module_options.h"
#include "tools/zev/lz/lz_encoder.h"
#include "tools/zev/zev_extract.h"
#include "tools/zev/zev_host.h"
#include "tools/zev/zev_lang.h"
#include "tools/zev/zev_list.h"
#include "tools/zev/zev_names.h"
#include "tools/zev/zev_pack.h"
#include "tools/zev/zev_password.h"
#include "tools/zev/zev_pe_resources.h"
#include "tools/zev/zev_progress.h"
#include "tools/zev/zev_repro.h"
#include "tools/zev/zev_script.h"
#include "tools/zev/zev_sfx.h"
#include "tools/zev/zev_sign.h"
#include "tools/zev/zev_usage.h"

namespace {

namespace fs = std::filesystem;

// A clean run exits with a literal 0.
constexpr int kExitWarning = 1;
constexpr int kExitError = 2;
constexpr int kExitNoSigningTool = 3;

// The module "sfx" takes when none is named.
constexpr char kDefaultSfxModule[] = "kestrin-sfx.exe";

using zev::Shown;

// The command being run; null before it is known.
const zev::CommandHelp* gCommand = nullptr;

// -q / --quiet, taken out of the arguments by main: no progress line and no
// summary, only warnings and errors.
bool gQuiet = false;

// Returns kExitError, so callers can write return UsageError(...). Before main has found the
// command, the hint points at the general help instead of a command's help.
int UsageError(const std::string& message) {
  if (gCommand == nullptr) {
    std::fprintf(stderr, "zev: %s\nTry 'zev --help'.\n", message.c_str());
  } else {
    std::fprintf(stderr, "zev: %s: %s\nTry 'zev help %s'.\n", gCommand->name, message.c_str(),
                 gCommand->name);
  }
  return kExitError;
}

// Needs gCommand to be set; main sets it before it calls any Run function.
int UnknownOption(const std::string& arg) {
  return UsageError(zev::UnknownOptionText(*gCommand, arg));
}

// The --sign-* options of "sfx" and "a --sfx".
struct SignRequest {
  zev::SignOptions options;
  bool asked = false;  // any --sign-* option given
  fs::path tool;       // osslsigncode, once found
};

// Takes `arg` when it is a --sign-* option: true, with *error set when its
// value is missing.
bool ParseSignOption(const std::string& arg, SignRequest& sign, std::string* error) {
  // Each name carries its '='; the index k of a match chooses the field it fills, so the order of
  // this list matters.
  static const char* const kOptions[] = {
      "--sign-cert=", "--sign-key=", "--sign-pass-file=", "--sign-timestamp="};
  for (size_t k = 0; k < std::size(kOptions); ++k) {
    const std::string option = kOptions[k];
    // Both "--sign-cert=VALUE" and the bare "--sign-cert" match. The bare name, like
    // "--sign-cert=" with nothing after it, is no longer than the option with its '=', so it takes
    // the missing-value error below.
    if (arg.rfind(option, 0) != 0 && arg != option.substr(0, option.size() - 1)) continue;
    sign.asked = true;
    if (arg.size() <= option.size()) {
      *error =
          "option " + option.substr(0, option.size() - 1) + " needs a value (" + option + "...)";
      return true;
    }
    const std::string value = arg.substr(option.size());
    if (k == 0) sign.options.certificate = fs::path(value);
    if (k == 1) sign.options.key = fs::path(value);
    if (k == 2) sign.options.passwordFile = fs::path(value);
    if (k == 3) sign.options.timestampUrl = value;
    return true;
  }
  return false;
}

// Before any work: the options go together, their files can be read and the
// tool is there. An exit code when the run must stop, nothing otherwise.
std::optional<int> PrepareSigning(SignRequest& sign) {
  if (!sign.asked) return std::nullopt;
  if (sign.options.certificate.empty() || sign.options.key.empty()) {
    return UsageError("signing needs both --sign-cert=CERT and --sign-key=KEY");
  }
  try {
    zev::CheckSigningFiles(sign.options);
    const char* path = std::getenv("PATH");
    // An unset PATH is searched as an empty one.
    sign.tool = zev::FindSigningTool(path != nullptr ? path : "");
  } catch (const zev::SigningToolMissing& error) {
    std::fprintf(stderr, "zev: %s\n", error.what());
    return kExitNoSigningTool;
  } catch (const zev::Error& error) {
    std::fprintf(stderr, "zev: %s\n", error.what());
    return kExitError;
  }
  return std::nullopt;
}

// The last step of writing a self-extractor: its first file signed under its
// temporary name.
zev::FinishFile Signer(const SignRequest& sign) {
  if (!sign.asked) return {};
  // The lambda holds sign by reference. In RunAdd and RunSfx the SignRequest is a local that lives
  // until packing or MakeSelfExtractor has returned.
  return [&sign](const fs::path& temporary, const fs::path& target) {
    zev::SignInPlace(sign.tool, temporary, sign.options, Shown(target));
  };
}

// A volume size: decimal digits and an optional k or m (1024-based).
std::optional<uint64_t> ParseSize(const std::string& text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // This bound keeps value * 10 + 9 inside 64 bits, so an over-long number is rejected before it
    // can wrap around.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  uint64_t unit = 1;
  // Exactly one character may follow the digits. "64k" gives 65536 and "2M" gives 2097152; "64kb"
  // and "64x" are rejected.
  if (i + 1 == text.size()) {
    const char suffix = text[i];
    if (suffix == 'k' || suffix == 'K') {
      unit = 1024;
    } else if (suffix == 'm' || suffix == 'M') {
      unit = 1024 * 1024;
    } else {
      return std::nullopt;
    }
  } else if (i != text.size()) {
    return std::nullopt;
  }
  // A zero size is rejected, and so is one whose product with the unit would overflow.
  if (value == 0 || value > UINT64_MAX / unit) return std::nullopt;
  return value * unit;
}

// "-x VALUE" or "-xVALUE": the value, advancing i past it; nothing when the
// argument is not this option. *missing is set for "-x" at the end.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, size_t& i,
                                       const std::string& option, bool* missing) {
  const std::string& arg = args[i];
  // The separate form consumes the next argument whatever it looks like, so "-p -y" takes "-y" as
  // the password.
  if (arg == option) {
    if (i + 1 >= args.size()) {
      *missing = true;
      return std::nullopt;
    }
    return args[++i];
  }
  // The glued form needs at least one character after the option: "-pSECRET" yields "SECRET".
  if (arg.size() > option.size() && arg.compare(0, option.size(), option) == 0) {
    return arg.substr(option.size());
  }
  return std::nullopt;
}

// --progress / --no-progress, taken out of the arguments by main.
zev::ProgressMode gProgress = zev::ProgressMode::kAuto;

// Options that choose where the password comes from; an error message or "".
std::string PasswordOptionError(const std::string& arg, zev::PasswordChoice& choice, bool* taken) {
  // *taken tells whether arg was a password-source option at all; the returned error matters only
  // when it was.
  std::string error;
  *taken = zev::ParsePasswordOption(arg, choice, &error);
  return error;
}

// "zev a FOLDER OUT.zev" for "zev a OUT.zev FOLDER": the archive named is a
// folder that exists, and the one path to pack does not. A hint rather than
// a guess: the run stops.
std::optional<std::string> SwappedArgumentsHint(const std::vector<std::string>& positional) {
  // The error_code overloads keep a missing path from throwing. symlink_status counts a dangling
  // link as existing, which rules the hint out.
  std::error_code error;
  if (positional.size() != 2 || !fs::is_directory(fs::path(positional[0]), error) ||
      fs::exists(fs::symlink_status(fs::path(positional[1]), error))) {
    return std::nullopt;
  }
  return "'" + positional[0] + "' is a folder; the archive comes first: zev a " + positional[1] +
         " " + positional[0];
}

// What the run wrote: every volume (a self-extractor's module included).
uint64_t WrittenBytes(const std::vector<fs::path>& volumes, const std::string& archive) {
  uint64_t total = 0;
  std::error_code error;
  // Without a volume list, the archive's own size is what the run wrote; a volume whose size
  // cannot be read adds nothing.
  if (volumes.empty()) return fs::file_size(fs::path(archive), error);
  for (const fs::path& volume : volumes) {
    const uintmax_t size = fs::file_size(volume, error);
    if (!error) total += size;
  }
  return total;
}

// Options are tried in a fixed order: signing, module edits, script, then the password sources,
// and only after them the general -p and -hp prefix tests. So any form the password parser knows
// never reaches the plain-password branches.
int RunAdd(const std::vector<std::string>& args) {
  zev::PackOptions options;
  options.writer.level = zev::lz::kDefaultLevel;
  bool filters = true;
  std::optional<fs::path> language;
  SignRequest sign;
  std::string signError;
  std::string editError;
  zev::PasswordChoice password;
  bool passwordTaken = false;
  zev::ScriptOptions script;
  std::string scriptError;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Empty arguments, a lone "-" and everything after "--" are positional.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
    } else if (ParseSignOption(arg, sign, &signError)) {
      if (!signError.empty()) return UsageError(signError);
    } else if (zev::ParseModuleEditOption(arg, options.writer.sfxEdits, &editError)) {
      if (!editError.empty()) return UsageError(editError);
    } else if (zev::TakeScriptOption(args, i, script, scriptError)) {
      if (!scriptError.empty()) return UsageError(scriptError);
    } else if (const std::string error =
                   PasswordOptionError(arg == "-hp-" ? "-p-" : arg, password, &passwordTaken);
               passwordTaken) {
      if (!error.empty()) return UsageError(error);
      // "-hp-" was parsed as "-p-" above; here it adds header encryption.
      if (arg == "-hp-") options.writer.encryptHeaders = true;
    } else if (arg == "--encrypt-headers") {
      options.writer.encryptHeaders = true;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-y") {
      options.overwrite = true;
    } else if (arg == "-e") {
      options.contents = true;
    } else if (arg == "-z") {
      // The exact "-z" takes the next argument and is tested before the "-zFILE" prefix form.
      if (i + 1 >= args.size()) return UsageError("option -z needs a FILE");
      options.commentFile = fs::path(args[++i]);
    } else if (arg.rfind("-z", 0) == 0) {
      options.commentFile = fs::path(arg.substr(2));
    } else if (arg == "-s") {
      options.writer.solid = true;
    } else if (arg == "--old-volume-names") {
      options.writer.oldVolumeNames = true;
    } else if (arg.rfind("-hp", 0) == 0) {
      bool missing = false;
      std::optional<std::string> value = OptionValue(args, i, "-hp", &missing);
      if (!value) return UsageError("option -hp needs a PASSWORD");
      if (std::string e; !zev::ChoosePlainPassword(*value, password, &e)) return UsageError(e);
      options.writer.encryptHeaders = true;
    } else if (arg.rfind("-p", 0) == 0) {
      bool missing = false;
      std::optional<std::string> value = OptionValue(args, i, "-p", &missing);
      if (!value) return UsageError("option -p needs a PASSWORD");
      if (std::string e; !zev::ChoosePlainPassword(*value, password, &e)) return UsageError(e);
    } else if (arg.rfind("-v", 0) == 0) {
      bool missing = false;
      std::optional<std::string> value = OptionValue(args, i, "-v", &missing);
      if (!value) return UsageError("option -v needs a SIZE");
      std::optional<uint64_t> size = ParseSize(*value);
      if (!size) return UsageError("invalid volume size '" + *value + "'");
      // A size from ParseSize is never 0; 0 is the writer's value for no splitting, which the
      // --old-volume-names check below relies on.
      options.writer.volumeSize = *size;
    } else if (arg == "--sfx" || arg.rfind("--sfx=", 0) == 0) {
      std::string module;
      if (arg == "--sfx") {
        if (i + 1 >= args.size()) return UsageError("option --sfx needs a MODULE");
        module = args[++i];
      } else {
        // Six characters skip "--sfx=".
        module = arg.substr(6);
      }
      options.writer.sfxModule = fs::path(module);
    } else if (arg.rfind("--lang=", 0) == 0) {
      // "--lang=" with nothing after it is a usage error here, while RunSfx lets it fall through
      // to UnknownOption.
      if (arg.size() == 7) return UsageError("option --lang needs a FILE");
      language = fs::path(arg.substr(7));
    } else if (arg == "--no-zone-mark") {
      options.writer.sfxModuleFlags |= kModuleNoZoneMark;
    } else if (arg == "--unattended") {
      options.writer.sfxModuleFlags |= kModuleUnattended;
    } else if (arg == "--comment-utf16") {
      options.commentUtf16 = true;
    } else if (arg == "--wide=packed") {
      options.writer.wideForm = zev::WideNameForm::kPacked;
    } else if (arg == "--wide=utf8") {
      options.writer.wideForm = zev::WideNameForm::kUtf8;
    } else if (arg == "--no-ext-time") {
      options.writer.extendedTimes = false;
    } else if (arg.rfind("--time=", 0) == 0) {
      std::string error;
      options.fixedTime = zev::ParseFixedTime(arg.substr(7), &error);
      if (!options.fixedTime) return UsageError(error);
    } else if (arg == "--ctime") {
      options.storeCreated = true;
    } else if (arg == "--atime") {
      options.storeAccessed = true;
    } else if (arg == "--ntfs") {
      if (!zev::HostHasNtfsData()) return UsageError(zev::kNoNtfsData);
      options.ntfs = true;
    } else if (arg == "--no-filters") {
      filters = false;
    } else if (arg == "-mp") {
      options.writer.ppm = true;
    } else if (arg.rfind("--ppm-order=", 0) == 0 || arg.rfind("--ppm-mem=", 0) == 0 ||
               arg.rfind("--ppm-match=", 0) == 0 || arg.rfind("--ppm-run=", 0) == 0) {
      // At most three digits, so stoi cannot overflow. Range checks are left to the writer:
      // "--ppm-order=16" stores 16 as it is.
      const std::string value = arg.substr(arg.find('=') + 1);
      if (value.empty() || value.size() > 3 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return UsageError("invalid number in " + arg);
      }
      const int n = std::stoi(value);
      // arg[6] is the first letter after "--ppm-": 'o' is the order, 'm' followed by 'e' the
      // memory, 'm' followed by 'a' the match minimum, and anything else the run minimum.
      if (arg[6] == 'o') {
        options.writer.ppmOrder = n;
      } else if (arg[6] == 'm' && arg[7] == 'e') {
        options.writer.ppmMemoryMb = n;
      } else if (arg[6] == 'm') {
        options.writer.ppmMatchMin = n;
      } else {
        options.writer.ppmRunMin = n;
      }
    } else if (arg.rfind("-m", 0) == 0) {
      // Only -m0 to -m5; "-mp" was taken above and "-m6" or "-m10" ends up here.
      if (arg.size() != 3 || arg[2] < '0' || arg[2] > '5') {
        return UsageError("invalid compression option " + arg + " (use -m0 .. -m5)");
      }
      options.writer.level = arg[2] - '0';
    } else {
      return UnknownOption(arg);
    }
  }
  // Options that need --sfx are checked after the whole loop, so their place on the command line
  // does not matter.
  if (language && !options.writer.sfxModule) return UsageError("--lang needs --sfx MODULE");
  if (sign.asked && !options.writer.sfxModule) return UsageError("--sign-* needs --sfx MODULE");
  if (!options.writer.sfxModule) {
    if ((options.writer.sfxModuleFlags & kModuleNoZoneMark) != 0) {
      return UsageError("--no-zone-mark needs --sfx MODULE");
    }
    if ((options.writer.sfxModuleFlags & kModuleUnattended) != 0) {
      return UsageError("--unattended needs --sfx MODULE");
    }
  }
  if (!options.writer.sfxEdits.Empty() && !options.writer.sfxModule) {
    return UsageError("--admin, --icon and the version options need --sfx MODULE");
  }
  if (options.commentUtf16 && !options.commentFile) {
    return UsageError("--comment-utf16 needs -z FILE");
  }
  if (options.writer.oldVolumeNames && options.writer.volumeSize == 0) {
    return UsageError("--old-volume-names needs -v SIZE");
  }
  // Header encryption, from --encrypt-headers or -hp-, needs some password source to have been
  // chosen.
  if (options.writer.encryptHeaders && password.source == zev::PasswordSource::kNone) {
    return UsageError("--encrypt-headers needs a password (-p-, --password-file, --password-env)");
  }
  if (positional.empty()) return UsageError("missing ARCHIVE");
  if (positional.size() < 2) return UsageError("missing PATH to pack");
  // The hint stops the run as a usage error rather than swapping the arguments.
  if (std::optional<std::string> hint = SwappedArgumentsHint(positional)) return UsageError(*hint);
  // An explicit --time wins. Otherwise the time comes from SourceDateEpoch, and any error it
  // reports stops the run.
  if (!options.fixedTime) {
    std::string error;
    options.fixedTime = zev::SourceDateEpoch(&error);
    if (!error.empty()) return UsageError(error);
  }
  options.writer.filters = filters;
  // Signing is checked before anything is written, so a missing tool ends the run with 3 and
  // leaves no archive behind.
  if (const std::optional<int> stop = PrepareSigning(sign)) return *stop;
  options.writer.finishFirstVolume = Signer(sign);

  // Every positional after the archive is a path to pack.
  std::vector<fs::path> inputs(positional.begin() + 1, positional.end());
  try {
    if (language) options.writer.sfxTranslation = zev::ReadTranslationBlock(*language);
    if (options.commentFile || !script.Empty()) {
      zev::AssembledComment comment = zev::AssembleComment(options.commentFile, script);
      zev::PrintScriptWarnings(comment.warnings);
      options.commentText = std::move(comment.text);
    }
    options.writer.password = zev::ObtainPassword(password, true);
  } catch (const zev::Error& error) {
    std::fprintf(stderr, "zev: %s\n", error.what());
    return kExitError;
  }
  // The choice's copy is wiped as soon as ObtainPassword has produced the password the writer
  // uses.
  zev::WipeString(password.value);
  zev::ProgressMeter progress(zev::ProgressWanted(gProgress));
  if (progress.enabled()) {
    options.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
  }
  // The copies the writer makes are its own; this one goes at any end.
  struct Wiper {
    std::string& text;
    ~Wiper() { zev::WipeString(text); }
  } wiper{options.writer.password};
  try {
    const zev::PackReport report = zev::PackArchive(fs::path(positional[0]), inputs, options);
    progress.Finish();
    for (const std::string& warning : report.warnings) {
      std::fprintf(stderr, "zev: warning: %s\n", warning.c_str());
    }
    if (!gQuiet) {
      if (options.writer.volumeSize > 0 || options.writer.sfxModule) {
        for (const fs::path& volume : report.volumes)
          std::printf("wrote %s\n", Shown(volume).c_str());
      }
      if (options.ntfs) {
        std::printf("%zu security descriptors, %zu streams\n", report.descriptors, report.streams);
      }
      const uint64_t written = WrittenBytes(report.volumes, positional[0]);
      // written counts the module, so its bytes are subtracted before being passed on separately.
      std::printf("%s\n", zev::PackSummary(report.files, report.folders, report.bytes,
                                           written - report.moduleBytes, zev::OutputTakesUtf8(),
                                           report.moduleBytes)
                              .c_str());
    }
    // Any warning turns success into exit code 1.
    return report.warnings.empty() ? 0 : kExitWarning;
  } catch (const zev::Error& error) {
    progress.Erase();
    std::fprintf(stderr, "zev: %s\n", error.what());
  } catch (const std::exception& error) {
    progress.Erase();
    std::fprintf(stderr, "zev: unexpected failure: %s\n", error.what());
  }
  return kExitError;
}

int RunSfx(const std::vector<std::string>& args) {
  bool overwrite = false;
  uint32_t moduleFlags = 0;
  std::optional<fs::path> language;
  SignRequest sign;
  std::string signError;
  zev::ModuleEdits edits;
  std::string editError;
  zev::ScriptOptions script;
  std::string scriptError;
  std::optional<fs::path> commentFile;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
    } else if (ParseSignOption(arg, sign, &signError)) {
      if (!signError.empty()) return UsageError(signError);
    } else if (zev::ParseModuleEditOption(arg, edits, &editError)) {
      if (!editError.empty()) return UsageError(editError);
    } else if (zev::TakeScriptOption(args, i, script, scriptError)) {
      if (!scriptError.empty()) return UsageError(scriptError);
    } else if (arg.rfind("-z", 0) == 0) {
      if (arg == "-z" && i + 1 >= args.size()) return UsageError("option -z needs a FILE");
      commentFile = fs::path(arg == "-z" ? args[++i] : arg.substr(2));
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-y") {
      overwrite = true;
    } else if (arg.rfind("--lang=", 0) == 0 && arg.size() > 7) {
      language = fs::path(arg.substr(7));
    } else if (arg == "--no-zone-mark") {
      moduleFlags |= kModuleNoZoneMark;
    } else if (arg == "--unattended") {
      moduleFlags |= kModuleUnattended;
    } else {
      return UnknownOption(arg);
    }
  }
  // With two positionals, the default module next to the running executable is put in front as
  // MODULE; it is an error if the executable's path is unknown or the module is not a regular file
  // there.
  if (positional.size() == 2) {
    // The dialog module is the default wherever it was built or installed
    // with the packer; a console module is named explicitly.
    const fs::path module = zev::ExecutablePath().parent_path() / kDefaultSfxModule;
    std::error_code error;
    if (zev::ExecutablePath().empty() || !fs::is_regular_file(module, error)) {
      return UsageError(std::string("sfx without MODULE needs ") + kDefaultSfxModule +
                        " next to zev");
    }
    positional.insert(positional.begin(), module.string());
  }
  // After that insertion, exactly MODULE, ARCHIVE and OUTPUT must remain.
  if (positional.size() != 3) return UsageError("takes [MODULE] ARCHIVE OUTPUT");
  if (const std::optional<int> stop = PrepareSigning(sign)) return *stop;
  zev::ProgressMeter progress(zev::ProgressWanted(gProgress));
  try {
    std::vector<uint8_t> translation;
    if (language) translation = zev::ReadTranslationBlock(*language);
    std::optional<zev::SfxComment> comment;
    if (commentFile || !script.Empty()) {
      const zev::AssembledComment assembled = zev::AssembleComment(commentFile, script);
      zev::PrintScriptWarnings(assembled.warnings);
      comment = zev::StoredSfxComment(assembled, commentFile.has_value());
    }
    // Unlike RunAdd, the progress callback is always passed; the meter decides whether it draws
    // anything.
    const std::vector<fs::path> written = zev::MakeSelfExtractor(
        fs::path(positional[0]), fs::path(positional[1]), fs::path(positional[2]), overwrite,
        translation, moduleFlags, Signer(sign), edits,
        [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); }, comment);
    progress.Finish();
    if (!gQuiet) {
      for (const fs::path& file : written) std::printf("wrote %s\n", Shown(file).c_str());
    }
    return 0;
  } catch (const zev::Error& error) {
    progress.Erase();
    std::fprintf(stderr, "zev: %s\n", error.what());
  } catch (const std::exception& error) {
    progress.Erase();
    std::fprintf(stderr, "zev: unexpected failure: %s\n", error.what());
  }
  return kExitError;
}

int RunExtract(const std::vector<std::string>& args, bool test) {
  zev::ExtractRequest request;
  request.test = test;
  zev::PasswordChoice password;
  bool passwordTaken = false;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // missing and error start fresh for each argument, so a value left over from an earlier one
    // cannot trigger an error.
    bool missing = false;
    std::string error;
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (!test && arg == "-y") {
      request.overwrite = true;
    } else if (error = PasswordOptionError(arg, password, &passwordTaken); passwordTaken) {
      if (!error.empty()) return UsageError(error);
    } else if (std::optional<std::string> value = OptionValue(args, i, "-p", &missing)) {
      if (!zev::ChoosePlainPassword(*value, password, &error)) return UsageError(error);
    } else if (missing) {
      return UsageError("option -p needs a PASSWORD");
    } else if (std::optional<std::string> folder =
                   test ? std::nullopt : OptionValue(args, i, "-o", &missing)) {
      request.into = fs::path(*folder);
    } else if (missing) {
      return UsageError("option -o needs a DIR");
    } else {
      return UnknownOption(arg);
    }
  }
  if (positional.empty()) return UsageError("missing ARCHIVE");
  if (positional.size() > 1) return UsageError("takes one ARCHIVE");
  request.archive = positional[0];
  request.progress = zev::ProgressWanted(gProgress);
  request.quiet = gQuiet;
  try {
    request.password = zev::ObtainPassword(password, false);
  } catch (const zev::Error& failure) {
    std::fprintf(stderr, "zev: %s\n", failure.what());
    return kExitError;
  }
  // Both the choice's copy and the request's copy are wiped, the second once extraction has
  // returned.
  zev::WipeString(password.value);
  const int code = zev::ExtractArchive(request);
  zev::WipeString(request.password);
  return code;
}

int RunList(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool json = false;
  zev::PasswordChoice choice;
  bool passwordTaken = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool missing = false;
    std::string error;
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
    } else if (arg == "--json") {
      json = true;
    } else if (error = PasswordOptionError(arg, choice, &passwordTaken); passwordTaken) {
      if (!error.empty()) return UsageError(error);
    } else if (std::optional<std::string> value = OptionValue(args, i, "-p", &missing)) {
      if (!zev::ChoosePlainPassword(*value, choice, &error)) return UsageError(error);
    } else if (missing) {
      return UsageError("option -p needs a PASSWORD");
    } else {
      return UnknownOption(arg);
    }
  }
  // Exactly one archive; options may come before or after it.
  if (positional.empty()) return UsageError("missing ARCHIVE");
  if (positional.size() > 1) return UsageError("takes one ARCHIVE");
  std::string password;
  try {
    password = zev::ObtainPassword(choice, false);
  } catch (const zev::Error& failure) {
    std::fprintf(stderr, "zev: %s\n", failure.what());
    return kExitError;
  }
  // The password source and the obtained password are wiped on either side of the listing.
  zev::WipeString(choice.value);
  const int code = zev::ListArchive(positional[0], password, json);
  zev::WipeString(password);
  return code;
}

// The escapes of a translation entry, both ways.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : 0;
    const char* meant = std::strchr("nrt\"\\", next);
    // next != 0 is required because strchr finds the terminator when it searches for 0.
    if (text[i] == '\\' && next != 0 && meant != nullptr) {
      out += "\n\r\t\"\\"[meant - "nrt\"\\"];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Escape reverses Unescape for the five characters. c != 0 keeps a NUL from matching the table's
// terminator and indexing past the replacement list.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const char* special = std::strchr("\n\r\t\"\\", c);
    if (c != 0 && special != nullptr) {
      out += '\\';
      out += "nrt\"\\"[special - "\n\r\t\"\\"];
    } else {
      out += c;
    }
  }
  return out;
}

// Each TEXT is unescaped, its key is computed from kind 's', or '$' with the --dialog context, and
// the line key="escaped text" is printed.
int RunLangKeys(const std::vector<std::string>& args) {
  char kind = 's';
  std::string context;
  std::vector<std::string> texts;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      texts.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg.rfind("--dialog=", 0) == 0 && arg.size() > 9) {
      kind = '$';
      context = arg.substr(9);
    } else {
      return UnknownOption(arg);
    }
  }
  if (texts.empty()) return UsageError("takes at least one TEXT");
  for (const std::string& text : texts) {
    const std::string english = Unescape(text);
    std::printf("%s=\"%s\"\n", zev::TranslationKey(kind, context, english).c_str(),
                Escape(english).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zev::InstallInterruptCleanup();
  // gCommand is still null here, so the hint points at the general help.
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    // "--help X" and "-h X" ignore X and print the overview; only "help X" prints the help for a
    // command.
    if (args.empty() || command != "help") {
      std::fputs(zev::OverviewText().c_str(), stdout);
      return 0;
    }
    const zev::CommandHelp* asked = zev::FindCommand(args[0]);
    if (asked == nullptr || args.size() > 1) {
      return UsageError("help: " + (asked == nullptr ? zev::UnknownCommandText(args[0])
                                                     : std::string("takes one COMMAND")));
    }
    std::fputs(zev::CommandHelpText(*asked).c_str(), stdout);
    return 0;
  }
  if (command == "--version" || command == "version") {
    if (!args.empty()) return UsageError(command + " takes no arguments");
    std::fputs(zev::VersionText().c_str(), stdout);
    return 0;
  }
  gCommand = zev::FindCommand(command);
  if (gCommand == nullptr) return UsageError(zev::UnknownCommandText(command));
  // AsksForHelp decides whether the arguments ask for this command's help, which is then printed
  // instead of running it.
  if (zev::AsksForHelp(*gCommand, args)) {
    std::fputs(zev::CommandHelpText(*gCommand).c_str(), stdout);
    return 0;
  }
  // Every command that can take long draws the progress line and closes
  // with a summary; the last of --progress and --no-progress before "--"
  // counts, and -q silences both.
  if (command == "a" || command == "sfx" || command == "x" || command == "t") {
    // erase returns the next element, so the iterator is advanced only when nothing was removed.
    // Scanning stops at "--", so file names after it are never taken as these options.
    for (auto arg = args.begin(); arg != args.end() && *arg != "--";) {
      if (*arg == "-q" || *arg == "--quiet") {
        gQuiet = true;
      } else if (*arg == "--progress" || *arg == "--no-progress") {
        gProgress = *arg == "--progress" ? zev::ProgressMode::kOn : zev::ProgressMode::kOff;
      } else {
        ++arg;
        continue;
      }
      arg = args.erase(arg);
    }
    // -q overrides any --progress, wherever it appears.
    if (gQuiet) gProgress = zev::ProgressMode::kOff;
  }
  if (command == "a") return RunAdd(args);
  if (command == "l") return RunList(args);
  if (command == "x") return RunExtract(args, false);
  if (command == "t") return RunExtract(args, true);
  if (command == "sfx") return RunSfx(args);
  if (command == "script") return zev::RunScriptCommand(args);
  // Each command FindCommand accepts that is none of the above runs as the translation-key
  // command.
  return RunLangKeys(args);
}
