// SPDX-License-Identifier: BSD-3-Clause
// What an AAC AudioSpecificConfig says a player outputs, SBR and PS signalling included.
#ifndef KELDA_TOOL_AAC_CONFIG_H
#define KELDA_TOOL_AAC_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelda_tool {

struct AacConfig {
  int objectType = 0;      // what is decoded: 5 with SBR, 29 with SBR and PS, else the core's
  int coreObjectType = 0;  // the core stream's audioObjectType (2 for LC)
  int coreSampleRate = 0;
  int sampleRate = 0;      // the output rate: the SBR rate when SBR is signalled
  int channels = 0;        // output channels (mono SBR: 2); 0 when a program config element
                           // gives them
  bool sbr = false;
  bool ps = false;
};

// Parses the config, with hierarchical (object type 5 or 29) and backward-compatible (sync
// extension 0x2b7) signalling of SBR and PS. False when it is too short or malformed.
bool ParseAacConfig(const uint8_t* bytes, size_t size, AacConfig* config);

// "LC", "HE-AAC", "HE-AACv2", "Main", ... (FFmpeg's profile names), or "object type N".
std::string AacProfileName(const AacConfig& config);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_AAC_CONFIG_H
