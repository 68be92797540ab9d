// The seeking media (made once per run by tests/filter_seeking/make_media.sh) with what ffprobe
// lists in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/strmif.h"

namespace seekmedia {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr REFERENCE_TIME kMs = 10000;

// The folder of the seeking media (made once per run by tests/filter_seeking/make_media.sh);
// empty when it cannot be made.
std::string MediaDir();

// One block as ffprobe lists it (laced frames merged into their block), times in 100 ns.
struct Packet {
  REFERENCE_TIME rtTime = 0;
  std::int64_t dataPosition = 0;
  std::int64_t size = 0;
  bool key = false;
};
struct Probe {
  std::vector<Packet> video;  // in file order
  std::vector<Packet> audio;
  REFERENCE_TIME rtFirst = 0;  // the earliest packet time: sample times count from there
};
Probe ReadProbe(const std::string& mediaPath);

}  // namespace seekmedia
