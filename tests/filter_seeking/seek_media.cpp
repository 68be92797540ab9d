/*
 * Turns the ffprobe listing stored beside a media file into the packet lists that tests compare
 * delivered samples with. ReadProbe maps stream indexes to kinds, files each video or audio packet
 * in its list while tracking the earliest time, and finally sorts both lists by file position.
 * MediaDir supplies the folder from which tests build the paths passed to ReadProbe.
 */
#include "tests/filter_seeking/seek_media.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "tests/engine_open/oracle.h"

namespace seekmedia {

std::string MediaDir() {
  // The static keeps the first answer, so a failed attempt is not repeated by later calls either.
  static const std::string dir = nvtest::MakeMediaInCorpus("tests/filter_seeking/make_media.sh", "filter_seeking");
  return dir;
}

Probe ReadProbe(const std::string& mediaPath) {
  Probe probe;
  const oracle::Json json = oracle::ReadJson(mediaPath + ".packets.json");
  std::map<int, std::string> kinds;
  const oracle::Json& streams = json["streams"];
  for (std::size_t i = 0; i < streams.size(); ++i) {
    kinds[static_cast<int>(streams[i]["index"].Num())] = streams[i]["codec_type"].Str();
  }
  const oracle::Json& packets = json["packets"];
  bool any = false;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const oracle::Json& p = packets[i];
    const std::string kind = kinds[static_cast<int>(p["stream_index"].Num())];
    std::vector<Packet>* list = kind == "video" ? &probe.video : kind == "audio" ? &probe.audio : nullptr;
    if (list == nullptr) continue;
    Packet packet;
    // ffprobe lists Matroska times in milliseconds (time base 1/1000).
    packet.rtTime = static_cast<REFERENCE_TIME>(p["pts"].Num()) * kMs;
    packet.dataPosition = static_cast<std::int64_t>(p["pos"].Num());
    packet.size = static_cast<std::int64_t>(p["size"].Num());
    packet.key = p["flags"].Str().find('K') != std::string::npos;
    if (!any || packet.rtTime < probe.rtFirst) probe.rtFirst = packet.rtTime;
    any = true;
    // Neighbours at one position are frames of one block: 100 and 120 bytes become a single packet
    // of 220 bytes with the earlier time and the first frame's key flag.
    if (!list->empty() && list->back().dataPosition == packet.dataPosition) {
      list->back().rtTime = std::min(list->back().rtTime, packet.rtTime);
      list->back().size += packet.size;
      continue;
    }
    list->push_back(packet);
  }
  const auto byPosition = [](const Packet& a, const Packet& b) { return a.dataPosition < b.dataPosition; };
  std::sort(probe.video.begin(), probe.video.end(), byPosition);
  std::sort(probe.audio.begin(), probe.audio.end(), byPosition);
  return probe;
}

}  // namespace seekmedia
