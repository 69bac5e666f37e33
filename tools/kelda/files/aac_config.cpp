// SPDX-License-Identifier: BSD-3-Clause
#include "files/aac_config.h"

namespace kelda_tool {

namespace {

// Decodes an AAC AudioSpecificConfig bit by bit into output rate, channels and object type, and
// names the resulting profile. ParseAacConfig passes one BitReader through the helpers, so each
// must consume just its own fields for the next to start at the right bit. A read past the end
// latches a failure instead of stopping, and the parser tests for it once the core fields are in.
// SBR and PS come either from the leading object type or from a sync extension behind the core
// config.
constexpr int kObjectSbr = 5;
constexpr int kObjectPs = 29;
constexpr int kSyncExtensionSbr = 0x2b7;
constexpr int kSyncExtensionPs = 0x548;

const int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};

class BitReader {
 public:
  BitReader(const uint8_t* bytes, size_t size) : mBytes(bytes), mBits(size * 8) {}

  // The next `count` bits (at most 24), or -1 past the end.
  int Read(int count) {
    // Jumping to the end makes later reads fail too, so callers may read several fields and check
    // Failed() once.
    if (mPosition + static_cast<size_t>(count) > mBits) {
      mPosition = mBits;
      mFailed = true;
      return -1;
    }
    int value = 0;
    for (int i = 0; i < count; ++i, ++mPosition) {
      // Most significant bit first: position 10 is bit 5 of byte 1.
      value = (value << 1) | ((mBytes[mPosition / 8] >> (7 - mPosition % 8)) & 1);
    }
    return value;
  }
  size_t Left() const { return mBits - mPosition; }
  bool Failed() const { return mFailed; }

 private:
  const uint8_t* mBytes;
  size_t mBits;
  size_t mPosition = 0;
  bool mFailed = false;
};

int ReadObjectType(BitReader* bits) {
  const int type = bits->Read(5);
  // 31 is an escape to six more bits, giving 32 to 95. If those are missing the sum is 31, not a
  // negative value, so Failed() has to catch it.
  return type == 31 ? 32 + bits->Read(6) : type;
}

int ReadSampleRate(BitReader* bits) {
  const int index = bits->Read(4);
  if (index == 15) return bits->Read(24);
  return index >= 0 && index < 13 ? kSampleRates[index] : -1;
}

// Skips the GASpecificConfig of the general audio object types. False when what follows
// cannot be found (a program config element, which the channel configuration 0 announces).
bool SkipGeneralAudioConfig(BitReader* bits, int objectType, int channelConfig) {
  bits->Read(1);                    // frameLengthFlag
  if (bits->Read(1) == 1) bits->Read(14);  // dependsOnCoreCoder: coreCoderDelay
  const int extension = bits->Read(1);
  if (channelConfig == 0) return false;
  if (objectType == 6 || objectType == 20) bits->Read(3);  // layerNr
  if (extension == 1) {
    if (objectType == 22) bits->Read(16);  // numOfSubFrame, layer_length
    if (objectType == 17 || objectType == 19 || objectType == 20 || objectType == 23) {
      bits->Read(3);  // the resilience flags
    }
    bits->Read(1);  // extensionFlag3
  }
  return !bits->Failed();
}

bool IsGeneralAudio(int objectType) {
  switch (objectType) {
    case 1: case 2: case 3: case 4: case 6: case 7:
    case 17: case 19: case 20: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

// The backward-compatible signalling after the core config.
void ReadSyncExtension(BitReader* bits, AacConfig* config) {
  // 16 bits are the 11-bit sync word plus a 5-bit object type. The config changes only after a
  // usable rate is read, so a broken extension leaves the core values.
  if (bits->Left() < 16 || bits->Read(11) != kSyncExtensionSbr) return;
  if (ReadObjectType(bits) != kObjectSbr) return;
  if (bits->Read(1) != 1) return;  // sbrPresentFlag
  const int rate = ReadSampleRate(bits);
  if (rate <= 0) return;
  config->sbr = true;
  config->sampleRate = rate;
  if (bits->Left() >= 12 && bits->Read(11) == kSyncExtensionPs && bits->Read(1) == 1) {
    config->ps = true;
  }
}

}  // namespace

bool ParseAacConfig(const uint8_t* bytes, size_t size, AacConfig* config) {
  BitReader bits(bytes, size);
  AacConfig parsed;
  // The bytes 0x12 0x10 start with 00010, 0100 and 0010: object type 2, 44100 Hz, 2 channels.
  int objectType = ReadObjectType(&bits);
  parsed.coreSampleRate = ReadSampleRate(&bits);
  const int channelConfig = bits.Read(4);
  parsed.sampleRate = parsed.coreSampleRate;
  const bool hierarchical = objectType == kObjectSbr || objectType == kObjectPs;
  if (hierarchical) {
    parsed.sbr = true;
    parsed.ps = objectType == kObjectPs;
    // The first rate was the core's; here the output rate follows, then the object type of the
    // core itself.
    parsed.sampleRate = ReadSampleRate(&bits);
    objectType = ReadObjectType(&bits);
  }
  if (bits.Failed() || objectType <= 0 || parsed.coreSampleRate <= 0 || parsed.sampleRate <= 0) {
    return false;
  }
  parsed.coreObjectType = objectType;
  static const int kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  parsed.channels = channelConfig >= 0 && channelConfig < 8 ? kChannels[channelConfig] : 0;
  // The core has passed its checks by now, so running out of bits here only means that no
  // extension is found; parsing still succeeds.
  if (!hierarchical && IsGeneralAudio(objectType) &&
      SkipGeneralAudioConfig(&bits, objectType, channelConfig)) {
    ReadSyncExtension(&bits, &parsed);
  }
  // Parametric stereo decodes a mono core to stereo, and with SBR it may come unsignalled,
  // so a player puts out mono HE-AAC as stereo.
  if (parsed.sbr && parsed.channels == 1) parsed.channels = 2;
  parsed.objectType = parsed.ps ? kObjectPs : parsed.sbr ? kObjectSbr : objectType;
  *config = parsed;
  return true;
}

std::string AacProfileName(const AacConfig& config) {
  if (config.ps) return "HE-AACv2";
  if (config.sbr) return "HE-AAC";
  switch (config.coreObjectType) {
    case 1: return "Main";
    case 2: return "LC";
    case 3: return "SSR";
    case 4: return "LTP";
    default: return "object type " + std::to_string(config.coreObjectType);
  }
}

}  // namespace kelda_tool
