// Times the password key derivation and the SHA-1 it is built on.
//
// SetupKey runs 262144 rounds over password + salt + a 3-byte counter, so an
// 8-character password with a salt hashes 262144 * 27 bytes (~6.75 MB) per
// derivation, in short updates; the bulk figure shows what the compression
// itself manages on long input, and the system's sha1sum on the same bytes
// (when it is installed) gives a well-known yardstick for it.
//
// Usage: kdf_bench [runs]   (default 8 derivations per version)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/key_setup.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

void BenchDerivation(int runs, bool atLeast36) {
  const char* password = "pa55w0rd";  // 8 characters
  const double bytesPerRun = 262144.0 * (2 * strlen(password) + 8 + 3);
  double best = 1e9, total = 0;
  for (int run = 0; run < runs; run++) {
    // A new salt every run, so the key cache never answers.
    uint8_t salt[8] = {static_cast<uint8_t>(run),
                       static_cast<uint8_t>(run >> 8),
                       0x5A,
                       0xA5,
                       static_cast<uint8_t>(atLeast36),
                       1,
                       2,
                       3};
    AesDecryptor aes;
    auto start = Clock::now();
    SetupKey(&aes, password, salt, atLeast36, false);
    double s = Seconds(start);
    total += s;
    if (s < best) best = s;
  }
  double mean = total / runs;
  std::printf("SetupKey, 8-char password + salt, %s: %.2f ms mean, %.2f ms best, %.1f MB/s SHA-1\n",
              atLeast36 ? "version >= 36" : "version <  36", mean * 1e3, best * 1e3,
              bytesPerRun / mean / 1e6);
}

double BenchBulkSha1(std::vector<uint8_t>& data) {
  auto start = Clock::now();
  Sha1Context context;
  Sha1Init(&context);
  Sha1Update(&context, data.data(), data.size(), true);
  uint32_t digest[5];
  Sha1Final(&context, digest, true);
  double s = Seconds(start);
  std::printf("Sha1Update, %zu MB in one call: %.1f MB/s (digest %08x...)\n", data.size() >> 20,
              data.size() / s / 1e6, digest[0]);
  return s;
}

// sha1sum over the same bytes from a temporary file (page cache warm after
// the first pass); returns seconds or a negative value when unavailable.
double BenchSystemSha1(const std::vector<uint8_t>& data) {
  char path[] = "/tmp/kdf_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) return -1;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  const std::string command = std::string("sha1sum ") + path + " >/dev/null 2>&1";
  double best = -1;
  for (int pass = 0; pass < 3; pass++) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      best = -1;
      break;
    }
    double s = Seconds(start);
    if (best < 0 || s < best) best = s;
  }
  std::remove(path);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 8;
  if (runs < 1) runs = 1;
  BuildAesTables();

  BenchDerivation(runs, true);
  BenchDerivation(runs, false);

  std::vector<uint8_t> data(64u << 20);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  double ours = BenchBulkSha1(data);
  double theirs = BenchSystemSha1(data);
  if (theirs > 0) {
    std::printf("sha1sum, same bytes: %.1f MB/s; ours / sha1sum speed ratio %.2f\n",
                data.size() / theirs / 1e6, theirs / ours);
  } else {
    std::printf("sha1sum not available: no comparison\n");
  }
  return 0;
}
