// zev: the packer's command line. Parses arguments and hands the work to the
// writer library ("a", "sfx") or to the engine ("l" through its reader, "x"
// and "t" through its extraction driver); nothing else lives here.
//
// Exit codes of "a" and "sfx": 0 written, 1 written but some entries were
// skipped, 2 nothing written (usage error or failure), 3 nothing written
// because signing was asked for and osslsigncode cannot be run. "l", "x" and
// "t" exit with the engine's exit code (usage errors give 2, the engine's
// Fatal). The usage text and the README list every one of them: keep the
// three together.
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
#include "tools/zev/zev_pack.h"
#include "tools/zev/zev_password.h"
#include "tools/zev/zev_pe_resources.h"
#include "tools/zev/zev_progress.h"
#include "tools/zev/zev_repro.h"
#include "tools/zev/zev_script.h"
#include "tools/zev/zev_sfx.h"
#include "tools/zev/zev_sign.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitWarning = 1;
constexpr int kExitError = 2;
constexpr int kExitNoSigningTool = 3;

// The module "sfx" takes when none is named.
constexpr char kDefaultSfxModule[] = "kestrin-sfx.exe";

const char kUsage[] =
    "Usage: zev COMMAND [options] ARGUMENTS\n"
    "\n"
    "Commands:\n"
    "  a [options] ARCHIVE PATH...  create ARCHIVE from files and folders\n"
    "  l ARCHIVE [-p PASSWORD]      list the entries of ARCHIVE (one volume)\n"
    "  l --json ARCHIVE [-p PASSWORD]\n"
    "                               the same as one JSON document (README)\n"
    "  x ARCHIVE [-o DIR] [-p PASSWORD] [-y]\n"
    "                               extract ARCHIVE into DIR (default: here)\n"
    "  t ARCHIVE [-p PASSWORD]      test ARCHIVE: decode every entry and check\n"
    "                               its CRC without writing any file or folder\n"
    "  sfx [-y] [--lang=FILE] [--no-zone-mark] [--unattended] [--sign-...]\n"
    "      [MODULE] ARCHIVE OUTPUT\n"
    "                               write MODULE followed by ARCHIVE as the\n"
    "                               self-extractor OUTPUT (the following volumes\n"
    "                               of a set are copied under OUTPUT's names);\n"
    "                               without MODULE, the dialog module\n"
    "                               kestrin-sfx.exe next to zev;\n"
    "                               --no-zone-mark, --unattended as for a --sfx;\n"
    "                               --admin, --icon=FILE, ... set the module's\n"
    "                               resources (see below)\n"
    "                               (-y: replace OUTPUT and remove the later\n"
    "                               volumes of an earlier, larger set under its\n"
    "                               names, which stop the run without -y)\n"
    "  script check FILE             report what a self-extractor would ignore or\n"
    "                               misread in the script FILE (exit 1 if any)\n"
    "  script show ARCHIVE          print the script (comment) of ARCHIVE or of a\n"
    "                               self-extractor\n"
    "  lang-keys [--dialog=NAME] TEXT...\n"
    "                               print the translation entry KEY=\"TEXT\" of\n"
    "                               each English TEXT, for a --lang FILE\n"
    "\n"
    "Options of a:\n"
    "  -m0 .. -m5       compression: -m0 stores the files as they are, -m1 is\n"
    "                   the fastest, -m5 the strongest (default -m3); a file\n"
    "                   that would not shrink is stored (except with -s).\n"
    "                   -m5 codes text with the PPM model and the rest with\n"
    "                   LZ, switching inside a file that holds both\n"
    "  -mp              compress everything with the PPM model (text\n"
    "                   compresses better, decoding is slower)\n"
    "  --no-filters     no filters: by default, at -m1 .. -m5 and -mp, x86\n"
    "                   code, 24-bit pictures, PCM sound and tables found in a\n"
    "                   file are transformed so that they compress better\n"
    "  --ppm-order=N    PPM model order: 2..16, 19, 22, ... 64 (default 16)\n"
    "  --ppm-mem=MB     PPM model memory, 1..256 MB (default 128); the\n"
    "                   extractor needs as much\n"
    "  --ppm-match=N    PPM copies repeats of N bytes or more from the window,\n"
    "                   32..287, 0 never (default 128)\n"
    "  --ppm-run=N      PPM copies runs of one byte of N or more, 4..259,\n"
    "                   0 never (default 0)\n"
    "  -y               overwrite ARCHIVE if it exists\n"
    "                   (with -v also remove the later volumes of an earlier,\n"
    "                   larger set of that name, which stop the run without -y)\n"
    "  -p PASSWORD      encrypt the data of the entries (AES-128)\n"
    "  -hp PASSWORD     encrypt the data and every header (names, sizes)\n"
    "  -p-, -hp-        the same, with the password asked twice on the\n"
    "                   terminal without echo (see Passwords below)\n"
    "  --encrypt-headers\n"
    "                   encrypt every header too (what -hp does) with the\n"
    "                   password of --password-file or --password-env\n"
    "  -s               solid archive: the files are compressed as one stream,\n"
    "                   so each may refer to the ones before it\n"
    "  -v SIZE          split into volumes of SIZE bytes each (suffix k or m\n"
    "                   for units of 1024 or 1048576 bytes); ARCHIVE names the\n"
    "                   set: arc.zev gives arc.part1.zev, arc.part2.zev, ...\n"
    "                   (a self-extractor's module is not counted)\n"
    "  --old-volume-names\n"
    "                   name volumes arc.zev, arc.z00, arc.z01, ... instead\n"
    "  --sfx MODULE     write MODULE in front of the archive: a self-extractor\n"
    "                   (with -v, setup.exe is followed by setup.z00 ..., or\n"
    "                   setup.part1.exe by setup.part2.zev ...)\n"
    "  --lang=FILE      with --sfx: put the translation entries of FILE\n"
    "                   between the module and the archive (see below)\n"
    "  --sign-...       with --sfx: sign the self-extractor (see below)\n"
    "  --no-zone-mark   with --sfx: the files extracted do not get the zone\n"
    "                   of a downloaded self-extractor (its Zone.Identifier\n"
    "                   stream), for an installer that manages trust itself\n"
    "  --unattended     with --sfx: for deployment tools; the self-extractor\n"
    "                   runs silently (as with -s) and never waits for anyone:\n"
    "                   no question, no message box; a password or a volume\n"
    "                   it lacks ends the run, an existing file is kept unless\n"
    "                   the script says Overwrite, errors and the summary go to\n"
    "                   standard error, the exit code tells how the run went\n"
    "  --admin, --icon=FILE, --product=TEXT, --version=A.B.C.D, ...\n"
    "                   with --sfx: the module's resources (see below)\n"
    "  -z FILE          store FILE (UTF-8) as the archive comment: in Windows-1252\n"
    "                   when every character fits, else as UTF-16; a FILE that\n"
    "                   is not UTF-8 is stored as it is. At most 16777216 bytes\n"
    "                   (16 MiB): a self-extractor holds its whole comment in\n"
    "                   memory\n"
    "  --comment-utf16  store the -z FILE as UTF-16 even when it fits\n"
    "  -e               store the contents of folder PATHs, named relative to\n"
    "                   the folder itself (default: each PATH under its own name)\n"
    "  --wide=FORM      form of names that code page 437 cannot hold:\n"
    "                   packed (default: OEM name, zero, packed UTF-16) or utf8\n"
    "  --no-ext-time    store DOS times only (no sub-second modification time)\n"
    "  --ctime          also store creation times, where the host keeps them\n"
    "  --atime          also store access times\n"
    "  --time=T         reproducible archive: every time later than T is stored\n"
    "                   as T, in UTC; T is @SECONDS since 1970 or\n"
    "                   YYYY-MM-DDTHH:MM:SSZ (default: SOURCE_DATE_EPOCH when\n"
    "                   set). Encrypted archives still differ (random salts)\n"
    "  --ntfs           Windows build only: also store each file's and folder's\n"
    "                   security descriptor (owner, group, DACL) and its\n"
    "                   alternate data streams, which the self-extractor\n"
    "                   restores on Windows\n"
    "  --               end of options\n"
    "\n"
    "Names use '\\' between folders.\n"
    "Passwords are taken as bytes of the system's ANSI code page, as the\n"
    "extractor takes what is typed; at most 127 bytes.\n"
    "\n"
    "Passwords (a, l, x and t):\n"
    "  A PASSWORD given with -p or -hp can be seen by every other process of\n"
    "  the machine (and stays in shell histories). Instead:\n"
    "  -p-              ask on the terminal without echo (twice for a, which\n"
    "                   stops when the two differ); an error, never a wait,\n"
    "                   when standard input is not a terminal\n"
    "  --password-file=FILE\n"
    "                   the first line of FILE, without its CR/LF\n"
    "  --password-env=NAME\n"
    "                   the value of the environment variable NAME\n"
    "  One source per run. The bytes are taken as -p takes them (the\n"
    "  terminal's input is converted to the ANSI code page on Windows).\n"
    "\n"
    "Progress (a, sfx, x and t):\n"
    "  When standard error is a terminal, one line there shows the bytes\n"
    "  done of the total, the speed and the time left, redrawn in place.\n"
    "  --progress       draw it even when standard error is not a terminal\n"
    "  --no-progress    never draw it\n"
    "\n"
    "Options of x and t:\n"
    "  -o DIR           x only: extract into DIR (created when missing)\n"
    "  -p PASSWORD      password of encrypted entries and headers (asked for\n"
    "                   when needed and not given); -p-, --password-file=FILE,\n"
    "                   --password-env=NAME as for a (see Passwords)\n"
    "  -y               x only: replace existing files without asking\n"
    "\n"
    "Signing (sfx, and a with --sfx):\n"
    "  --sign-cert=CERT --sign-key=KEY\n"
    "                   Authenticode-sign the self-extractor (the first file of\n"
    "                   a set) as the last step, through osslsigncode, with the\n"
    "                   certificate(s) CERT and the private key KEY (PEM or DER)\n"
    "  --sign-pass-file=FILE\n"
    "                   the key's password, read from FILE (it is never taken\n"
    "                   on the command line)\n"
    "  --sign-timestamp=URL\n"
    "                   countersign at the time-stamp server URL (default: none)\n"
    "  Anything appended after signing breaks the signature: a self-extractor\n"
    "  made without these options can be signed later with osslsigncode.\n"
    "\n"
    "Module resources (sfx, and a with --sfx), written into the module's copy:\n"
    "  --admin          the manifest asks for requireAdministrator: Windows\n"
    "                   asks for elevation before the self-extractor starts\n"
    "  --execution-level=LEVEL\n"
    "                   asInvoker (the module's own), highestAvailable or\n"
    "                   requireAdministrator\n"
    "  --icon=FILE      the icon shown for the self-extractor and in its\n"
    "                   dialogs: an .ico file (bitmap or PNG pictures); it\n"
    "                   goes into the module, which ends within 524272 bytes\n"
    "  --product=TEXT --version=A.B.C.D --company=TEXT --description=TEXT\n"
    "                   version information (the file's properties); TEXT is\n"
    "                   UTF-8 (zev.exe: the ANSI code page), the version 1 to\n"
    "                   4 numbers of 0..65535\n"
    "  A signed module cannot be changed: change the unsigned one, then sign.\n"
    "\n"
    "Exit codes:\n"
    "  a, sfx     0 written; 1 written, but some entries were skipped;\n"
    "             2 nothing written (usage error or failure, a password that\n"
    "             cannot be read); 3 nothing written: signing was asked for and\n"
    "             osslsigncode is not found (the Windows build never finds it)\n"
    "  l, x, t    the extractor's codes: 0 success; 1 warning (an entry\n"
    "             skipped: unknown method, name too long, a link on its path;\n"
    "             or nothing extracted at all); 2 fatal (usage error,\n"
    "             a password that cannot be read, a file that is no archive;\n"
    "             l: an archive that cannot be opened); 3 checksum (damaged\n"
    "             or cut data, a wrong password, a missing volume); 5 write\n"
    "             error; 6 x, t: the archive cannot be opened; 8 out of\n"
    "             memory; 9 a file or folder cannot be created; 255 cancelled\n"
    "             (Ctrl+C, Cancel or the end of input at a question; l:\n"
    "             encrypted headers and no password)\n"
    "  lang-keys  0 printed; 2 usage error\n"
    "\n"
    "Translations (--lang=FILE of a and sfx):\n"
    "  FILE holds one entry per line, KEY=\"TEXT\", in the ANSI code page the\n"
    "  self-extractor runs with; KEY names the English text that TEXT replaces\n"
    "  and is printed by lang-keys. In TEXT and in the TEXT of lang-keys,\n"
    "  \\n \\r \\t \\\" and \\\\ stand for a line feed, a carriage return, a\n"
    "  tab, a quote and a backslash. zev adds the marker line the module looks\n"
    "  for; FILE may hold no NUL byte and the block at most 65536 bytes.\n"
    "  The TEXT of a message keeps the English text's conversions (%s) as\n"
    "  written and in their order, and holds no other (%% stands for %);\n"
    "  zev refuses an entry that does not, naming its line, because the\n"
    "  self-extractor would show the English text instead.\n"
    "  Keys of lang-keys: message texts by default; --dialog=NAME for the\n"
    "  title and control texts of dialog NAME (STARTDLG, LICENSEDLG, ...).\n"
    "  --dialog=NAME \"\" is the key of NAME's size entry, whose TEXT is\n"
    "  WIDTH*HEIGHT in percent (120*110); --dialog=LTR LTR is the key of the\n"
    "  direction entry, whose TEXT RTL lays the dialogs out right to left.\n";

std::string Shown(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zev: %s\nTry 'zev --help'.\n", message.c_str());
  return kExitError;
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
  static const char* const kOptions[] = {
      "--sign-cert=", "--sign-key=", "--sign-pass-file=", "--sign-timestamp="};
  for (size_t k = 0; k < std::size(kOptions); ++k) {
    const std::string option = kOptions[k];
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
  return [&sign](const fs::path& temporary, const fs::path& target) {
    zev::SignInPlace(sign.tool, temporary, sign.options, Shown(target));
  };
}

// A volume size: decimal digits and an optional k or m (1024-based).
std::optional<uint64_t> ParseSize(const std::string& text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  uint64_t unit = 1;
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
  if (value == 0 || value > UINT64_MAX / unit) return std::nullopt;
  return value * unit;
}

// "-x VALUE" or "-xVALUE": the value, advancing i past it; nothing when the
// argument is not this option. *missing is set for "-x" at the end.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, size_t& i,
                                       const std::string& option, bool* missing) {
  const std::string& arg = args[i];
  if (arg == option) {
    if (i + 1 >= args.size()) {
      *missing = true;
      return std::nullopt;
    }
    return args[++i];
  }
  if (arg.size() > option.size() && arg.compare(0, option.size(), option) == 0) {
    return arg.substr(option.size());
  }
  return std::nullopt;
}

// --progress / --no-progress, taken out of the arguments by main.
zev::ProgressMode gProgress = zev::ProgressMode::kAuto;

// Options that choose where the password comes from; an error message or "".
std::string PasswordOptionError(const std::string& arg, zev::PasswordChoice& choice, bool* taken) {
  std::string error;
  *taken = zev::ParsePasswordOption(arg, choice, &error);
  return error;
}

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
      options.writer.volumeSize = *size;
    } else if (arg == "--sfx" || arg.rfind("--sfx=", 0) == 0) {
      std::string module;
      if (arg == "--sfx") {
        if (i + 1 >= args.size()) return UsageError("option --sfx needs a MODULE");
        module = args[++i];
      } else {
        module = arg.substr(6);
      }
      options.writer.sfxModule = fs::path(module);
    } else if (arg.rfind("--lang=", 0) == 0) {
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
      const std::string value = arg.substr(arg.find('=') + 1);
      if (value.empty() || value.size() > 3 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return UsageError("invalid number in " + arg);
      }
      const int n = std::stoi(value);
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
      if (arg.size() != 3 || arg[2] < '0' || arg[2] > '5') {
        return UsageError("invalid compression option " + arg + " (use -m0 .. -m5)");
      }
      options.writer.level = arg[2] - '0';
    } else {
      return UsageError("unknown option " + arg);
    }
  }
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
  if (options.writer.encryptHeaders && password.source == zev::PasswordSource::kNone) {
    return UsageError("--encrypt-headers needs a password (-p-, --password-file, --password-env)");
  }
  if (positional.empty()) return UsageError("missing ARCHIVE");
  if (positional.size() < 2) return UsageError("missing PATH to pack");
  if (!options.fixedTime) {
    std::string error;
    options.fixedTime = zev::SourceDateEpoch(&error);
    if (!error.empty()) return UsageError(error);
  }
  options.writer.filters = filters;
  if (const std::optional<int> stop = PrepareSigning(sign)) return *stop;
  options.writer.finishFirstVolume = Signer(sign);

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
    std::printf("%zu files, %zu folders, %llu bytes\n", report.files, report.folders,
                static_cast<unsigned long long>(report.bytes));
    if (options.ntfs) {
      std::printf("%zu security descriptors, %zu streams\n", report.descriptors, report.streams);
    }
    if (options.writer.volumeSize > 0 || options.writer.sfxModule) {
      for (const fs::path& volume : report.volumes)
        std::printf("wrote %s\n", Shown(volume).c_str());
    }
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
      return UsageError("unknown option " + arg);
    }
  }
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
  if (positional.size() != 3) return UsageError("sfx takes [MODULE] ARCHIVE OUTPUT");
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
    const std::vector<fs::path> written = zev::MakeSelfExtractor(
        fs::path(positional[0]), fs::path(positional[1]), fs::path(positional[2]), overwrite,
        translation, moduleFlags, Signer(sign), edits,
        [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); }, comment);
    progress.Finish();
    for (const fs::path& file : written) std::printf("wrote %s\n", Shown(file).c_str());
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
      return UsageError("unknown option " + arg);
    }
  }
  if (positional.empty()) return UsageError("missing ARCHIVE");
  if (positional.size() > 1)
    return UsageError(std::string(test ? "t" : "x") + " takes one ARCHIVE");
  request.archive = positional[0];
  request.progress = zev::ProgressWanted(gProgress);
  try {
    request.password = zev::ObtainPassword(password, false);
  } catch (const zev::Error& failure) {
    std::fprintf(stderr, "zev: %s\n", failure.what());
    return kExitError;
  }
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
      return UsageError("unknown option " + arg);
    }
  }
  if (positional.empty()) return UsageError("missing ARCHIVE");
  if (positional.size() > 1) return UsageError("l takes one ARCHIVE");
  std::string password;
  try {
    password = zev::ObtainPassword(choice, false);
  } catch (const zev::Error& failure) {
    std::fprintf(stderr, "zev: %s\n", failure.what());
    return kExitError;
  }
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
    if (text[i] == '\\' && next != 0 && meant != nullptr) {
      out += "\n\r\t\"\\"[meant - "nrt\"\\"];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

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
      return UsageError("unknown option " + arg);
    }
  }
  if (texts.empty()) return UsageError("lang-keys takes at least one TEXT");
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
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    std::printf(
        "\nScript options (sfx, and a; the script is the archive comment):\n%s"
        "  zev sfx also takes -z FILE, whose text replaces the archive's comment;\n"
        "  script options alone refuse an archive that has a comment.\n"
        "  script check exits 0 when clean, 1 with warnings, 2 on errors; script\n"
        "  show 0, 1 when the archive has no comment, 2 on errors.\n",
        zev::ScriptOptionsHelp());
    return 0;
  }
  // Every command that can take long draws the progress line; the last of
  // --progress and --no-progress before "--" counts.
  if (command == "a" || command == "sfx" || command == "x" || command == "t") {
    for (auto arg = args.begin(); arg != args.end() && *arg != "--";) {
      if (*arg != "--progress" && *arg != "--no-progress") {
        ++arg;
        continue;
      }
      gProgress = *arg == "--progress" ? zev::ProgressMode::kOn : zev::ProgressMode::kOff;
      arg = args.erase(arg);
    }
  }
  if (command == "a") return RunAdd(args);
  if (command == "l") return RunList(args);
  if (command == "x") return RunExtract(args, false);
  if (command == "t") return RunExtract(args, true);
  if (command == "sfx") return RunSfx(args);
  if (command == "lang-keys") return RunLangKeys(args);
  if (command == "script") return zev::RunScriptCommand(args);
  return UsageError("unknown command " + command);
}
