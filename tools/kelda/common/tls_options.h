// SPDX-License-Identifier: BSD-3-Clause
// The options of an rtmps:// connection, alike for every subcommand that connects: --ca-file
// and --insecure, and their check before a session starts.
#ifndef KELDA_TOOL_TLS_OPTIONS_H
#define KELDA_TOOL_TLS_OPTIONS_H

#include <string>

#include <CLI/CLI.hpp>

#include "publish/tls_relay.h"

namespace kelda_tool {

// Adds --ca-file FILE and --insecure (which exclude each other), filling `tls`.
void AddTlsOptions(CLI::App* command, TlsSettings* tls);

// Before connecting to `url`: the options apply to rtmps:// only (a usage error, exit 2,
// otherwise), the CA file must be readable (exit 1); returns 0 when all is well, after
// printing the --insecure notice on standard error when it is given.
int CheckTlsOptions(const std::string& url, const TlsSettings& tls);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_TLS_OPTIONS_H
