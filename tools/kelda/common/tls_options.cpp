// SPDX-License-Identifier: BSD-3-Clause
#include "common/tls_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/exit_status.h"
#include "files/output_file.h"
#include "publish/rtmp_connection.h"

namespace kelda_tool {

// Declares the two TLS options and checks them before a connection. CLI11 writes into `tls` while
// parsing, so that object must outlive the parse. CheckTlsOptions then reads the filled settings
// together with the URL.
void AddTlsOptions(CLI::App* command, TlsSettings* tls) {
  auto* caFile = command->add_option(
      "--ca-file", tls->caFile,
      "With rtmps://: trust the authorities in this PEM file besides the system's");
  auto* insecure = command->add_flag(
      "--insecure", tls->insecure,
      "With rtmps://: take any certificate for any name, which lets an impostor in (said on "
      "every run)");
  caFile->excludes(insecure);
}

int CheckTlsOptions(const std::string& url, const TlsSettings& tls) {
  RtmpUrl parts;
  // A URL that does not parse counts as not secure: with either option it ends here as a usage
  // error, without them it passes through.
  const bool secure = ParseRtmpUrl(url, &parts).empty() && parts.tls;
  if (!secure && (tls.insecure || !tls.caFile.empty())) {
    return FailUsage(std::string(tls.insecure ? "--insecure" : "--ca-file") +
                     " applies to rtmps:// URLs only");
  }
  if (!tls.caFile.empty()) {
    std::string reason = UnreadableFileReason(tls.caFile);
    // Opened only to prove that it can be read, then closed; the contents are not examined here.
    FILE* file = reason.empty() ? fopen(tls.caFile.c_str(), "rb") : nullptr;
    if (reason.empty() && file == nullptr) reason = tls.caFile + ": " + strerror(errno);
    if (file != nullptr) fclose(file);
    if (!reason.empty()) return Fail("cannot use the CA file: " + reason);
  }
  if (tls.insecure) fprintf(stderr, "kelda: %s\n", kInsecureNotice);
  return kExitSuccess;
}

}  // namespace kelda_tool
