// Signing a self-extractor in one step: the --sign-* options of "zev sfx"
// and "zev a --sfx", run through the built zev.
//
// The option checks and the missing tool run on both builds (the Windows
// build never signs and says so). On POSIX hosts a stand-in osslsigncode on
// PATH shows what zev hands the tool and what it does with the tool's answer;
// the real osslsigncode, with a throwaway certificate that openssl makes,
// signs a small PE module and verifies the result, which zev then extracts.
// The modules signed and run under Wine are tests/sign/signed_modules_test.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// An absolute path with the platform's own separators, because RunProgram runs zev with work_ as
// its working directory, where the relative build path would not resolve.
fs::path Program(const char* built) { return fs::absolute(fs::path(built)).make_preferred(); }

// Creates any missing parent folders first. Binary mode keeps "\r\n" as written on both builds, so
// readme.txt has the same bytes everywhere.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file below `root` by its relative name, with its contents.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  // generic_string gives '/' separators on every build, so the maps from the source tree and from
  // an extraction compare equal key by key.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), root).generic_string()] = ReadWholeFile(e.path());
    }
  }
  return files;
}

// Only the top level, sorted so the vectors compare the same whatever order the directory yields.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fresh work_ folder holding a source tree, tree.zev packed from it by the built
// zev itself, a 4096-byte module and placeholder cert, key and password files. io_ keeps each
// run's captured output in its own numbered folder.
class SignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = temp_.Path();
    Write(work_ / "tree/readme.txt", "first file\r\n");
    std::string numbers;
    // About 118,000 bytes of numbers, so a stored (-m0) archive spans several 40k volumes in the
    // volume cases below.
    for (int i = 0; i < 20000; ++i) numbers += std::to_string(i * 7919 % 10007) + "\n";
    Write(work_ / "tree/docs/numbers.txt", numbers);
    // A module that is no program: enough for zev's own checks, which are
    // all that run before the signing tool would.
    Write(work_ / "module.bin", std::string(4096, 'M'));
    Write(work_ / "cert.pem", "certificate\n");
    Write(work_ / "key.pem", "key\n");
    Write(work_ / "pass.txt", "s3 cret\n");
    // ASSERT in SetUp stops the test, so no test runs against a missing tree.zev.
    const RunResult packed = Zev({"a", "-m1", "tree.zev", "tree"});
    ASSERT_EQ(packed.code, 0) << packed;
  }

  // runs_++ gives every run its own io_ subfolder, so output captured from an earlier run is never
  // overwritten.
  RunResult Zev(const std::vector<std::string>& args) {
    return RunProgram(Program(ZEV_EXECUTABLE), args, work_, "",
                      io_.Path() / std::to_string(runs_++));
  }

  // The folder's names besides those SetUp made (and `also`).
  std::vector<std::string> NewNames(const std::vector<std::string>& also = {}) {
    // Tests compare the result with an empty vector. A leftover temporary file, or an output that
    // should not exist, fails the test under its own name.
    std::vector<std::string> left;
    for (const std::string& name : NamesIn(work_)) {
      const bool fixture = name == "tree" || name == "tree.zev" || name == "module.bin" ||
                           name == "cert.pem" || name == "key.pem" || name == "pass.txt";
      if (!fixture && std::find(also.begin(), also.end(), name) == also.end()) left.push_back(name);
    }
    return left;
  }

  TempFolder temp_;
  TempFolder io_;
  fs::path work_;
  int runs_ = 0;
};

// Each case breaks one rule about the --sign-* options. The expected message is matched as a
// substring of stderr, so a case may give only the start of the message. Exit code 2 and an
// unchanged work folder show that the check ran before zev created out.exe or any temporary file.
// The last case names the folder "tree" as the password file, so the file exists but cannot be
// read as one.
TEST_F(SignTest, SigningOptionsAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"certificate without key",
       {"sfx", "--sign-cert=cert.pem", "module.bin", "tree.zev", "out.exe"},
       "signing needs both --sign-cert=CERT and --sign-key=KEY"},
      {"key and password without certificate",
       {"sfx", "--sign-key=key.pem", "--sign-pass-file=pass.txt", "module.bin", "tree.zev",
        "out.exe"},
       "signing needs both"},
      {"empty value",
       {"sfx", "--sign-cert=", "module.bin", "tree.zev", "out.exe"},
       "option --sign-cert needs a value"},
      {"option without its value",
       {"sfx", "--sign-pass-file", "module.bin", "tree.zev", "out.exe"},
       "option --sign-pass-file needs a value"},
      {"signing a plain archive",
       {"a", "--sign-cert=cert.pem", "--sign-key=key.pem", "out.exe", "tree"},
       "--sign-* needs --sfx MODULE"},
      {"missing certificate",
       {"sfx", "--sign-cert=none.pem", "--sign-key=key.pem", "module.bin", "tree.zev", "out.exe"},
       "cannot read the signing certificate 'none.pem'"},
      {"missing key",
       {"sfx", "--sign-cert=cert.pem", "--sign-key=none.pem", "module.bin", "tree.zev", "out.exe"},
       "cannot read the signing key 'none.pem'"},
      {"missing password file",
       {"sfx", "--sign-cert=cert.pem", "--sign-key=key.pem", "--sign-pass-file=none.txt",
        "module.bin", "tree.zev", "out.exe"},
       "cannot read the signing password file 'none.txt'"},
      {"missing password file, a --sfx",
       {"a", "--sfx", "module.bin", "--sign-cert=cert.pem", "--sign-key=key.pem",
        "--sign-pass-file=none.txt", "out.exe", "tree"},
       "cannot read the signing password file 'none.txt'"},
      {"password file is a folder",
       {"sfx", "--sign-cert=cert.pem", "--sign-key=key.pem", "--sign-pass-file=tree", "module.bin",
        "tree.zev", "out.exe"},
       "cannot read the signing password file 'tree'"},
  };
  // SCOPED_TRACE labels every failure with the case, because all cases share one fixture folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult result = Zev(c.args);
    EXPECT_EQ(result.code, 2) << result;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result;
    EXPECT_EQ(NewNames(), std::vector<std::string>{}) << "something was written";
  }
}

// Exit code 3 is kept apart from the general failure code 2. On POSIX an empty PATH folder hides
// the tool; the Windows build always takes this path.
TEST_F(SignTest, MissingSigningToolStopsWithItsOwnExitCodeAndWritesNothing) {
  // The help lists the exit code the scripts of a publisher test for.
  const RunResult help = Zev({"--help"});
  // The help text is compared across lines, and its 13-space indent is part of the match.
  std::string helpText = help.out;  // Windows writes "\r\n"
  helpText.erase(std::remove(helpText.begin(), helpText.end(), '\r'), helpText.end());
  EXPECT_NE(helpText.find("3 nothing written: signing was asked for and\n"
                          "             osslsigncode is not found"),
            std::string::npos)
      << help;

#ifndef _WIN32
  // A PATH whose only folder has no osslsigncode.
  fs::create_directories(work_ / "no-tools");
  const std::string searchPath = (work_ / "no-tools").string();
  // Held until the end of the test body, so both commands below search only the empty folder.
  ScopedVariable path("PATH", searchPath.c_str());
#endif
  // A file already at the output name, overwritten with -y allowed, must still read "keep" after
  // the refusal.
  Write(work_ / "out.exe", "keep");
  const std::vector<std::vector<std::string>> commands = {
      {"sfx", "-y", "--sign-cert=cert.pem", "--sign-key=key.pem", "--sign-pass-file=pass.txt",
       "module.bin", "tree.zev", "out.exe"},
      {"a", "-y", "--sfx", "module.bin", "--sign-cert=cert.pem", "--sign-key=key.pem", "-v", "20k",
       "out.exe", "tree"},
  };
  // Both the sfx command and "a --sfx" with volumes have to reach the same check before writing.
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    const RunResult result = Zev(args);
    EXPECT_EQ(result.code, 3) << result;
    EXPECT_NE(result.err.find("zev: cannot sign: osslsigncode"), std::string::npos) << result;
    EXPECT_NE(result.err.find("sign OUTPUT later"), std::string::npos) << result;
#ifdef _WIN32
    EXPECT_NE(result.err.find("not available to the Windows build"), std::string::npos) << result;
#else
    EXPECT_NE(result.err.find("was not found on PATH; install it (Debian: apt-get install "
                              "osslsigncode)"),
              std::string::npos)
        << result;
#endif
    EXPECT_EQ(ReadWholeFile(work_ / "out.exe"), "keep");
    // no-tools is the test's own folder and out.exe its own file; anything else would be something
    // zev wrote.
    EXPECT_EQ(NewNames({"out.exe", "no-tools"}), std::vector<std::string>{});
  }
}

#ifndef _WIN32

// ---- a stand-in for the tool ------------------------------------------------------------

// An osslsigncode on PATH that writes its arguments, one a line, to
// args.txt beside it, and then does what `body` says (a shell fragment that
// has $in and $out).
fs::path StandInTool(const fs::path& folder, const std::string& body) {
  // The script prints each argument on its own line and pulls the values after -in and -out into
  // $in and $out. Then the body runs, so a test decides what the tool writes and how it exits.
  fs::create_directories(folder);
  const fs::path tool = folder / "osslsigncode";
  Write(tool,
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" > '" +
            (folder / "args.txt").string() +
            "'\n"
            "while [ $# -gt 0 ]; do\n"
            "  case \"$1\" in -in) in=$2; shift ;; -out) out=$2; shift ;; esac\n"
            "  shift\n"
            "done\n" +
            body);
  // owner_all replaces the permissions so the script is executable, which the shell's PATH lookup
  // needs.
  fs::permissions(tool, fs::perms::owner_all);
  return tool;
}

// Only text ended by '\n' becomes a line, so unterminated text at the end is dropped; printf
// '%s\n' ends every argument with one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST_F(SignTest, ToolGetsThePasswordAsAFileAndItsSignedCopyReplacesTheOutput) {
  const fs::path tools = work_ / "tools";
  // The signed copy is the input plus six trailing bytes, so a test can tell whether zev kept the
  // tool's -out file.
  StandInTool(tools, "cp \"$in\" \"$out\" && printf 'SIGNED' >> \"$out\"\n");
  // The tools folder goes first, so its script is found before any real osslsigncode on PATH.
  const std::string searchPath = tools.string() + ":" + GetVariable("PATH");
  ScopedVariable path("PATH", searchPath.c_str());

  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* signedName;  // the file that must carry the signature
    std::vector<std::string> plainNames;
  };
  const std::vector<Case> cases = {
      {"sfx",
       {"sfx", "--sign-cert=cert.pem", "--sign-key=key.pem", "--sign-pass-file=pass.txt",
        "--sign-timestamp=http://127.0.0.1:9/ts", "module.bin", "tree.zev", "out.exe"},
       "out.exe",
       {}},
      {"a --sfx with volumes",
       {"a", "-m0", "-v", "40k", "--sfx", "module.bin", "--sign-cert=cert.pem",
        "--sign-key=key.pem", "--sign-pass-file=pass.txt", "--sign-timestamp=http://127.0.0.1:9/ts",
        "set.exe", "tree"},
       "set.part1.exe",
       {"set.part2.zev", "set.part3.zev"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult result = Zev(c.args);
    ASSERT_EQ(result.code, 0) << result;
    const std::string written = ReadWholeFile(work_ / c.signedName);
    // At least the 4096 module bytes plus the 6 bytes "SIGNED". This size check keeps the substr
    // calls below in range.
    ASSERT_GT(written.size(), 4096u + 6);
    EXPECT_EQ(written.substr(0, 4096), std::string(4096, 'M'));
    // The last 6 bytes being "SIGNED" shows that the file the tool wrote to $out now sits at the
    // final name.
    EXPECT_EQ(written.substr(written.size() - 6), "SIGNED") << "the signed copy is not in place";
    // The execute bit must survive the move from the temporary name.
    EXPECT_NE(fs::status(work_ / c.signedName).permissions() & fs::perms::owner_exec,
              fs::perms::none);
    // Only the first volume carries the module; later volumes must start with the archive magic
    // and hold nothing the tool appended.
    for (const std::string& plain : c.plainNames) {
      const std::string volume = ReadWholeFile(work_ / plain);
      EXPECT_EQ(volume.rfind("Zev!", 0), 0u) << plain << " is not a plain archive";
      EXPECT_EQ(volume.find("SIGNED"), std::string::npos) << plain << " was signed";
    }

    // The script truncates args.txt on each call, so it holds the arguments of the last signing
    // run.
    const std::vector<std::string> args = Lines(ReadWholeFile(tools / "args.txt"));
    ASSERT_GE(args.size(), 1u);
    EXPECT_EQ(args[0], "sign");
    // Returns the argument after `option`, or "(none)" when the option is absent or is the last
    // argument.
    auto after = [&args](const std::string& option) {
      const auto at = std::find(args.begin(), args.end(), option);
      return at == args.end() || at + 1 == args.end() ? std::string("(none)") : *(at + 1);
    };
    EXPECT_EQ(after("-certs"), "cert.pem");
    EXPECT_EQ(after("-key"), "key.pem");
    // -readpass must get the path of the password file; its contents, "s3 cret", must appear in no
    // argument, and -pass must never be used.
    EXPECT_EQ(after("-readpass"), "pass.txt");
    EXPECT_EQ(after("-t"), "http://127.0.0.1:9/ts");
    for (const std::string& arg : args) {
      EXPECT_EQ(arg.find("s3 cret"), std::string::npos) << "the password is on the command line";
      EXPECT_NE(arg, "-pass");
    }
    // Signed under the temporary name: the tool never sees the final one.
    EXPECT_NE(after("-in"), c.signedName);
    // Every name any case may legitimately write is listed, so only temporaries or extra outputs
    // would remain.
    EXPECT_EQ(NewNames({"tools", "out.exe", "set.part1.exe", "set.part2.zev", "set.part3.zev"}),
              std::vector<std::string>{});
  }
  // Without --sign-timestamp no server is asked.
  const RunResult plain = Zev({"sfx", "-y", "--sign-cert=cert.pem", "--sign-key=key.pem",
                               "module.bin", "tree.zev", "out.exe"});
  ASSERT_EQ(plain.code, 0) << plain;
  const std::vector<std::string> args = Lines(ReadWholeFile(tools / "args.txt"));
  // args.txt now holds only this run's arguments.
  EXPECT_EQ(std::find(args.begin(), args.end(), "-t"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "-readpass"), args.end());
}

TEST_F(SignTest, FailedSigningLeavesNoOutputAndSaysWhatTheToolSaid) {
  const fs::path tools = work_ / "tools";
  // Half a signed copy, OpenSSL's error queue, and the line that matters.
  StandInTool(tools,
              "printf 'half' > \"$out\"\n"
              "echo 'Enter PEM pass phrase:' >&2\n"
              "echo 'Failed to decode private key file: key.pem (Wrong password?)'\n"
              "echo '4070A967CE7F0000:error:0688010A:asn1 encoding routines:nested' >&2\n"
              "echo Failed\n"
              "exit 1\n");
  const std::string searchPath = tools.string() + ":" + GetVariable("PATH");
  ScopedVariable path("PATH", searchPath.c_str());
  // old.exe is the target of the -y cases, which must keep its old contents when signing fails.
  Write(work_ / "old.exe", "keep");

  const std::vector<std::vector<std::string>> commands = {
      {"sfx", "--sign-cert=cert.pem", "--sign-key=key.pem", "--sign-pass-file=pass.txt",
       "module.bin", "tree.zev", "out.exe"},
      {"sfx", "-y", "--sign-cert=cert.pem", "--sign-key=key.pem", "module.bin", "tree.zev",
       "old.exe"},
      {"a", "-y", "--sfx", "module.bin", "--sign-cert=cert.pem", "--sign-key=key.pem", "-v", "30k",
       "old.exe", "tree"},
  };
  for (const std::vector<std::string>& args : commands) {
    // The first command and its output name tell the three cases apart.
    SCOPED_TRACE(args[0] + " " + args.back());
    const RunResult result = Zev(args);
    EXPECT_EQ(result.code, 2) << result;
    // Zev quotes the lines the tool wrote to stdout, each indented by two spaces. The stderr lines
    // checked below must not be repeated.
    EXPECT_NE(result.err.find("osslsigncode exited with code 1 and said:\n"
                              "  Failed to decode private key file: key.pem (Wrong password?)\n"
                              "  Failed"),
              std::string::npos)
        << result;
    EXPECT_EQ(result.err.find(":error:"), std::string::npos) << result;
    EXPECT_EQ(result.err.find("pass phrase"), std::string::npos) << result;
    // The hint about an encrypted key must appear exactly when no --sign-pass-file was given.
    const bool askedForFile =
        result.err.find("an encrypted key needs --sign-pass-file") != std::string::npos;
    EXPECT_EQ(askedForFile,
              std::find(args.begin(), args.end(), "--sign-pass-file=pass.txt") == args.end())
        << result;
    // The partial "half" output must leave no trace, either at old.exe or under out.exe or a
    // temporary name.
    EXPECT_EQ(ReadWholeFile(work_ / "old.exe"), "keep");
    EXPECT_EQ(NewNames({"tools", "old.exe"}), std::vector<std::string>{});
  }
}

// ---- the real tool ----------------------------------------------------------------------

bool OnPath(const std::string& tool) {
  // PATH is split at ':'. The last entry runs to the end because find returns npos and min clamps
  // it to the size.
  const std::string searchPath = GetVariable("PATH");
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(searchPath.find(':', start), searchPath.size());
    std::error_code ec;
    // The error_code form turns unreadable or missing folders into a plain "not here" instead of
    // an exception.
    if (fs::is_regular_file(fs::path(searchPath.substr(start, end - start)) / tool, ec)) {
      return true;
    }
    if (end == searchPath.size()) return false;
    start = end + 1;
  }
}

// Put16, Put32 and Get32 write and read little-endian integers at a byte offset into the buffer.
void Put16(std::string& b, size_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The smallest x86-64 Windows program the tool signs: headers and one
// section holding a return instruction, 1024 bytes.
constexpr size_t kPeHeader = 0x40;                                   // "PE\0\0"
// The signature is 4 bytes and the file header 20, so the optional header starts 24 bytes after
// kPeHeader.
constexpr size_t kOptionalHeader = kPeHeader + 24;                   // PE32+
// A PE32+ optional header has 112 bytes of fields before its 8-byte data directories; entry 4
// gives 0x40 + 24 + 112 + 32 = 208.
constexpr size_t kCertificateEntry = kOptionalHeader + 112 + 4 * 8;  // data directory 4
std::string SmallestPe() {
  // The first 0x200 bytes hold the headers and the next 0x200 the one section, matching the
  // headers size and raw data size set below.
  std::string b(0x400, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  // Offset 0x3c points at the PE signature.
  Put32(b, 0x3c, kPeHeader);
  std::memcpy(&b[kPeHeader], "PE\0\0", 4);
  Put16(b, kPeHeader + 4, 0x8664);  // machine
  Put16(b, kPeHeader + 6, 1);       // sections
  // 0xF0 is 112 bytes of fields plus 16 data directories of 8 bytes each.
  Put16(b, kPeHeader + 20, 0xF0);   // optional header size
  Put16(b, kPeHeader + 22, 0x22);   // executable, large addresses
  const size_t o = kOptionalHeader;
  Put16(b, o, 0x20B);
  Put32(b, o + 4, 0x200);        // code size
  Put32(b, o + 16, 0x1000);      // entry point
  Put32(b, o + 20, 0x1000);      // code base
  Put32(b, o + 24, 0x40000000);  // image base (low half)
  Put32(b, o + 32, 0x1000);      // section alignment
  Put32(b, o + 36, 0x200);       // file alignment
  Put16(b, o + 40, 6);           // OS version
  Put16(b, o + 48, 6);           // subsystem version
  // One page for the headers plus one for the section at 0x1000 gives 0x2000.
  Put32(b, o + 56, 0x2000);      // image size
  Put32(b, o + 60, 0x200);       // headers size
  Put16(b, o + 68, 3);           // console
  Put32(b, o + 72, 0x100000);    // stack reserve
  Put32(b, o + 80, 0x1000);      // stack commit
  Put32(b, o + 88, 0x100000);    // heap reserve
  Put32(b, o + 96, 0x1000);      // heap commit
  Put32(b, o + 108, 16);         // data directories
  // The section table follows the optional header, whose size was set to 0xF0.
  const size_t s = o + 0xF0;
  std::memcpy(&b[s], ".text", 5);
  Put32(b, s + 8, 0x200);
  Put32(b, s + 12, 0x1000);
  Put32(b, s + 16, 0x200);
  Put32(b, s + 20, 0x200);
  // Code, executable and readable: the section flags the format defines.
  Put32(b, s + 36, 0x60000020);
  // The entry point 0x1000 maps to file offset 0x200, the first byte of the section.
  b[0x200] = static_cast<char>(0xC3);
  return b;
}

TEST_F(SignTest, OneStepSigningIsVerifiedAndTheArchiveStillExtracts) {
  if (!OnPath("osslsigncode") || !OnPath("openssl")) {
    GTEST_SKIP() << "SKIPPED: osslsigncode or openssl is not installed (scripts/deps.sh installs "
                    "both); the real signature was not checked";
  }
  // A throwaway code-signing certificate and its key, encrypted.
  const std::string make =
      "cd '" + work_.string() +
      "' && openssl req -x509 -newkey rsa:2048 -days 2 -subj '/CN=Kestrin throwaway signer' "
      "-addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature "
      "-passout file:pass.txt -keyout key.pem -out cert.pem >openssl.log 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << ReadWholeFile(work_ / "openssl.log");
  // Removed so that NewNames at the end does not report it.
  fs::remove(work_ / "openssl.log");
  const std::string module = SmallestPe();
  Write(work_ / "module.bin", module);
  const std::string archive = ReadWholeFile(work_ / "tree.zev");
  // tree.zev was packed in SetUp and does not depend on the module, so it is the exact archive the
  // single-volume output should contain.
  const std::map<std::string, std::string> tree = FilesBelow(work_ / "tree");

  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* first;
    size_t volumes;
  };
  const std::vector<Case> cases = {
      {"sfx",
       {"sfx", "--sign-cert=cert.pem", "--sign-key=key.pem", "--sign-pass-file=pass.txt",
        "module.bin", "tree.zev", "setup.exe"},
       "setup.exe",
       1},
      {"a --sfx with volumes",
       {"a", "-m0", "-v", "40k", "--sfx", "module.bin", "--sign-cert=cert.pem",
        "--sign-key=key.pem", "--sign-pass-file=pass.txt", "set.exe", "tree"},
       "set.part1.exe",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult made = Zev(c.args);
    ASSERT_EQ(made.code, 0) << made;
    const fs::path first = work_ / c.first;
    EXPECT_NE(fs::status(first).permissions() & fs::perms::owner_exec, fs::perms::none);
    // Run through the shell so osslsigncode is found on PATH. The self-signed cert.pem serves as
    // its own CA for the verification.
    const RunResult verified = RunProgram(
        "/bin/sh", {"-c", "osslsigncode verify -CAfile cert.pem -in '" + first.string() + "'"},
        work_, "", io_.Path() / ("verify" + std::to_string(runs_++)));
    EXPECT_EQ(verified.code, 0) << verified;
    EXPECT_NE(verified.out.find("Signature verification: ok"), std::string::npos) << verified;

    // Nothing moved: the module (but for its check sum and certificate
    // entry), then the archive, then zeros to a multiple of 8 and the table.
    const std::string sfx = ReadWholeFile(first);
    // Data directory 4 holds the certificate table's file offset and size.
    const uint32_t tableAt = Get32(sfx, kCertificateEntry);
    const uint32_t tableSize = Get32(sfx, kCertificateEntry + 4);
    // The sum is widened to 64 bits so that a large offset plus size cannot wrap and match the
    // file size by accident.
    ASSERT_EQ(tableAt + static_cast<uint64_t>(tableSize), sfx.size());
    EXPECT_EQ(tableAt % 8, 0u);
    // Zeroing the check sum at optional-header offset 64 and the certificate entry should restore
    // the unsigned module byte for byte.
    std::string unsignedModule = sfx.substr(0, module.size());
    Put32(unsignedModule, kOptionalHeader + 64, 0);
    Put32(unsignedModule, kCertificateEntry, 0);
    Put32(unsignedModule, kCertificateEntry + 4, 0);
    EXPECT_EQ(unsignedModule, module);
    EXPECT_EQ(sfx.compare(module.size(), 4, "Zev!"), 0) << "the archive moved";
    // Only the single-volume output holds the whole archive; the first of several volumes holds
    // just a part of it.
    if (c.volumes == 1) {
      // The archive, then fewer than 8 zero bytes up to the table.
      ASSERT_GE(tableAt, module.size() + archive.size());
      EXPECT_TRUE(sfx.compare(module.size(), archive.size(), archive) == 0)
          << "the archive changed";
      const size_t padding = tableAt - module.size() - archive.size();
      EXPECT_LT(padding, 8u);
      EXPECT_EQ(sfx.substr(module.size() + archive.size(), padding), std::string(padding, '\0'));
    }
    // Halfway between the module's end and the table lies in the archive bytes. For example, a
    // 1024-byte module and a table at 5000 give 1024 + 1988 = 3012.
    const size_t middleOfArchive = module.size() + (tableAt - module.size()) / 2;

    fs::remove_all(work_ / "out");
    // Extraction must read past the appended certificate table.
    const RunResult extracted = Zev({"x", c.first, "-o", "out"});
    EXPECT_EQ(extracted.code, 0) << extracted;
    EXPECT_EQ(FilesBelow(work_ / "out/tree"), tree);

    // The signature covers the archive: one changed byte in it is found.
    std::string tampered = sfx;
    // Flipping one bit in the archive's middle must make verification fail.
    tampered[middleOfArchive] ^= 1;
    Write(work_ / "tampered.exe", tampered);
    const RunResult broken =
        RunProgram("/bin/sh", {"-c", "osslsigncode verify -CAfile cert.pem -in tampered.exe"},
                   work_, "", io_.Path() / ("verify" + std::to_string(runs_++)));
    EXPECT_NE(broken.code, 0) << broken;
    fs::remove(work_ / "tampered.exe");
  }

  // A wrong password: the tool's own words, no output.
  Write(work_ / "wrong.txt", "not it\n");
  const RunResult wrong =
      Zev({"sfx", "--sign-cert=cert.pem", "--sign-key=key.pem", "--sign-pass-file=wrong.txt",
           "module.bin", "tree.zev", "wrong.exe"});
  EXPECT_EQ(wrong.code, 2) << wrong;
  EXPECT_NE(wrong.err.find("signing 'wrong.exe' failed: osslsigncode exited"), std::string::npos)
      << wrong;
  EXPECT_NE(wrong.err.find("Wrong password?"), std::string::npos) << wrong;
  // An encrypted key and no password file: fails at once, without a prompt.
  const RunResult noPassword = Zev({"sfx", "--sign-cert=cert.pem", "--sign-key=key.pem",
                                    "module.bin", "tree.zev", "nopass.exe"});
  EXPECT_EQ(noPassword.code, 2) << noPassword;
  EXPECT_NE(noPassword.err.find("an encrypted key needs --sign-pass-file"), std::string::npos)
      << noPassword;
  // wrong.exe and nopass.exe are left out of the list, so they must not exist. tampered.exe and
  // openssl.log were removed, so any other name would be a leftover.
  EXPECT_EQ(NewNames({"setup.exe", "set.part1.exe", "set.part2.zev", "set.part3.zev", "out",
                      "wrong.txt"}),
            std::vector<std::string>{});
}

#endif  // !_WIN32

}  // namespace
