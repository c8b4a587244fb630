// Authenticode signing of a finished self-extractor through osslsigncode.
//
// Readers find the archive by scanning from the front of the file, so the
// certificate table that signing appends at the end (after the archive, behind
// at most 7 zero bytes of alignment) does not disturb it. The signature covers
// every byte before that table, the archive included, so signing must be the
// last change: the packer signs the first file of a self-extractor once it is
// complete, under its temporary name, just before it is renamed into place.
// Later volumes are plain archives and are not signed.
//
// The key's password reaches the tool only as a file (-readpass), never on a
// command line that other processes can read; the tool runs without a
// controlling terminal, so an encrypted key without a password file fails at
// once instead of waiting for a prompt nobody may see. The Windows build of
// the packer does not sign: there is no osslsigncode for it to call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/zev/zev_writer.h"

namespace zev {

struct SignOptions {
  std::filesystem::path certificate;                  // certificate(s), PEM or DER (-certs)
  std::filesystem::path key;                          // private key, PEM or DER (-key)
  std::optional<std::filesystem::path> passwordFile;  // the key's password (-readpass)
  std::string timestampUrl;                           // time-stamp server; empty: none
};

// No signing tool can be run. The text says how to get one, or that OUTPUT
// can be signed later.
class SigningToolMissing : public Error {
 public:
  using Error::Error;
};

// osslsigncode in one of the folders of `searchPath` (the form of PATH: ':'
// between folders, an empty entry for the current folder). Throws
// SigningToolMissing when it is in none of them, and always on Windows.
std::filesystem::path FindSigningTool(const std::string& searchPath);

// Throws Error naming the first of the certificate, the key and the password
// file that cannot be opened for reading, so that a long packing run does not
// end in a failed signature.
void CheckSigningFiles(const SignOptions& options);

// Signs `file` in place with `tool` (from FindSigningTool): the tool writes a
// signed copy beside it, which then replaces it. On failure `file` is left as
// it was, the copy is removed, and the Error says what the tool said;
// `shownName` is the name the user knows the file by.
void SignInPlace(const std::filesystem::path& tool, const std::filesystem::path& file,
                 const SignOptions& options, const std::string& shownName);

}  // namespace zev
